// The control library's module, factories, control and property page (see control.h). This code is
// linked into each control library on its own, so the module's counts and factory list are that
// library's.
#include "platform/com/control.h"

#include <mutex>
#include <new>

#include "platform/base/paths.h"
#include "platform/ui/platform_dialogs.h"

namespace platform::com {
namespace {

// Serves a control library's objects to a host: the host asks for a class object by CLSID, the
// matching factory builds an object, and that object then makes, draws and destroys one window on
// request. Factories add themselves to a shared list while static objects are built, and lookup
// and registration both walk that list. Atomic counts of live objects and server locks decide
// whether the library may go. A class-object request or a registration call starts the module
// first, and unloading ends it only if that start succeeded.
ControlModule* g_module = nullptr;
std::atomic<int> g_objects{0};
std::atomic<int> g_locks{0};

std::once_flag g_initOnce;
std::atomic<bool> g_initialised{false};

// The module object's start, on the library's first use by a host (every static object is built by
// then).
void StartModule() {
    // One completed attempt is all there is: when InitInstance answers false, call_once still
    // counts as done, g_initialised stays false and ExitInstance will not run.
    std::call_once(g_initOnce, [] {
        if (g_module && g_module->InitInstance()) g_initialised = true;
    });
}

// The module object's end, when the library is unloaded: this runs before the library's static
// objects are destroyed.
__attribute__((destructor)) void StopModule() {
    if (g_module && g_initialised.exchange(false)) g_module->ExitInstance();
}

std::vector<ObjectFactory*>& Factories() {
    // Built on first use, so a factory in any source file can add itself whatever the order of
    // static construction. The list is complete before the first factory's constructor ends, so it
    // is destroyed after that factory has removed itself.
    static std::vector<ObjectFactory*> list;
    return list;
}

}  // namespace

// ---- module ----

ControlModule::ControlModule() { g_module = this; }
ControlModule::~ControlModule() {
    if (g_module == this) g_module = nullptr;
}
ControlModule* ControlModule::Get() { return g_module; }
std::filesystem::path ControlModule::ModulePath() {
    // The function's own address serves as a marker inside this library, so the path found is the
    // library's and not the host program's.
    return ModulePathOf(reinterpret_cast<const void*>(&ControlModule::ModulePath));
}
void ControlModule::ObjectCreated() { ++g_objects; }
void ControlModule::ObjectDestroyed() { --g_objects; }
void ControlModule::Lock(bool lock) {
    if (lock)
        ++g_locks;
    else
        --g_locks;
}
// Factories are not counted as objects, so a host that holds only a class object keeps the library
// loaded through LockServer.
bool ControlModule::CanUnloadNow() { return g_objects.load() == 0 && g_locks.load() == 0; }

// ---- property exchange ----

uint32_t PropExchange::ExchangeVersion(uint32_t version) {
    if (!loading_) {
        store_.version = version;
        version_ = version;
    } else {
        // With a caller passing 3 and a store holding 2, loading gives 2, so the caller can follow
        // the older layout; a reset gives 3 and ignores the store.
        version_ = defaults_ ? version : store_.version;
    }
    return version_;
}

// ---- factories ----

ObjectFactory::ObjectFactory(ClassRegistration reg) : reg_(std::move(reg)) { Factories().push_back(this); }

ObjectFactory::~ObjectFactory() {
    auto& list = Factories();
    std::erase(list, this);
}

const std::vector<ObjectFactory*>& ObjectFactory::All() { return Factories(); }

HRESULT ObjectFactory::QueryInterface(const IID& iid, void** out) {
    if (!out) return E_POINTER;
    *out = nullptr;
    if (!(iid == IID_IUnknown || iid == IID_IClassFactory)) return E_NOINTERFACE;
    *out = static_cast<IClassFactory*>(this);
    return S_OK;
}

HRESULT ObjectFactory::CreateInstance(IUnknown* outer, const IID& iid, void** out) {
    if (!out) return E_POINTER;
    *out = nullptr;
    if (outer) return CLASS_E_NOAGGREGATION;
    IUnknown* object = nullptr;
    // Exceptions from the object's constructor become result codes here, so none crosses the
    // interface to the host.
    try {
        object = CreateObject();
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    } catch (...) {
        return E_UNEXPECTED;
    }
    if (!object) return E_OUTOFMEMORY;
    const HRESULT hr = object->QueryInterface(iid, out);
    // Drops the creation reference. On success the count goes 1, 2, 1 and the host holds the last
    // one; if the interface was refused it goes 1, 0 and the object deletes itself.
    object->Release();
    return hr;
}

HRESULT ObjectFactory::LockServer(bool lock) {
    ControlModule::Lock(lock);
    return S_OK;
}

bool ObjectFactory::UpdateRegistry(bool registering, ClassesRoot root) {
    if (!registering) return UnregisterClassKeys(root, reg_.clsid, reg_.progId);
    return RegisterClassKeys(root, reg_, ControlModule::ModulePath());
}

// ---- control ----

OleControl::OleControl(const InterfaceDesc& dispatch) : dispatch_(dispatch) {}

OleControl::~OleControl() {
    // A host that released the control without destroying its window: the window goes without
    // calling into the half-destroyed object.
    if (hwnd_) {
        // Clearing hwnd_ first makes the WM_DESTROY test in WindowProc fail, so OnDestroy is not
        // called.
        ui::HWND hwnd = hwnd_;
        hwnd_ = nullptr;
        ui::DestroyWindow(hwnd);
    }
}

HRESULT OleControl::QueryInterface(const IID& iid, void** out) {
    if (!out) return E_POINTER;
    *out = nullptr;
    // IUnknown is reached through both bases; answering it from the IDispatch side each time gives
    // the object one stable identity pointer.
    if (iid == IID_IUnknown || iid == IID_IDispatch || iid == dispatch_.Desc().iid)
        *out = static_cast<IDispatch*>(this);
    else if (iid == IID_IControlWindow)
        *out = static_cast<IControlWindow*>(this);
    else
        return E_NOINTERFACE;
    AddRef();
    return S_OK;
}

HRESULT OleControl::GetIDsOfNames(const char16_t* const* names, uint32_t count, DISPID* ids) {
    return dispatch_.GetIDsOfNames(names, count, ids);
}

HRESULT OleControl::Invoke(DISPID id, uint16_t flags, DISPPARAMS* params, VARIANT* result,
                           EXCEPINFO* exception, uint32_t* argError) {
    return dispatch_.Invoke(id, flags, params, result, exception, argError);
}

ui::LRESULT OleControl::ControlWnd::WindowProc(ui::UINT message, ui::WPARAM wParam, ui::LPARAM lParam) {
    if (message == ui::WM_CREATE) {
        // Set before OnCreate so that the control's own creation code can already use Window() and
        // MessageBox.
        owner_.hwnd_ = m_hWnd;
        owner_.lastCreateAnswer_ = owner_.OnCreate();
        // Only -1 refuses; an answer such as 5 is kept in lastCreateAnswer_ but reported as 0.
        return owner_.lastCreateAnswer_ == -1 ? -1 : 0;
    }
    if (message == ui::WM_DESTROY && owner_.hwnd_ == m_hWnd) owner_.OnDestroy();
    return CWnd::WindowProc(message, wParam, lParam);
}

HRESULT OleControl::CreateControlWindow(ui::HWND parent, uint32_t id, const ui::RECT& rect, ui::HWND* out) {
    if (!out) return E_POINTER;
    *out = nullptr;
    if (hwnd_) return E_UNEXPECTED;
    ui::CreateParams p;
    p.kind = ui::WindowKind::Frame;
    p.parent = parent;
    p.id = id;
    p.style = ui::WS_CHILD | ui::WS_VISIBLE;
    p.rect = rect;
    p.object = &wnd_;
    ui::HWND hwnd = ui::CreateWindowModel(p);
    if (!hwnd) {
        // WM_CREATE may already have stored a handle, which must not outlive the failed creation.
        hwnd_ = nullptr;
        return E_FAIL;
    }
    if (lastCreateAnswer_ == -1) {
        // Creation refused: the window goes without the control's destruction running.
        hwnd_ = nullptr;
        ui::DestroyWindow(hwnd);
        return E_FAIL;
    }
    *out = hwnd;
    return S_OK;
}

HRESULT OleControl::Draw(DrawContext* dc, const ui::RECT& bounds) {
    if (!dc) return E_POINTER;
    // The full bounds are also passed as the invalid area, so each call asks for a complete
    // redraw.
    OnDraw(*dc, bounds, bounds);
    return S_OK;
}

HRESULT OleControl::DestroyControlWindow() {
    if (!hwnd_) return S_FALSE;
    ui::HWND hwnd = hwnd_;
    // hwnd_ is still set during this call, unlike in the destructor, so WM_DESTROY matches it and
    // OnDestroy runs.
    ui::DestroyWindow(hwnd);
    hwnd_ = nullptr;
    return S_OK;
}

HRESULT OleControl::Exchange(PropertyStore* store, bool loading) {
    if (!store) return E_POINTER;
    PropExchange px(*store, loading, false);
    DoPropExchange(px);
    return S_OK;
}

HRESULT OleControl::InitNew() {
    OnResetState();
    return S_OK;
}

int OleControl::OnCreate() { return 0; }

void OleControl::OnDraw(DrawContext&, const ui::RECT&, const ui::RECT&) {}

void OleControl::DoPropExchange(PropExchange& px) { ExchangeStockProps(px); }

void OleControl::OnResetState() {
    PropertyStore defaults;
    // Runs the ordinary loading path with the defaults flag set, on a throwaway store, so one
    // DoPropExchange serves loading, saving and reset.
    PropExchange px(defaults, true, true);
    DoPropExchange(px);
}

int OleControl::MessageBox(const std::wstring& text, uint32_t type) {
    return ui::MessageBox(hwnd_, text, L"", type);
}

// ---- property page ----

HRESULT OlePropertyPage::QueryInterface(const IID& iid, void** out) {
    if (!out) return E_POINTER;
    *out = nullptr;
    if (!(iid == IID_IUnknown || iid == IID_IDispatch)) return E_NOINTERFACE;
    *out = static_cast<IDispatch*>(this);
    AddRef();
    return S_OK;
}

HRESULT OlePropertyPage::GetIDsOfNames(const char16_t* const*, uint32_t count, DISPID* ids) {
    // Each id is filled in even though the call fails, as the page has no named members.
    for (uint32_t i = 0; i < count; ++i) ids[i] = DISPID_UNKNOWN;
    return DISP_E_UNKNOWNNAME;
}

// ---- exports ----

HRESULT ServerGetClassObject(const CLSID& clsid, const IID& iid, void** out) {
    if (!out) return E_POINTER;
    StartModule();
    *out = nullptr;
    for (ObjectFactory* f : ObjectFactory::All())
        if (f->Registration().clsid == clsid) return f->QueryInterface(iid, out);
    return CLASS_E_CLASSNOTAVAILABLE;
}

HRESULT ServerCanUnloadNow() { return ControlModule::CanUnloadNow() ? S_OK : S_FALSE; }

HRESULT ServerRegister(const TypeLibDesc& lib) {
    StartModule();
    const ClassesRoot root = DefaultClassesRoot();
    // The type library goes first, and a failure here leaves the class keys unwritten.
    if (!RegisterTypeLibKeys(root, lib, ControlModule::ModulePath())) return SELFREG_E_TYPELIB;
    for (ObjectFactory* f : ObjectFactory::All())
        if (!f->UpdateRegistry(true, root)) return SELFREG_E_CLASS;
    return S_OK;
}

HRESULT ServerUnregister(const TypeLibDesc& lib) {
    StartModule();
    const ClassesRoot root = DefaultClassesRoot();
    if (!UnregisterTypeLibKeys(root, lib)) return SELFREG_E_TYPELIB;
    for (ObjectFactory* f : ObjectFactory::All())
        if (!f->UpdateRegistry(false, root)) return SELFREG_E_CLASS;
    return S_OK;
}

}  // namespace platform::com
