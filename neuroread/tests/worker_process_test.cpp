// The worker program (with the test engine) against this test process as its client: 16 slots in
// parallel, the block's raw byte layout, keep-alive and version events, refused frame sizes, a killed
// and restarted worker, picture saving, and the crash report.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>

#include "neuroread/OcrResultWriter.h"
#include "neuroread/OcrSlotWorker.h"
#include "neuroread/tests/ShareClient.h"
#include "platform/base/sandbox.h"
#include "platform/base/time.h"
#include "platform/kobj/object_file.h"
#include "platform/testing/wait_until.h"

using neuroread::OcrShareBlock;
using neuroread::testing::kWorkerWaitMs;
using neuroread::testing::ShareClient;
using neuroread::testing::SlotParams;
using neuroread::testing::SlotResult;
using neuroread::testing::WorkerProcess;
using platform::testing::WaitUntil;

namespace {

// The weekday stays 0, while a result carries the computed one, 3 for Wednesday, 1 May 2024. Tests
// that compare whole times have to set it first.
platform::SystemTime FrameTime(int second, int ms) {
    platform::SystemTime t{};
    t.wYear = 2024;
    t.wMonth = 5;
    t.wDay = 1;
    t.wHour = 8;
    t.wMinute = 3;
    t.wSecond = uint16_t(second);
    t.wMilliseconds = uint16_t(ms);
    return t;
}

std::filesystem::path Fixture(const char* name) {
    std::filesystem::path root = platform::RuntimePath(name);
    // A folder that already exists is kept along with its contents, and this is no error.
    std::filesystem::create_directories(root);
    return root;
}

// The worker's debug lines go to its log file; LPR_DEBUG_OUTPUT is left at its default (stderr).
class WorkerTest : public ::testing::Test {
  protected:
    // A failed assertion in here leaves only this helper, not the test that called it. The tests
    // therefore go on to assert the version answer, which a worker that did not start can't give.
    void StartWorker(const char* name, std::vector<std::pair<std::string, std::string>> env = {}) {
        worker = std::make_unique<WorkerProcess>(Fixture(name), NEUROREAD_FAKE_PATH);
        env.emplace_back("LPR_DEBUG_OUTPUT", "stderr");
        ASSERT_TRUE(worker->Start(env));
    }
    // Members are destroyed in reverse order, so the worker goes before the client whose objects
    // it shares.
    ShareClient client;
    std::unique_ptr<WorkerProcess> worker;
};

template <class T>
T ReadAt(const uint8_t* base, size_t offset) {
    // Copying the bytes works at any offset, whether or not it is aligned for T.
    T v;
    std::memcpy(&v, base + offset, sizeof v);
    return v;
}
// Callers name T outright, because it fixes how many bytes are written: a plain 0 would otherwise
// go out as an int even where the field has one byte per slot.
template <class T>
void WriteAt(uint8_t* base, size_t offset, T v) {
    std::memcpy(base + offset, &v, sizeof v);
}

// Writes a slot's engine type into the block and signals the change, as the library does.
bool ChangeEngineType(ShareClient& client, int slot, int32_t engineType) {
    platform::SharedMemory shm = platform::SharedMemory::Open(neuroread::kShareMemoryName);
    // False means that the block can't be opened or the mutex was not acquired, and nothing has
    // been changed then. The wait for the mutex itself has no limit.
    if (!shm || !client.Mutex(slot).Wait(platform::kWaitInfinite).Acquired()) return false;
    static_cast<OcrShareBlock*>(shm.Data())->EngineType[slot] = engineType;
    // The value is in place and the mutex free before the event is set, so a worker woken by it
    // can read the new type at once.
    client.Mutex(slot).Release();
    return client.Event(neuroread::kSetInfoEngineTypePrefix, slot).Set();
}

}  // namespace

TEST_F(WorkerTest, SixteenSlotsReadTheirOwnFramesInParallel) {
    StartWorker("parallel");
    ASSERT_EQ(client.WaitVersion(kWorkerWaitMs), 1) << (worker->Running() ? "running" : worker->ExitInfo());
    // Each thread writes only its own element and the vector does not grow, so no lock is needed.
    // The main thread reads the elements after all joins.
    std::vector<std::string> failures(16);
    std::vector<std::thread> lanes;
    for (int slot = 0; slot < 16; ++slot) {
        lanes.emplace_back([&, slot] {
            std::ostringstream why;
            // The sizes run from 64 x 24 in slot 0 to 184 x 39 in slot 15, so a frame that ends up
            // in another slot differs in size as well as in text.
            int w = 64 + 8 * slot, h = 24 + slot;
            if (!client.OpenSlot(slot, SlotParams{})) why << "open failed; ";
            // The first failure of a slot ends its loop, since later frames would only add errors
            // that follow from it.
            for (int f = 0; f < 4 && why.str().empty(); ++f) {
                std::string text = "S" + std::to_string(slot) + "F" + std::to_string(f);
                // The milliseconds tell the slots apart and the seconds the frames, so a time
                // handed to the wrong slot or frame shows.
                platform::SystemTime t = FrameTime(f, 10 * slot);
                SlotResult r;
                if (!client.SendFrame(slot, text, w, h, t)) {
                    why << "frame " << f << " not taken; ";
                } else if (!client.WaitResult(slot, w, h, r)) {
                    why << "no result for frame " << f << "; ";
                } else {
                    if (r.count != 1 || r.texts[0] != text)
                        why << "frame " << f << " read as " << r.count << "; ";
                    if (r.echo != slot) why << "echo " << r.echo << "; ";
                    // The picture has to come back byte for byte, so the change to the engine's
                    // colour order and the change back must cancel out.
                    if (r.image != ShareClient::MakeFrame(text, w, h, slot)) why << "picture differs; ";
                    // The frame was sent with weekday 0. The worker turns the time into a
                    // timestamp and back, which fills in the weekday.
                    t.wDayOfWeek = 3;
                    if (!(r.time == t)) why << "time differs; ";
                }
            }
            failures[slot] = why.str();
        });
    }
    for (auto& t : lanes) t.join();
    for (int slot = 0; slot < 16; ++slot) EXPECT_EQ(failures[slot], "") << "slot " << slot;
}

