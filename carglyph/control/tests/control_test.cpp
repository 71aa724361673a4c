// The control through its dispatch interface only, as a host sees it: registration and its removal,
// creation by ProgID, the version record read at window creation, drawing, the status codes and
// refusals of the by-engine methods, lane parameters, the region commands and the result texts.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <sstream>

#include "carglyph/control/tests/control_rig.h"
#include "platform/base/clock.h"
#include "platform/com/registration.h"
#include "platform/imaging/bmp.h"
#include "platform/registry/registry.h"
#include "platform/testing/test_folder.h"
#include "platform/ui/platform_dialogs.h"

namespace carglyph::testing {
namespace {

using namespace platform::com;

const std::wstring kClasses = L"Software\\Classes\\";

fs::path Folder() { return platform::testing::FreshTestFolder("carglyph"); }

// A control in a fresh folder, initialised.
class InitialisedControl : public ::testing::Test {
  protected:
    void SetUp() override {
        folder_ = Folder();
        ASSERT_EQ(rig_.Open(InstallControl(folder_)), S_OK);
        ASSERT_EQ(rig_.Long(kVyrLPRInitialize), 0);
    }
    // Writes the frame as a 24-bit BMP and reads it on `slot`.
    int32_t ReadFrame(int32_t slot, const picturemaker::PlateFrame& frame, const char* name = "frame.bmp") {
        const fs::path file = folder_ / name;
        platform::imaging::SaveBmp(file, picturemaker::FrameBitmap(frame, 24));
        return rig_.LongWithText(kRecognizeFromFileByEngine, {I4(slot)}, file.string());
    }
    int32_t DebugLong(int32_t slot, int32_t cmd) {
        Variant r;
        if (rig_.Call(kSetDebugInfoByEngine, {I4(slot), I4(cmd), I4(0), I4(0), I4(0), I4(0)}, r) != S_OK ||
            r.Get().vt != VT_I4)
            return INT32_MIN;
        return r.Get().lVal;
    }

