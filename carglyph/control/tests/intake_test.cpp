// Pictures entering the control's slots through Invoke: files of each kind and depth, damaged and
// refused files, parameters kept or lost with the picture size, raw frames by address, picture objects
// and the slots freed with the control's window.
#include <gtest/gtest.h>

#include <climits>

#include "carglyph/control/raw_frame.h"
#include "carglyph/control/tests/control_rig.h"
#include "platform/com/lowmem.h"
#include "platform/com/picture.h"
#include "platform/imaging/bmp.h"
#include "platform/imaging/jpeg.h"
#include "platform/imaging/png.h"
#include "platform/testing/test_folder.h"

namespace carglyph::testing {
namespace {

using namespace platform::com;
namespace img = platform::imaging;

// Six characters, so the character count checked beside this text is 6.
constexpr const char* kText = "AB12CD";

// Picks the encoder by prefix and the depth by suffix: "png32" gives four channels, "bmp8" an
// 8-bit bitmap. An unknown kind matches no branch and returns an empty vector, so a misspelt name
// becomes an empty file on disk rather than an error here.
std::vector<uint8_t> Encoded(const picturemaker::PlateFrame& frame, const std::string& kind) {
    std::vector<uint8_t> out;
    if (kind == "bmp24" || kind == "bmp8") {
        img::EncodeBmp(picturemaker::FrameBitmap(frame, kind == "bmp8" ? 8 : 24), out);
    } else if (kind == "png8" || kind == "png24" || kind == "png32") {
        const int channels = kind == "png8" ? 1 : (kind == "png24" ? 3 : 4);
        img::EncodePng(TopDownPixels(frame, channels).data(), frame.width, frame.height, channels, out);
    } else if (kind == "jpeg") {
        const std::vector<uint8_t> bgr = TopDownPixels(frame, 3);
        // The second argument is the row length in bytes. Rows are packed without padding, so a
        // 720-pixel row takes 720 * 3 = 2160 bytes.
        img::EncodeJpeg(bgr.data(), static_cast<size_t>(frame.width) * 3, frame.width, frame.height, 95, out);
    }
    return out;
}

class Intake : public ::testing::Test {
  protected:
    // The order matters: the control must find its installed files before it opens, and must be
    // initialised before a test reads pictures. Each ASSERT ends the set-up at the first failure,
    // and gtest then skips the test body.
    void SetUp() override {
        folder_ = platform::testing::FreshTestFolder("carglyph");
        ASSERT_EQ(rig_.Open(InstallControl(folder_)), S_OK);
        ASSERT_EQ(rig_.Long(kVyrLPRInitialize), 0);
        ASSERT_TRUE(MakeFrame(frame_, {kText}));
    }
    // Returns the full path so that a call can be nested directly inside ReadFile.
    fs::path Write(const std::string& name, const std::vector<uint8_t>& bytes) {
        WriteBytes(folder_ / name, bytes.data(), bytes.size());
        return folder_ / name;
    }
    // Returns the control's own status: 0 for a plate read, 5 in these tests for a file that is
    // refused.
    int32_t ReadFile(int32_t slot, const fs::path& file) {
        return rig_.LongWithText(kRecognizeFromFileByEngine, {I4(slot)}, file.string());
    }
    // Asks through debug command 2, which answers a VT_I4 only for an open slot. Any other answer
    // becomes INT32_MIN, so a closed slot cannot be mistaken for a real loop count.
    int32_t Loop(int32_t slot) {  // the slot engine's RecognitionLoop
        Variant r;
        rig_.Call(kSetDebugInfoByEngine, {I4(slot), I4(2), I4(0), I4(0), I4(0), I4(0)}, r);
        return r.Get().vt == VT_I4 ? r.Get().lVal : INT32_MIN;
    }
    // Builds the parameter text, for example 9 becomes "(RecognitionLoop:9)". The tests use 9
    // because the lanes they open with give 5 or 3, so a surviving 9 shows that the engine was not
    // built again.
    int32_t SetLoop(int32_t slot, int32_t loops) {
        return rig_.LongWithText(kSetParamByEngine, {I4(slot)},
                                 "(RecognitionLoop:" + std::to_string(loops) + ")");
    }

