// The outside parties of the recognition library, as one small program with a mode per party:
//   toasm <lane> <width> <height> <count> [plate texts...]  an outside recogniser writing its block
//   cgi <folder> <lane> <text> <width> <height>             the CGI program (width 0: no picture file)
//   pvdinfo <camera> <rounds>                              the vehicle-detection process reading its
//                                                          info block after each info event
//   pvdframe <camera> <width> <height>                     the same process handing a decoded frame
//   holdmutex <name>                                       the same process keeping a mutex (it sets
//                                                          "outside_peer_held" once it owns it) for 60 s
// Exit codes: 0 answered, 3 no answer within 10 s, 2 bad arguments or objects; pvdinfo exits with
// 10 + the flags it read, one bit per round (first round highest).
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/base/time.h"
#include "platform/imaging/jpeg.h"
#include "platform/kobj/kobj.h"
#include "platform/proc/proc.h"
#include "readmill/contracts/OutsideRecogniserBlock.h"
#include "readmill/contracts/VehicleDetectionBlocks.h"

namespace {

using platform::EventReset;
using platform::NamedEvent;
using platform::NamedMutex;
using platform::ObjectAccess;
using platform::SharedMemory;
namespace contracts = readmill::contracts;

// Bounds each single wait, for an event or a mutex, not the whole run: a pvdinfo run of several
// rounds may take this long for every event and again for every mutex.
constexpr uint32_t kAnswerWaitMs = 10000;

// The event is manual-reset, so it stays set until somebody resets it; that is why the modes below
// call Reset themselves. Create-or-open lets either party start first. Callers pass the name
// without the "Global\\" prefix.
NamedEvent Event(const std::string& name) {
    return NamedEvent::CreateOrOpen("Global\\" + name, EventReset::Manual, false, ObjectAccess::AllUsers);
}
NamedMutex Mutex(const std::string& name) {
    return NamedMutex::CreateOrOpen("Global\\" + name, ObjectAccess::AllUsers);
}

// A constant time lets a reader compare the stamp exactly: 10:11:12.345 on 14 December 2026.
// Fields not assigned here stay zero.
platform::SystemTime FixedTime() {
    platform::SystemTime t{};
    t.wYear = 2026, t.wMonth = 12, t.wDay = 14, t.wHour = 10, t.wMinute = 11, t.wSecond = 12,
    t.wMilliseconds = 345;
    return t;
}

// Leaves the event as it is, so a caller must reset it before giving its own signal, or an old
// answer would count as the new one.
int Answered(const NamedEvent& answer) { return answer.Wait(kAnswerWaitMs).IsSignaled() ? 0 : 3; }

int Toasm(int argc, char** argv) {
    if (argc < 6) return 2;
    const int lane = std::atoi(argv[2]);
    const int32_t width = std::atoi(argv[3]), height = std::atoi(argv[4]), count = std::atoi(argv[5]);
    SharedMemory block = SharedMemory::CreateOrOpen(contracts::kOutsideBlockPrefix + std::to_string(lane),
                                                    contracts::kOutsideBlockBytes, ObjectAccess::AllUsers);
    NamedMutex mutex = Mutex(contracts::kOutsideMutexPrefix + std::to_string(lane));
    NamedEvent ready = Event(contracts::kOutsideEventPrefix + std::to_string(lane));
    NamedEvent answer = Event(contracts::kOutsideReturnEventPrefix + std::to_string(lane));
    // The mutex wait stands last, so it is tried only when all four objects exist. A mutex that
    // stays busy therefore ends in 2, not 3.
    if (!block || !mutex || !ready || !answer || !mutex.Wait(kAnswerWaitMs).Acquired()) return 2;
    auto* b = static_cast<contracts::OutsideRecogniserBlock*>(block.Data());
    b->time = FixedTime();
    b->width = width;
    b->height = height;
    // Two bytes per pixel, capped at the block's picture area. The product is widened first: 50000
    // x 50000 x 2 is 5,000,000,000, too large for 32 bits. The width and height stored above are
    // not capped.
    const int64_t pictureBytes =
        std::min<int64_t>(int64_t(width) * height * 2, int64_t(contracts::kOutsidePictureBytes));
    // A repeatable pattern modulo 256: byte 36 is 252 and byte 37 is 259 - 256 = 3.
    for (int64_t i = 0; i < pictureBytes; ++i) b->picture[i] = static_cast<uint8_t>(i * 7);
    // Stored as given, independently of how many texts follow, so the announced count can differ
    // from the number of filled slots.
    b->count = count;
    for (int i = 0; i < contracts::kOutsideMaxPlates && 6 + i < argc; ++i) {
        std::strncpy(b->texts[i], argv[6 + i], contracts::kOutsideTextBytes - 1);
        // Each box is shifted by its index, so a box can be matched to its text: plate 2 gets 12,
        // 22, 112, 62.
        b->boxes[i] = contracts::OutsideBox{10 + i, 20 + i, 110 + i, 60 + i};
    }
    mutex.Release();
    // Must come before ready is set: a reset afterwards could wipe out a quick answer. The mutex
    // is already released, so the woken reader need not wait for this process.
    answer.Reset();
    ready.Set();
    return Answered(answer);
}

// Both files are complete before the event is set. File names count lanes from 1 and event names
// from 0: lane 0 gives Image_01.jpg, txt_01.txt and LPR_3rdparty_SetLane00.
int Cgi(int argc, char** argv) {
    if (argc < 7) return 2;
    const std::filesystem::path folder = argv[2];
    const int lane = std::atoi(argv[3]);
    const int width = std::atoi(argv[5]), height = std::atoi(argv[6]);
    char name[32];
    std::filesystem::create_directories(folder);
    std::snprintf(name, sizeof name, "Image_%02d.jpg", lane + 1);
    std::error_code ec;
    if (width > 0) {
        platform::imaging::Bitmap24 picture;
        if (!picture.Create(width, height)) return 2;
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width * 3; ++x) picture.Row(y)[x] = 200;
        if (!platform::imaging::SaveJpeg(picture, folder / name, 90)) return 2;
    } else {
        // A picture left by an earlier run would otherwise pass for this one's.
        std::filesystem::remove(folder / name, ec);
    }
    std::snprintf(name, sizeof name, "txt_%02d.txt", lane + 1);
    // The temporary stream closes at the end of this statement, so the text is written out before
    // the event announces it.
    std::ofstream(folder / name, std::ios::binary) << argv[4];
    std::snprintf(name, sizeof name, "LPR_3rdparty_SetLane%02d", lane);
    NamedEvent setLane = Event(name);
    NamedEvent answer = Event(std::string(name) + "_Respond");
    if (!setLane || !answer) return 2;
    answer.Reset();
    setLane.Set();
    return Answered(answer);
}

