// The worker process shell: block and global events, the machine check, the keep-alive thread, the
// slot workers' start and end, the crash filter and the program's main loop.
#include "neuroread/OcrWorkerProcess.h"

#include <signal.h>
#include <sys/prctl.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#endif

#include "neuroread/OcrClientLog.h"
#include "platform/base/debug.h"
#include "platform/base/paths.h"
#include "platform/base/text.h"

namespace neuroread {

// ---- Machine check ----

void ProbeCpuFeatures(CpuFeatures& features) {
    features = CpuFeatures{};
#if defined(__x86_64__) || defined(__i386__)
    unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
    unsigned highest = __get_cpuid_max(0, nullptr);
    if (highest >= 1) {
        __cpuid(1, eax, ebx, ecx, edx);
        features.HW_SSE41 = (ecx >> 19) & 1;
        features.HW_SSE42 = (ecx >> 20) & 1;
    }
    if (highest >= 7) {
        __cpuid_count(7, 0, eax, ebx, ecx, edx);
        features.HW_AVX2 = (ebx >> 5) & 1;
    }
#endif
}

void OperatingSystemVersion(int& major, int& minor) {
    major = minor = 0;
    struct utsname u {};
    if (uname(&u) == 0) std::sscanf(u.release, "%d.%d", &major, &minor);
}

bool OperatingSystemSupported(int major, int minor) { return major > 5 || (major == 5 && minor >= 16); }

bool CheckCapability(CapabilityReport& report) {
    OperatingSystemVersion(report.majorVersion, report.minorVersion);
    platform::DebugPrintf("checkDLVVersion dwMajorVersion:%d", report.majorVersion);
    if (!OperatingSystemSupported(report.majorVersion, report.minorVersion)) return false;
    ProbeCpuFeatures(report.features);
    report.probed = true;
    platform::DebugPrintf("checkDLVVersion HW_SSE41:%d, HW_SSE42:%d, HW_AVX2:%d", report.features.HW_SSE41,
                          report.features.HW_SSE42, report.features.HW_AVX2);
    return report.features.HW_AVX2 != 0;
}

std::filesystem::path ClientSettingsPath(const std::filesystem::path& workerFolder) {
    std::filesystem::path folder = workerFolder;
    // "/a/VyrLPR_DL/" and "/a/VyrLPR_DL" both mean the folder VyrLPR_DL.
    if (!folder.has_filename() && folder.has_parent_path() && folder != folder.root_path()) {
        folder = folder.parent_path();
    }
    std::filesystem::path parent = folder.parent_path();
    if (parent.empty() || folder == folder.root_path()) parent = folder;
    return parent / "Readmill.ini";
}

// ---- The hidden dialog ----

CZN_TextLocationX64Dlg::CZN_TextLocationX64Dlg(WorkerOptions options)
    : options_(std::move(options)), shared_(options_.engineFactory, options_.slotLimits) {}

CZN_TextLocationX64Dlg::~CZN_TextLocationX64Dlg() { OnDestroy(); }

void CZN_TextLocationX64Dlg::OnInitDialog() {
    for (auto& w : workers_) w.reset();
    const std::filesystem::path folder =
        options_.workerFolder.empty() ? platform::ExecutableFolder() : options_.workerFolder;
    SetClientLogFolder(folder.parent_path());

    // The block's space is reserved when it is made: a block the file system cannot hold would
    // otherwise end both sides with a bus error at the first frame written into it.
    int blockError = 0;
    for (int attempt = 0; attempt < 1000 && !block_; ++attempt) {
        block_ = CreateShareBlock(true);
        if (block_ && block_.Size() < kBlockSize) block_.Close();
        if (!block_) blockError = errno;
        // No room for it: another attempt finds none either.
        if (blockError == ENOSPC || blockError == EFBIG) break;
    }
    if (block_) {
        shared_.block = static_cast<OcrShareBlock*>(block_.Data());
        // The block starts empty for every worker. It can still be marked in use when a worker that was
        // just killed has not been fully released by the system yet, and then it keeps that worker's
        // results: clear it here rather than hand stale results to the client.
        if (block_.AlreadyExisted()) block_.Clear();
        platform::DebugPrintf("Neuroread pShare_Memory Open");
    } else {
        platform::ErrorPrintf("Neuroread pShare_Memory Fail");
        ReportToClientLog(platform::Format(
            "Neuroread: the shared block of %zu bytes cannot be made (%s); the worker serves no lane",
            size_t(kBlockSize), std::strerror(blockError)));
    }

    keepAliveAsk_ = OpenContractEvent(kKeepAliveAskEvent, platform::EventReset::Manual);
    keepAliveRespond_ = OpenContractEvent(kKeepAliveRespondEvent, platform::EventReset::Manual);
    versionOk_ = OpenContractEvent(kVersionOkEvent, platform::EventReset::Manual);
    versionFalse_ = OpenContractEvent(kVersionFalseEvent, platform::EventReset::Manual);
    if (!block_) {
        // Without its block the worker cannot serve: it answers as a machine it cannot run on, so
        // the library refuses frames instead of waiting for a worker that never takes them.
        versionFalse_.Set();
        return;
    }

    bool passed = false;
    if (options_.capabilityCheck) {
        passed = options_.capabilityCheck();
    } else {
        CapabilityReport report;
        passed = CheckCapability(report);
    }
    if (!passed) {
        // The machine lacks what the engine needs: the operator must see it.
        platform::ErrorPrintf("Neuroread bVersion false");
        versionFalse_.Set();
        return;
    }
    platform::DebugPrintf("Neuroread bVersion ok");
    versionOk_.Set();
    PostMessage(WM_USER_START_WORKERS);

    settingsPath_ = ClientSettingsPath(folder);
    SaveSettings save = ReadSaveSettings(settingsPath_);
    shared_.save.Set(save);
    platform::DebugPrintf("Neuroread Save_LPDPath:%s, bSave_LPD:%d", save.folder.string().c_str(),
                          save.save ? 1 : 0);
    shared_.alive = true;
    keepAliveTimer_ = OpenContractEvent("JppukaizI13_689078", platform::EventReset::Auto);
    keepAlive_ = std::thread([this] { KeepAliveThread(); });
}

void CZN_TextLocationX64Dlg::OnStartWorkers() {
    for (int slot = 0; slot < kSlotCount; ++slot) {
        if (workers_[slot]) continue;
        try {
            workers_[slot] = std::make_unique<OcrSlotWorker>(shared_);
        } catch (const std::bad_alloc&) {
            continue;  // the slot stays without a worker
        }
        workers_[slot]->Initialize(slot);
    }
}

void CZN_TextLocationX64Dlg::KeepAliveThread() {
    // Nobody sets the timer event in normal work: waiting on it paces the answers (the end sets it).
    while (shared_.alive && !stopping_) {
        keepAliveRespond_.Set();
        SaveSettings save = ReadSaveSettings(settingsPath_);
        const SaveSettings before = shared_.save.Get();
        if (save.save != before.save || save.folder != before.folder)
            platform::DebugPrintf("Neuroread Save_LPDPath:%s, bSave_LPD:%d", save.folder.string().c_str(),
                                  save.save ? 1 : 0);
        shared_.save.Set(std::move(save));
        if (keepAliveTimer_) {
            keepAliveTimer_.Wait(500);
        } else {
            std::this_thread::sleep_for(std::chrono::milliseconds(500));
        }
    }
    // A stalled engine ends the answers for good: the client restarts the worker.
    if (!shared_.alive) platform::DebugPrintf("Neuroread keep-alive ends");
}

void CZN_TextLocationX64Dlg::OnDestroy() {
    if (stopping_.exchange(true)) return;
    for (auto& w : workers_) {
        if (!w) continue;
        w->Stop();
        w.reset();
    }
    if (keepAlive_.joinable()) {
        keepAliveTimer_.Set();
        keepAlive_.join();
    }
    shared_.block = nullptr;
    block_.Close();
}

void CZN_TextLocationX64Dlg::PostMessage(int message) {
    std::lock_guard<std::mutex> hold(queueLock_);
    queue_.push_back(message);
}

void CZN_TextLocationX64Dlg::RunMessageLoop(const std::atomic<bool>& quit) {
    while (!quit) {
        int message = 0;
        {
            std::lock_guard<std::mutex> hold(queueLock_);
            if (!queue_.empty()) {
                message = queue_.front();
                queue_.pop_front();
            }
        }
        if (message == WM_USER_START_WORKERS) {
            OnStartWorkers();
        } else if (message == 0) {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    }
}

// ---- The program ----

namespace {
std::atomic<bool> g_quit{false};
pid_t g_host = 0;
void OnQuitSignal(int) { g_quit = true; }
// The system tells of the end of the host thread that started the worker; only a new parent means
// that the host itself is gone.
void OnHostThreadEnded(int) {
    if (getppid() != g_host) g_quit = true;
}
}  // namespace

int RunNeuroread(WorkerOptions options) {
    InstallCrashFilter(platform::NowLocal());
    struct sigaction sa {};
    sa.sa_handler = OnQuitSignal;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGTERM, &sa, nullptr);
    sigaction(SIGINT, &sa, nullptr);
    signal(SIGPIPE, SIG_IGN);
    // A block larger than the process may make fails (EFBIG) and is reported; it does not end the worker.
    signal(SIGXFSZ, SIG_IGN);
    // A host that ends, however it ends, ends its worker the orderly way: the block goes with it.
    g_host = getppid();
    sa.sa_handler = OnHostThreadEnded;
    sigaction(SIGRTMIN + 1, &sa, nullptr);
    prctl(PR_SET_PDEATHSIG, SIGRTMIN + 1);

    CZN_TextLocationX64Dlg dialog(std::move(options));
    dialog.OnInitDialog();
    dialog.RunMessageLoop(g_quit);
    dialog.OnDestroy();
    return 0;
}

}  // namespace neuroread
