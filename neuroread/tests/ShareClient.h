// The client's side of the shared-block protocol, as the tests use it against a running worker: slot
// open, frame hand-over and result hand-over, with time limits so that a broken worker fails a test
// instead of hanging it. Also starts and kills worker processes laid out as the library lays them.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <string>
#include <vector>

#include "platform/kobj/kobj.h"
#include "readmill/contracts/OcrSlotObjects.h"

namespace neuroread::testing {

struct SlotParams {
    int32_t engineType = 1;
    float lpdThreshold = 0.3f;
    float textThreshold = 0.4f;
    int32_t country = 0;
    float minScore = 0.5f;
    int32_t searchAlgo = 0;
    uint8_t multiSearch = 0;
    uint8_t runHddl = 0;
};

struct SlotResult {
    int32_t count = 0;
    std::vector<std::string> texts;
    std::vector<OcrQuadRecord> boxes;
    std::vector<uint8_t> image;  // width x height x 3 of the frame sent
    platform::SystemTime time{};
    int32_t echo = -1;
};

// How long a test waits for the worker at most: only a failing test waits so long, and a loaded machine
// can take many seconds to start a worker or turn a frame round.
inline constexpr uint32_t kWorkerWaitMs = 60'000;

class ShareClient {
  public:
    ShareClient();
    // Per-slot events and mutex; the block is opened per access, as the library does.
    platform::NamedEvent& Event(const char* prefix, int slot);
    platform::NamedMutex& Mutex(int slot);
    platform::NamedEvent keepAliveAsk, keepAliveRespond, versionOk, versionFalse;

    // Waits for VERSION_OK or VERSION_FALSE; returns 1, 0, or -1 on timeout, and resets the one seen.
    int WaitVersion(uint32_t timeoutMs);
    bool OpenSlot(int slot, const SlotParams& params, uint32_t timeoutMs = kWorkerWaitMs);
    // Writes a frame whose first row spells `text` for the test engine; false when not taken in time.
    bool SendFrame(int slot, const std::string& text, int width, int height, const platform::SystemTime& time,
                   uint32_t timeoutMs = kWorkerWaitMs);
    // Writes a blue-green-red frame and hands it over.
    bool SendFrameBytes(int slot, const std::vector<uint8_t>& bgr, int width, int height,
                        const platform::SystemTime& time, uint32_t timeoutMs = kWorkerWaitMs);
    // Writes raw ImgW / ImgH without frame data and hands it over.
    bool SendFrameOfSize(int slot, int32_t width, int32_t height, uint32_t timeoutMs = kWorkerWaitMs);
    bool WaitResult(int slot, int width, int height, SlotResult& out, uint32_t timeoutMs = kWorkerWaitMs);

    // The frame bytes SendFrame writes.
    static std::vector<uint8_t> MakeFrame(const std::string& text, int width, int height, int seed);

  private:
    platform::NamedEvent events_[kSlotCount][9];
    platform::NamedMutex mutexes_[kSlotCount];
};

// A worker program copied into <root>/VyrLPR_DL/Neuroread and run there with an empty command line.
class WorkerProcess {
  public:
    WorkerProcess(std::filesystem::path root, std::string program);
    ~WorkerProcess();
    bool Start(const std::vector<std::pair<std::string, std::string>>& env = {});
    void Kill();  // SIGKILL and reap
    // SIGTERM, then waits up to `timeoutMs` for the end; false when the worker did not end in time.
    bool Terminate(uint32_t timeoutMs);
    bool Running();
    std::string ExitInfo() const;  // how the worker ended, once Running() saw it end
    std::string Log() const;       // what the worker printed
    const std::filesystem::path& Root() const { return root_; }

  private:
    std::filesystem::path root_;
    std::string program_;
    pid_t pid_ = -1;
    int starts_ = 0;
    int status_ = -1;
};

}  // namespace neuroread::testing
