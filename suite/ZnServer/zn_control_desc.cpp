// The static type-library description of the remote-server control.
#include "suite/ZnServer/zn_control_desc.h"

namespace zncontrol {

using namespace platform::com;

namespace {

constexpr GUID kLibId{0x3A7C51E0, 0x9B04, 0x4E6D, {0xA1, 0x5F, 0x72, 0x0C, 0xD8, 0x36, 0x4B, 0x91}};
constexpr IID kDispatchIid{0x3A7C51E1, 0x9B04, 0x4E6D, {0xA1, 0x5F, 0x72, 0x0C, 0xD8, 0x36, 0x4B, 0x91}};
constexpr IID kEventsIid{0x3A7C51E3, 0x9B04, 0x4E6D, {0xA1, 0x5F, 0x72, 0x0C, 0xD8, 0x36, 0x4B, 0x91}};

std::vector<MethodDesc> Methods() {
    return {
        {kRegisterService, L"RegisterService", L"", L"", VT_BOOL, {{L"nServiceID", VT_I2}}},
        {kUnregisterService, L"UnregisterService", L"", L"", VT_BOOL, {}},
        {kSendEvent, L"SendEvent", L"", L"", VT_BOOL, {{L"EventName", VT_BSTR}, {L"ClientID", VT_I4}}},
        {kBroadcastEvent, L"BroadcastEvent", L"", L"", VT_BOOL, {{L"EventName", VT_BSTR}}},
        {kCloseClient, L"CloseClient", L"", L"", VT_BOOL, {{L"ClientID", VT_I4}}},
        {kGetFieldInt, L"GetFieldInt", L"", L"", VT_I4, {{L"FieldName", VT_BSTR}}},
        {kGetFieldDate, L"GetFieldDate", L"", L"", VT_DATE, {{L"FieldName", VT_BSTR}}},
        {kGetFieldString, L"GetFieldString", L"", L"", VT_BSTR, {{L"FieldName", VT_BSTR}}},
        {kSetFieldInt, L"SetFieldInt", L"", L"", VT_BOOL, {{L"FieldName", VT_BSTR}, {L"Value", VT_I4}}},
        {kSetFieldDate, L"SetFieldDate", L"", L"", VT_BOOL, {{L"FieldName", VT_BSTR}, {L"Value", VT_DATE}}},
        {kSetFieldString,
         L"SetFieldString",
         L"",
         L"",
         VT_BOOL,
         {{L"FieldName", VT_BSTR}, {L"Value", VT_BSTR}}},
        {kGetLocalAddress, L"GetLocalAddress", L"", L"", VT_BSTR, {{L"ClientID", VT_I4}}},
        {kGetLocalPort, L"GetLocalPort", L"", L"", VT_I4, {{L"ClientID", VT_I4}}},
        {kGetRemoteAddress, L"GetRemoteAddress", L"", L"", VT_BSTR, {{L"ClientID", VT_I4}}},
        {kGetRemotePort, L"GetRemotePort", L"", L"", VT_I4, {{L"ClientID", VT_I4}}},
    };
}

std::vector<MethodDesc> Events() {
    return {
        {kConnectionRequest,
         L"ConnectionRequest",
         L"",
         L"",
         VT_EMPTY,
         {{L"ClientID", VT_I4}, {L"Accept", VT_BYREF | VT_VARIANT}}},
        {kMethodCall, L"MethodCall", L"", L"", VT_EMPTY, {{L"EventName", VT_BSTR}, {L"ClientID", VT_I4}}},
        {kClose, L"Close", L"", L"", VT_EMPTY, {{L"ClientID", VT_I4}}},
    };
}

}  // namespace

const TypeLibDesc& Library() {
    static const TypeLibDesc lib{
        L"ZNSERVERLib",
        kLibId,
        1,
        0,
        L"ZnServer.hlp",
        L"ZnServer ActiveX Control module",
        {InterfaceDesc{L"_DZnServer", kDispatchIid, L"Dispatch interface for ZnServer Control", false,
                       Methods()},
         InterfaceDesc{L"_DZnServerEvents", kEventsIid, L"Event interface for ZnServer Control", true,
                       Events()}},
        {CoclassDesc{L"ZnServer", kControlClsid, L"ZnServer Control", L"_DZnServer", L"_DZnServerEvents"}},
    };
    return lib;
}

const InterfaceDesc& DispatchInterface() { return *Library().FindInterface(L"_DZnServer"); }

}  // namespace zncontrol
