// The Carglyph library: its module object, the class factories of the control and its property page,
// the fixed version record and the four exports a host calls (class objects, unloading, registration
// and its removal). The type names come from the module's string resources.
#include <string>
#include <utility>

#include "carglyph/control/carglyph_ctrl.h"
#include "carglyph/control/type_library.h"
#include "platform/base/file_version.h"
#include "platform/base/resources.h"
#include "platform/base/text.h"
#include "platform/com/control.h"

// The control's file version: 6.0.0.0 (version number 6000, which needs no weight file).
LPR_MODULE_VERSION(6, 0, 0, 0);

namespace carglyph {
namespace {

using namespace platform::com;

// Class identifiers of the control and its property page.
constexpr CLSID kControlClsid{0x6B1E4C55, 0x3A7D, 0x4F08, {0x9C, 0x21, 0x5D, 0x8E, 0x0B, 0x7A, 0x94, 0xC3}};
constexpr CLSID kPropPageClsid{0x6B1E4C56, 0x3A7D, 0x4F08, {0x9C, 0x21, 0x5D, 0x8E, 0x0B, 0x7A, 0x94, 0xC3}};
constexpr uint32_t kMiscStatus = 0x20091;  // set client site first, inside out, can't link inside, recompose
constexpr int kToolboxBitmap = 1;
constexpr uint32_t kPropPageDialog = 200;

// A string resource (UTF-8 text) as wide text; empty when missing.
std::wstring ResourceString(int32_t id) {
    const platform::ResourceData res = platform::FindModuleResource("String", id);
    std::wstring out;
    if (res) platform::Utf8ToWide(std::string_view(reinterpret_cast<const char*>(res.data), res.size), out);
    return out;
}

GUID LibId() {
    const TypeLibDesc* lib = CarglyphTypeLib();
    return lib ? lib->libid : GUID{};
}

class CCarglyphApp : public ControlModule {
  public:
    bool InitInstance() override { return ControlModule::InitInstance(); }
    int ExitInstance() override { return ControlModule::ExitInstance(); }
};

class CCarglyphPropPage : public OlePropertyPage {
  public:
    CCarglyphPropPage() : OlePropertyPage(kPropPageDialog, ResourceString(200)) {}
};

// A factory whose registration takes the type name from a string resource and the type library's
// identifier from the library resource, read when the registration runs (the resources of the module
// may not be in place yet while its static objects are built).
template <class T>
class ResourceFactory final : public ObjectFactory {
  public:
    ResourceFactory(ClassRegistration reg, int32_t typeNameId, bool withTypeLib)
        : ObjectFactory(std::move(reg)), typeNameId_(typeNameId), withTypeLib_(withTypeLib) {}

    bool UpdateRegistry(bool registering, ClassesRoot root) override {
        ClassRegistration reg = Registration();
        if (!registering) return UnregisterClassKeys(root, reg.clsid, reg.progId);
        reg.typeName = ResourceString(typeNameId_);
        if (withTypeLib_) reg.typeLib = LibId();
        return RegisterClassKeys(root, reg, ControlModule::ModulePath());
    }

  protected:
    IUnknown* CreateObject() override { return static_cast<IDispatch*>(new T()); }

  private:
    int32_t typeNameId_;
    bool withTypeLib_;
};

// Built at load in this order: the module, the control's factory, the property page's factory.
CCarglyphApp theApp;
ResourceFactory<CCarglyphCtrl> controlFactory({kControlClsid, L"CARGLYPH.CarglyphCtrl.1", L"", L"Apartment",
                                               kMiscStatus, kToolboxBitmap, std::nullopt, L"1.0"},
                                              1, true);
ResourceFactory<CCarglyphPropPage> propPageFactory({kPropPageClsid, L"CARGLYPH.CarglyphPropPage.1", L"",
                                                    L"Apartment", 0, 0, std::nullopt, L""},
                                                   2, false);

}  // namespace
}  // namespace carglyph

#define CARGLYPH_EXPORT extern "C" __attribute__((visibility("default")))

CARGLYPH_EXPORT platform::com::HRESULT DllGetClassObject(const platform::com::CLSID& clsid,
                                                         const platform::com::IID& iid, void** out) {
    return platform::com::ServerGetClassObject(clsid, iid, out);
}

CARGLYPH_EXPORT platform::com::HRESULT DllCanUnloadNow() { return platform::com::ServerCanUnloadNow(); }

CARGLYPH_EXPORT platform::com::HRESULT DllRegisterServer() {
    const platform::com::TypeLibDesc* lib = carglyph::CarglyphTypeLib();
    if (!lib) return platform::com::SELFREG_E_TYPELIB;
    return platform::com::ServerRegister(*lib);
}

CARGLYPH_EXPORT platform::com::HRESULT DllUnregisterServer() {
    const platform::com::TypeLibDesc* lib = carglyph::CarglyphTypeLib();
    if (!lib) return platform::com::SELFREG_E_TYPELIB;
    return platform::com::ServerUnregister(*lib);
}
