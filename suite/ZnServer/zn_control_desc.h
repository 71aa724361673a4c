// The remote-server control's automation face: its class, its dispatch ids and events, and the type
// library that describes them. The control library, the fake control of the command tests and the
// host's wrapper share these numbers.
#pragma once

#include <functional>

#include "platform/com/dispatch.h"
#include "suite/ZnServer/zn_wire.h"

namespace zncontrol {

// Methods by dispatch id.
inline constexpr platform::com::DISPID kRegisterService = 1, kUnregisterService = 2, kSendEvent = 4,
                                       kBroadcastEvent = 5, kCloseClient = 6, kGetFieldInt = 7,
                                       kGetFieldDate = 8, kGetFieldString = 11, kSetFieldInt = 19,
                                       kSetFieldDate = 20, kSetFieldString = 23, kGetLocalAddress = 25,
                                       kGetLocalPort = 26, kGetRemoteAddress = 27, kGetRemotePort = 28;
// Events by dispatch id.
inline constexpr platform::com::DISPID kConnectionRequest = 1, kMethodCall = 2, kClose = 3;

// The hand-over service that carries the control's clients.
inline constexpr uint16_t kControlService = 126;

inline constexpr platform::com::CLSID kControlClsid{
    0x3A7C51E2, 0x9B04, 0x4E6D, {0xA1, 0x5F, 0x72, 0x0C, 0xD8, 0x36, 0x4B, 0x91}};
inline constexpr wchar_t kProgId[] = L"ZNSERVER.ZnServerCtrl.1";

// The type library of the control (dispatch interface "_DZnServer", events "_DZnServerEvents").
const platform::com::TypeLibDesc& Library();
const platform::com::InterfaceDesc& DispatchInterface();

// The field methods on a control's table, the same for the control and its fake: the get-operations
// (7, 8, 11) read the fields of `current()` (null outside a MethodCall), converted to the asked type
// as a VARIANT converts; a missing or unconvertible field reads 0, 0.0 or "". The set-operations
// (19, 20, 23) hand each field to `stage` and answer TRUE.
void AddFieldMethods(platform::com::DispatchTable& table, std::function<const znwire::Message*()> current,
                     std::function<void(znwire::Field)> stage);

// UTF-16 text of the automation interface as UTF-8 for the wire.
std::string ToWireText(const char16_t* text);

}  // namespace zncontrol
