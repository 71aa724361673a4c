// A small control library for the host's tests: one control class with a dispatch interface whose
// methods show argument order, conversions, strings, references, an out-of-memory failure and a
// message box, plus a property page; it registers itself and draws a white box with an ellipse.
#include <new>

#include "platform/com/control.h"
#include "platform/com/olestr.h"
#include "platform/com/tests/test_control_ids.h"
#include "platform/ui/window.h"

using namespace platform::com;

namespace {

// Each entry gives the id, the name, a second name that may be empty, the help text, the result
// type and the parameters. Arguments are converted to the types declared here before a handler
// runs, so a changed type needs the matching accessor in the TestControl handler with the same id.
std::vector<MethodDesc> Methods() {
    return {
        {testctl::kOrder,
         L"Order",
         L"",
         L"method Order",
         VT_I4,
         {{L"First", VT_I4}, {L"Second", VT_I4}, {L"Third", VT_I4}}},
        {testctl::kNegate, L"Negate", L"", L"method Negate", VT_BOOL, {{L"Flag", VT_BOOL}}},
        {testctl::kDescribe,
         L"DescribeText",
         L"Explain",
         L"method DescribeText",
         VT_BSTR,
         {{L"Text", VT_BSTR}}},
        {testctl::kBump, L"Bump", L"", L"method Bump", VT_I4, {{L"Value", VT_BYREF | VT_VARIANT}}},
        {testctl::kReadThrough,
         L"ReadThrough",
         L"",
         L"method ReadThrough",
         VT_I4,
         {{L"Record", VT_BYREF | VT_VARIANT}}},
        {testctl::kExhaust, L"Exhaust", L"", L"method Exhaust", VT_BSTR, {}},
        {testctl::kKeep, L"Keep", L"", L"method Keep", VT_I4, {{L"pObject", VT_DISPATCH}}},
        {testctl::kAlert, L"Alert", L"", L"method Alert", VT_I4, {{L"Text", VT_BSTR}}},
    };
}

// Built on first use, so it is ready whatever the order in which global objects are constructed.
// It then stays in place, and references into it, such as the interface given to OleControl,
// remain good while the library is loaded.
const TypeLibDesc& Library() {
    static const TypeLibDesc lib{
        L"TESTCTLLib",
        testctl::kLibId,
        1,
        0,
        L"TestCtl.hlp",
        L"TestCtl ActiveX Control module",
        {InterfaceDesc{L"_DTestCtl", testctl::kDispatchIid, L"Dispatch interface for TestCtl Control", false,
                       Methods()},
         InterfaceDesc{
             L"_DTestCtlEvents", testctl::kEventsIid, L"Event interface for TestCtl Control", true, {}}},
        {CoclassDesc{L"TestCtl", testctl::kControlClsid, L"TestCtl Control", L"_DTestCtl",
                     L"_DTestCtlEvents"}},
    };
    return lib;
}

class TestModule : public ControlModule {};
TestModule theModule;

// The constructor ties a handler to each id that Methods describes. A handler reads its arguments
// by the caller's position, 0 being the first, and leaves its answer in `r`.
class TestControl : public OleControl {
  public:
    TestControl() : OleControl(*Library().FindInterface(L"_DTestCtl")) {
        dispatch_.On(testctl::kOrder, [](CallArgs& a, VARIANT& r) {
            // Each argument gets its own decimal place, so 1, 2, 3 gives 123 and a swapped pair is
            // visible in the result.
            r = MakeI4(a.Long(0) * 100 + a.Long(1) * 10 + a.Long(2));
        });
        dispatch_.On(testctl::kNegate, [](CallArgs& a, VARIANT& r) { r = MakeBool(!a.Bool(0)); });
        dispatch_.On(testctl::kDescribe,
                     [](CallArgs& a, VARIANT& r) { r = MakeBstr(L"<" + a.Wide(0) + L">"); });
        dispatch_.On(testctl::kBump, [](CallArgs& a, VARIANT& r) {
            VARIANT* v = a.Var(0);
            // Source and target are the same VARIANT, the caller's own, so the conversion happens
            // in place. `lVal` may be used only after it succeeded, because only then is the type
            // VT_I4.
            const HRESULT hr = VariantChangeType(v, v, VT_I4);
            if (Succeeded(hr)) v->lVal += 1;
            r = MakeI4(Succeeded(hr) ? 1 : 0);
        });
        dispatch_.On(testctl::kReadThrough, [](CallArgs& a, VARIANT& r) {
            // The pointer of a string reference is taken as the address of 32-bit values.
            const VARIANT* v = a.Var(0);
            // The type must match exactly, so a plain string is refused as well as a null pointer,
            // and the answer is -1 before anything is read.
            if (v->vt != (VT_BYREF | VT_BSTR) || !v->pbstrVal) {
                r = MakeI4(-1);
                return;
            }
            // The caller must provide two 32-bit values at this address; nothing in the VARIANT
            // tells how much is there.
            const auto* values = reinterpret_cast<const int32_t*>(v->pbstrVal);
            r = MakeI4(values[0] + values[1]);
        });
        dispatch_.On(testctl::kExhaust, [](CallArgs&, VARIANT& r) {
            // A text longer than a string's 32-bit byte count can hold cannot be allocated.
            BSTR s = SysAllocStringLen(nullptr, 0x80000000u);
            // 0x80000000 units take 2^32 bytes, one more than the byte count can express, so null
            // is the expected answer. The exception carries the failure out of the handler to the
            // dispatcher.
            if (!s) throw std::bad_alloc();
            r.vt = VT_BSTR;
            r.bstrVal = s;
        });
        dispatch_.On(testctl::kKeep, [this](CallArgs& a, VARIANT& r) {
            kept_ = a.Dispatch(0);
            r = MakeI4(kept_ ? 1 : 0);
        });
        dispatch_.On(testctl::kAlert, [this](CallArgs& a, VARIANT& r) { r = MakeI4(MessageBox(a.Wide(0))); });
    }

