// Results read by outside programs, handed to the host through the same result callback as the
// library's own: an outside recogniser's shared block (picture, time and up to 16 plates) and the CGI
// program's picture and text files in "LPR/CGItemp". Sizes, counts and files come from other programs
// and are checked before anything is read or reported.
#include <array>
#include <chrono>
#include <cstddef>
#include <cstring>
#include <fstream>
#include <memory>
#include <new>
#include <string>
#include <thread>

#include "platform/base/debug.h"
#include "platform/base/ini.h"
#include "platform/base/text.h"
#include "platform/base/time.h"
#include "readmill/contracts/OutsideRecogniserBlock.h"
#include "readmill/params/global_objects.h"
#include "readmill/params/readmill_app.h"
#include "readmill/recog/lane/recog_types.h"
#include "readmill/recog/outside/ext_recog_input.h"
#include "suite/Jfifkit/Jfifkit.h"

namespace readmill {
namespace {

// The outside recogniser's block.
using contracts::OutsideRecogniserBlock;
constexpr size_t kBlockBytes = contracts::kOutsideBlockBytes;
constexpr size_t kTimeAt = offsetof(OutsideRecogniserBlock, time);
constexpr size_t kWidthAt = offsetof(OutsideRecogniserBlock, width);
constexpr size_t kHeightAt = offsetof(OutsideRecogniserBlock, height);
constexpr size_t kPictureAt = offsetof(OutsideRecogniserBlock, picture);
constexpr size_t kPictureBytes = contracts::kOutsidePictureBytes;
constexpr size_t kCountAt = offsetof(OutsideRecogniserBlock, count);
constexpr size_t kTextsAt = offsetof(OutsideRecogniserBlock, texts);
constexpr size_t kTextBytes = contracts::kOutsideTextBytes;
constexpr size_t kBoxesAt = offsetof(OutsideRecogniserBlock, boxes);
constexpr int kMaxPlates = contracts::kOutsideMaxPlates;
static_assert(sizeof(contracts::OutsideBox) == sizeof(Rect));

constexpr int kOpenAttempts = 30000;

// The CGI program's files.
constexpr size_t kMaxJpegBytes = 2'073'600;
constexpr size_t kMaxTextBytes = 255;
constexpr size_t kMaxPlateChars = 40;

// Per-lane buffers of the file input, made at its first use; only the lane's thread touches them.
struct FileBuffers {
    std::unique_ptr<uint8_t[]> jpeg;
    std::unique_ptr<uint8_t[]> picture;
    int32_t charValues[kCharValueCount] = {};
};
// Never destroyed: an input thread may still run while the process ends.
FileBuffers& Buffers(int lane) {
    static auto* buffers = new std::array<FileBuffers, kMaxLanes>;
    return (*buffers)[lane];
}

LPRResultCallback Callback() { return reinterpret_cast<LPRResultCallback>(App().resultCallback.load()); }

void Report(int lane, const std::wstring& text, const uint8_t* picture, int32_t width, int32_t height,
            const platform::SystemTime& time, const Rect& box, const int32_t* charValues) {
    const LPRResultCallback callback = Callback();
    if (!callback) return;
    // The host takes at most 40 characters of a plate text.
    const std::u16string plate = platform::ToUtf16(std::wstring_view(text).substr(0, kMaxPlateChars));
    callback(lane, plate.c_str(), picture, width, height, nullptr, 0, 0, 1, &time, &box, charValues,
             static_cast<int32_t>(plate.size()), 0, 0, 0);
}

bool ReadFileBounded(const std::filesystem::path& file, size_t maxBytes, uint8_t* into, size_t& size,
                     bool& tooLarge) {
    tooLarge = false;
    std::ifstream in(file, std::ios::binary);
    if (!in) return false;
    in.read(reinterpret_cast<char*>(into), static_cast<std::streamsize>(maxBytes));
    size = static_cast<size_t>(in.gcount());
    tooLarge = in.peek() != std::ifstream::traits_type::eof();
    return true;
}

}  // namespace

void ExtRecogInput::OnBlockEvent() {
    const std::string name = contracts::kOutsideBlockPrefix + std::to_string(lane_);
    platform::SharedMemory block;
    for (int attempt = 0; attempt < kOpenAttempts && !block && !stop_.Wait(0).IsSignaled(); ++attempt) {
        block = platform::SharedMemory::Open(name);
        if (!block) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    if (!block || block.Size() < kBlockBytes) return;  // no answer: the writer may try again
    // A writer stopped while it holds its mutex gets no answer, as when the block is missing.
    if (!WaitForMutex(blockMutex_, kOutsideMutexWaitMs)) {
        App().Log(
            L"ExtRecogInput: Lane%02d: the outside recogniser kept its block's mutex; its result is not "
            L"read.",
            lane_);
        return;
    }

    const auto* bytes = static_cast<const uint8_t*>(block.Data());
    platform::SystemTime time;
    int32_t width = 0, height = 0, count = 0;
    std::memcpy(&time, bytes + kTimeAt, sizeof time);
    std::memcpy(&width, bytes + kWidthAt, 4);
    std::memcpy(&height, bytes + kHeightAt, 4);
    std::memcpy(&count, bytes + kCountAt, 4);
    // A picture that does not fit its place in the block is not handed on; the count is bounded by
    // the plates the block has room for.
    const bool pictureFits = width > 0 && height > 0 && int64_t(width) * height * 2 <= int64_t(kPictureBytes);
    if (pictureFits) {
        count = std::clamp(count, 0, kMaxPlates);
        FileBuffers& lane = Buffers(lane_);
        for (int i = 0; i < count; ++i) {
            const char* text = reinterpret_cast<const char*>(bytes + kTextsAt + kTextBytes * i);
            const std::wstring plate = platform::FromUtf8(platform::FixedFieldText(text, kTextBytes - 1));
            Rect box;
            std::memcpy(&box, bytes + kBoxesAt + sizeof(Rect) * i, sizeof box);
            Report(lane_, plate, bytes + kPictureAt, width, height, time, box, lane.charValues);
        }
    } else if (App().settings.dvlDebug) {
        platform::DebugPrintf("Morvel LPR outside result lane:%d dropped, size %dx%d", lane_, width, height);
    }
    blockMutex_.Release();
    block.Close();
    blockRespond_.Set();
}

void ExtRecogInput::OnSetLaneEvent() {
    CReadmillApp& app = App();
    if (app.settings.dvlDebug) platform::DebugPrintf("Morvel LPR get CGI_LPR_SetLane :%d", lane_);
    if (platform::IniReadInt(app.settingsFile, L"Engine", L"3rdparty", 0) == 0) return;

    FileBuffers& buffers = Buffers(lane_);
    if (!buffers.jpeg) buffers.jpeg.reset(new (std::nothrow) uint8_t[kMaxJpegBytes]);
    if (!buffers.picture) buffers.picture.reset(new (std::nothrow) uint8_t[kPictureBytes]);
    if (!buffers.jpeg || !buffers.picture) return;

    const int number = lane_ + 1;
    size_t jpegBytes = 0;
    bool tooLarge = false;
    if (!ReadFileBounded(folder_ / platform::Format("Image_%02d.jpg", number), kMaxJpegBytes,
                         buffers.jpeg.get(), jpegBytes, tooLarge)) {
        setLaneRespond_.Set();  // no picture: answered, nothing reported
        return;
    }
    if (tooLarge) return;
    int32_t width = 0, height = 0;
    if (JfifDecode(buffers.jpeg.get(), static_cast<uint32_t>(jpegBytes), buffers.picture.get(),
                   static_cast<uint32_t>(kPictureBytes), &width, &height, kJfifFormatYuv422, 0) != kJfifOk) {
        setLaneRespond_.Set();  // not a picture that fits a frame: answered, nothing reported
        return;
    }

    uint8_t raw[kMaxTextBytes] = {};
    size_t textBytes = 0;
    bool longText = false;
    if (!ReadFileBounded(folder_ / platform::Format("txt_%02d.txt", number), kMaxTextBytes, raw, textBytes,
                         longText))
        textBytes = 0;
    std::wstring rest = platform::FromUtf8(std::string_view(reinterpret_cast<const char*>(raw), textBytes));
    std::wstring fields[6];
    for (int f = 0; f < 5; ++f) {
        const size_t semicolon = rest.find(L';');
        if (semicolon == std::wstring::npos) continue;  // the field stays empty, the rest stays whole
        fields[f] = rest.substr(0, semicolon);
        rest.erase(0, semicolon + 1);
    }
    fields[5] = rest;
    auto number32 = [](const std::wstring& field) {
        return static_cast<int32_t>(platform::ParseLeadingInt(std::wstring_view(field), 0));
    };
    const Rect box{number32(fields[2]), number32(fields[3]), number32(fields[4]), number32(fields[5])};
    Report(lane_, fields[0], buffers.picture.get(), width, height, platform::NowUtc(), box,
           buffers.charValues);
    setLaneRespond_.Set();
}

}  // namespace readmill
