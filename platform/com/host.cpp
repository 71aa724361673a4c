// Loading in-process servers and placing controls (see host.h).
#include "platform/com/host.h"

#include <dlfcn.h>

#include "platform/base/debug.h"
#include "platform/com/events.h"
#include "platform/com/registration.h"
#include "platform/ui/window.h"

namespace platform::com {

// The four exports every in-process server has.
struct ComHost::Module {
    // Stays null when loading fails, and ~ComHost sets it to null to keep a library mapped; in
    // both cases the destructor closes nothing.
    void* handle = nullptr;
    HRESULT (*getClassObject)(const CLSID&, const IID&, void**) = nullptr;
    HRESULT (*canUnloadNow)() = nullptr;
    ~Module() {
        if (handle) ::dlclose(handle);
    }
};

// Defined here because Module is only declared in the header, where a default deleter could not
// destroy it.
void ComHost::ModuleDeleter::operator()(Module* m) const { delete m; }

ComHost::~ComHost() {
    // Must run before the handles are set to null, since after that erasing a module would no
    // longer close its library.
    FreeUnusedLibraries();
    // Modules with live objects stay mapped: closing them would leave those objects without code.
    for (auto& [path, module] : modules_) module->handle = nullptr;
}

ComHost::Module* ComHost::Load(const std::filesystem::path& path, HRESULT& hr) {
    // Modules are cached by path, so each is opened once until it is unloaded. `hr` is written
    // only on failure.
    auto it = modules_.find(path);
    if (it != modules_.end()) return it->second.get();
    std::unique_ptr<Module, ModuleDeleter> module(new Module());
    // RTLD_NOW makes an unresolved symbol fail here instead of in the middle of a later call.
    // RTLD_LOCAL keeps the same-named exports of different servers apart.
    module->handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!module->handle) {
        const char* why = ::dlerror();
        DebugPrintf("com: cannot load %s: %s", path.c_str(), why ? why : "");
        hr = CO_E_DLLNOTFOUND;
        return nullptr;
    }
    module->getClassObject = reinterpret_cast<HRESULT (*)(const CLSID&, const IID&, void**)>(
        ::dlsym(module->handle, "DllGetClassObject"));
    module->canUnloadNow = reinterpret_cast<HRESULT (*)()>(::dlsym(module->handle, "DllCanUnloadNow"));
    // Both exports are required: one makes objects, the other is asked before unloading. On this
    // return the unique_ptr closes the library again.
    if (!module->getClassObject || !module->canUnloadNow) {
        hr = CO_E_ERRORINDLL;
        return nullptr;
    }
    // Taken before the move empties `module`. The pointer holds until FreeUnusedLibraries erases
    // the entry, because the map owns the Module through a unique_ptr.
    Module* raw = module.get();
    modules_.emplace(path, std::move(module));
    return raw;
}

HRESULT ComHost::GetClassObject(const CLSID& clsid, const IID& iid, void** out) {
    if (!out) return E_POINTER;
    *out = nullptr;
    std::optional<std::filesystem::path> path = InprocServerOf(clsid);
    if (!path) return REGDB_E_CLASSNOTREG;
    HRESULT hr = S_OK;
    Module* module = Load(*path, hr);
    if (!module) return hr;
    return module->getClassObject(clsid, iid, out);
}

HRESULT ComHost::CreateInstance(const CLSID& clsid, const IID& iid, void** out) {
    if (!out) return E_POINTER;
    *out = nullptr;
    ComPtr<IClassFactory> factory;
    const HRESULT hr = GetClassObject(clsid, IID_IClassFactory, factory.Out());
    if (Failed(hr)) return hr;
    // The null outer object means no aggregation. The factory reference is dropped on return,
    // while the new object lives on with the caller.
    return factory->CreateInstance(nullptr, iid, out);
}

HRESULT ComHost::CreateInstance(std::wstring_view progId, const IID& iid, void** out) {
    if (!out) return E_POINTER;
    *out = nullptr;
    std::optional<CLSID> clsid = ClsidFromProgId(progId);
    if (!clsid) return REGDB_E_CLASSNOTREG;
    return CreateInstance(*clsid, iid, out);
}

size_t ComHost::FreeUnusedLibraries() {
    for (auto it = modules_.begin(); it != modules_.end();) {
        // Only S_OK allows unloading; any other answer keeps the module. Erasing the entry runs
        // ~Module, which closes the library, so no pointer into its code may be used afterwards.
        if (it->second->canUnloadNow() == S_OK)
            it = modules_.erase(it);
        else
            ++it;
    }
    return modules_.size();
}

bool ComHost::IsLoaded(const std::filesystem::path& module) const { return modules_.count(module) != 0; }

HRESULT ControlSite::Create(ComHost& host, std::wstring_view progId, ui::HWND parent, uint32_t id,
                            const ui::RECT& rect) {
    // A site holds one control at a time; Destroy must come before another Create.
    if (dispatch_) return E_UNEXPECTED;
    std::optional<CLSID> clsid = ClsidFromProgId(progId);
    if (!clsid) return REGDB_E_CLASSNOTREG;
    return Create(host, *clsid, parent, id, rect);
}

HRESULT ControlSite::Create(ComHost& host, const CLSID& clsid, ui::HWND parent, uint32_t id,
                            const ui::RECT& rect) {
    if (dispatch_) return E_UNEXPECTED;
    // The control is built in locals and stored in the members only after its window exists. A
    // failure at any step releases what was obtained and leaves the site empty, so Create can be
    // tried again.
    ComPtr<IDispatch> dispatch;
    HRESULT hr = host.CreateInstance(clsid, IID_IDispatch, dispatch.Out());
    if (Failed(hr)) return hr;
    ComPtr<IControlWindow> window;
    hr = dispatch->QueryInterface(IID_IControlWindow, window.Out());
    if (Failed(hr)) return hr;
    window->InitNew();
    ui::HWND hwnd = nullptr;
    hr = window->CreateControlWindow(parent, id, rect, &hwnd);
    if (Failed(hr)) return hr;
    dispatch_ = dispatch;
    window_ = window;
    hwnd_ = hwnd;
    return S_OK;
}

HRESULT ControlSite::Advise(IDispatch* sink) {
    if (!dispatch_) return E_UNEXPECTED;
    ComPtr<IEventSource> source;
    HRESULT hr = dispatch_->QueryInterface(IID_IEventSource, source.Out());
    if (Failed(hr)) return hr;
    // A null sink disconnects the control's events. The site itself keeps no reference to the
    // sink.
    return sink ? source->Advise(sink) : source->Unadvise();
}

HRESULT ControlSite::Draw(DrawContext& dc) {
    if (!window_ || !hwnd_) return E_UNEXPECTED;
    // The bounds are read at each draw, so a resized window is drawn at its current size.
    return window_->Draw(&dc, ui::GetClientRect(hwnd_));
}

void ControlSite::Destroy() {
    // The control lets go of the host's sink first, so no event reaches a host that is going.
    if (dispatch_) {
        ComPtr<IEventSource> source;
        // A control without events fails this query and is simply skipped.
        if (Succeeded(dispatch_->QueryInterface(IID_IEventSource, source.Out()))) source->Unadvise();
    }
    // The window goes while the site still holds its references to the control, which are dropped
    // last. Everything is null afterwards, so the destructor's call after an explicit Destroy does
    // nothing.
    if (window_) window_->DestroyControlWindow();
    hwnd_ = nullptr;
    window_.Reset();
    dispatch_.Reset();
}

}  // namespace platform::com
