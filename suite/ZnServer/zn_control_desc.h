// The remote-server control's automation face: its class, its dispatch ids and events, and the type
// library that describes them. The control library, the fake control of the command tests and the
// host's wrapper share these numbers.
#pragma once

#include "platform/com/dispatch.h"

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

}  // namespace zncontrol
