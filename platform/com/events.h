// Events of an in-process control, by dispatch id: the host hands the control one sink (an IDispatch)
// through IEventSource, and the control raises each event by invoking the sink with the event's
// dispatch id and its arguments, on the thread of the control's window (the owner's UI thread). An
// argument the host may answer (an accept flag) travels by reference as VT_BYREF | VT_VARIANT.
#pragma once

#include <atomic>
#include <functional>
#include <map>
#include <mutex>
#include <vector>

#include "platform/com/unknown.h"
#include "platform/com/variant.h"

namespace platform::com {

class IEventSource : public IUnknown {
  public:
    // One sink per control: a second Advise replaces the first. The control holds a reference.
    virtual HRESULT Advise(IDispatch* sink) = 0;
    virtual HRESULT Unadvise() = 0;

  protected:
    ~IEventSource() = default;
};
inline constexpr IID IID_IEventSource{
    0x8E51C3A2, 0x2D74, 0x4C18, {0xB6, 0x0F, 0x5A, 0x93, 0x27, 0xE1, 0x4D, 0x06}};

// Control side: keeps the sink. Fire is called on the control window's thread.
class EventSource {
  public:
    void Set(IDispatch* sink);
    void Clear();
    bool HasSink() const;
    // Raises the event with its arguments in declared order; S_FALSE when no sink listens.
    HRESULT Fire(DISPID id, std::vector<VARIANT> args);

  private:
    mutable std::mutex mutex_;
    ComPtr<IDispatch> sink_;
};

// Host side: a sink that runs a handler per event id with the arguments in declared order. An event
// without a handler is ignored.
class EventSink final : public IDispatch {
  public:
    using Handler = std::function<void(std::vector<VARIANT*>& args)>;
    // A new sink holding one reference (the caller's).
    static ComPtr<EventSink> Create();
    void On(DISPID id, Handler handler);

    HRESULT QueryInterface(const IID& iid, void** out) override;
    uint32_t AddRef() override { return ++refs_; }
    uint32_t Release() override;
    HRESULT GetIDsOfNames(const char16_t* const*, uint32_t, DISPID*) override { return E_NOTIMPL; }
    HRESULT Invoke(DISPID id, uint16_t flags, DISPPARAMS* params, VARIANT* result, EXCEPINFO* exception,
                   uint32_t* argError) override;

  private:
    EventSink() = default;
    ~EventSink() = default;
    std::atomic<uint32_t> refs_{1};
    std::mutex mutex_;
    std::map<DISPID, Handler> handlers_;
};

// The accept flag of an event argument passed by reference: reads and writes its boolean.
bool ReadByRefBool(const VARIANT* arg);
void WriteByRefBool(VARIANT* arg, bool value);

}  // namespace platform::com
