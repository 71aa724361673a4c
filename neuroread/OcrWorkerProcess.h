// The worker process shell: creates the shared block and the global events, checks that the machine
// can run the engine, reports the check, answers the keep-alive every 500 ms and runs the 16 slot
// workers. The hidden dialog of the original design is a plain object whose message loop is the
// program's main loop; SIGTERM or SIGINT end it in an orderly way, a client may also just kill it.
#pragma once

#include <array>
#include <atomic>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string_view>
#include <thread>

#include "neuroread/OcrCrashFilter.h"
#include "neuroread/OcrSlotWorker.h"
#include "platform/kobj/kobj.h"

namespace neuroread {

struct CpuFeatures {
    uint8_t HW_SSE41 = 0;
    uint8_t HW_SSE42 = 0;
    uint8_t HW_AVX2 = 0;
};
void ProbeCpuFeatures(CpuFeatures& features);

// The machine check: an operating system new enough for the engine and a processor with AVX2.
struct CapabilityReport {
    int majorVersion = 0;
    int minorVersion = 0;
    bool probed = false;  // the feature record was filled
    CpuFeatures features;
};
// The kernel release of this machine (major, minor).
void OperatingSystemVersion(int& major, int& minor);
// Whether an operating system of this version can run the engine (Linux 5.16 or later: the
// cross-process waits rely on it).
bool OperatingSystemSupported(int major, int minor);
bool CheckCapability(CapabilityReport& report);

// "<folder above the worker's folder>/Readmill.ini"; the worker's own folder when it has no parent.
std::filesystem::path ClientSettingsPath(const std::filesystem::path& workerFolder);

struct WorkerOptions {
    EngineFactory engineFactory;
    // Replaces the machine check (tests); null runs CheckCapability.
    std::function<bool()> capabilityCheck;
    // The worker's folder; empty means the folder of the running program.
    std::filesystem::path workerFolder;
    SlotLimits slotLimits;
};

inline constexpr int WM_USER_START_WORKERS = 0x0400 + 100;  // 1124

class CZN_TextLocationX64Dlg {
  public:
    explicit CZN_TextLocationX64Dlg(WorkerOptions options);
    ~CZN_TextLocationX64Dlg();
    CZN_TextLocationX64Dlg(const CZN_TextLocationX64Dlg&) = delete;
    CZN_TextLocationX64Dlg& operator=(const CZN_TextLocationX64Dlg&) = delete;

    // Creates the block and the global events, runs and reports the check, starts the keep-alive.
    void OnInitDialog();
    void OnStartWorkers();
    // Stops the slot workers and the keep-alive thread, then closes the block.
    void OnDestroy();

    void PostMessage(int message);
    // Runs posted messages until `quit` is true (checked every 50 ms or on each message).
    void RunMessageLoop(const std::atomic<bool>& quit);

    WorkerShared& Shared() { return shared_; }

  private:
    void KeepAliveThread();

    WorkerOptions options_;
    WorkerShared shared_;
    platform::SharedMemory block_;
    platform::NamedEvent keepAliveAsk_, keepAliveRespond_, versionOk_, versionFalse_;
    platform::NamedEvent keepAliveTimer_;
    std::filesystem::path settingsPath_;
    std::array<std::unique_ptr<OcrSlotWorker>, kSlotCount> workers_;
    std::thread keepAlive_;
    std::atomic<bool> stopping_{false};

    std::mutex queueLock_;
    std::deque<int> queue_;
};

// The program: crash filter, the hidden dialog's start, its loop until SIGTERM/SIGINT, its end.
int RunNeuroread(WorkerOptions options);

}  // namespace neuroread
