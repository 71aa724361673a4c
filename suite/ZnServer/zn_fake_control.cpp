// The fake remote-server control: the same dispatch ids and events as the real one, with sends
// recorded instead of written to clients.
#include "suite/ZnServer/zn_fake_control.h"

#include "platform/base/text.h"
#include "suite/ZnServer/zn_control_desc.h"

namespace zncontrol {

using namespace platform::com;

namespace {
std::string Utf8(const char16_t* s) {
    std::string out;
    platform::Utf16ToUtf8(std::u16string_view(s ? s : u"", s ? BstrLength(s) : 0), out);
    return out;
}
}  // namespace

ComPtr<FakeControl> FakeControl::Create() { return ComPtr<FakeControl>::Adopt(new FakeControl()); }

FakeControl::FakeControl() : table_(DispatchInterface()) {
    table_.On(kRegisterService, [this](CallArgs& a, VARIANT& r) {
        std::lock_guard lock(mutex_);
        registered_ = a.Short(0) == static_cast<int16_t>(kControlService);
        r = MakeBool(registered_);
    });
    table_.On(kUnregisterService, [this](CallArgs&, VARIANT& r) {
        std::lock_guard lock(mutex_);
        r = MakeBool(registered_);
        registered_ = false;
    });
    auto send = [this](int32_t client, const char16_t* name, bool broadcast) {
        std::lock_guard lock(mutex_);
        znwire::Message m = std::move(staged_);
        staged_ = {};
        m.name = Utf8(name);
        if (!broadcast && !open_[client]) return false;
        sends_.push_back({broadcast ? 0 : client, std::move(m)});
        return true;
    };
    table_.On(kSendEvent,
              [send](CallArgs& a, VARIANT& r) { r = MakeBool(send(a.Long(1), a.Str(0), false)); });
    table_.On(kBroadcastEvent, [send](CallArgs& a, VARIANT& r) { r = MakeBool(send(0, a.Str(0), true)); });
    table_.On(kCloseClient, [this](CallArgs& a, VARIANT& r) {
        std::lock_guard lock(mutex_);
        auto it = open_.find(a.Long(0));
        const bool ok = it != open_.end() && it->second;
        if (ok) {
            it->second = false;
            closed_.push_back(a.Long(0));
        }
        r = MakeBool(ok);
    });
    auto get = [this](CallArgs& a, VARIANT& r, VARTYPE type) {
        std::lock_guard lock(mutex_);
        const znwire::Field* f = current_ ? current_->Find(Utf8(a.Str(0))) : nullptr;
        if (type == VT_I4) r = MakeI4(f && f->type == znwire::FieldType::Int ? f->intValue : 0);
        if (type == VT_DATE) {
            r.vt = VT_DATE;
            r.date = f && f->type == znwire::FieldType::Date ? f->dateValue : 0.0;
        }
        if (type == VT_BSTR)
            r = MakeBstr(
                platform::FromUtf8(f && f->type == znwire::FieldType::Text ? f->text : std::string()));
    };
    table_.On(kGetFieldInt, [get](CallArgs& a, VARIANT& r) { get(a, r, VT_I4); });
    table_.On(kGetFieldDate, [get](CallArgs& a, VARIANT& r) { get(a, r, VT_DATE); });
    table_.On(kGetFieldString, [get](CallArgs& a, VARIANT& r) { get(a, r, VT_BSTR); });
    auto stage = [this](znwire::Field f) {
        std::lock_guard lock(mutex_);
        staged_.Set(std::move(f));
        return true;
    };
    table_.On(kSetFieldInt, [stage](CallArgs& a, VARIANT& r) {
        r = MakeBool(stage(znwire::Field::Int(Utf8(a.Str(0)), a.Long(1))));
    });
    table_.On(kSetFieldDate, [stage](CallArgs& a, VARIANT& r) {
        r = MakeBool(stage(znwire::Field::Date(Utf8(a.Str(0)), a.Date(1))));
    });
    table_.On(kSetFieldString, [stage](CallArgs& a, VARIANT& r) {
        r = MakeBool(stage(znwire::Field::Text(Utf8(a.Str(0)), Utf8(a.Str(1)))));
    });
    table_.On(kGetLocalAddress, [](CallArgs&, VARIANT& r) { r = MakeBstr(L"127.0.0.1"); });
    table_.On(kGetRemoteAddress, [](CallArgs&, VARIANT& r) { r = MakeBstr(L"127.0.0.1"); });
    table_.On(kGetLocalPort, [](CallArgs&, VARIANT& r) { r = MakeI4(20126); });
    table_.On(kGetRemotePort, [](CallArgs& a, VARIANT& r) { r = MakeI4(40000 + a.Long(0)); });
}

bool FakeControl::InjectConnection(int32_t client) {
    VARIANT accept = MakeBool(true);
    events_.Fire(kConnectionRequest, {MakeI4(client), MakeByRef(&accept)});
    const bool accepted = accept.boolVal != VARIANT_FALSE;
    std::lock_guard lock(mutex_);
    if (accepted) open_[client] = true;
    return accepted;
}

void FakeControl::InjectCall(int32_t client, znwire::Message message) {
    {
        std::lock_guard lock(mutex_);
        current_ = &message;
    }
    events_.Fire(kMethodCall, {MakeBstr(platform::FromUtf8(message.name)), MakeI4(client)});
    std::lock_guard lock(mutex_);
    current_ = nullptr;
}

void FakeControl::InjectClose(int32_t client) {
    {
        std::lock_guard lock(mutex_);
        open_.erase(client);
    }
    events_.Fire(kClose, {MakeI4(client)});
}

std::vector<FakeControl::Sent> FakeControl::Sends() const {
    std::lock_guard lock(mutex_);
    return sends_;
}
std::vector<int32_t> FakeControl::ClosedByHost() const {
    std::lock_guard lock(mutex_);
    return closed_;
}
bool FakeControl::Registered() const {
    std::lock_guard lock(mutex_);
    return registered_;
}

HRESULT FakeControl::QueryInterface(const IID& iid, void** out) {
    if (!out) return E_POINTER;
    if (iid == IID_IUnknown || iid == IID_IDispatch) {
        *out = static_cast<IDispatch*>(this);
    } else if (iid == IID_IEventSource) {
        *out = static_cast<IEventSource*>(this);
    } else {
        *out = nullptr;
        return E_NOINTERFACE;
    }
    AddRef();
    return S_OK;
}

uint32_t FakeControl::Release() {
    const uint32_t left = --refs_;
    if (left == 0) delete this;
    return left;
}

HRESULT FakeControl::GetIDsOfNames(const char16_t* const* names, uint32_t count, DISPID* ids) {
    return table_.GetIDsOfNames(names, count, ids);
}

HRESULT FakeControl::Invoke(DISPID id, uint16_t flags, DISPPARAMS* params, VARIANT* result,
                            EXCEPINFO* exception, uint32_t* argError) {
    return table_.Invoke(id, flags, params, result, exception, argError);
}

HRESULT FakeControl::Advise(IDispatch* sink) {
    events_.Set(sink);
    return S_OK;
}
HRESULT FakeControl::Unadvise() {
    events_.Clear();
    return S_OK;
}

}  // namespace zncontrol
