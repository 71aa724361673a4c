// The fake remote-server control: the same dispatch ids and events as the real one, with sends
// recorded instead of written to clients.
#include "suite/ZnServer/zn_fake_control.h"

#include "platform/base/text.h"
#include "suite/ZnServer/zn_control_desc.h"

namespace zncontrol {

using namespace platform::com;

// The object must come from new, because the last Release deletes it.
ComPtr<FakeControl> FakeControl::Create() { return ComPtr<FakeControl>::Adopt(new FakeControl()); }

FakeControl::FakeControl() : table_(DispatchInterface()) {
    table_.On(kRegisterService, [this](CallArgs& a, VARIANT& r) {
        std::lock_guard lock(mutex_);
        // Only service 126 registers. Any other number answers FALSE and also cancels an earlier
        // registration.
        registered_ = a.Short(0) == static_cast<int16_t>(kControlService);
        r = MakeBool(registered_);
    });
    table_.On(kUnregisterService, [this](CallArgs&, VARIANT& r) {
        std::lock_guard lock(mutex_);
        // The answer is the state before the call, so a second unregister in a row gives FALSE.
        r = MakeBool(registered_);
        registered_ = false;
    });
    auto send = [this](int32_t client, const char16_t* name, bool broadcast) {
        std::lock_guard lock(mutex_);
        // The staged fields are taken before the client is checked, so a refused send uses them up
        // too.
        znwire::Message m = std::move(staged_);
        staged_ = {};
        m.name = ToWireText(name);
        if (!broadcast && !open_[client]) return false;
        // A broadcast is recorded under client 0, with a flag of its own to tell it apart.
        sends_.push_back({broadcast ? 0 : client, std::move(m)});
        return true;
    };
    table_.On(kSendEvent,
              [send](CallArgs& a, VARIANT& r) { r = MakeBool(send(a.Long(1), a.Str(0), false)); });
    table_.On(kBroadcastEvent, [send](CallArgs& a, VARIANT& r) { r = MakeBool(send(0, a.Str(0), true)); });
    table_.On(kCloseClient, [this](CallArgs& a, VARIANT& r) {
        std::lock_guard lock(mutex_);
        auto it = open_.find(a.Long(0));
        // Being present in open_ is not enough: a client closed by the host stays with false, and
        // a send to an unknown id adds such an entry. A second close therefore answers FALSE and
        // is not recorded again.
        const bool ok = it != open_.end() && it->second;
        if (ok) {
            it->second = false;
            closed_.push_back(a.Long(0));
        }
        r = MakeBool(ok);
    });
    // Fields are read and staged as the control does; the lock guards them against the test's thread.
    AddFieldMethods(
        table_,
        [this] {
            std::lock_guard lock(mutex_);
            return current_;
        },
        [this](znwire::Field f) {
            std::lock_guard lock(mutex_);
            staged_.Set(std::move(f));
        });
    table_.On(kGetLocalAddress, [](CallArgs&, VARIANT& r) { r = MakeBstr(L"127.0.0.1"); });
    table_.On(kGetRemoteAddress, [](CallArgs&, VARIANT& r) { r = MakeBstr(L"127.0.0.1"); });
    table_.On(kGetLocalPort, [](CallArgs&, VARIANT& r) { r = MakeI4(20126); });
    // The port tells clients apart: client 3 has port 40003.
    table_.On(kGetRemotePort, [](CallArgs& a, VARIANT& r) { r = MakeI4(40000 + a.Long(0)); });
}

bool FakeControl::InjectConnection(int32_t client) {
    // Accept starts as TRUE, so a host that leaves it alone accepts the client.
    VARIANT accept = MakeBool(true);
    events_.Fire(kConnectionRequest, {MakeI4(client), MakeByRef(&accept)});
    const bool accepted = accept.boolVal != VARIANT_FALSE;
    std::lock_guard lock(mutex_);
    // The client opens only after the event has returned, so a send to a new client from inside
    // the ConnectionRequest handler is refused.
    if (accepted) open_[client] = true;
    return accepted;
}

void FakeControl::InjectCall(int32_t client, znwire::Message message) {
    {
        std::lock_guard lock(mutex_);
        // current_ points at this call's own parameter, so it must be null again before the method
        // returns. The lock is released before the event is fired because the handler calls field
        // methods that take the same lock.
        current_ = &message;
    }
    events_.Fire(kMethodCall, {MakeBstr(platform::FromUtf8(message.name)), MakeI4(client)});
    std::lock_guard lock(mutex_);
    current_ = nullptr;
}

void FakeControl::InjectClose(int32_t client) {
    {
        std::lock_guard lock(mutex_);
        // The client is removed before the event, so a send to it from the Close handler is
        // refused.
        open_.erase(client);
    }
    events_.Fire(kClose, {MakeI4(client)});
}

// Returns a copy made under the lock, so the caller can examine it while the host goes on sending.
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
    // Both ids give the same IDispatch pointer, as COM requires one stable IUnknown pointer per
    // object.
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
    // The count is kept in a local, since refs_ no longer exists after the delete.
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
