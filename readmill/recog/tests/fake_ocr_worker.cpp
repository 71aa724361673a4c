// A stand-in OCR worker for the lane-client tests: creates the shared block and the named objects,
// reports its version, answers the keep-alive, serves the open handshake and takes frames on the
// given slots, and answers every frame with a canned result cycle.
//
// Usage: recog_fake_worker <slots, e.g. 0,1> <mode> [texts]
//   plates  one plate per frame; frame k of a slot reads the k-th of the comma-separated texts (the
//           last one once they run out)
//   pair    two plates per frame, reading the first and the second of the texts
//   empty   no plate
//   silent  creates everything but answers neither the open handshake nor frames
//   overflow  a result count of 1000, a first plate whose text fills its field without a terminator,
//           then the text on every other plate
//   stop    takes the first frame, announces an empty result and stops (SIGSTOP) holding the slot mutex
// Usage: recog_fake_worker - hold <mutex name>
//   takes the mutex and stops (SIGSTOP) holding it, as another process of the road may
// Each result cycle the lane acknowledged is counted in the block "recog_fake_worker_acknowledged" (one
// int32 per slot), so that a test waits until its frames are all read instead of waiting a while.
#include <signal.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/base/locks.h"
#include "platform/kobj/kobj.h"
#include "platform/proc/proc.h"
#include "readmill/contracts/OcrSlotObjects.h"

namespace {

using platform::EventReset;
using platform::NamedEvent;

constexpr char kAcknowledgedBlock[] = "Global\\recog_fake_worker_acknowledged";

struct Slot {
    int n = 0;
    NamedEvent wait, waitReturn, open, openReturn, close, ret, retEnd;
    platform::NamedMutex mutex;
};

void FillQuad(neuroread::OcrQuadRecord& q, int left, int top, int right, int bottom) {
    q.upperLeftX = left;
    q.upperLeftY = top;
    q.lowerRightX = right;
    q.lowerRightY = bottom;
    q.upperRightX = right;
    q.upperRightY = top;
    q.lowerLeftX = left;
    q.lowerLeftY = bottom;
}

void WriteResult(neuroread::OcrShareBlock* b, int n, bool plate, const std::string& text) {
    const size_t bytes = size_t(b->ImgW[n]) * size_t(b->ImgH[n]) * 3;
    if (bytes <= neuroread::kFrameBytes) std::memcpy(b->ResultImage[n], b->FrameData[n], bytes);
    b->ResultSize[n] = static_cast<int32_t>(bytes);
    platform::SystemTime t = b->FrameTime[n];
    t.wDayOfWeek = static_cast<uint16_t>(platform::DayOfWeek(t.wYear, t.wMonth, t.wDay));
    b->ResultTime[n] = t;
    b->OutputCount[n] = plate ? 1 : 0;
    if (!plate) return;
    FillQuad(b->PlateIDBox[n][0], 100, 200, 300, 260);
    FillQuad(b->PlateBox[n][0], 90, 190, 310, 270);
    b->PlateScore[n][0] = 0.87f;
    b->PlateIDScore[n][0] = 0.95f;
    b->PlateQuality[n][0] = 900.0f;
    std::memset(b->PlateText[n][0], 0, neuroread::kPlateTextBytes);
    std::memcpy(b->PlateText[n][0], text.data(), std::min(text.size(), neuroread::kPlateTextBytes - 1));
    b->PlateKind[n][0] = neuroread::kPlateKindWritten;
    b->SlotEcho[n] = n;
}

void Serve(Slot& s, neuroread::OcrShareBlock* b, int32_t* acknowledged, const std::string& mode,
           const std::vector<std::string>& texts) {
    size_t frame = 0;
    for (;;) {
        const platform::WaitResult r = platform::WaitAny({&s.open, &s.wait}, platform::kWaitInfinite);
        if (!r.IsSignaled()) continue;
        if (r.index() == 0) {
            s.open.Reset();
            b->OpenAck[s.n] = 1;
            s.openReturn.Set();
            continue;
        }
        s.wait.Reset();
        {
            // The result is made from the frame before the frame counts as taken: once taken, the lane
            // may write its next frame into the slot.
            s.mutex.Wait(platform::kWaitInfinite);
            if (mode == "stop") {
                WriteResult(b, s.n, false, texts[0]);
                s.waitReturn.Set();
                s.ret.Set();
                raise(SIGSTOP);
            }
            if (mode == "overflow") {
                for (int i = neuroread::kMaxPlates - 1; i >= 0; --i) {
                    WriteResult(b, s.n, true, texts[0]);
                    if (i > 0) {
                        std::memmove(b->PlateText[s.n][i], b->PlateText[s.n][0], neuroread::kPlateTextBytes);
                        b->PlateIDBox[s.n][i] = b->PlateIDBox[s.n][0];
                        b->PlateBox[s.n][i] = b->PlateBox[s.n][0];
                        b->PlateScore[s.n][i] = b->PlateScore[s.n][0];
                    }
                }
                std::memset(b->PlateText[s.n][0], 'A', neuroread::kPlateTextBytes);
                b->OutputCount[s.n] = 1000;
            } else if (mode == "pair") {
                // The second plate is the first one's record moved beside it, with the second text.
                WriteResult(b, s.n, true, texts[std::min<size_t>(1, texts.size() - 1)]);
                std::memmove(b->PlateText[s.n][1], b->PlateText[s.n][0], neuroread::kPlateTextBytes);
                b->PlateIDBox[s.n][1] = b->PlateIDBox[s.n][0];
                b->PlateBox[s.n][1] = b->PlateBox[s.n][0];
                b->PlateScore[s.n][1] = b->PlateScore[s.n][0];
                WriteResult(b, s.n, true, texts[0]);
                b->OutputCount[s.n] = 2;
            } else {
                WriteResult(b, s.n, mode == "plates", texts[std::min(frame++, texts.size() - 1)]);
            }
            s.mutex.Release();
        }
        s.waitReturn.Set();
        s.ret.Set();
        const bool read = s.retEnd.Wait(5000).IsSignaled();
        s.ret.Reset();
        if (read) std::atomic_ref<int32_t>(acknowledged[s.n]).fetch_add(1);
        s.retEnd.Reset();
    }
}

}  // namespace

