// Base classes of an in-process control library: the module object (its live objects and server
// locks decide whether it may be unloaded), class factories that create objects and register their
// class, the control with its window life (create, draw, destroy), property exchange and reset, and
// the property page. A control library defines one module object, its factories as static objects,
// and exports DllGetClassObject, DllCanUnloadNow, DllRegisterServer and DllUnregisterServer by
// calling the Server* functions below.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/com/dispatch.h"
#include "platform/com/registration.h"
#include "platform/com/unknown.h"
#include "platform/ui/types.h"
#include "platform/ui/window.h"

namespace platform::com {

// ---- drawing ----
// A device context that records what is drawn, so a host (or a test) can read it back.
enum class StockBrush { White, Black, Gray, Null };
struct DrawOp {
    enum class Kind { FillRect, Ellipse } kind = Kind::FillRect;
    ui::RECT rect;
    StockBrush brush = StockBrush::White;  // for FillRect
};
struct DrawContext {
    std::vector<DrawOp> ops;
    void FillRect(const ui::RECT& r, StockBrush brush) { ops.push_back({DrawOp::Kind::FillRect, r, brush}); }
    // Inscribed in `r`, outlined with the current pen.
    void Ellipse(const ui::RECT& r) { ops.push_back({DrawOp::Kind::Ellipse, r, StockBrush::Null}); }
};

// ---- persistence ----
// The control's persistent properties as a host stores them; a reset loads the defaults.
struct PropertyStore {
    uint32_t version = 0;
};
class PropExchange {
  public:
    PropExchange(PropertyStore& store, bool loading, bool defaults)
        : store_(store), loading_(loading), defaults_(defaults) {}
    bool IsLoading() const { return loading_; }
    // Saves `version`, or loads the stored one (the given one when resetting); the version in force.
    uint32_t ExchangeVersion(uint32_t version);
    uint32_t Version() const { return version_; }

  private:
    PropertyStore& store_;
    bool loading_;
    bool defaults_;
    uint32_t version_ = 0;
};

// ---- the control-window interface a host drives ----
class IControlWindow : public IUnknown {
  public:
    // Creates the control's window as a child of `parent` with the control id; fails (the window is
    // not made) when the control's creation answers -1.
    virtual HRESULT CreateControlWindow(ui::HWND parent, uint32_t id, const ui::RECT& rect,
                                        ui::HWND* out) = 0;
    virtual HRESULT Draw(DrawContext* dc, const ui::RECT& bounds) = 0;
    virtual HRESULT DestroyControlWindow() = 0;
    // Loading (or saving) the persistent properties; InitNew resets them to the defaults.
    virtual HRESULT Exchange(PropertyStore* store, bool loading) = 0;
    virtual HRESULT InitNew() = 0;

  protected:
    ~IControlWindow() = default;
};
inline constexpr IID IID_IControlWindow{
    0x5C3A9E10, 0x4F21, 0x4B7D, {0x9A, 0x61, 0x2E, 0x7D, 0x14, 0x83, 0xC0, 0x5F}};

class ObjectFactory;

// ---- the module ----
class ControlModule {
  public:
    ControlModule();
    virtual ~ControlModule();
    ControlModule(const ControlModule&) = delete;
    ControlModule& operator=(const ControlModule&) = delete;

    // InitInstance runs once on the library's first use by a host (a class object asked for, or
    // registration); ExitInstance when the library is unloaded after a successful InitInstance.
    virtual bool InitInstance() { return true; }
    virtual int ExitInstance() { return 0; }

    // The library's module object (null before it is built).
    static ControlModule* Get();
    // The full path of the library's own file.
    static std::filesystem::path ModulePath();

    // Live objects and server locks; the library may go while both are zero.
    static void ObjectCreated();
    static void ObjectDestroyed();
    static void Lock(bool lock);
    static bool CanUnloadNow();
};

// ---- class factories ----
// A static object per class; it is listed with the module in construction order.
class ObjectFactory : public IClassFactory {
  public:
    explicit ObjectFactory(ClassRegistration reg);
    virtual ~ObjectFactory();

    HRESULT QueryInterface(const IID& iid, void** out) override;
    uint32_t AddRef() override { return 2; }  // static: lives as long as the module
    uint32_t Release() override { return 1; }
    HRESULT CreateInstance(IUnknown* outer, const IID& iid, void** out) override;
    HRESULT LockServer(bool lock) override;

    // Writes or removes the class's keys.
    virtual bool UpdateRegistry(bool registering, ClassesRoot root);
    const ClassRegistration& Registration() const { return reg_; }

    static const std::vector<ObjectFactory*>& All();

