// Forwarding of the core's remote-server calls to the control's dispatch ids, and its event sink.
#include "lanekeeper/remote/CZnServer.h"

#include <memory>

#include "platform/com/dispatch.h"
#include "suite/ZnServer/zn_control_desc.h"

namespace lanekeeper::remote {

using namespace platform::com;

// The sink's three event callbacks are wired once here, before a control exists, so Connect only
// has to advise the sink on whichever control Create or Attach brings. They hold the handlers
// weakly: an event that arrives after the wrapper is gone finds the lock empty and is dropped.
CZnServer::CZnServer() : sink_(EventSink::Create()), handlers_(std::make_shared<Handlers>()) {
    // The sink reaches the handlers through a shared holder, so a handler set later is seen too.
    std::weak_ptr<Handlers> weak = handlers_;
    // The second argument is the accept flag by reference. It is read first, offered to the
    // handler and then written back, so without a handler the control's own choice stands. If the
    // control passes true and the handler clears it, false goes back.
    sink_->On(zncontrol::kConnectionRequest, [weak](std::vector<VARIANT*>& args) {
        auto h = weak.lock();
        if (!h || args.size() < 2) return;
        bool accept = ReadByRefBool(args[1]);
        if (h->connectionRequest) h->connectionRequest(args[0]->lVal, accept);
        WriteByRefBool(args[1], accept);
    });
    sink_->On(zncontrol::kMethodCall, [weak](std::vector<VARIANT*>& args) {
        auto h = weak.lock();
        if (!h || args.size() < 2 || !h->methodCall) return;
        h->methodCall(BstrToWide(args[0]->bstrVal), args[1]->lVal);
    });
    sink_->On(zncontrol::kClose, [weak](std::vector<VARIANT*>& args) {
        auto h = weak.lock();
        if (h && !args.empty() && h->close) h->close(args[0]->lVal);
    });
}

// Destroying the control here, ahead of the members, matters because handlers_ and sink_ are
// declared after site_ and would otherwise go first.
CZnServer::~CZnServer() { Destroy(); }

// One wrapper serves one control at a time: a second Create or Attach returns false until Destroy
// has run. A failed creation leaves control_ null, so calls keep failing cleanly.
bool CZnServer::Create(ComHost& host, const CLSID& clsid, platform::ui::HWND parent, uint32_t id) {
    if (control_) return false;
    if (Failed(site_.Create(host, clsid, parent, id, platform::ui::RECT{}))) return false;
    control_ = site_.Dispatch();
    Connect();
    return true;
}

bool CZnServer::Attach(IDispatch* control) {
    if (control_ || !control) return false;
    // The added reference is the wrapper's own; attached_ takes it over and gives it back on
    // Reset, while control_ stays a plain pointer.
    control->AddRef();
    attached_ = ComPtr<IDispatch>::Adopt(control);
    control_ = control;
    Connect();
    return true;
}

// A control without IEventSource is still accepted: its methods can be called, but no events
// arrive.
void CZnServer::Connect() {
    ComPtr<IEventSource> source;
    if (Succeeded(control_->QueryInterface(IID_IEventSource, source.Out()))) source->Advise(sink_.Get());
}

void CZnServer::Destroy() {
    // Unadvising needs the live reference, so it comes before the Reset. Clearing control_ last
    // makes later calls fail with E_UNEXPECTED and lets Create or Attach be used again.
    if (attached_) {
        ComPtr<IEventSource> source;
        if (Succeeded(attached_->QueryInterface(IID_IEventSource, source.Out()))) source->Unadvise();
        attached_.Reset();
    }
    site_.Destroy();
    control_ = nullptr;
}

// The content of the shared holder is replaced, not the holder, so the weak pointers in the sink's
// callbacks stay valid. All three handlers change together; one left empty is switched off.
void CZnServer::SetHandlers(Handlers handlers) { *handlers_ = std::move(handlers); }

bool CZnServer::Call(DISPID id, std::vector<VARIANT> args, Variant& result) {
    // The copy duplicates the VARIANT structs but not their strings: both vectors point at the
    // same BSTRs. It keeps them reachable after args is moved away, so the loop below frees each
    // one once, also when the call fails or no control exists.
    std::vector<VARIANT> owned = args;
    const HRESULT hr = control_ ? InvokeMethod(control_, id, std::move(args), &result) : E_UNEXPECTED;
    for (VARIANT& v : owned) VariantClear(&v);
    return Succeeded(hr);
}

// False can mean a refused operation, a failed call, no control or a result that is not VT_BOOL.
// VARIANT_TRUE is -1, so the value is compared with VARIANT_FALSE instead of with 1.
bool CZnServer::CallBool(DISPID id, std::vector<VARIANT> args) {
    Variant result;
    return Call(id, std::move(args), result) && result.Get().vt == VT_BOOL &&
           result.Get().boolVal != VARIANT_FALSE;
}

// No conversion is tried: a result other than VT_I4 gives 0, which a caller cannot tell from a
// real 0.
int32_t CZnServer::CallInt(DISPID id, std::vector<VARIANT> args) {
    Variant result;
    return Call(id, std::move(args), result) && result.Get().vt == VT_I4 ? result.Get().lVal : 0;
}

std::wstring CZnServer::CallText(DISPID id, std::vector<VARIANT> args) {
    Variant result;
    return Call(id, std::move(args), result) && result.Get().vt == VT_BSTR ? BstrToWide(result.Get().bstrVal)
                                                                           : std::wstring();
}

bool CZnServer::RegisterService(int16_t serviceId) {
    return CallBool(zncontrol::kRegisterService, {MakeI2(serviceId)});
}
bool CZnServer::UnregisterService() { return CallBool(zncontrol::kUnregisterService, {}); }
bool CZnServer::SendEvent(const std::wstring& eventName, int32_t clientId) {
    return CallBool(zncontrol::kSendEvent, {MakeBstr(eventName), MakeI4(clientId)});
}
bool CZnServer::BroadcastEvent(const std::wstring& eventName) {
    return CallBool(zncontrol::kBroadcastEvent, {MakeBstr(eventName)});
}
bool CZnServer::CloseClient(int32_t clientId) {
    return CallBool(zncontrol::kCloseClient, {MakeI4(clientId)});
}
int32_t CZnServer::GetFieldInt(const std::wstring& field) {
    return CallInt(zncontrol::kGetFieldInt, {MakeBstr(field)});
}
// 0.0 stands for failure but is also a valid OLE date, 30 December 1899.
double CZnServer::GetFieldDate(const std::wstring& field) {
    Variant result;
    return Call(zncontrol::kGetFieldDate, {MakeBstr(field)}, result) && result.Get().vt == VT_DATE
               ? result.Get().date
               : 0.0;
}
std::wstring CZnServer::GetFieldString(const std::wstring& field) {
    return CallText(zncontrol::kGetFieldString, {MakeBstr(field)});
}
bool CZnServer::SetFieldInt(const std::wstring& field, int32_t value) {
    return CallBool(zncontrol::kSetFieldInt, {MakeBstr(field), MakeI4(value)});
}
bool CZnServer::SetFieldDate(const std::wstring& field, double value) {
    // A date owns no memory, so the clearing in Call merely resets this entry.
    VARIANT date{};
    date.vt = VT_DATE;
    date.date = value;
    return CallBool(zncontrol::kSetFieldDate, {MakeBstr(field), date});
}
bool CZnServer::SetFieldString(const std::wstring& field, const std::wstring& value) {
    return CallBool(zncontrol::kSetFieldString, {MakeBstr(field), MakeBstr(value)});
}
std::wstring CZnServer::GetLocalAddress(int32_t clientId) {
    return CallText(zncontrol::kGetLocalAddress, {MakeI4(clientId)});
}
int32_t CZnServer::GetLocalPort(int32_t clientId) {
    return CallInt(zncontrol::kGetLocalPort, {MakeI4(clientId)});
}
std::wstring CZnServer::GetRemoteAddress(int32_t clientId) {
    return CallText(zncontrol::kGetRemoteAddress, {MakeI4(clientId)});
}
int32_t CZnServer::GetRemotePort(int32_t clientId) {
    return CallInt(zncontrol::kGetRemotePort, {MakeI4(clientId)});
}

}  // namespace lanekeeper::remote