    fs::path folder_;
    ControlRig rig_;
    picturemaker::PlateFrame frame_;
};

// No OpenEngine call comes first: the methods without a slot number work on slot zero, which is
// ready after initialisation.
TEST_F(Intake, FilesOfEachKindReadOnSlotZero) {
    for (const char* kind : {"bmp24", "bmp8", "png8", "png24", "jpeg"}) {
        // The names have no extension, so the format has to be recognised without one.
        const std::string name = std::string("frame-") + kind;
        Write(name, Encoded(frame_, kind));
        // Folder and file name travel as two separate arguments. Widening the name character by
        // character works because it is plain ASCII.
        Variant path(MakeBstr(folder_.wstring())), file(MakeBstr(std::wstring(name.begin(), name.end())));
        EXPECT_EQ(rig_.Long(kRecognizeFromFile, {path.Get(), file.Get()}), 0) << kind;
        EXPECT_EQ(rig_.Text(kGetCarID), kText) << kind;
        EXPECT_EQ(rig_.Text(kGetFilename), name);
        EXPECT_EQ(rig_.Long(kGetCarIDNumber), 6);
    }
    // An 8-bit file whose rows are not a multiple of 4 bytes.
    picturemaker::PlateFrame odd;
    // A bitmap row is padded to a multiple of 4 bytes: 717 pixels at 8 bits need 3 more bytes, 720
    // in all. A reader that ignored the padding would shift every row by another 3 pixels.
    ASSERT_TRUE(MakeFrame(odd, {kText}, 717, 576));
    ASSERT_EQ(rig_.Long(kOpenEngine, {I4(0), I4(717), I4(576), MakeBool(false)}), 1);
    EXPECT_EQ(ReadFile(1, Write("odd.bmp", Encoded(odd, "bmp8"))), 0);
    EXPECT_EQ(rig_.Text(kGetCarIDByEngine, {I4(1)}), kText);
}

// A good reading and a loop count of 9 are put on the slot first. They serve as markers: each
// refusal is judged by whether both are still there, not only by its status.
TEST_F(Intake, RefusedAndDamagedFiles) {
    ASSERT_EQ(rig_.Long(kOpenEngine, {I4(0), I4(720), I4(576), MakeBool(false)}), 1);
    ASSERT_EQ(ReadFile(1, Write("good.bmp", Encoded(frame_, "bmp24"))), 0);
    ASSERT_EQ(SetLoop(1, 9), 0);
    // A damaged file is refused before the slot changes: engine, parameters and results stay.
    for (const char* kind : {"bmp24", "png24", "jpeg"}) {
        std::vector<uint8_t> bytes = Encoded(frame_, kind);
        // Half the bytes keep the header at the front intact, so the file still announces its kind
        // and size while its pixel data end too early.
        bytes.resize(bytes.size() / 2);
        EXPECT_EQ(ReadFile(1, Write(std::string("cut-") + kind, bytes)), 5) << kind;
        EXPECT_EQ(rig_.Text(kGetCarIDByEngine, {I4(1)}), kText) << kind;
        EXPECT_EQ(Loop(1), 9) << kind;
    }
    EXPECT_EQ(ReadFile(1, folder_ / "missing.bmp"), 5);
    EXPECT_EQ(ReadFile(1, Write("text.bmp", {'h', 'e', 'l', 'l', 'o'})), 5);
    // A 32-bit file of another size: refused after the engine was built again for it (lane 1's loop).
    picturemaker::PlateFrame other;
    // The width of 704 differs from the slot's 720, which forces the rebuild. The picture is
    // refused afterwards, yet the loop count has gone from 9 to 5 and the old text is empty.
    ASSERT_TRUE(MakeFrame(other, {kText}, 704, 576));
    EXPECT_EQ(ReadFile(1, Write("alpha.png", Encoded(other, "png32"))), 5);
    EXPECT_EQ(Loop(1), 5);
    EXPECT_EQ(rig_.Text(kGetCarIDByEngine, {I4(1)}), "");
}

// Three loop counts tell the sources apart: 3 comes from lane 4, 5 from lane 1, and 9 is set by
// hand. After the size change the count is 5, not 3, so the camera given at opening no longer
// decides the lane.
TEST_F(Intake, ParametersLiveAsLongAsThePictureSize) {
    // Camera 3 opens with lane 4's parameters.
    ASSERT_EQ(rig_.Long(kOpenEngine, {I4(3), I4(720), I4(576), MakeBool(false)}), 1);
    EXPECT_EQ(Loop(1), 3);
    ASSERT_EQ(SetLoop(1, 9), 0);
    EXPECT_EQ(ReadFile(1, Write("same.bmp", Encoded(frame_, "bmp24"))), 0);
    EXPECT_EQ(Loop(1), 9);
    // A new size builds the engine again, with lane 1's parameters.
    picturemaker::PlateFrame other;
    ASSERT_TRUE(MakeFrame(other, {kText}, 704, 576));
    EXPECT_EQ(ReadFile(1, Write("other.bmp", Encoded(other, "bmp24"))), 0);
    EXPECT_EQ(Loop(1), 5);
    EXPECT_EQ(rig_.Text(kGetCarIDByEngine, {I4(1)}), kText);
}

TEST_F(Intake, RawFramesByAddress) {
    ASSERT_EQ(rig_.Long(kOpenEngine, {I4(0), I4(720), I4(576), MakeBool(false)}), 1);
    const std::vector<uint8_t> raw = picturemaker::RawFrame(frame_);
    LowBuffer pixels(raw.size());
    ASSERT_NE(pixels.Data(), nullptr);
    std::copy(raw.begin(), raw.end(), pixels.Data());
    // The argument is typed as an IDispatch pointer but holds the address of a plain header. There
    // is no COM object behind it, so nothing on the way may call AddRef, Release or any other
    // method through it.
    auto send = [&](const RawFrameHeader& header) {
        return rig_.Long(
            kRecognizeFromMemoryByEngine,
            {I4(1), MakeDispatch(reinterpret_cast<IDispatch*>(const_cast<RawFrameHeader*>(&header))),
             MakeBool(false), MakeBool(true)});
    };
    const RawFrameHeader good = MakeRawFrameHeader(720, -576, pixels);
    ASSERT_EQ(send(good), 0);
    EXPECT_EQ(rig_.Text(kGetCarIDByEngine, {I4(1)}), kText);
    ASSERT_EQ(SetLoop(1, 9), 0);
    ASSERT_EQ(send(good), 0);  // the same size keeps the engine
    EXPECT_EQ(Loop(1), 9);

    struct Case {
        const char* what;
        std::function<void(RawFrameHeader&)> change;
    };
    // Each case changes a single field of a header that was just accepted, so a refusal can be
    // traced to that field. INT_MIN is an edge of its own: its negation does not fit in an int, so
    // the height cannot be turned positive.
    const Case cases[] = {
        {"wrong marker", [](RawFrameHeader& h) { h.clrUsed = 220221; }},
        {"24 bits", [](RawFrameHeader& h) { h.bitCount = 24; }},
        {"null address", [](RawFrameHeader& h) { h.clrImportant = 0; }},
        {"width 0", [](RawFrameHeader& h) { h.width = 0; }},
        {"height INT_MIN", [](RawFrameHeader& h) { h.height = INT_MIN; }},
        {"too wide", [](RawFrameHeader& h) { h.width = 40000; }},
    };
    // Every case starts from a fresh copy of the good header, so changes do not add up. The slot
    // must keep its loop count and last text after each refusal.
    for (const Case& c : cases) {
        RawFrameHeader header = good;
        c.change(header);
        EXPECT_EQ(send(header), 80) << c.what;
        EXPECT_EQ(Loop(1), 9) << c.what;
        EXPECT_EQ(rig_.Text(kGetCarIDByEngine, {I4(1)}), kText) << c.what;
    }
    EXPECT_EQ(rig_.Long(kRecognizeFromMemoryByEngine,
                        {I4(1), MakeDispatch(nullptr), MakeBool(false), MakeBool(false)}),
              80);
}

TEST_F(Intake, PictureObjectsOnSlotZero) {
    // One field of an interlaced frame: 720 x 288 builds a 720 x 576 engine and reads.
    picturemaker::PlateFrame field;
    ASSERT_TRUE(MakeFrame(field, {kText}, 720, 288, true, 3));
    std::vector<uint8_t> rows;  // bottom row first, as a bitmap keeps them
    const std::vector<uint8_t> bgr = TopDownPixels(field, 3);
    // Copies row 287 first and row 0 last. Each row is 720 * 3 = 2160 bytes, already a multiple of
    // 4, so no padding has to be added.
    for (int y = field.height - 1; y >= 0; --y)
        rows.insert(rows.end(), bgr.begin() + y * 720 * 3, bgr.begin() + (y + 1) * 720 * 3);
    ComPtr<IDispatch> picture = ComPtr<IDispatch>::Adopt(CreateBitmapPicture(720, 288, 24, rows));
    ASSERT_TRUE(picture);
    EXPECT_EQ(rig_.Long(kRecognizeFromMemoryRGB, {MakeDispatch(picture.Get()), MakeBool(false)}), 0);
    EXPECT_EQ(rig_.Text(kGetCarID), kText);

    // Same size as a full frame but 16 bits deep, with no pixel rows supplied: the answer is the
    // same 80 as for a null picture.
    ComPtr<IDispatch> deep = ComPtr<IDispatch>::Adopt(CreateBitmapPicture(720, 576, 16, {}));
    EXPECT_EQ(rig_.Long(kRecognizeFromMemoryRGB, {MakeDispatch(deep.Get()), MakeBool(false)}), 80);
    EXPECT_EQ(rig_.Long(kRecognizeFromMemoryRGB, {MakeDispatch(nullptr), MakeBool(false)}), 80);
}

// Slot 2 is closed beforehand so that the destruction meets a gap between two open slots.
// Afterwards all three numbers answer 21, the status of a slot that is not open, and the next open
// starts again at 1.
TEST_F(Intake, WindowDestructionFreesOnlyTheOpenSlots) {
    for (int32_t i = 1; i <= 3; ++i)
        ASSERT_EQ(rig_.Long(kOpenEngine, {I4(0), I4(64), I4(48), MakeBool(false)}), i);
    ASSERT_EQ(rig_.Long(kCloseEngine, {I4(2)}), 0);
    ComPtr<IControlWindow> window;
    ASSERT_EQ(rig_.Dispatch()->QueryInterface(IID_IControlWindow, window.Out()), S_OK);
    ASSERT_EQ(window->DestroyControlWindow(), S_OK);
    for (int32_t i = 1; i <= 3; ++i) EXPECT_EQ(rig_.Long(kCloseEngine, {I4(i)}), 21) << i;
    EXPECT_EQ(rig_.Long(kOpenEngine, {I4(0), I4(64), I4(48), MakeBool(false)}), 1);
}

}  // namespace
}  // namespace carglyph::testing
