// The event sink and source of in-process controls: the source invokes the host's sink by dispatch
// id; the host's sink maps each id to a handler.
#include "platform/com/events.h"

#include "platform/com/dispatch.h"

namespace platform::com {

// Connects a control's events to host handlers. Fire takes its own reference to the current sink
// and goes through InvokeMethod, and EventSink::Invoke restores declared order and runs the
// handler for the id. Both classes copy what they need under their mutex and make the call after
// unlocking, so a handler may call On, Set or Clear without deadlock.
void EventSource::Set(IDispatch* sink) {
    ComPtr<IDispatch> held;
    if (sink) {
        sink->AddRef();
        held = ComPtr<IDispatch>::Adopt(sink);
    }
    std::lock_guard lock(mutex_);
    sink_ = std::move(held);
}

void EventSource::Clear() {
    // Declared outside the locked block so that the release, which may destroy the sink, happens
    // after unlocking.
    ComPtr<IDispatch> old;
    {
        std::lock_guard lock(mutex_);
        old = std::move(sink_);
    }
}

bool EventSource::HasSink() const {
    std::lock_guard lock(mutex_);
    return static_cast<bool>(sink_);
}

HRESULT EventSource::Fire(DISPID id, std::vector<VARIANT> args) {
    // This reference keeps the sink alive through the call even if Clear runs meanwhile.
    ComPtr<IDispatch> sink;
    {
        std::lock_guard lock(mutex_);
        sink = sink_;
    }
    if (!sink) {
        // Fire takes over what the arguments own on either path, so they are freed even when
        // nobody listens.
        for (VARIANT& v : args) VariantClear(&v);
        return S_FALSE;
    }
    // The sink only borrows the arguments: what they own is freed here once it has returned.
    std::vector<VARIANT> owned = args;
    Variant result;
    const HRESULT hr = InvokeMethod(sink.Get(), id, std::move(args), &result);
    for (VARIANT& v : owned) VariantClear(&v);
    return hr;
}

ComPtr<EventSink> EventSink::Create() { return ComPtr<EventSink>::Adopt(new EventSink()); }

void EventSink::On(DISPID id, Handler handler) {
    std::lock_guard lock(mutex_);
    handlers_[id] = std::move(handler);
}

HRESULT EventSink::QueryInterface(const IID& iid, void** out) {
    if (!out) return E_POINTER;
    if (iid == IID_IUnknown || iid == IID_IDispatch) {
        *out = static_cast<IDispatch*>(this);
        AddRef();
        return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
}

uint32_t EventSink::Release() {
    // The count is kept in a local because the member is gone after the delete.
    const uint32_t left = --refs_;
    if (left == 0) delete this;
    return left;
}

HRESULT EventSink::Invoke(DISPID id, uint16_t, DISPPARAMS* params, VARIANT*, EXCEPINFO*, uint32_t*) {
    Handler handler;
    {
        std::lock_guard lock(mutex_);
        auto it = handlers_.find(id);
        if (it == handlers_.end()) return S_OK;
        // A copy, so a handler that replaces itself through On does not destroy the function being
        // run.
        handler = it->second;
    }
    // Holds pointers to the caller's own slots, not copies, and walks them backwards: with two
    // arguments, args[1] comes first, then args[0].
    std::vector<VARIANT*> args;
    if (params)
        for (uint32_t i = params->argCount; i > 0; --i) args.push_back(&params->args[i - 1]);
    try {
        handler(args);
    } catch (...) {
        return DISP_E_EXCEPTION;
    }
    return S_OK;
}

bool ReadByRefBool(const VARIANT* arg) {
    if (!arg) return false;
    // Accepts a plain boolean as well as one behind a reference; a null reference or another type
    // reads as false.
    const VARIANT* v = arg->vt == (VT_BYREF | VT_VARIANT) ? arg->pvarVal : arg;
    return v && v->vt == VT_BOOL && v->boolVal != VARIANT_FALSE;
}

void WriteByRefBool(VARIANT* arg, bool value) {
    if (!arg || arg->vt != (VT_BYREF | VT_VARIANT) || !arg->pvarVal) return;
    arg->pvarVal->vt = VT_BOOL;
    arg->pvarVal->boolVal = value ? VARIANT_TRUE : VARIANT_FALSE;
}

}  // namespace platform::com
