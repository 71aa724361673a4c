// An in-process stand-in for the remote-server control, for tests of the host's command handling: it
// answers the control's dispatch ids without any network, records every send, broadcast and close,
// and raises the control's events into the host's sink when the test injects them.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "platform/com/dispatch.h"
#include "platform/com/events.h"
#include "suite/ZnServer/zn_wire.h"

namespace zncontrol {

class FakeControl final : public platform::com::IDispatch, public platform::com::IEventSource {
  public:
    struct Sent {
        int32_t client = 0;  // 0 for a broadcast
        znwire::Message message;
    };

    static platform::com::ComPtr<FakeControl> Create();

    // Injection, on the thread that hosts the control. A connection is open once the sink accepted it.
    bool InjectConnection(int32_t client);
    void InjectCall(int32_t client, znwire::Message message);
    void InjectClose(int32_t client);

    std::vector<Sent> Sends() const;
    std::vector<int32_t> ClosedByHost() const;
    bool Registered() const;

    // IUnknown, IDispatch, IEventSource
    platform::com::HRESULT QueryInterface(const platform::com::IID& iid, void** out) override;
    uint32_t AddRef() override { return ++refs_; }
    uint32_t Release() override;
    platform::com::HRESULT GetIDsOfNames(const char16_t* const* names, uint32_t count,
                                         platform::com::DISPID* ids) override;
    platform::com::HRESULT Invoke(platform::com::DISPID id, uint16_t flags, platform::com::DISPPARAMS* params,
                                  platform::com::VARIANT* result, platform::com::EXCEPINFO* exception,
                                  uint32_t* argError) override;
    platform::com::HRESULT Advise(platform::com::IDispatch* sink) override;
    platform::com::HRESULT Unadvise() override;

  private:
    FakeControl();
    ~FakeControl() = default;

    std::atomic<uint32_t> refs_{1};
    platform::com::DispatchTable table_;
    platform::com::EventSource events_;
    mutable std::mutex mutex_;
    std::map<int32_t, bool> open_;  // client -> open
    std::vector<Sent> sends_;
    std::vector<int32_t> closed_;
    znwire::Message staged_;
    const znwire::Message* current_ = nullptr;
    bool registered_ = false;
};

}  // namespace zncontrol