  protected:
    // A new object holding one reference.
    virtual IUnknown* CreateObject() = 0;

  private:
    ClassRegistration reg_;
};

template <class T>
class ObjectFactoryOf final : public ObjectFactory {
  public:
    using ObjectFactory::ObjectFactory;

  protected:
    IUnknown* CreateObject() override { return static_cast<IDispatch*>(new T()); }
};

// ---- objects ----
// Reference counting and the module's object count for every object the library hands out.
class ComObject : public IDispatch {
  public:
    ComObject() { ControlModule::ObjectCreated(); }
    virtual ~ComObject() { ControlModule::ObjectDestroyed(); }
    ComObject(const ComObject&) = delete;
    ComObject& operator=(const ComObject&) = delete;
    uint32_t AddRef() override { return ++refs_; }
    uint32_t Release() override {
        const uint32_t left = --refs_;
        if (left == 0) delete this;
        return left;
    }

  private:
    std::atomic<uint32_t> refs_{1};
};

// The control: a dispatch interface from its table, and a window the host makes and destroys.
class OleControl : public ComObject, public IControlWindow {
  public:
    explicit OleControl(const InterfaceDesc& dispatch);
    ~OleControl() override;

    HRESULT QueryInterface(const IID& iid, void** out) override;
    uint32_t AddRef() override { return ComObject::AddRef(); }
    uint32_t Release() override { return ComObject::Release(); }
    HRESULT GetIDsOfNames(const char16_t* const* names, uint32_t count, DISPID* ids) override;
    HRESULT Invoke(DISPID id, uint16_t flags, DISPPARAMS* params, VARIANT* result, EXCEPINFO* exception,
                   uint32_t* argError) override;

    HRESULT CreateControlWindow(ui::HWND parent, uint32_t id, const ui::RECT& rect, ui::HWND* out) override;
    HRESULT Draw(DrawContext* dc, const ui::RECT& bounds) override;
    HRESULT DestroyControlWindow() override;
    HRESULT Exchange(PropertyStore* store, bool loading) override;
    HRESULT InitNew() override;

    ui::HWND Window() const { return hwnd_; }

  protected:
    // Window creation: the base answers 0; -1 refuses the window, any other answer keeps it.
    virtual int OnCreate();
    virtual void OnDestroy() {}
    virtual void OnDraw(DrawContext& dc, const ui::RECT& bounds, const ui::RECT& invalid);
    virtual void DoPropExchange(PropExchange& px);
    virtual void OnResetState();
    // The stock properties of the base class (none are kept).
    void ExchangeStockProps(PropExchange&) {}
    // A modal message box owned by the control's window, through the platform's dialog hook.
    int MessageBox(const std::wstring& text, uint32_t type = 0);

    DispatchTable dispatch_;
    int lastCreateAnswer_ = 0;

  private:
    // The control's window in the UI model: its creation and destruction reach the control.
    class ControlWnd : public ui::CWnd {
      public:
        explicit ControlWnd(OleControl& owner) : owner_(owner) {}
        ui::LRESULT WindowProc(ui::UINT message, ui::WPARAM wParam, ui::LPARAM lParam) override;

      private:
        OleControl& owner_;
    };
    ControlWnd wnd_{*this};
    ui::HWND hwnd_ = nullptr;
};

// The property page: its dialog resource and caption.
class OlePropertyPage : public ComObject {
  public:
    OlePropertyPage(uint32_t dialogId, std::wstring caption)
        : dialogId_(dialogId), caption_(std::move(caption)) {}
    HRESULT QueryInterface(const IID& iid, void** out) override;
    HRESULT GetIDsOfNames(const char16_t* const*, uint32_t count, DISPID* ids) override;
    HRESULT Invoke(DISPID, uint16_t, DISPPARAMS*, VARIANT*, EXCEPINFO*, uint32_t*) override {
        return DISP_E_MEMBERNOTFOUND;
    }
    uint32_t DialogId() const { return dialogId_; }
    const std::wstring& Caption() const { return caption_; }

  private:
    uint32_t dialogId_;
    std::wstring caption_;
};

// ---- the four exports ----
HRESULT ServerGetClassObject(const CLSID& clsid, const IID& iid, void** out);
HRESULT ServerCanUnloadNow();
// Registers the type library (SELFREG_E_TYPELIB when that fails), then every class
// (SELFREG_E_CLASS), below the machine's classes root for root and the user's for anyone else.
HRESULT ServerRegister(const TypeLibDesc& lib);
HRESULT ServerUnregister(const TypeLibDesc& lib);

}  // namespace platform::com