int main(int argc, char** argv) {
    platform::EndWithParent();
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s <slots> <plates|pair|empty|silent> [text]\n", argv[0]);
        return 2;
    }
    const std::string mode = argv[2];
    if (mode == "hold") {
        platform::NamedMutex held =
            platform::NamedMutex::CreateOrOpen(argc > 3 ? argv[3] : "", platform::ObjectAccess::AllUsers);
        if (!held || !held.Wait(10000).Acquired()) return 1;
        raise(SIGSTOP);
        return 0;
    }
    std::vector<std::string> texts;
    for (std::string rest = argc > 3 ? argv[3] : "ABC123";;) {
        const size_t comma = rest.find(',');
        texts.push_back(rest.substr(0, comma));
        if (comma == std::string::npos) break;
        rest.erase(0, comma + 1);
    }
    std::vector<int> slots;
    for (const char* p = argv[1]; *p;) {
        slots.push_back(std::atoi(p));
        while (*p && *p != ',') ++p;
        if (*p == ',') ++p;
    }

    platform::SharedMemory block = neuroread::CreateShareBlock(false);
    if (!block) return 1;
    auto* b = static_cast<neuroread::OcrShareBlock*>(block.Data());

    std::vector<std::unique_ptr<Slot>> served;
    for (int n : slots) {
        auto s = std::make_unique<Slot>();
        s->n = n;
        s->wait = neuroread::OpenSlotEvent(neuroread::kWaitPrefix, n);
        s->waitReturn = neuroread::OpenSlotEvent(neuroread::kWaitReturnPrefix, n);
        s->open = neuroread::OpenSlotEvent(neuroread::kSetInfoOpenPrefix, n);
        s->openReturn = neuroread::OpenSlotEvent(neuroread::kSetInfoOpenReturnPrefix, n);
        s->close = neuroread::OpenSlotEvent(neuroread::kSetInfoClosePrefix, n);
        s->ret = neuroread::OpenSlotEvent(neuroread::kReturnPrefix, n);
        s->retEnd = neuroread::OpenSlotEvent(neuroread::kReturnEndPrefix, n);
        s->mutex = neuroread::OpenSlotMutex(n);
        served.push_back(std::move(s));
    }
    platform::SharedMemory counts = platform::SharedMemory::CreateOrOpen(
        kAcknowledgedBlock, neuroread::kSlotCount * sizeof(int32_t), platform::ObjectAccess::AllUsers);
    if (!counts) return 1;
    auto* acknowledged = static_cast<int32_t*>(counts.Data());
    NamedEvent keepAlive =
        neuroread::OpenContractEvent(neuroread::kKeepAliveRespondEvent, EventReset::Manual);
    NamedEvent versionOk = neuroread::OpenContractEvent(neuroread::kVersionOkEvent, EventReset::Manual);
    versionOk.Set();

    std::vector<std::thread> threads;
    if (mode != "silent")
        for (auto& s : served)
            threads.emplace_back(
                [&s, b, acknowledged, &mode, &texts] { Serve(*s, b, acknowledged, mode, texts); });
    // Runs until the test ends it.
    for (;;) {
        keepAlive.Set();
        platform::Sleep(500);
    }
}