  protected:
    // Returning -1 refuses the window. The parent's caption is the switch, so a host can provoke
    // the refusal without a special method or class.
    int OnCreate() override {
        if (platform::ui::GetWindowText(platform::ui::GetParent(Window())) == testctl::kRefusingParent)
            return -1;
        platform::ui::SetWindowText(Window(), L"TestCtl");
        return 0;
    }
    // The message box makes the destruction visible to the host, which can look for its text
    // afterwards.
    void OnDestroy() override { MessageBox(L"TestCtl closing"); }
    void OnDraw(DrawContext& dc, const platform::ui::RECT& bounds, const platform::ui::RECT&) override {
        // The background goes first, as it would paint over the ellipse otherwise.
        dc.FillRect(bounds, StockBrush::White);
        dc.Ellipse(bounds);
    }
    void DoPropExchange(PropExchange& px) override {
        // The version is exchanged ahead of the base class's properties, so it is known before any
        // of them is handled.
        px.ExchangeVersion(0x10000);
        OleControl::DoPropExchange(px);
    }

  private:
    // Held without a reference of its own, and only compared with null.
    IDispatch* kept_ = nullptr;
};

class TestPropPage : public OlePropertyPage {
  public:
    TestPropPage() : OlePropertyPage(200, L"General") {}
};

// Constructed when the library is loaded. The exported functions below name no factory, so the two
// objects here are what makes the classes available for creation and registration.
ObjectFactoryOf<TestControl> controlFactory({testctl::kControlClsid, testctl::kControlProgId,
                                             L"TestCtl Control", L"Apartment", 0x20091, 1, testctl::kLibId,
                                             L"1.0"});
// Without a type library, a version or a misc status, the page gets none of those keys.
ObjectFactoryOf<TestPropPage> pageFactory({testctl::kPageClsid, L"TESTCTL.TestCtlPropPage.1",
                                           L"TestCtl Property Page", L"Apartment", 0, 0, std::nullopt, L""});

}  // namespace

// C linkage keeps the names unmangled, so that dlsym finds them by their plain text, and default
// visibility exports them even when the rest of the library is built hidden.
#define EXPORT extern "C" __attribute__((visibility("default")))

EXPORT HRESULT DllGetClassObject(const CLSID& clsid, const IID& iid, void** out) {
    return ServerGetClassObject(clsid, iid, out);
}
EXPORT HRESULT DllCanUnloadNow() { return ServerCanUnloadNow(); }
EXPORT HRESULT DllRegisterServer() { return ServerRegister(Library()); }
EXPORT HRESULT DllUnregisterServer() { return ServerUnregister(Library()); }