int PvdInfo(int argc, char** argv) {
    if (argc < 4) return 2;
    const int camera = std::atoi(argv[2]), rounds = std::atoi(argv[3]);
    NamedEvent info = Event(contracts::kPvdInfoEvent);
    NamedMutex mutex = Mutex(contracts::kPvdInfoMutex);
    NamedEvent ack = Event("outside_peer_ack");
    if (!info || !mutex || !ack) return 2;
    int flags = 0;
    for (int round = 0; round < rounds; ++round) {
        if (!info.Wait(kAnswerWaitMs).IsSignaled()) return 3;
        // Reset before reading, so that an event set during the read still counts for the next
        // round.
        info.Reset();
        // Opened anew each round and never created here, so a block that does not exist ends the
        // run with 2.
        SharedMemory block = SharedMemory::Open(contracts::kPvdInfoBlockPrefix + std::to_string(camera));
        if (!block || block.Size() < contracts::kPvdInfoBlockBytes || !mutex.Wait(kAnswerWaitMs).Acquired())
            return 2;
        // Earlier rounds move up one bit: flags 1, 0, 1 give 1, 2, 5 and exit code 15. Seven
        // rounds reach at most 10 + 127 = 137, which fits the eight bits of a POSIX exit status.
        flags = flags * 2 + static_cast<const contracts::PvdInfoBlock*>(block.Data())->isPvd[camera];
        mutex.Release();
        ack.Set();
    }
    return 10 + flags;
}

// Only the time and the size are written; the pixels stay as they were in the block. The
// acknowledgement that pvdinfo sets is here the one waited for.
int PvdFrame(int argc, char** argv) {
    if (argc < 5) return 2;
    const int camera = std::atoi(argv[2]);
    const int32_t width = std::atoi(argv[3]), height = std::atoi(argv[4]);
    SharedMemory block =
        SharedMemory::CreateOrOpen(contracts::kPvdDecodedBlockPrefix + std::to_string(camera),
                                   contracts::kPvdDecodedFrameBlockBytes, ObjectAccess::AllUsers);
    NamedMutex mutex = Mutex(contracts::kPvdDecodedMutexPrefix + std::to_string(camera));
    NamedEvent run = Event(contracts::kPvdRunEventPrefix + std::to_string(camera));
    NamedEvent ack = Event("outside_peer_ack");
    if (!block || !mutex || !run || !ack || !mutex.Wait(kAnswerWaitMs).Acquired()) return 2;
    auto* frame = static_cast<contracts::PvdDecodedFrameBlock*>(block.Data());
    frame->time = FixedTime();
    frame->width = width;
    frame->height = height;
    mutex.Release();
    ack.Reset();
    run.Set();
    return Answered(ack);
}

int HoldMutex(int argc, char** argv) {
    if (argc < 3) return 2;
    NamedMutex mutex = Mutex(argv[2]);
    NamedEvent held = Event("outside_peer_held");
    NamedEvent never = Event("outside_peer_release");
    if (!mutex || !held || !never || !mutex.Wait(kAnswerWaitMs).Acquired()) return 2;
    // Set only once the mutex is owned, so whoever waits for it can count on finding the mutex
    // taken.
    held.Set();
    // Setting "outside_peer_release" ends the hold early; the result is ignored, so the exit code
    // is 0 either way.
    never.Wait(60000);
    mutex.Release();
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    platform::EndWithParent();
    if (argc < 2) return 2;
    const std::string mode = argv[1];
    if (mode == "toasm") return Toasm(argc, argv);
    if (mode == "cgi") return Cgi(argc, argv);
    if (mode == "pvdinfo") return PvdInfo(argc, argv);
    if (mode == "pvdframe") return PvdFrame(argc, argv);
    if (mode == "holdmutex") return HoldMutex(argc, argv);
    return 2;
}
