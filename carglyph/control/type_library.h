// The control's type library: the description of the library, its dispatch and event interfaces and
// the coclass, carried by the module as its resource ("TYPELIB", 1) and read from there once. The
// control's name lookup and dispatch table and the self-registration all use this one description.
#pragma once

#include "platform/com/dispatch.h"

namespace carglyph {

inline constexpr const char* kTypeLibResourceType = "TYPELIB";
inline constexpr int32_t kTypeLibResourceId = 1;

// Null when the resource is missing or cannot be read (one debug line says why).
const platform::com::TypeLibDesc* CarglyphTypeLib();
// The dispatch interface "_DCarglyph"; an empty one when the library cannot be read.
const platform::com::InterfaceDesc& CarglyphDispatchDesc();

}  // namespace carglyph
