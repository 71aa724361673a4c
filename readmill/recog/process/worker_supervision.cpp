// The worker process's start and end, and the keep-alive thread with its restart.
#include "readmill/recog/process/worker_supervision.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <exception>
#include <functional>
#include <utility>

#include "platform/base/debug.h"
#include "platform/base/paths.h"
#include "platform/base/text.h"
#include "platform/proc/proc.h"
#include "readmill/contracts/OcrShareBlock.h"
#include "readmill/params/library_settings.h"
#include "readmill/params/readmill_app.h"
#include "readmill/recog/lane/cthread.h"
#include "readmill/recog/lane/slot_access.h"

namespace readmill {
namespace {

constexpr const char* kWorkerFolder = "VyrLPR_DL";
constexpr const char* kWorkerProgram = "Neuroread";
constexpr const char* kHddlDaemon = "hddldaemon";
// Immediate new starts of a restart in a row before the keep-alive's own pace takes over again: a
// worker that ends each time it is started must not be started without pause.
constexpr int kMaxImmediateStarts = 5;
constexpr uint32_t kWatchStepMs = 50;
constexpr uint32_t kEveryLane = (1u << kLaneCount) - 1;

bool Debug() {
    const CReadmillApp* app = TheApp();
    return app && app->settings.dvlDebug;
}

void Note(const wchar_t* text) {
    if (CReadmillApp* app = TheApp()) app->Log(L"%ls", text);
}

// Whether the worker of a restart is lost: it ended, or it missed two answers of the keep-alive in a
// row (stopped or hung). Asked often; looks at the answers once per keep-alive period.
class WorkerWatch {
  public:
    WorkerWatch(platform::ChildProcess& worker, platform::NamedEvent& respond, uint32_t beatMs,
                const std::atomic<bool>& keepRunning)
        : worker_(worker),
          respond_(respond),
          beatMs_(beatMs),
          keepRunning_(keepRunning),
          lastBeat_(platform::TickCount()) {}

    bool Ended() { return !worker_ || worker_.Wait(0).has_value(); }

    bool Lost() {
        if (lost_) return true;
        if (!keepRunning_ || Ended()) return lost_ = true;
        const uint32_t now = platform::TickCount();
        if (now - lastBeat_ < beatMs_) return false;
        lastBeat_ = now;
        if (respond_.Wait(0).IsSignaled()) {
            respond_.Reset();
            missed_ = 0;
            return false;
        }
        return lost_ = ++missed_ >= 2;
    }