TEST_F(WorkerTest, BlockLayoutMatchesTheContractByteForByte) {
    StartWorker("raw");
    ASSERT_EQ(client.WaitVersion(kWorkerWaitMs), 1) << (worker->Running() ? "running" : worker->ExitInfo());
    // Slot 5 has neighbours on both sides, which are checked further down for stray writes.
    const int n = 5, w = 200, h = 40;
    // The client's fields, written at their raw offsets.
    {
        platform::SharedMemory shm = platform::SharedMemory::Open(neuroread::kShareMemoryName);
        ASSERT_TRUE(shm);
        // The result times come last: 199,284,544 plus 16 slots of 16 bytes is 199,284,800, so the
        // block ends right after them.
        ASSERT_EQ(shm.Size(), 199'284'800u);
        uint8_t* raw = static_cast<uint8_t*>(shm.Data());
        ASSERT_TRUE(client.Mutex(n).Wait(platform::kWaitInfinite).Acquired());
        // Per-slot fields are arrays over the slots: four bytes each here, so slot 5 is at
        // 99,690,256 + 20.
        WriteAt<int32_t>(raw, 99'690'256 + 4 * n, 1);    // EngineType
        WriteAt<float>(raw, 99'696'848 + 4 * n, 0.25f);  // LPDThreshold
        WriteAt<float>(raw, 99'696'912 + 4 * n, 0.35f);  // TextDetectThreshold
        WriteAt<int32_t>(raw, 199'281'120 + 4 * n, 2);   // EngineCountry
        WriteAt<float>(raw, 199'281'184 + 4 * n, 0.5f);  // MinScore
        // This switch has one byte per slot. A four-byte write would spill into the switches of
        // the next three slots.
        WriteAt<uint8_t>(raw, 199'284'512 + n, 0);       // MultiSearchAlgo
        client.Mutex(n).Release();
    }
    // The request goes out only after the mutex is free again, with all the settings already in
    // the block.
    client.Event(neuroread::kSetInfoOpenPrefix, n).Set();
    ASSERT_TRUE(client.Event(neuroread::kSetInfoOpenReturnPrefix, n).Wait(kWorkerWaitMs).IsSignaled());
    // The answer is taken down by hand, so that it can't be mistaken for the answer to a later
    // request.
    client.Event(neuroread::kSetInfoOpenReturnPrefix, n).Reset();
    {
        platform::SharedMemory shm = platform::SharedMemory::Open(neuroread::kShareMemoryName);
        uint8_t* raw = static_cast<uint8_t*>(shm.Data());
        ASSERT_TRUE(client.Mutex(n).Wait(platform::kWaitInfinite).Acquired());
        EXPECT_EQ(ReadAt<uint8_t>(raw, 99'690'240 + n), 1);  // OpenAck
        // The month, day and the rest are local time, and the weekday is left at 0.
        platform::SystemTime t = FrameTime(9, 45);
        std::memcpy(raw + 16 * n, &t, 16);      // FrameTime
        WriteAt<int32_t>(raw, 256 + 4 * n, w);  // ImgW
        WriteAt<int32_t>(raw, 320 + 4 * n, h);  // ImgH
        std::vector<uint8_t> frame = ShareClient::MakeFrame("LONGPLATE|AB/12", w, h, 1);
        // Each slot has 6,220,800 bytes for its picture, which is 1920 x 1080 x 3, so slot 5
        // starts at 448 + 31,104,000. The rows are packed: this frame fills only the first 24,000
        // bytes of that space.
        std::memcpy(raw + 448 + size_t(6'220'800) * n, frame.data(), frame.size());  // FrameData
        client.Mutex(n).Release();
    }
    client.Event(neuroread::kWaitPrefix, n).Set();
    ASSERT_TRUE(client.Event(neuroread::kReturnPrefix, n).Wait(kWorkerWaitMs).IsSignaled());
    client.Event(neuroread::kReturnPrefix, n).Reset();
    {
        platform::SharedMemory shm = platform::SharedMemory::Open(neuroread::kShareMemoryName);
        const uint8_t* raw = static_cast<const uint8_t*>(shm.Data());
        ASSERT_TRUE(client.Mutex(n).Wait(platform::kWaitInfinite).Acquired());
        // In the frame's text "|" separates two plates and "/" the two lines of one plate.
        EXPECT_EQ(ReadAt<int32_t>(raw, 99'587'648 + 4 * n), 2);  // OutputCount
        // The 6,400 bytes per slot hold 50 texts of 128 bytes. LONGPLATE comes first because its
        // box is 110 wide against 40 for the other, at the same height of 10.
        EXPECT_STREQ(reinterpret_cast<const char*>(raw + 99'587'712 + 6'400 * n), "LONGPLATE");
        // The two lines "AB" and "12" are joined without the slash.
        EXPECT_STREQ(reinterpret_cast<const char*>(raw + 99'587'712 + 6'400 * n + 128), "AB12");
        // Fields with one number per plate take 200 bytes per slot, 50 entries of four bytes, so +
        // 4 is the plate ranked second.
        EXPECT_EQ(ReadAt<int32_t>(raw, 99'584'448 + 200 * n + 4), 4);           // PlateKind of plate 1
        EXPECT_FLOAT_EQ(ReadAt<float>(raw, 99'690'448 + 200 * n), 0.9f);        // PlateScore
        EXPECT_FLOAT_EQ(ReadAt<float>(raw, 99'693'648 + 200 * n), 0.8f);        // PlateIDScore
        EXPECT_FLOAT_EQ(ReadAt<float>(raw, 199'281'312 + 200 * n + 4), 0.51f);  // PlateQuality of plate 1
        // PlateBox of plate 0 (test engine: x 10..120, y 10..20): UL, LR, UR, LL.
        size_t box = 99'696'976 + 3'200 * n;
        // A corner record is eight 32-bit numbers. The entries lie 64 bytes apart, so these fill
        // the first half of one.
        int32_t corners[8];
        std::memcpy(corners, raw + box, sizeof corners);
        // The second pair is the lower-right corner, not the upper-right one as in the engine's
        // own order.
        EXPECT_EQ(std::vector<int32_t>(corners, corners + 8),
                  (std::vector<int32_t>{10, 10, 120, 20, 120, 10, 10, 20}));
        size_t idBox = 99'533'248 + 3'200 * n + 64;  // plate 1: x 110..150 shrunk by 2
        std::memcpy(corners, raw + idBox, sizeof corners);
        // Both axes are shrunk by 2 on each side: x 110..150 becomes 112..148 and y 10..20 becomes
        // 12..18.
        EXPECT_EQ(std::vector<int32_t>(corners, corners + 8),
                  (std::vector<int32_t>{112, 12, 148, 18, 148, 12, 112, 18}));
        EXPECT_EQ(ReadAt<int32_t>(raw, 99'690'176 + 4 * n), n);          // SlotEcho
        // 200 x 40 x 3 gives 24,000 bytes.
        EXPECT_EQ(ReadAt<int32_t>(raw, 99'748'256 + 4 * n), w * h * 3);  // ResultSize
        std::vector<uint8_t> frame = ShareClient::MakeFrame("LONGPLATE|AB/12", w, h, 1);
        // The picture of slot 5 starts at 99,748,320 + 31,104,000. Its bytes equal the frame that
        // was sent, so both sides of the block use the same colour order.
        EXPECT_EQ(std::memcmp(raw + 99'748'320 + size_t(6'220'800) * n, frame.data(), frame.size()), 0);
        platform::SystemTime rt;
        std::memcpy(&rt, raw + 199'284'544 + 16 * n, 16);
        // The weekday was sent as 0, so 3 shows that the worker computed it from the date.
        EXPECT_EQ(rt.wDayOfWeek, 3);
        EXPECT_EQ(rt.wSecond, 9);
        EXPECT_EQ(rt.wMilliseconds, 45);
        // Slots on either side untouched.
        EXPECT_EQ(ReadAt<int32_t>(raw, 99'587'648 + 4 * (n - 1)), 0);
        // The counts of slots 4 and 6 are still 0, so neither the result nor its count went one
        // slot too far.
        EXPECT_EQ(ReadAt<int32_t>(raw, 99'587'648 + 4 * (n + 1)), 0);
        EXPECT_EQ(ReadAt<uint8_t>(raw, 99'690'240 + n + 1), 0);
        client.Mutex(n).Release();
    }
    client.Event(neuroread::kReturnEndPrefix, n).Set();
}

TEST_F(WorkerTest, KeepAliveAnswersAboutEvery500msAndVersionOkIsSetOnce) {
    StartWorker("keepalive");
    ASSERT_EQ(client.WaitVersion(kWorkerWaitMs), 1) << (worker->Running() ? "running" : worker->ExitInfo());
    // The first answer only gives a starting point. Without it the first gap would include the
    // time the worker needed to start.
    ASSERT_TRUE(client.keepAliveRespond.Wait(2000).IsSignaled());
    client.keepAliveRespond.Reset();
    std::vector<uint32_t> gaps;
    uint32_t last = platform::TickCount();
    for (int i = 0; i < 5; ++i) {
        ASSERT_TRUE(client.keepAliveRespond.Wait(2000).IsSignaled()) << "answer " << i;
        // The answer stays up until it is taken down, so without this the next wait would return
        // at once and the gaps would be close to zero.
        client.keepAliveRespond.Reset();
        uint32_t now = platform::TickCount();
        // Unsigned subtraction gives the right gap even if the tick count wraps between two
        // answers.
        gaps.push_back(now - last);
        last = now;
    }
    uint32_t total = 0;
    for (uint32_t g : gaps) {
        // One gap may be three times the nominal 500 ms, which leaves room for a busy machine. The
        // sum below holds the average more tightly.
        EXPECT_LT(g, 1500u);
        total += g;
    }
    // Five gaps of 500 ms add up to 2,500 ms. The sum has to lie between 1,500 and 4,500 ms, an
    // average of 300 to 900 ms.
    EXPECT_GT(total, 5 * 300u);
    EXPECT_LT(total, 5 * 900u);
    // Waiting for the version took down the first signal, so one that stands here would be a
    // second one.
    EXPECT_FALSE(client.versionOk.Wait(0).IsSignaled());  // set once only
    EXPECT_FALSE(client.versionFalse.Wait(0).IsSignaled());
}

TEST_F(WorkerTest, FailedMachineCheckSetsVersionFalseAndServesNothing) {
    // The variable makes the test engine fail the machine check.
    StartWorker("versionfalse", {{"NEUROREAD_FAKE_CAPABILITY", "false"}});
    // The answer 0 stands for the version-false event, 1 for the version-ok one.
    ASSERT_EQ(client.WaitVersion(kWorkerWaitMs), 0);
    // 1,200 ms would be time for two answers at the usual pace of 500 ms.
    EXPECT_FALSE(client.keepAliveRespond.Wait(1200).IsSignaled());
    client.Event(neuroread::kSetInfoOpenPrefix, 0).Set();
    // An open request is not answered either, so a client has to go by the version event and not
    // wait for the slot.
    EXPECT_FALSE(client.Event(neuroread::kSetInfoOpenReturnPrefix, 0).Wait(500).IsSignaled());
    // The process stays alive although it serves nothing. A client can't tell this state from
    // whether the worker is running.
    EXPECT_TRUE(worker->Running()) << worker->ExitInfo();
}

TEST_F(WorkerTest, FrameOfBadSizeIsRefusedAndTheSlotGoesOn) {
    StartWorker("badsize");
    ASSERT_EQ(client.WaitVersion(kWorkerWaitMs), 1) << (worker->Running() ? "running" : worker->ExitInfo());
    const int n = 2;
    ASSERT_TRUE(client.OpenSlot(n, SlotParams{}));
    struct Size {
        // The sizes cover an empty, a negative, a slightly and a far too large frame. 1921 x 1081
        // x 3 is 6,229,803 bytes against the 6,220,800 of a slot. The product of the last pair is
        // 2^60, which is 0 in 32 bits, so a check in 32-bit arithmetic would let it through.
        int32_t w, h;
    } bad[] = {{0, 10}, {10, -1}, {1921, 1081}, {4000, 4000}, {1 << 30, 1 << 30}};
    for (const Size& s : bad) {
        // A refused frame is still answered as taken, so the client is not left waiting for its
        // buffer.
        EXPECT_TRUE(client.SendFrameOfSize(n, s.w, s.h)) << s.w << "x" << s.h << " not answered";
    }
    // Being taken does not mean a result follows: for refused frames the return event stays down.
    EXPECT_FALSE(client.Event(neuroread::kReturnPrefix, n).Wait(300).IsSignaled());
    SlotResult r;
    // The same slot reads a good frame next, without being opened again.
    ASSERT_TRUE(client.SendFrame(n, "GOOD1", 80, 20, FrameTime(1, 0)));
    ASSERT_TRUE(client.WaitResult(n, 80, 20, r));
    ASSERT_EQ(r.count, 1);
    EXPECT_EQ(r.texts[0], "GOOD1");
    // A frame that fills the slot exactly (1920 x 1080) is taken.
    ASSERT_TRUE(client.SendFrame(n, "FULL", 1920, 1080, FrameTime(2, 0)));
    ASSERT_TRUE(client.WaitResult(n, 1920, 1080, r));
    EXPECT_EQ(r.texts.at(0), "FULL");
    // The refusal is logged with the slot and the size as the client wrote it.
    EXPECT_NE(worker->Log().find("Neuroread m_hWait_Data refused m_CamIndex:2 ImgW:4000, ImgH:4000"),
              std::string::npos);
}

TEST_F(WorkerTest, InvalidFrameTimeGivesAnUnknownResultTime) {
    StartWorker("badtime");
    ASSERT_EQ(client.WaitVersion(kWorkerWaitMs), 1) << (worker->Running() ? "running" : worker->ExitInfo());
    ASSERT_TRUE(client.OpenSlot(0, SlotParams{}));
    platform::SystemTime t = FrameTime(1, 0);
    // Month 14 can't be converted, which gives the timestamp 0 for "unknown", and that comes back
    // as a zeroed time. The frame itself is still read.
    t.wMonth = 14;
    SlotResult r;
    ASSERT_TRUE(client.SendFrame(0, "T1", 40, 10, t));
    ASSERT_TRUE(client.WaitResult(0, 40, 10, r));
    EXPECT_EQ(r.texts.at(0), "T1");
    EXPECT_EQ(r.time, platform::SystemTime{});
}

TEST_F(WorkerTest, KilledWorkerStartedAgainCreatesAFreshBlock) {
    StartWorker("restart");
    ASSERT_EQ(client.WaitVersion(kWorkerWaitMs), 1) << (worker->Running() ? "running" : worker->ExitInfo());
    ASSERT_TRUE(client.OpenSlot(1, SlotParams{}));
    SlotResult r;
    ASSERT_TRUE(client.SendFrame(1, "OLD1", 40, 10, FrameTime(1, 0)));
    ASSERT_TRUE(client.WaitResult(1, 40, 10, r));
    // This result leaves a count, a text and a picture in the old block, which the checks after
    // the restart must not find again.
    ASSERT_EQ(r.count, 1);

    // A killed worker gets no chance to tidy up, so the next one has to cope with whatever named
    // objects are left.
    worker->Kill();
    // The second start uses the same folder and the same client, as after a crash in service.
    ASSERT_TRUE(worker->Start({{"LPR_DEBUG_OUTPUT", "stderr"}}));
    ASSERT_EQ(client.WaitVersion(kWorkerWaitMs), 1) << (worker->Running() ? "running" : worker->ExitInfo());
    {
        // The block is opened by name again, so the checks look at the one the name leads to now.
        platform::SharedMemory shm = platform::SharedMemory::Open(neuroread::kShareMemoryName);
        ASSERT_TRUE(shm);
        auto* b = static_cast<const OcrShareBlock*>(shm.Data());
        // Each of these fields was set before the kill: one plate, the text OLD1, the open answer,
        // a picture of 1,200 bytes and the width 40.
        EXPECT_EQ(b->OutputCount[1], 0);
        EXPECT_EQ(b->PlateText[1][0][0], 0);
        EXPECT_EQ(b->OpenAck[1], 0);
        EXPECT_EQ(b->ResultSize[1], 0);
        EXPECT_EQ(b->ImgW[1], 0);
    }
    // The client re-opens its slot and goes on.
    ASSERT_TRUE(client.OpenSlot(1, SlotParams{}));
    ASSERT_TRUE(client.SendFrame(1, "NEW1", 40, 10, FrameTime(2, 0)));
    ASSERT_TRUE(client.WaitResult(1, 40, 10, r));
    EXPECT_EQ(r.texts.at(0), "NEW1");
}

TEST_F(WorkerTest, FailedRecognitionHandsOverAnEmptyResult) {
    StartWorker("recogfail");
    ASSERT_EQ(client.WaitVersion(kWorkerWaitMs), 1) << (worker->Running() ? "running" : worker->ExitInfo());
    ASSERT_TRUE(client.OpenSlot(3, SlotParams{}));
    SlotResult r;
    // Three plates come first, so that the count has a value the failed frame must replace.
    ASSERT_TRUE(client.SendFrame(3, "A1|B2|C3", 40, 10, FrameTime(1, 0)));
    ASSERT_TRUE(client.WaitResult(3, 40, 10, r));
    EXPECT_EQ(r.count, 3);
    // This text makes the test engine fail the recognition. The client still gets its return
    // event, with a count of 0, and doesn't have to wait for a time limit.
    ASSERT_TRUE(client.SendFrame(3, "!FAIL", 40, 10, FrameTime(2, 0)));
    ASSERT_TRUE(client.WaitResult(3, 40, 10, r));
    EXPECT_EQ(r.count, 0);
}

TEST_F(WorkerTest, SlotWithoutUsableEngineDoesNotStallTheOthers) {
    StartWorker("noengine");
    ASSERT_EQ(client.WaitVersion(kWorkerWaitMs), 1) << (worker->Running() ? "running" : worker->ExitInfo());
    SlotParams none;
    none.engineType = 3;  // no engine takes this slot's frames
    // Opening succeeds even for a type without an engine, so the client learns nothing of it from
    // the answer.
    ASSERT_TRUE(client.OpenSlot(0, none));
    ASSERT_TRUE(client.OpenSlot(1, SlotParams{}));
    // The frame is taken but can't be sent to an engine. The detection turn starts at slot 0, so
    // if this slot kept the turn, slot 1 would wait forever.
    ASSERT_TRUE(client.SendFrame(0, "STUCK", 40, 10, FrameTime(1, 0)));
    SlotResult r;
    // Several frames are needed, because the turn has to get past slot 0 more than once.
    for (int f = 0; f < 3; ++f) {
        std::string text = "GO" + std::to_string(f);
        ASSERT_TRUE(client.SendFrame(1, text, 40, 10, FrameTime(2, f)));
        ASSERT_TRUE(client.WaitResult(1, 40, 10, r)) << "frame " << f;
        EXPECT_EQ(r.texts.at(0), text);
    }
    // The frame is neither answered with an empty result nor dropped. It waits in its slot.
    EXPECT_FALSE(client.Event(neuroread::kReturnPrefix, 0).Wait(0).IsSignaled());
    // Once its engine type has an engine, the waiting frame is read, and the slot goes on.
    ASSERT_TRUE(ChangeEngineType(client, 0, 1));
    // This is the frame sent before the change, so the client does not have to send it again.
    ASSERT_TRUE(client.WaitResult(0, 40, 10, r, 5000));
    EXPECT_EQ(r.texts.at(0), "STUCK");
    // A further frame shows that the slot is back in normal service and did not just empty its
    // backlog.
    ASSERT_TRUE(client.SendFrame(0, "NEXT", 40, 10, FrameTime(3, 0)));
    ASSERT_TRUE(client.WaitResult(0, 40, 10, r, 5000));
    EXPECT_EQ(r.texts.at(0), "NEXT");
}

TEST_F(WorkerTest, SaveSwitchTurnedOnWhileRunningSavesFramesAndEveryPlate) {
    StartWorker("save");
    ASSERT_EQ(client.WaitVersion(kWorkerWaitMs), 1) << (worker->Running() ? "running" : worker->ExitInfo());
    std::filesystem::path root = worker->Root();
    std::filesystem::path pictures = root / "pictures";
    // The worker does not create the save folder itself, only the date and slot folders below it,
    // so it has to be there first.
    std::filesystem::create_directories(pictures);
    {
        // The settings are read from the folder above the worker's own. The inner scope closes the
        // file, so its whole text is on disk before the wait begins.
        std::ofstream ini(root / "Readmill.ini");
        ini << "[Engine]\nbSaveLPD=1\nSaveLPDPath=" << pictures.string() << "\n";
    }
    // The keep-alive thread has read the switch.
    ASSERT_TRUE(WaitUntil([&] { return worker->Log().find("bSave_LPD:1") != std::string::npos; }))
        << worker->Log();
    ASSERT_TRUE(client.OpenSlot(3, SlotParams{}));
    SlotResult r;
    // The longer text gives the larger box, so LONGER1 gets rank 0 and B2 rank 1.
    ASSERT_TRUE(client.SendFrame(3, "LONGER1|B2", 64, 16, FrameTime(9, 45)));
    ASSERT_TRUE(client.WaitResult(3, 64, 16, r));
    ASSERT_EQ(r.count, 2);

    // The input picture is filed under the frame's own date and named after its time,
    // 08:03:09.045. It is looked for without waiting, so the worker has to write it before it
    // signals the result.
    std::filesystem::path in = pictures / "2024 5 1" / "3" / "080309045_in0.jpg";
    EXPECT_TRUE(std::filesystem::exists(in)) << in;
    // The output files go under today's date, while their names keep the time of the frame. The
    // two pictures of one frame can thus lie in different date folders.
    platform::SystemTime today = platform::NowLocal();
    char day[32];
    // Month and day are padded with blanks to two places, so 1 May 2024 becomes "2024 5 1".
    std::snprintf(day, sizeof day, "%4d%2d%2d", today.wYear, today.wMonth, today.wDay);
    std::filesystem::path out = pictures / day / "3";
    EXPECT_TRUE(std::filesystem::exists(out / "080309045_out.jpg"));
    std::ifstream text(out / "080309045_out.txt", std::ios::binary);
    std::stringstream all;
    all << text.rdbuf();
    // The number is the plate's rank, and each line ends in a carriage return and a line feed.
    EXPECT_NE(all.str().find("i:0, name :LONGER1 \r\n"), std::string::npos) << all.str();
    EXPECT_NE(all.str().find("i:1, name :B2 \r\n"), std::string::npos) << all.str();
}

#ifdef FAULTSNAP_PATH
TEST(CrashFilter, FatalSignalWritesAReportWhenTheLibraryIsThere) {
    // Each pass has its own folder, so a report of one can't be counted in the other.
    for (bool withLibrary : {true, false}) {
        std::filesystem::path folder = Fixture(withLibrary ? "crash_with" : "crash_without");
        // The program is copied so that its folder decides whether the library is found. The two
        // passes differ only in the library file next to it.
        std::filesystem::copy_file(NEUROREAD_CRASHER_PATH, folder / "crasher",
                                   std::filesystem::copy_options::overwrite_existing);
        if (withLibrary) {
            std::filesystem::copy_file(FAULTSNAP_PATH, folder / "libFaultsnap.so",
                                       std::filesystem::copy_options::overwrite_existing);
        }
        pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            std::string exe = (folder / "crasher").string();
            execl(exe.c_str(), exe.c_str(), nullptr);
            // This is reached only if the program could not be started. _exit skips the exit
            // handlers copied from the test process, and the parent then sees a normal exit, which
            // fails the signal check.
            _exit(127);
        }
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        // The process must still die from the signal in both passes: writing a report does not
        // turn the crash into a normal exit.
        ASSERT_TRUE(WIFSIGNALED(status));
        EXPECT_EQ(WTERMSIG(status), SIGSEGV);
        std::vector<std::filesystem::path> reports;
        // Without a report the folder may not exist, and iterating over a missing folder would
        // throw.
        if (std::filesystem::exists(folder / "Exception")) {
            for (auto& e : std::filesystem::directory_iterator(folder / "Exception"))
                reports.push_back(e.path());
        }
        if (!withLibrary) {
            // Without the library the crash leaves no report, and nothing else about the ending
            // changes.
            EXPECT_TRUE(reports.empty());
            continue;
        }
        ASSERT_EQ(reports.size(), 1u);
        // rfind with position 0 matches only at the start of the name, so this tests the prefix.
        EXPECT_EQ(reports[0].filename().string().rfind("Neuroread_", 0), 0u) << reports[0];
        std::ifstream in(reports[0]);
        std::stringstream s;
        s << in.rdbuf();
        EXPECT_NE(s.str().find("Signal: 11 (SIGSEGV)"), std::string::npos) << s.str();
        EXPECT_NE(s.str().find("Program: Neuroread"), std::string::npos);
        EXPECT_NE(s.str().find("Stack:"), std::string::npos);
    }
}
#endif

TEST_F(WorkerTest, StalledDetectionEndsTheKeepAliveForGood) {
    // A detection call counts as stalled after 300 ms.
    constexpr uint32_t kStallMs = 300;
    // The three limits are in milliseconds: detection stall, recognition stall, and how long an
    // unacknowledged result keeps its slot. Only the first is shortened here.
    StartWorker("stall", {{"NEUROREAD_FAKE_SLOT_LIMITS", "300,20000,5000"}});
    ASSERT_EQ(client.WaitVersion(kWorkerWaitMs), 1) << (worker->Running() ? "running" : worker->ExitInfo());
    ASSERT_TRUE(client.OpenSlot(4, SlotParams{}));
    // The detection call of this frame runs far beyond the limit; only a frame arriving after the
    // limit sees the stall.
    ASSERT_TRUE(client.SendFrame(4, "~HANG30000", 40, 10, FrameTime(1, 0)));
    // The log line shows that the call has begun. Without this wait the tick taken next could be
    // older than the call.
    ASSERT_TRUE(WaitUntil(
        [&] { return worker->Log().find("LPDetectAsync start m_CamIndex:4") != std::string::npos; }));
    const uint32_t hung = platform::TickCount();  // the call started before this
    // The worker still answers after the limit has passed, as long as no frame arrives.
    ASSERT_TRUE(WaitUntil([&] {
        // Taking the event down first makes every round wait for a new answer. Once more than 300
        // ms have passed since the tick above, the call has been running for at least as long.
        client.keepAliveRespond.Reset();
        return client.keepAliveRespond.Wait(2000).IsSignaled() && platform::TickCount() - hung > kStallMs;
    }));
    // The frame is taken although the slot's detection call is still running, so taking frames
    // does not depend on that call.
    ASSERT_TRUE(client.SendFrame(4, "NEXT", 40, 10, FrameTime(2, 0)))
        << (worker->Running() ? "running" : worker->ExitInfo());
    ASSERT_TRUE(WaitUntil([&] {
        return worker->Log().find("Neuroread keep-alive ends") != std::string::npos;
    })) << worker->Log();
    // The line names the slot in which the arriving frame found the stall.
    EXPECT_NE(worker->Log().find("Neuroread m_hWait_Data get m_CamIndex:4 LastDetectTime:"),
              std::string::npos);
    // Ended for good: the keep-alive thread writes that line after leaving its loop, the one place that
    // answers, so an answer still standing was given before the line and none follows it.
    client.keepAliveRespond.Reset();
    EXPECT_FALSE(client.keepAliveRespond.Wait(0).IsSignaled());
}

TEST_F(WorkerTest, UnacknowledgedResultHoldsTheSlotForTheKeepLimitAtMost) {
    // A result keeps its slot 1.5 s at most.
    StartWorker("noack", {{"NEUROREAD_FAKE_SLOT_LIMITS", "10000,20000,1500"}});
    ASSERT_EQ(client.WaitVersion(kWorkerWaitMs), 1) << (worker->Running() ? "running" : worker->ExitInfo());
    ASSERT_TRUE(client.OpenSlot(9, SlotParams{}));
    ASSERT_TRUE(client.SendFrame(9, "FIRST", 40, 10, FrameTime(1, 0)));
    // The event is waited for directly, so that the test can leave out the acknowledgement.
    auto& ret = client.Event(neuroread::kReturnPrefix, 9);
    ASSERT_TRUE(ret.Wait(kWorkerWaitMs).IsSignaled());
    ret.Reset();  // read, but never acknowledged
    uint32_t start = platform::TickCount();
    // The clock starts before the second frame is offered, since that frame may already be held up
    // by the unacknowledged result.
    ASSERT_TRUE(client.SendFrame(9, "SECOND", 40, 10, FrameTime(2, 0)));
    SlotResult r;
    ASSERT_TRUE(client.WaitResult(9, 40, 10, r));
    EXPECT_EQ(r.texts.at(0), "SECOND");
    // The limit is 1,500 ms, but part of it has passed before the clock starts, so the test asks
    // for only 1,000. A slot that did not wait at all would be much faster.
    EXPECT_GE(platform::TickCount() - start, 1'000u);
}

TEST(WorkerObjects, BlockAndEventsAreForTheOwnerOnly) {
    // No client here: every object is the worker's own creation.
    WorkerProcess worker(Fixture("owner"), NEUROREAD_FAKE_PATH);
    ASSERT_TRUE(worker.Start());
    // The last slot's last object is made last.
    platform::NamedEvent last;
    // Opening succeeds once the worker has made the object. The outcome of the wait is not used
    // here, as the assertion below reports a missing object.
    WaitUntil([&] {
        last = platform::NamedEvent::Open(
            neuroread::GlobalName(neuroread::SlotObjectName(neuroread::kSetInfoLPDThresholdPrefix, 15)));
        return bool(last);
    });
    ASSERT_TRUE(last) << "the worker made no slot objects";
    // The objects live as files in the runtime root's object folder; none may be open to group or others.
    int seen = 0;
    for (auto& e : std::filesystem::recursive_directory_iterator(
             platform::kobj_detail::ObjectFolderOf(platform::RuntimeRoot()))) {
        std::string name = e.path().filename().string();
        // Folders and files that don't carry the objects' name part are passed over.
        if (!e.is_regular_file() || name.find("VA_OCR_") == std::string::npos) continue;
        ++seen;
        auto perms = e.status().permissions();
        // The mask keeps only the bits of group and others, so whatever the owner may do does not
        // matter.
        EXPECT_EQ(perms & (std::filesystem::perms::group_all | std::filesystem::perms::others_all),
                  std::filesystem::perms::none)
            << e.path();
    }
    // The loop would also pass if it found no files. More than 160 means over ten objects for each
    // of the 16 slots on average.
    EXPECT_GT(seen, 16 * 10);
}

TEST_F(WorkerTest, SlotSwitchedToNoEngineStillCollectsItsFramesInFlight) {
    StartWorker("switchoff");
    ASSERT_EQ(client.WaitVersion(kWorkerWaitMs), 1) << (worker->Running() ? "running" : worker->ExitInfo());
    ASSERT_TRUE(client.OpenSlot(5, SlotParams{}));
    ASSERT_TRUE(client.OpenSlot(6, SlotParams{}));
    // Slot 5's frame holds the head of the engine's queue for 800 ms; meanwhile its engine type
    // changes to one that takes no frames.
    ASSERT_TRUE(client.SendFrame(5, "~LATE800", 40, 10, FrameTime(1, 0)));
    // The frame has to be in the engine's queue before the type changes. Changed earlier, it would
    // stay in its slot waiting for an engine.
    ASSERT_TRUE(
        WaitUntil([&] { return worker->Log().find("LPDetectAsync end m_CamIndex:5") != std::string::npos; }));
    // Type 0 chooses no device, so from now on the slot could not send a frame, but it still has
    // one to collect.
    ASSERT_TRUE(ChangeEngineType(client, 5, 0));
    // This frame queues behind the one of slot 5, and only the slot at the head asks for its
    // result. If slot 5 stopped collecting, slot 6 would get nothing either.
    ASSERT_TRUE(client.SendFrame(6, "OTHER", 40, 10, FrameTime(2, 0)));
    SlotResult r;
    ASSERT_TRUE(client.WaitResult(5, 40, 10, r));
    // The late frame's text comes back whole, read by the engine that took it before the change.
    EXPECT_EQ(r.texts.at(0), "~LATE800");
    ASSERT_TRUE(client.WaitResult(6, 40, 10, r));
    EXPECT_EQ(r.texts.at(0), "OTHER");
}

TEST_F(WorkerTest, TerminationStopsEverySlotThreadAndEndsCleanly) {
    StartWorker("terminate");
    ASSERT_EQ(client.WaitVersion(kWorkerWaitMs), 1);
    ASSERT_TRUE(client.OpenSlot(0, SlotParams{}));
    SlotResult r;
    // One frame goes through first, so the worker is stopped after real work and not while it is
    // still starting.
    ASSERT_TRUE(client.SendFrame(0, "BYE1", 40, 10, FrameTime(1, 0)));
    ASSERT_TRUE(client.WaitResult(0, 40, 10, r));
    ASSERT_TRUE(worker->Terminate(3000)) << "the worker did not end";
    // An exit status of 0 instead of a signal shows that the worker ran its shutdown to the end
    // within the 3 seconds.
    EXPECT_EQ(worker->ExitInfo(), "exited with 0");
}

// A client stopped while it holds its slot's mutex holds that slot no longer than the lock's limit: the
// frame is answered unread, a line says why, and the worker ends when told to with the mutex still held.
TEST_F(WorkerTest, SlotMutexKeptByTheClientHoldsTheSlotNoLonger) {
    StartWorker("keptmutex");
    ASSERT_EQ(client.WaitVersion(kWorkerWaitMs), 1) << (worker->Running() ? "running" : worker->ExitInfo());
    ASSERT_TRUE(client.OpenSlot(1, SlotParams{}));
    // The test keeps this mutex until its last line, so the worker can't get it at any point in
    // between.
    ASSERT_TRUE(client.Mutex(1).Wait(kWorkerWaitMs).Acquired());
    platform::NamedEvent& offered = client.Event(neuroread::kWaitPrefix, 1);
    platform::NamedEvent& taken = client.Event(neuroread::kWaitReturnPrefix, 1);
    // An answer left from before would let the wait below pass at once.
    taken.Reset();
    // The event is set by hand without writing a frame, as the worker is not going to read one.
    offered.Set();
    // Four times the lock limit leaves room for a slow machine, yet still fails if the wait has no
    // limit.
    ASSERT_TRUE(taken.Wait(4 * neuroread::kSlotLockWaitMs).IsSignaled())
        << "the slot waits for its mutex without limit";
    // The log is polled, since the line may appear a little after the event.
    EXPECT_TRUE(WaitUntil([&] {
        return worker->Log().find("Neuroread: the mutex of slot 1 was held by another process") !=
               std::string::npos;
    })) << worker->Log();
    // The next frame finds the slot waiting for the mutex again; the end does not wait for it.
    offered.Set();
    // The event goes down when the worker picks up the offer, so from here on the slot is at its
    // mutex again.
    ASSERT_TRUE(WaitUntil([&] { return !offered.Wait(0).IsSignaled(); }));
    EXPECT_TRUE(worker->Terminate(4 * neuroread::kSlotLockWaitMs)) << "the worker did not end";
    EXPECT_EQ(worker->ExitInfo(), "exited with 0");
    // The mutex is released only after the worker has ended, so the release can't be what let it
    // end.
    client.Mutex(1).Release();
}

// A lane that asks for an engine type the worker has none for reads nothing: one line says so.
TEST_F(WorkerTest, EngineTypeWithoutAnEngineIsNamed) {
    StartWorker("noengine");
    ASSERT_EQ(client.WaitVersion(kWorkerWaitMs), 1) << (worker->Running() ? "running" : worker->ExitInfo());
    SlotParams params;
    // No device is chosen for type 3, whatever engines exist.
    params.engineType = 3;
    params.country = 5;
    ASSERT_TRUE(client.OpenSlot(2, params));
    // The slot opens normally, and the log line is the only sign for the user. It may come after
    // the open answer, so it is polled.
    EXPECT_TRUE(WaitUntil([&] {
        return worker->Log().find(
                   "Neuroread: lane 2 asks for engine type 3 of country 5, for which this worker "
                   "has no engine; the lane reads nothing") != std::string::npos;
    })) << worker->Log();
}

// A lane whose engine country the engine library has no strategy for (a country number beyond its
// list) gets its line, and no engine that would refuse every frame is made for it.
TEST_F(WorkerTest, EngineCountryWithoutAnEngineIsNamed) {
    StartWorker("nocountry");
    ASSERT_EQ(client.WaitVersion(kWorkerWaitMs), 1) << (worker->Running() ? "running" : worker->ExitInfo());
    // Two slots ask for the same unknown country, because each lane has to get its own line and
    // not just the first one.
    for (const int slot : {1, 6}) {
        SlotParams params;
        params.country = 99;
        ASSERT_TRUE(client.OpenSlot(slot, params));
    }
    for (const int slot : {1, 6}) {
        EXPECT_TRUE(WaitUntil([&] {
            return worker->Log().find("Neuroread: lane " + std::to_string(slot) +
                                      " asks for engine country 99, which the deep-learning engine does "
                                      "not know") != std::string::npos;
        })) << worker->Log();
    }
    // The check comes after both lines have appeared, so the requests have been dealt with and the
    // missing engine line is not just late.
    EXPECT_EQ(worker->Log().find("CrateLPREngine CPU OK"), std::string::npos) << worker->Log();
}
