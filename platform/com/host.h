// The in-process host: finds a class by ProgID in the classes root, loads the module that the class's
// InprocServer32 key names, asks its class factory for an object, and unloads modules whose
// DllCanUnloadNow allows it. Control sites place a control's window as a child window of the host's
// UI-model window and drive its life: create, draw, destroy.
#pragma once

#include <filesystem>
#include <map>
#include <memory>
#include <string>

#include "platform/com/control.h"
#include "platform/com/unknown.h"
#include "platform/ui/types.h"

namespace platform::com {

class ComHost {
  public:
    ComHost() = default;
    // Unloads what may go; a module whose objects are still alive stays loaded.
    ~ComHost();
    ComHost(const ComHost&) = delete;
    ComHost& operator=(const ComHost&) = delete;

    // REGDB_E_CLASSNOTREG for an unknown ProgID or class, CO_E_DLLNOTFOUND when the module cannot be
    // loaded, CO_E_ERRORINDLL when it lacks the exports; else the factory's answer.
    HRESULT CreateInstance(std::wstring_view progId, const IID& iid, void** out);
    HRESULT CreateInstance(const CLSID& clsid, const IID& iid, void** out);
    HRESULT GetClassObject(const CLSID& clsid, const IID& iid, void** out);

    // Asks every loaded module whether it may go and unloads those that answer yes; the number left.
    size_t FreeUnusedLibraries();
    bool IsLoaded(const std::filesystem::path& module) const;

  private:
    struct Module;
    struct ModuleDeleter {
        void operator()(Module* m) const;
    };
    Module* Load(const std::filesystem::path& path, HRESULT& hr);
    std::map<std::filesystem::path, std::unique_ptr<Module, ModuleDeleter>> modules_;
};

// One control placed in a host window.
class ControlSite {
  public:
    ControlSite() = default;
    ~ControlSite() { Destroy(); }
    ControlSite(const ControlSite&) = delete;
    ControlSite& operator=(const ControlSite&) = delete;

    // Creates the control by ProgID and its window as a child of `parent` with the control id.
    HRESULT Create(ComHost& host, std::wstring_view progId, ui::HWND parent, uint32_t id,
                   const ui::RECT& rect);
    // The same by the control's registered class id.
    HRESULT Create(ComHost& host, const CLSID& clsid, ui::HWND parent, uint32_t id, const ui::RECT& rect);
    // Hands the control the host's event sink (events.h); E_NOINTERFACE for a control without events.
    HRESULT Advise(IDispatch* sink);
    // Draws the control over its window's bounds into `dc`.
    HRESULT Draw(DrawContext& dc);
    // Destroys the control's window and releases the control.
    void Destroy();

    IDispatch* Dispatch() const { return dispatch_.Get(); }
    ui::HWND Window() const { return hwnd_; }

  private:
    ComPtr<IDispatch> dispatch_;
    ComPtr<IControlWindow> window_;
    ui::HWND hwnd_ = nullptr;
};

}  // namespace platform::com