  private:
    platform::ChildProcess& worker_;
    platform::NamedEvent& respond_;
    const uint32_t beatMs_;
    const std::atomic<bool>& keepRunning_;
    uint32_t lastBeat_;
    int missed_ = 0;
    bool lost_ = false;
};

}  // namespace

std::filesystem::path GetHostExeDir() {
    if (const CReadmillApp* app = TheApp(); app && !app->executableFolder.empty())
        return app->executableFolder;
    return platform::ExecutableFolder();
}

platform::ChildProcess StartDLWorkerProcess(const std::filesystem::path& hostFolder) {
    const std::filesystem::path folder = hostFolder / kWorkerFolder;
    const std::filesystem::path cache = folder / "cl_cache";
    if (!platform::FolderExists(cache)) platform::CreateFolders(cache);
    platform::SpawnOptions options;
    options.program = (folder / kWorkerProgram).string();
    options.workingDirectory = folder.string();
    return platform::SpawnProcess(options);
}

bool StartDLWorker(const std::filesystem::path& hostFolder) {
    // No handle is kept: the worker is ended by name.
    return StartDLWorkerProcess(hostFolder).IsValid();
}

void KillDLWorker() {
    // Only this installation's worker, in this sandbox and session: a same-named program of another
    // installation or account is not ours to end.
    const std::filesystem::path worker = GetHostExeDir() / kWorkerFolder / kWorkerProgram;
    platform::TerminateProcessesByName(kWorkerProgram, worker.string());
    platform::TerminateProcessesByName(kHddlDaemon);
}

// ---- keep-alive ----

WorkerSupervisor::WorkerSupervisor(SupervisedProcess& proc) : proc_(proc), limits_(CurrentWorkerLimits()) {}

WorkerSupervisor::~WorkerSupervisor() { Stop(); }

void WorkerSupervisor::StartKeepAlive() {
    if (started_.exchange(true)) return;
    thread_ = std::make_unique<platform::Thread>();
    thread_->Start([this] {
        // Nothing may end the host from here: after a failure the supervision starts over.
        for (;;) {
            try {
                ThreadDLVKeepAlive();
                return;
            } catch (const std::exception&) {
                if (!keepRunning_) return;
                platform::Sleep(100);
            }
        }
    });
}

void WorkerSupervisor::Stop() {
    keepRunning_ = false;
    proc_.KeepAliveAnswer().Set();
    if (thread_) {
        thread_->Join();
        thread_.reset();
    }
}

void WorkerSupervisor::Watch(platform::ChildProcess worker) {
    std::lock_guard guard(handLock_);
    handed_ = std::move(worker);
}

bool WorkerSupervisor::HandedWorkerEnded() {
    std::lock_guard guard(handLock_);
    return handed_ && (!*handed_ || handed_->Wait(0).has_value());
}

void WorkerSupervisor::EndWorkers() {
    constexpr uint32_t kEndWaitMs = 5000;
    std::optional<platform::ChildProcess> handed;
    {
        std::lock_guard guard(handLock_);
        handed.swap(handed_);
    }
    for (platform::ChildProcess* worker : {&worker_, handed ? &*handed : nullptr}) {
        if (!worker || !*worker) continue;
        worker->Terminate();
        worker->Wait(kEndWaitMs);
    }
}

bool WorkerSupervisor::WatchedWorkerEnded() {
    {
        std::lock_guard guard(handLock_);
        if (handed_) {
            // A start of recognition replaced the worker and hands the lanes their settings itself.
            worker_ = std::move(*handed_);
            handed_.reset();
            owedLanes_ = 0;
            unansweredStarts_ = 0;
        }
    }
    return worker_ && worker_.Wait(0).has_value() && !proc_.KeepAliveHeld();
}

WorkerSupervisor::Beat WorkerSupervisor::WaitForBeat() {
    const uint32_t start = platform::TickCount();
    for (;;) {
        if (WatchedWorkerEnded()) return Beat::Ended;
        const uint32_t waited = platform::TickCount() - start;
        if (waited >= limits_.keepAliveWaitMs || !keepRunning_) return Beat::Missed;
        const uint32_t step = std::min(kWatchStepMs, limits_.keepAliveWaitMs - waited);
        if (proc_.KeepAliveAnswer().Wait(step).IsSignaled())
            return WatchedWorkerEnded() ? Beat::Ended : Beat::Answered;
    }
}

void WorkerSupervisor::ThreadDLVKeepAlive() {
    bool retry = false;
    alarms_.Restart();
    const std::function<bool(int)> laneOpen = [this](int lane) { return proc_.Client(lane) != nullptr; };
    for (;;) {
        if (!proc_.WorkersStarted()) {
            if (!keepRunning_) return;
            platform::Sleep(100);
            continue;
        }
        const Beat beat = WaitForBeat();
        if (beat == Beat::Answered) {
            proc_.KeepAliveAnswer().Reset();
            TakeRefusedFrames();  // the frames refused before this answer are not the next stop's
            if (keepRunning_) alarms_.Pass(laneOpen);
            if (!keepRunning_) {
                if (Debug()) platform::DebugPrintf("Morvel ThreadDLVKeepAlive run end");
                return;
            }
            // A forgiven miss that an answer followed is said, so that the misses in a row are known.
            if (retry && Debug()) platform::DebugPrintf("Morvel ThreadDLVKeepAlive answered after ReTry");
            retry = false;
            // A running lane whose slot lost its settings (handed to a worker before its start-up
            // emptied the block), or whose frames the worker stopped taking, is handed over again.
            for (int lane = 0; lane < kLaneCount && owedLanes_ != kEveryLane; ++lane) {
                CThread* client = proc_.Client(lane);
                if (!client || !client->Running()) continue;
                if (client->Stalled()) {
                    if (CReadmillApp* app = TheApp())
                        app->Log(
                            L"WorkerSupervisor: Lane%02d: the deep-learning worker stopped taking its "
                            L"frames; the lane is handed over again.",
                            lane);
                    owedLanes_ |= 1u << lane;
                } else if (!client->SlotHoldsSettings()) {
                    owedLanes_ |= 1u << lane;
                }
            }
            if (owedLanes_ != 0) HandOwedSettings(Debug());
        } else {
            if (!keepRunning_) return;
            if (beat == Beat::Ended && unansweredStarts_ < kMaxImmediateStarts) {
                // The worker this supervision started is gone: no answer can come from it. The line
                // that says so also says how its new start went.
                restartCause_ = platform::FormatW(L"the deep-learning worker ended (exit code %d)",
                                                  worker_.ExitCode().value_or(-1));
                proc_.KeepAliveAnswer().Reset();
                RestartWorker(Debug());
                retry = false;
            } else if (proc_.KeepAliveHeld()) {
                if (Debug()) platform::DebugPrintf("Morvel ThreadDLVKeepAlive stopKeepAliveDLV");
            } else if (!retry) {
                // A single missed answer is forgiven.
                if (Debug()) platform::DebugPrintf("Morvel ThreadDLVKeepAlive ReTry");
                retry = true;
            } else {
                // Alive but silent (stopped or hung): replaced, and said with what the lanes lost meanwhile.
                if (beat == Beat::Missed)
                    restartCause_ = platform::FormatW(
                        L"the deep-learning worker stopped answering (it missed 2 keep-alive answers in a "
                        L"row; %d frame(s) of its lanes were refused since its last answer)",
                        TakeRefusedFrames());
                RestartWorker(Debug());
                retry = false;
            }
            // A worker that keeps ending at its start is waited for at the keep-alive's pace.
            if (beat == Beat::Ended && unansweredStarts_ >= kMaxImmediateStarts) {
                platform::Sleep(limits_.keepAliveWaitMs);
                continue;
            }
        }
        platform::Sleep(100);
    }
}

void WorkerSupervisor::RestartWorker(bool debug) {
    if (debug) platform::DebugPrintf("Morvel ThreadDLVKeepAlive WAIT_TIMEOUT");
    // A worker lost while the lanes were re-opened (it had answered) is replaced at once; one that
    // cannot start at all is left to the keep-alive's pace.
    for (int lost = 1; keepRunning_ && !RestartRound(); ++lost) {
        if (lost >= kMaxImmediateStarts || unansweredStarts_ >= kMaxImmediateStarts) {
            unansweredStarts_ = kMaxImmediateStarts;
            Note(
                L"WorkerSupervisor: the deep-learning worker keeps ending while it is restarted; the "
                L"keep-alive tries again.");
            break;
        }
        restartCause_ = L"the deep-learning worker ended while it was restarted";
    }
    restartCause_.clear();
    // A trigger window opened before or during the restart stays open for the new worker's frames; a
    // lane that no worker took ends its window now.
    if (keepRunning_) EndUnservedTriggerWindows();
    if (debug) platform::DebugPrintf("Morvel ThreadDLVKeepAlive WAIT_TIMEOUT end");
}

void WorkerSupervisor::EndUnservedTriggerWindows() {
    for (int lane = 0; lane < kLaneCount; ++lane) {
        if ((owedLanes_ & (1u << lane)) == 0) continue;
        CThread* client = proc_.Client(lane);
        if (!client || !client->triggerPending) continue;
        int32_t userParam = 0;
        const CThread::WindowEnd end = client->EndTriggerWindowUnread(&userParam);
        if (end != CThread::WindowEnd::Group && end != CThread::WindowEnd::Empty) continue;
        if (CReadmillApp* app = TheApp())
            app->Log(
                L"WorkerSupervisor: Lane%02d: the trigger (user parameter %d) ends with %ls: its frames "
                L"cannot be read, as %ls.",
                lane, userParam,
                end == CThread::WindowEnd::Group ? L"the plate read before the worker was lost"
                                                 : L"an empty result",
                unservedWhy_.empty() ? L"the deep-learning worker was lost" : unservedWhy_.c_str());
    }
}

bool WorkerSupervisor::RestartRound() {
    KillDLWorker();
    // Only the new worker's first answer says that it has emptied its block and may take settings.
    proc_.KeepAliveAnswer().Reset();
    worker_ = StartDLWorkerProcess(GetHostExeDir());
    NoteStart(errno);
    owedLanes_ = kEveryLane;
    ++unansweredStarts_;
    // A program that cannot be started is tried again after the next two missed answers.
    if (!worker_) {
        unansweredStarts_ = kMaxImmediateStarts;
        unservedWhy_ = L"the deep-learning worker was lost and could not be started again";
        return true;
    }
    unservedWhy_ = L"the deep-learning worker was lost and its new start ended before it answered";
    const uint32_t start = platform::TickCount();
    bool answered = false;
    while (!answered && platform::TickCount() - start < limits_.restartAnswerWaitMs) {
        answered = proc_.KeepAliveAnswer().Wait(kWatchStepMs).IsSignaled();
        if (!keepRunning_) return true;
        // Ended before it ever answered: it may end at every start; the keep-alive restarts it.
        if (!answered && worker_.Wait(0).has_value()) return true;
    }
    if (!answered) {
        unservedWhy_ = platform::FormatW(
            L"the deep-learning worker was lost and its new start did not answer within %u ms",
            limits_.restartAnswerWaitMs);
        // Settings written now would be emptied by the worker's start-up: the keep-alive hands them
        // over at the worker's first answer, and restarts it as usual if that never comes.
        if (CReadmillApp* app = TheApp())
            app->Log(
                L"WorkerSupervisor: the restarted deep-learning worker did not answer within %u ms; its "
                L"lanes get their settings when it answers.",
                limits_.restartAnswerWaitMs);
        return true;
    }
    unansweredStarts_ = 0;
    unservedWhy_ = L"the deep-learning worker was lost and the new one did not take the lane";
    return HandSettings();
}

void WorkerSupervisor::NoteStart(int startError) {
    const std::wstring cause = std::exchange(restartCause_, std::wstring());
    CReadmillApp* app = TheApp();
    if (worker_) {
        startFailed_ = false;
        if (app && !cause.empty()) app->Log(L"WorkerSupervisor: %ls; started again.", cause.c_str());
        return;
    }
    // A program that cannot be started is said once, not at every try of the keep-alive.
    if (app && (!cause.empty() || !startFailed_)) {
        const std::wstring why = platform::FromUtf8(
            (GetHostExeDir() / kWorkerFolder / kWorkerProgram).string() + ": " + std::strerror(startError));
        if (!cause.empty())
            app->Log(L"WorkerSupervisor: %ls and could not be started again (%ls).", cause.c_str(),
                     why.c_str());
        else
            app->Log(L"WorkerSupervisor: the deep-learning worker could not be started again (%ls).",
                     why.c_str());
    }
    startFailed_ = true;
}

int WorkerSupervisor::TakeRefusedFrames() {
    int refused = 0;
    for (int lane = 0; lane < kLaneCount; ++lane)
        if (CThread* client = proc_.Client(lane)) refused += client->TakeRefusedFrames();
    return refused;
}

bool WorkerSupervisor::HandSettings() {
    WorkerWatch watch(worker_, proc_.KeepAliveAnswer(), limits_.keepAliveWaitMs, keepRunning_);
    const std::function<bool()> lost = [&watch] { return watch.Lost(); };
    for (int lane = 0; lane < kLaneCount && keepRunning_; ++lane) {
        const uint32_t bit = 1u << lane;
        if ((owedLanes_ & bit) == 0) continue;
        CThread* client = proc_.Client(lane);
        // A lane opened later is opened by the next start of recognition.
        if (!client) {
            owedLanes_ &= ~bit;
            continue;
        }
        // A lane whose opening was not answered in time is opened again at the next answer. Its
        // trigger window stays open: the frames the host hands over from now on go to this worker.
        if (client->ReInit(lane, lost)) owedLanes_ &= ~bit;
        // A hand-over that waits for the dead worker's acknowledgement goes on.
        OpenSlotEvent(neuroread::kWaitReturnPrefix, lane).Set();
        if (watch.Lost()) return !keepRunning_;
    }
    return true;
}

void WorkerSupervisor::HandOwedSettings(bool debug) {
    // While the recognition commands hold the keep-alive back they start the worker themselves and
    // hand the settings over; a worker of theirs has replaced the one that owed them.
    if (proc_.KeepAliveHeld()) return;
    if (!worker_ || worker_.Wait(0).has_value()) {
        owedLanes_ = 0;
        return;
    }
    unservedWhy_ = L"the deep-learning worker did not answer the lane's opening";
    if (!HandSettings() && keepRunning_)
        RestartWorker(debug);
    else if (keepRunning_)
        EndUnservedTriggerWindows();
}

}  // namespace readmill
