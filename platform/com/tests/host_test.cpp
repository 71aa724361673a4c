// The in-process host with the test control library: self-registration keys read back and removed,
// creation by ProgID, unloading only after the last object, dispatch calls (argument order,
// conversions, strings, references, out of memory, refusals, name lookup) and the control's window
// driven by the host inside a UI-model window.
#include "platform/com/host.h"

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>

#include "platform/com/control.h"
#include "platform/com/dispatch.h"
#include "platform/com/registration.h"
#include "platform/com/tests/test_control_ids.h"
#include "platform/registry/registry.h"
#include "platform/ui/platform_dialogs.h"
#include "platform/ui/window.h"

namespace platform::com {
namespace {

namespace fs = std::filesystem;
using registry::Hive;

// Opens the library, calls one export without parameters and closes its handle again, so the call
// itself keeps nothing loaded. A library that does not open and an export that is not found both
// give E_FAIL.
HRESULT CallServerExport(const char* name) {
    void* h = ::dlopen(TEST_CONTROL_LIBRARY, RTLD_NOW | RTLD_LOCAL);
    if (!h) return E_FAIL;
    auto fn = reinterpret_cast<HRESULT (*)()>(::dlsym(h, name));
    // Called before the handle is closed, because `fn` points into the module's code.
    const HRESULT hr = fn ? fn() : E_FAIL;
    ::dlclose(h);
    return hr;
}

// Widens char by char without decoding, which is right for ASCII text.
std::wstring Wide(const char* s) { return std::wstring(s, s + std::strlen(s)); }

const std::wstring kClasses = L"Software\\Classes\\";

// Follows the keys through a whole cycle: registered, read back, removed and looked for again. The
// values are read from the hive that DefaultClassesRoot picks, so the library has to register
// there too.
TEST(ComHost, RegistrationKeysReadBackThenGo) {
    ASSERT_EQ(CallServerExport("DllRegisterServer"), S_OK);
    const Hive hive = HiveOf(DefaultClassesRoot());
    const std::wstring module = Wide(TEST_CONTROL_LIBRARY);
    const std::wstring ctl = kClasses + L"CLSID\\" + GuidToString(testctl::kControlClsid);
    const std::wstring lib = GuidToString(testctl::kLibId);
    const std::wstring iid = kClasses + L"Interface\\" + GuidToString(testctl::kDispatchIid);
    struct Case {
        std::wstring key, name, value;
    };
    // One table serves both halves of the test: the values must match after registration and be
    // absent after removal. "131217" is the 0x20091 that the control's factory gives as its misc
    // status, and the ", 1" after the module path is its toolbox picture id.
    const Case cases[] = {
        {ctl, L"", L"TestCtl Control"},
        {ctl + L"\\ProgID", L"", testctl::kControlProgId},
        {ctl + L"\\InprocServer32", L"", module},
        {ctl + L"\\InprocServer32", L"ThreadingModel", L"Apartment"},
        {ctl + L"\\MiscStatus", L"", L"0"},
        {ctl + L"\\MiscStatus\\1", L"", L"131217"},
        {ctl + L"\\ToolboxBitmap32", L"", module + L", 1"},
        {ctl + L"\\TypeLib", L"", lib},
        {ctl + L"\\Version", L"", L"1.0"},
        {kClasses + testctl::kControlProgId, L"", L"TestCtl Control"},
        {kClasses + testctl::kControlProgId + L"\\CLSID", L"", GuidToString(testctl::kControlClsid)},
        {kClasses + L"CLSID\\" + GuidToString(testctl::kPageClsid), L"", L"TestCtl Property Page"},
        {kClasses + L"TypeLib\\" + lib + L"\\1.0", L"", L"TestCtl ActiveX Control module"},
        {kClasses + L"TypeLib\\" + lib + L"\\1.0\\0\\win32", L"", module},
        {kClasses + L"TypeLib\\" + lib + L"\\1.0\\FLAGS", L"", L"0"},
        {iid, L"", L"_DTestCtl"},
        {iid + L"\\TypeLib", L"", lib},
        {iid + L"\\TypeLib", L"Version", L"1.0"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(registry::ReadString(hive, c.key, c.name), c.value) << c.key << " : " << c.name;
    EXPECT_FALSE(registry::ReadString(hive, ctl + L"\\Insertable", L""));
    EXPECT_EQ(ClsidFromProgId(testctl::kControlProgId), testctl::kControlClsid);

    ASSERT_EQ(CallServerExport("DllUnregisterServer"), S_OK);
    for (const Case& c : cases) EXPECT_FALSE(registry::ReadString(hive, c.key, c.name)) << c.key;
    // Nothing at all may be left below these two parents, so the test needs a hive in which no
    // other class or library is registered.
    EXPECT_TRUE(registry::EnumSubkeys(hive, kClasses + L"CLSID").empty());
    EXPECT_TRUE(registry::EnumSubkeys(hive, kClasses + L"TypeLib").empty());
    ComHost host;
    ComPtr<IDispatch> none;
    // With the keys gone the ProgID leads to no class, and creation has to say so.
    EXPECT_EQ(host.CreateInstance(testctl::kControlProgId, IID_IDispatch, none.Out()), REGDB_E_CLASSNOTREG);
    // Removing what is already gone is no failure.
    EXPECT_EQ(CallServerExport("DllUnregisterServer"), S_OK);
}

// A class of this test program whose type name the registry cannot store (a line break).
class BrokenPage : public OlePropertyPage {
  public:
    BrokenPage() : OlePropertyPage(1, L"") {}
};
// Constructing the factory is enough to offer the class to ServerRegister: the test below passes
// only a library description and still gets the class error.
ObjectFactoryOf<BrokenPage> brokenFactory({GUID{0x1D5B7A3F, 0, 0, {}}, L"", L"two\nlines", L"", 0, 0,
                                           std::nullopt, L""});

// The first description can be stored, so only the class fails. The second has a help text that
// cannot be stored while the class is still broken, which shows that the type library's code is
// the one reported when both would fail.
TEST(ComHost, RegistrationFailuresAnswerTheirOwnCodes) {
    TypeLibDesc lib{L"BrokenLib", GUID{0x1D5B7A3E, 0, 0, {}}, 1, 0, L"", L"help", {}, {}};
    EXPECT_EQ(ServerRegister(lib), SELFREG_E_CLASS);
    lib.helpString = L"two\nlines";
    EXPECT_EQ(ServerRegister(lib), SELFREG_E_TYPELIB);
}

// Two things can hold the module, an object and a server lock, and they are tried one after the
// other. FreeUnusedLibraries answers with the number of modules still loaded: 1 while something
// holds the library, 0 once it is gone.
TEST(ComHost, ModuleStaysWhileAnObjectOrALockLivesAndGoesAfter) {
    ASSERT_EQ(CallServerExport("DllRegisterServer"), S_OK);
    ComHost host;
    const fs::path module = *InprocServerOf(testctl::kControlClsid);
    ComPtr<IDispatch> control;
    ASSERT_EQ(host.CreateInstance(testctl::kControlProgId, IID_IDispatch, control.Out()), S_OK);
    EXPECT_EQ(host.FreeUnusedLibraries(), 1u);
    EXPECT_TRUE(host.IsLoaded(module));
    control.Reset();
    EXPECT_EQ(host.FreeUnusedLibraries(), 0u);
    EXPECT_FALSE(host.IsLoaded(module));
    // RTLD_NOLOAD opens a library only if it is already mapped, so null shows that no handle is
    // left in the process, including those that CallServerExport opened.
    EXPECT_EQ(::dlopen(TEST_CONTROL_LIBRARY, RTLD_NOW | RTLD_NOLOAD), nullptr);  // really unmapped

    ComPtr<IClassFactory> factory;
    ASSERT_EQ(host.GetClassObject(testctl::kControlClsid, IID_IClassFactory, factory.Out()), S_OK);
    factory->LockServer(true);
    EXPECT_EQ(host.FreeUnusedLibraries(), 1u);
    // The lock and the factory reference must both be gone before the count can fall to 0.
    factory->LockServer(false);
    factory.Reset();
    EXPECT_EQ(host.FreeUnusedLibraries(), 0u);
}

// Counts what anyone does to it; Invoke must hand it on untouched.
class SpyDispatch final : public IDispatch {
  public:
    int addRefs = 0, releases = 0, queries = 0;
    HRESULT QueryInterface(const IID&, void**) override {
        ++queries;
        return E_NOINTERFACE;
    }
    // AddRef and Release only keep totals and do not manage a lifetime, because the tests put the
    // spy on the stack.
    uint32_t AddRef() override { return static_cast<uint32_t>(++addRefs); }
    uint32_t Release() override { return static_cast<uint32_t>(++releases); }
    HRESULT GetIDsOfNames(const char16_t* const*, uint32_t, DISPID*) override { return E_NOTIMPL; }
    HRESULT Invoke(DISPID, uint16_t, DISPPARAMS*, VARIANT*, EXCEPINFO*, uint32_t*) override {
        return E_NOTIMPL;
    }
};

// Each test gets a host and a control of its own, created after registering the library, so no
// state of a control carries over from one test to the next.
class ControlCalls : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_EQ(CallServerExport("DllRegisterServer"), S_OK);
        ASSERT_EQ(host_.CreateInstance(testctl::kControlProgId, IID_IDispatch, control_.Out()), S_OK);
    }
    // Arguments are given in the caller's order; InvokeMethod puts them into the reversed order
    // that Invoke expects. The exception record is shared by all calls of a test, so it is cleared
    // first and holds only what the latest call reported.
    HRESULT Call(DISPID id, std::vector<VARIANT> args, VARIANT* result, uint32_t* argError = nullptr) {
        ClearException(&exception_);
        return InvokeMethod(control_.Get(), id, std::move(args), result, &exception_, argError);
    }
    void TearDown() override { ClearException(&exception_); }

    // Members are destroyed in reverse order, so the control is released while its host still
    // exists. Declaring them the other way round would end the host first.
    ComHost host_;
    ComPtr<IDispatch> control_;
    EXCEPINFO exception_;
};

TEST_F(ControlCalls, ArgumentsArriveInOrderConvertedToTheirDeclaredTypes) {
    Variant r;
    // The control answers first * 100 + second * 10 + third, so 123 shows the right order; a
    // reversed list would give 321.
    ASSERT_EQ(Call(testctl::kOrder, {MakeI4(1), MakeI4(2), MakeI4(3)}, &r), S_OK);
    EXPECT_EQ(r.Get().vt, VT_I4);
    EXPECT_EQ(r.Get().lVal, 123);
    // The callee's own view: the caller's last argument sits first.
    VARIANT reversed[] = {MakeI4(3), MakeI2(2), MakeI2(1)};
    // Calls the control directly with a list that is already reversed, three arguments and none of
    // them named. Two are 16-bit, so the result also depends on their being widened to the
    // declared VT_I4.
    DISPPARAMS params{reversed, nullptr, 3, 0};
    ASSERT_EQ(control_->Invoke(testctl::kOrder, DISPATCH_METHOD, &params, &r, nullptr, nullptr), S_OK);
    EXPECT_EQ(r.Get().lVal, 123);

    // The number 0 is converted to false and negated to true, which a VARIANT holds as -1, all
    // bits set, and not as 1.
    ASSERT_EQ(Call(testctl::kNegate, {MakeI4(0)}, &r), S_OK);
    EXPECT_EQ(r.Get().vt, VT_BOOL);
    EXPECT_EQ(r.Get().boolVal, -1);
    ASSERT_EQ(Call(testctl::kNegate, {MakeBool(true)}, &r), S_OK);
    EXPECT_EQ(r.Get().boolVal, 0);
}

TEST_F(ControlCalls, StringsReferencesAndOutOfMemory) {
    {
        // A string made by the control and freed here, through the shared allocator.
        Variant text(MakeBstr(L"AB-123"));
        Variant r;
        ASSERT_EQ(Call(testctl::kDescribe, {text.Get()}, &r), S_OK);
        ASSERT_EQ(r.Get().vt, VT_BSTR);
        EXPECT_EQ(BstrToWide(r.Get().bstrVal), L"<AB-123>");
        // The parameter is declared as a string, so the number arrives as the text "42".
        ASSERT_EQ(Call(testctl::kDescribe, {MakeI4(42)}, &r), S_OK);
        EXPECT_EQ(BstrToWide(r.Get().bstrVal), L"<42>");
    }
    {
        // A VARIANT by reference, changed by the callee.
        VARIANT value = MakeI2(41);
        Variant r;
        // The callee works on `value` itself: it turns the 16-bit 41 into a 32-bit number in place
        // and adds one, so both the type and the value change for the caller.
        ASSERT_EQ(Call(testctl::kBump, {MakeByRef(&value)}, &r), S_OK);
        EXPECT_EQ(value.vt, VT_I4);
        EXPECT_EQ(value.lVal, 42);
    }
    {
        // A string reference whose pointer is read as the address of a record.
        int32_t record[2] = {5, 7};
        VARIANT ref;
        ref.vt = VT_BYREF | VT_BSTR;
        // No string is behind this pointer. The control adds the two numbers it finds at the
        // address, 5 + 7 = 12, which works only if the dispatcher passes the reference on without
        // converting or reading it as text.
        ref.pbstrVal = reinterpret_cast<BSTR*>(record);
        Variant r;
        ASSERT_EQ(Call(testctl::kReadThrough, {MakeByRef(&ref)}, &r), S_OK);
        EXPECT_EQ(r.Get().lVal, 12);
        EXPECT_EQ(ref.vt, VT_BYREF | VT_BSTR);
    }
    Variant r;
    // The handler throws std::bad_alloc, which must not leave Invoke as a C++ exception. The
    // caller sees the general exception code, with the real cause in `scode` and an empty result.
    ASSERT_EQ(Call(testctl::kExhaust, {}, &r), DISP_E_EXCEPTION);
    EXPECT_EQ(exception_.scode, E_OUTOFMEMORY);
    EXPECT_EQ(r.Get().vt, VT_EMPTY);
}

TEST_F(ControlCalls, WrongCountsTypesAndMembersAreRefused) {
    Variant r;
    // Order declares three parameters; one too few and one too many get the same answer.
    EXPECT_EQ(Call(testctl::kOrder, {MakeI4(1), MakeI4(2)}, &r), DISP_E_BADPARAMCOUNT);
    EXPECT_EQ(Call(testctl::kOrder, {MakeI4(1), MakeI4(2), MakeI4(3), MakeI4(4)}, &r), DISP_E_BADPARAMCOUNT);
    EXPECT_EQ(Call(99, {}, &r), DISP_E_MEMBERNOTFOUND);
    // Starts at a value that no index of a three-argument call can have, so the check below shows
    // that it was written.
    uint32_t argError = 99;
    SpyDispatch spy;
    EXPECT_EQ(Call(testctl::kOrder, {MakeI4(1), MakeDispatch(&spy), MakeI4(3)}, &r, &argError),
              DISP_E_TYPEMISMATCH);
    EXPECT_EQ(argError, 1u);  // the index in the reversed list
    Variant word(MakeBstr(L"maybe"));
    // The string type alone is not the problem: this text has no boolean value to convert to.
    EXPECT_EQ(Call(testctl::kNegate, {word.Get()}, &r), DISP_E_TYPEMISMATCH);
    EXPECT_EQ(Call(testctl::kKeep, {MakeI4(5)}, &r), DISP_E_TYPEMISMATCH);
    // An unknown pointer is no dispatch pointer, and the dispatcher does not query it.
    VARIANT unknown;
    unknown.vt = VT_UNKNOWN;
    unknown.punkVal = &spy;
    EXPECT_EQ(Call(testctl::kKeep, {unknown}, &r), DISP_E_TYPEMISMATCH);
    // The counters only grow, so a zero sum means that each is zero. It covers both calls that
    // were given the spy.
    EXPECT_EQ(spy.queries + spy.addRefs + spy.releases, 0);
    VARIANT one = MakeI4(1);
    DISPID named = 0;
    // The argument fits in count and type; the call is refused because the last field declares it
    // as named.
    DISPPARAMS params{&one, &named, 1, 1};
    EXPECT_EQ(control_->Invoke(testctl::kNegate, DISPATCH_METHOD, &params, &r, nullptr, nullptr),
              DISP_E_NONAMEDARGS);
    // None of the refused calls left anything in the result.
    EXPECT_EQ(r.Get().vt, VT_EMPTY);
}

TEST_F(ControlCalls, DispatchArgumentIsHandedOnUntouched) {
    SpyDispatch spy;
    Variant r;
    ASSERT_EQ(Call(testctl::kKeep, {MakeDispatch(&spy)}, &r), S_OK);
    // The control answers 1 when the pointer it received is not null. With the counters at zero,
    // neither the dispatcher nor the handler took a reference or asked for another interface.
    EXPECT_EQ(r.Get().lVal, 1);
    EXPECT_EQ(spy.addRefs, 0);
    EXPECT_EQ(spy.releases, 0);
    EXPECT_EQ(spy.queries, 0);
}

// The first name of a list is the method and the names after it are its parameters, answered with
// their zero-based position: "third" gives 2 and "First" gives 0. An unknown name gets
// DISPID_UNKNOWN and makes the call fail, while the ids found beside it are still filled in.
TEST_F(ControlCalls, NamesFoundInAnyCaseAndByEitherName) {
    struct Case {
        std::vector<std::u16string> names;
        HRESULT hr;
        std::vector<DISPID> ids;
    };
    const Case cases[] = {
        {{u"order"}, S_OK, {testctl::kOrder}},
        {{u"ORDER", u"third", u"First"}, S_OK, {testctl::kOrder, 2, 0}},
        {{u"DescribeText"}, S_OK, {testctl::kDescribe}},
        {{u"explain"}, S_OK, {testctl::kDescribe}},
        {{u"Order", u"Fourth"}, DISP_E_UNKNOWNNAME, {testctl::kOrder, DISPID_UNKNOWN}},
        {{u"Missing"}, DISP_E_UNKNOWNNAME, {DISPID_UNKNOWN}},
    };
    for (const Case& c : cases) {
        std::vector<const char16_t*> names;
        for (const auto& n : c.names) names.push_back(n.c_str());
        // Filled with a number that no case expects, so an entry left unwritten shows up in the
        // comparison.
        std::vector<DISPID> ids(names.size(), 12345);
        EXPECT_EQ(control_->GetIDsOfNames(names.data(), static_cast<uint32_t>(names.size()), ids.data()),
                  c.hr);
        EXPECT_EQ(ids, c.ids);
    }
}

TEST(ControlWindow, HostCreatesDrawsAndDestroysTheControlWindow) {
    ASSERT_EQ(CallServerExport("DllRegisterServer"), S_OK);
    // The dialogs are counted at the end, so the test has to start from a fresh record.
    ui::testing::Reset();
    ui::CreateParams frame;
    frame.caption = L"Host";
    frame.rect = {0, 0, 640, 480};
    ui::HWND parent = ui::CreateWindowModel(frame);
    ASSERT_NE(parent, nullptr);
    ComHost host;
    {
        // The inner block ends the site before the host, and with it the last references to the
        // control. The unload check after the block relies on that.
        ControlSite site;
        ASSERT_EQ(site.Create(host, testctl::kControlProgId, parent, 1001, {10, 20, 210, 120}), S_OK);
        ui::HWND hwnd = site.Window();
        EXPECT_EQ(ui::GetDlgItem(parent, 1001), hwnd);
        EXPECT_EQ(ui::GetWindowText(hwnd), L"TestCtl");

        DrawContext dc;
        ASSERT_EQ(site.Draw(dc), S_OK);
        // The control draws in its own coordinates: a site from (10, 20) to (210, 120) becomes 200
        // by 100 starting at zero.
        const ui::RECT bounds{0, 0, 200, 100};
        // The order matters as well as the count, since a fill after the ellipse would cover it.
        ASSERT_EQ(dc.ops.size(), 2u);
        EXPECT_EQ(dc.ops[0].kind, DrawOp::Kind::FillRect);
        EXPECT_EQ(dc.ops[0].brush, StockBrush::White);
        EXPECT_EQ(dc.ops[0].rect, bounds);
        EXPECT_EQ(dc.ops[1].kind, DrawOp::Kind::Ellipse);
        EXPECT_EQ(dc.ops[1].rect, bounds);

        ComPtr<IControlWindow> window;
        ASSERT_EQ(site.Dispatch()->QueryInterface(IID_IControlWindow, window.Out()), S_OK);
        PropertyStore store;
        // The store starts out new and `false` makes the exchange write into it, so the version
        // found there is the one that the control's DoPropExchange gives.
        ASSERT_EQ(window->Exchange(&store, false), S_OK);
        EXPECT_EQ(store.version, 0x10000u);
        // Lets go of the extra reference before the site is destroyed, so that it does not outlast
        // the window.
        window.Reset();

        // Has to be queued before the call, because the message box takes its answer while Alert
        // is still running. Alert returns that answer as its result.
        ui::testing::QueueAnswer(ui::PlatformDialogKind::MessageBox, {ui::IDOK, L""});
        Variant text(MakeBstr(L"Get app path failed!")), r;
        ASSERT_EQ(InvokeMethod(site.Dispatch(), testctl::kAlert, {text.Get()}, &r), S_OK);
        EXPECT_EQ(r.Get().lVal, ui::IDOK);

        site.Destroy();
        EXPECT_FALSE(ui::IsWindow(hwnd));
        EXPECT_EQ(ui::GetDlgItem(parent, 1001), nullptr);
    }
    const auto shown = ui::testing::Shown();
    // The box from Alert comes first, then the one that the control shows while site.Destroy()
    // takes its window down.
    ASSERT_EQ(shown.size(), 2u);
    EXPECT_EQ(shown[0].text, L"Get app path failed!");
    EXPECT_EQ(shown[1].text, L"TestCtl closing");  // from the control's window destruction
    EXPECT_EQ(host.FreeUnusedLibraries(), 0u);

    // A control that refuses its window leaves none behind.
    ui::SetWindowText(parent, testctl::kRefusingParent);
    ControlSite refused;
    // The control compares the parent's caption in OnCreate and returns -1 on a match. Create must
    // report that as a failure and leave no child window in the parent.
    EXPECT_EQ(refused.Create(host, testctl::kControlProgId, parent, 1002, {0, 0, 10, 10}), E_FAIL);
    EXPECT_TRUE(ui::GetChildren(parent).empty());
    ui::DestroyWindow(parent);
}

}  // namespace
}  // namespace platform::com