    fs::path folder_;
    ControlRig rig_;
};

TEST(CarglyphRegistration, KeysWrittenAndRemovedAndCreationByProgId) {
    const fs::path library = InstallControl(Folder());
    ASSERT_EQ(CallExport(library, "DllRegisterServer"), S_OK);
    const auto hive = HiveOf(DefaultClassesRoot());
    const std::optional<CLSID> clsid = ClsidFromProgId(kProgId);
    const std::optional<CLSID> page = ClsidFromProgId(L"CARGLYPH.CarglyphPropPage.1");
    ASSERT_TRUE(clsid && page);
    const std::wstring ctl = kClasses + L"CLSID\\" + GuidToString(*clsid);
    const std::wstring module = library.wstring();
    struct Case {
        std::wstring key, name, value;
    };
    const Case cases[] = {
        {ctl, L"", L"Carglyph Control"},
        {ctl + L"\\InprocServer32", L"", module},
        {ctl + L"\\InprocServer32", L"ThreadingModel", L"Apartment"},
        {ctl + L"\\MiscStatus\\1", L"", L"131217"},  // 0x20091
        {ctl + L"\\ToolboxBitmap32", L"", module + L", 1"},
        {ctl + L"\\Version", L"", L"1.0"},
        {kClasses + L"CLSID\\" + GuidToString(*page), L"", L"Carglyph Property Page"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(platform::registry::ReadString(hive, c.key, c.name), c.value) << c.key << " : " << c.name;
    const auto lib = platform::registry::ReadString(hive, ctl + L"\\TypeLib", L"");
    ASSERT_TRUE(lib);
    EXPECT_EQ(platform::registry::ReadString(hive, kClasses + L"TypeLib\\" + *lib + L"\\1.0", L""),
              L"Carglyph ActiveX Control module");

    ComHost host;
    ComPtr<IDispatch> control;
    ASSERT_EQ(host.CreateInstance(kProgId, IID_IDispatch, control.Out()), S_OK);
    // Both names of dispatch id 32 are known.
    for (const char16_t* name : {u"SetInfoByEngine", u"SetInfo", u"vyrlprinitialize"}) {
        DISPID id = 0;
        EXPECT_EQ(control->GetIDsOfNames(&name, 1, &id), S_OK)
            << platform::ToUtf8(std::wstring(name, name + std::char_traits<char16_t>::length(name)));
    }
    control.Reset();
    host.FreeUnusedLibraries();

    ASSERT_EQ(CallExport(library, "DllUnregisterServer"), S_OK);
    for (const Case& c : cases) EXPECT_FALSE(platform::registry::ReadString(hive, c.key, c.name)) << c.key;
    EXPECT_FALSE(ClsidFromProgId(kProgId));
    EXPECT_FALSE(ClsidFromProgId(L"CARGLYPH.CarglyphPropPage.1"));
}

// A host that loads the control by a relative name and then changes its working folder: the control
// still knows its own file, registers it as its server, reads its version record and finds its
// configuration beside itself.
TEST(CarglyphRegistration, ALibraryLoadedByARelativeNameKnowsItsOwnFile) {
    const fs::path folder = Folder() / "relative";
    const fs::path library = InstallControl(folder);
    const fs::path before = fs::current_path();
    fs::current_path(folder.parent_path());
    // The loader keeps the name it was given; later loads of the same file by its full path get this one.
    void* held = ::dlopen("relative/libCarglyph.so", RTLD_NOW | RTLD_LOCAL);
    fs::current_path(before);
    ASSERT_TRUE(held) << ::dlerror();
    {
        platform::ui::testing::Reset();
        ControlRig rig;
        ASSERT_EQ(rig.Open(library), S_OK);
        const std::optional<CLSID> clsid = ClsidFromProgId(kProgId);
        ASSERT_TRUE(clsid);
        const std::wstring ctl = kClasses + L"CLSID\\" + GuidToString(*clsid);
        EXPECT_EQ(
            platform::registry::ReadString(HiveOf(DefaultClassesRoot()), ctl + L"\\InprocServer32", L""),
            library.wstring());
        EXPECT_TRUE(platform::ui::testing::Shown().empty());
        EXPECT_EQ(rig.Long(kGetVersion), 6000);
        EXPECT_EQ(rig.Long(kVyrLPRInitialize), 0);
    }
    ::dlclose(held);
}

TEST(CarglyphVersion, RecordDecidesVersionNumberWeightFilesAndWindowCreation) {
    struct Case {
        const char* what;
        std::function<void(std::vector<uint8_t>&)> patch;
        HRESULT created;
        int32_t version;         // GetVersion
        bool message;            // "Unable to get engine version!" shown
        int32_t withoutWeights;  // VyrLPRInitialize without BPNN.dat
    };
    const Case cases[] = {
        {"as built", {}, S_OK, 6000, false, 0},
        {"6.0.1.2", WithVersion(6, 0, 1, 2), S_OK, 6012, false, 0},
        {"3.10.0.5", WithVersion(3, 10, 0, 5), S_OK, 31005, false, 0},
        {"3.0.0.1", WithVersion(3, 0, 0, 1), S_OK, 3001, false, 51},
        {"no fixed part", WithoutFixedPart, S_OK, 0, true, 51},
        {"no record", WithoutVersionRecord, E_FAIL, 0, true, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        platform::ui::testing::Reset();
        const fs::path folder = Folder() / c.what;
        ControlRig rig;
        ASSERT_EQ(rig.Open(InstallControl(folder, kDefaultConfig, c.patch)), c.created);
        const auto shown = platform::ui::testing::Shown();
        ASSERT_EQ(shown.size(), c.message ? 1u : 0u);
        if (c.message) {
            EXPECT_EQ(shown[0].text, L"Marquill CCarglyphCtrl::OnCreate(): Unable to get engine version!");
        }
        if (c.created != S_OK) continue;
        EXPECT_EQ(rig.Long(kGetVersion), c.version);
        EXPECT_EQ(rig.Long(kVyrLPRInitialize), c.withoutWeights);
        if (c.withoutWeights == 0) continue;
        // Any file of that name will do; the engine reads it as far as it goes.
        WriteBytes(folder / "BPNN.dat", "weights", 7);
        EXPECT_EQ(rig.Long(kVyrLPRInitialize), 0);
    }
}

TEST(CarglyphWindow, DrawsWhiteBoundsWithTheInscribedEllipse) {
    ControlRig rig;
    ASSERT_EQ(rig.Open(InstallControl(Folder())), S_OK);
    DrawContext dc;
    ASSERT_EQ(rig.Site().Draw(dc), S_OK);
    const platform::ui::RECT bounds{0, 0, 200, 100};
    ASSERT_EQ(dc.ops.size(), 2u);
    EXPECT_EQ(dc.ops[0].kind, DrawOp::Kind::FillRect);
    EXPECT_EQ(dc.ops[0].brush, StockBrush::White);
    EXPECT_EQ(dc.ops[0].rect, bounds);
    EXPECT_EQ(dc.ops[1].kind, DrawOp::Kind::Ellipse);
    EXPECT_EQ(dc.ops[1].rect, bounds);
}

TEST(CarglyphMethods, BeforeAndAfterInitialising) {
    const fs::path folder = Folder();
    ControlRig rig;
    ASSERT_EQ(rig.Open(InstallControl(folder)), S_OK);
    EXPECT_EQ(rig.Long(kCheckState), 9);
    EXPECT_EQ(rig.Long(kGetErrorMessage, {I4(3)}), 9);
    EXPECT_EQ(rig.Long(kRecognizeFromMultFiles, {I4(0), I4(0)}), 9);
    Variant a(MakeBstr(L"x")), b(MakeBstr(L"y.bmp"));
    EXPECT_EQ(rig.Long(kRecognizeFromFile, {a.Get(), b.Get()}), 9);
    EXPECT_EQ(rig.Long(kOpenEngine, {I4(0), I4(720), I4(576), MakeBool(false)}), 0);
    EXPECT_EQ(rig.Long(kCloseEngine, {I4(1)}), 9);
    EXPECT_EQ(rig.Text(kGetCarID), "");
    EXPECT_EQ(rig.Long(kGetVersion), 6000);

    ASSERT_EQ(rig.Long(kVyrLPRInitialize), 0);
    EXPECT_EQ(rig.Long(kCheckState), 0);
    EXPECT_EQ(rig.Long(kGetErrorMessage, {I4(-10001)}), 0);
    EXPECT_EQ(rig.Long(kRecognizeFromMultFiles, {I4(0), I4(0)}), 1);
    // A second initialisation reads nothing: the configuration may be gone.
    fs::remove(folder / "VyrKPEConfig.ini");
    EXPECT_EQ(rig.Long(kVyrLPRInitialize), 0);
}

TEST(CarglyphSlots, SlotNumbersCamerasAndRefusals) {
    // Engines without a character model: 255 of them stay small.
    ControlRig rig_;
    ASSERT_EQ(rig_.Open(InstallControl(Folder(), kDefaultConfig, WithoutCharacterModel)), S_OK);
    ASSERT_EQ(rig_.Long(kVyrLPRInitialize), 0);
    auto DebugLong = [&](int32_t slot, int32_t cmd) {
        Variant r;
        rig_.Call(kSetDebugInfoByEngine, {I4(slot), I4(cmd), I4(0), I4(0), I4(0), I4(0)}, r);
        return r.Get().vt == VT_I4 ? r.Get().lVal : INT32_MIN;
    };
    struct Refusal {
        Method method;
        std::vector<VARIANT> args;
        int32_t answer;
    };
    const Refusal refusals[] = {
        {kOpenEngine, {I4(8), I4(720), I4(576), MakeBool(false)}, 0},
        {kOpenEngine, {I4(-1), I4(720), I4(576), MakeBool(false)}, 0},
        {kCloseEngine, {I4(0)}, 20},
        {kCloseEngine, {I4(256)}, 20},
        {kGetRecogTickByEngine, {I4(-5)}, 20},
        {kCloseEngine, {I4(1)}, 21},
        {kGetRecogTickByEngine, {I4(1)}, 21},
        {kSetParamByEngine, {I4(1), I4(0)}, 21},
        {kGetCarIDVerify, {I4(-1)}, 0},
        {kGetCarIDNumberByEngine, {I4(0)}, 0},
    };
    for (const Refusal& r : refusals) EXPECT_EQ(rig_.Long(r.method, r.args), r.answer) << r.method;

    // Sizes the engine cannot take are refused before any slot is used.
    for (const auto& [w, h] : {std::pair{0, 576}, {720, 0}, {-720, 576}, {720, INT_MIN}, {70000, 576}}) {
        EXPECT_EQ(rig_.Long(kOpenEngine, {I4(0), I4(w), I4(h), MakeBool(false)}), 0) << w << " x " << h;
    }
    // 255 slots exist: the 256th open finds none free; a closed one is handed out again.
    for (int32_t i = 1; i <= 255; ++i)
        ASSERT_EQ(rig_.Long(kOpenEngine, {I4(i % 8), I4(64), I4(48), MakeBool(false)}), i);
    EXPECT_EQ(rig_.Long(kOpenEngine, {I4(0), I4(64), I4(48), MakeBool(false)}), 0);
    EXPECT_EQ(rig_.Long(kCloseEngine, {I4(7)}), 0);
    EXPECT_EQ(rig_.Long(kCloseEngine, {I4(7)}), 21);
    EXPECT_EQ(rig_.Long(kOpenEngine, {I4(0), I4(64), I4(48), MakeBool(false)}), 7);
    // Camera 3 reads lane 4's parameters, camera 0 lane 1's.
    EXPECT_EQ(DebugLong(3, 2), 3);
    EXPECT_EQ(DebugLong(8, 2), 5);
    EXPECT_EQ(DebugLong(3, 11), 0);  // no model classes
}

TEST_F(InitialisedControl, DebugCommandsSetAndReadEngineParameters) {
    ASSERT_EQ(rig_.Long(kOpenEngine, {I4(0), I4(720), I4(576), MakeBool(false)}), 1);
    struct Step {
        int32_t cmd;
        VARIANT value;
        VARTYPE type;  // of the answer
        int32_t answer;
    };
    const Step steps[] = {
        {1, I4(4), VT_EMPTY, 0},
        {2, I4(0), VT_I4, 4},
        {3, MakeBool(false), VT_EMPTY, 0},
        {4, I4(0), VT_BOOL, 0},
        {7, MakeBool(false), VT_EMPTY, 0},
        {8, I4(0), VT_BOOL, 0},
        {9, MakeBool(true), VT_EMPTY, 0},
        {10, I4(0), VT_BOOL, -1},
        {15, MakeBool(false), VT_EMPTY, 0},
        {14, I4(0), VT_BOOL, 0},
        {6, I4(0), VT_BOOL, 0},
        {99, I4(0), VT_EMPTY, 0},
    };
    for (const Step& s : steps) {
        Variant r;
        ASSERT_EQ(rig_.Call(kSetDebugInfoByEngine, {I4(1), I4(s.cmd), s.value, I4(0), I4(0), I4(0)}, r),
                  S_OK);
        EXPECT_EQ(r.Get().vt, s.type) << "Cmd " << s.cmd;
        const int32_t value = s.type == VT_I4 ? r.Get().lVal : (s.type == VT_BOOL ? r.Get().boolVal : 0);
        EXPECT_EQ(value, s.answer) << "Cmd " << s.cmd;
    }
    EXPECT_GT(DebugLong(1, 11), 30);  // the character model's classes
    // A closed slot, or one out of range, answers false.
    for (int32_t slot : {2, 0, 256}) {
        Variant r;
        ASSERT_EQ(rig_.Call(kSetDebugInfoByEngine, {I4(slot), I4(2), I4(0), I4(0), I4(0), I4(0)}, r), S_OK);
        EXPECT_EQ(r.Get().vt, VT_BOOL);
        EXPECT_EQ(r.Get().boolVal, VARIANT_FALSE);
    }
}

// A clock that moves 7 ms every time it is read, so a recognition always takes time.
class SteppingClock final : public platform::FakeClock {
  public:
    uint32_t Tick() override {
        Advance(7);
        return FakeClock::Tick();
    }
};

TEST_F(InitialisedControl, RegionsResultTextsRatesAndTheTick) {
    picturemaker::PlateFrame frame;
    ASSERT_TRUE(MakeFrame(frame, {"AB12CDE", "KM34XYZ"}));
    ASSERT_EQ(rig_.Long(kOpenEngine, {I4(0), I4(720), I4(576), MakeBool(false)}), 1);
    auto setInfo = [&](int32_t cmd, VARIANT count, VARIANT list) {
        Variant r;
        EXPECT_EQ(rig_.Call(kSetInfoByEngine, {I4(1), I4(cmd), count, list, I4(0), I4(0)}, r), S_OK);
        return r.Get().vt == VT_BOOL && r.Get().boolVal == VARIANT_TRUE;
    };
    // A region away from both plates: nothing is found.
    int32_t away[4] = {0, 0, 40, 40};
    VARIANT rects;
    rects.vt = VT_BYREF | VT_BSTR;
    rects.pbstrVal = reinterpret_cast<BSTR*>(away);
    EXPECT_TRUE(setInfo(12, I4(1), rects));
    EXPECT_EQ(ReadFrame(1, frame), 7);
    // Refused lists keep the old one.
    EXPECT_FALSE(setInfo(12, I4(101), rects));
    EXPECT_FALSE(setInfo(12, MakeI2(1), rects));
    VARIANT none = rects;
    none.pbstrVal = nullptr;
    EXPECT_FALSE(setInfo(12, I4(1), none));
    EXPECT_FALSE(setInfo(5, I4(0), I4(0)));
    EXPECT_EQ(ReadFrame(1, frame), 7);
    EXPECT_TRUE(setInfo(13, I4(0), I4(0)));

    // Both plates, back to back.
    ASSERT_EQ(rig_.LongWithText(kSetParamByEngine, {I4(1)}, "(MaxPlateNo:2)"), 0);
    SteppingClock clock;
    platform::ScopedClock useClock(clock);
    ASSERT_EQ(ReadFrame(1, frame), 0);
    const int32_t tick = rig_.Long(kGetRecogTickByEngine, {I4(1)});
    EXPECT_GT(tick, 0);
    EXPECT_EQ(rig_.Long(kGetRecogTickByEngine, {I4(1)}), 0);

    const std::string data = rig_.Text(kGetMultiCarsDataByEngine, {I4(1)});
    std::vector<std::string> ids;
    for (size_t at = data.find("(ID:"); at != std::string::npos; at = data.find("(ID:", at + 1))
        ids.push_back(data.substr(at + 4, data.find(')', at) - at - 4));
    std::sort(ids.begin(), ids.end());
    EXPECT_EQ(ids, (std::vector<std::string>{"AB12CDE", "KM34XYZ"})) << data;
    const size_t rate = data.find("(RATE:"), charpos = data.find("(CHARPOS:");
    ASSERT_NE(rate, std::string::npos);
    const std::string rates = data.substr(rate + 6, data.find(')', rate) - rate - 6);
    const std::string boxes = data.substr(charpos + 9, data.find(')', charpos) - charpos - 9);
    EXPECT_EQ(std::count(rates.begin(), rates.end(), ','), 6);
    EXPECT_EQ(std::count(boxes.begin(), boxes.end(), ';'), 6);
    EXPECT_EQ(data.find(")(ID:") != std::string::npos, true) << data;

    // Plate 0 through the getters: the rates clamped to 0..100, raw in the data text.
    EXPECT_EQ(rig_.Text(kGetCarIDByEngine, {I4(1)}), data.substr(4, 7));
    EXPECT_EQ(rig_.Long(kGetCarIDNumberByEngine, {I4(1)}), 7);
    std::istringstream list(rates);
    std::string item;
    for (int32_t j = 0; std::getline(list, item, ','); ++j)
        EXPECT_EQ(rig_.Long(kGetCarIDVerifyByEngine, {I4(1), I4(j)}), std::clamp(std::stoi(item), 0, 100))
            << j;
    EXPECT_EQ(rig_.Long(kGetCarIDVerifyByEngine, {I4(1), I4(40)}), 0);
    const std::string location = rig_.Text(kGetPlateLocationByEngine, {I4(1)});
    EXPECT_EQ(data.substr(data.find("(POS:") + 5, location.size()), location);
    EXPECT_EQ(rig_.Text(kGetCharLocationByEngine, {I4(1)}), boxes);
}

TEST_F(InitialisedControl, EmptyFirstEntryWhenOnlyTheSecondSearchStoresAPlate) {
    // The longer plate is found first. A region that holds the shorter plate and the middle of the
    // longer one, but not its last character, lets the first search find the longer plate and then
    // refuse its reading; with one attempt per search, the second search stores the shorter plate.
    picturemaker::PlateFrame frame;
    ASSERT_TRUE(MakeFrame(frame, {"AB12", "KM34XYZ"}, 720, 576, false, 1));
    const picturemaker::TruthBox& longer = frame.plates[1].plate;
    const picturemaker::TruthBox& shorter = frame.plates[0].plate;
    ASSERT_LT(shorter.right, longer.right - 40);
    const picturemaker::TruthBox& last = frame.plates[1].chars.back();
    int32_t region[4] = {0, 0, (last.left + last.right) / 2, std::max(longer.bottom, shorter.bottom) + 20};
    ASSERT_EQ(rig_.Long(kOpenEngine, {I4(0), I4(720), I4(576), MakeBool(false)}), 1);
    VARIANT rects;
    rects.vt = VT_BYREF | VT_BSTR;
    rects.pbstrVal = reinterpret_cast<BSTR*>(region);
    Variant r;
    ASSERT_EQ(rig_.Call(kSetInfoByEngine, {I4(1), I4(12), I4(1), rects, I4(0), I4(0)}, r), S_OK);
    ASSERT_EQ(rig_.LongWithText(kSetParamByEngine, {I4(1)}, "(MaxPlateNo:2)(RecognitionLoop:1)"), 0);
    ASSERT_EQ(ReadFrame(1, frame), 0);
    EXPECT_EQ(rig_.Text(kGetCarIDByEngine, {I4(1)}), "");
    EXPECT_EQ(rig_.Long(kGetCarIDNumberByEngine, {I4(1)}), 0);
    const std::string data = rig_.Text(kGetMultiCarsDataByEngine, {I4(1)});
    EXPECT_EQ(data.rfind("(ID:AB12)", 0), 0u) << data;
    EXPECT_EQ(data.find("(ID:", 1), std::string::npos) << data;
}

}  // namespace
}  // namespace carglyph::testing
