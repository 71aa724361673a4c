// Supervision of the OCR worker process: starting it from the "VyrLPR_DL" folder beside the host
// program, ending it (and the HDDL daemon) by program name, the keep-alive thread that restarts a
// worker that misses two answers in a row, and on the same beat the optional HTTP alarms.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "platform/base/locks.h"
#include "platform/base/time.h"
#include "platform/kobj/kobj.h"
#include "platform/proc/proc.h"
#include "readmill/recog/alarm/http_alarms.h"
#include "readmill/recog/lane/worker_limits.h"

namespace readmill {

class CThread;

// The folder of the host program (no trailing separator).
std::filesystem::path GetHostExeDir();
// Starts "<host>/VyrLPR_DL/Neuroread" with an empty command line in its own folder; creates the
// folder's "cl_cache". False when the program could not be started (the keep-alive ignores it).
bool StartDLWorker(const std::filesystem::path& hostFolder);
// The same start, keeping the handle: the keep-alive's restart watches whether its worker ends.
platform::ChildProcess StartDLWorkerProcess(const std::filesystem::path& hostFolder);
// Ends every "Neuroread" and "hddldaemon" process. Inside a sandbox (tests) only the processes of the
// same sandbox are ended, so that parallel runs never end each other's workers.
void KillDLWorker();

// What the supervision needs of the recognition process it watches.
class SupervisedProcess {
  public:
    virtual ~SupervisedProcess() = default;
    // True once a start of recognition has started the worker.
    virtual bool WorkersStarted() const = 0;
    // True while the recognition commands hold the keep-alive's restart back.
    virtual bool KeepAliveHeld() const = 0;
    // The worker's answer to the keep-alive question.
    virtual platform::NamedEvent& KeepAliveAnswer() = 0;
    // The lane's client of the worker, null while the lane has none.
    virtual CThread* Client(int lane) const = 0;
};

// The keep-alive thread with the alarms that ride on its beat, owned by the recognition process.
class WorkerSupervisor {
  public:
    explicit WorkerSupervisor(SupervisedProcess& proc);
    ~WorkerSupervisor();

    HttpAlarms& Alarms() { return alarms_; }
    // The worker that a start of recognition has just started: the keep-alive watches that it lives,
    // whoever answers in its place.
    void Watch(platform::ChildProcess worker);
    // True when the worker last handed to Watch has ended before the keep-alive took it over.
    bool HandedWorkerEnded();
    // Ends the workers this supervision holds handles of and waits (within a bound) until they are gone,
    // so that nothing of theirs is still held. Call with the keep-alive stopped or not yet started.
    void EndWorkers();
    // Starts the keep-alive thread once.
    void StartKeepAlive();
    // Clears keep running, wakes the thread and waits for it to end.
    void Stop();
    bool KeepRunning() const { return keepRunning_; }

  private:
    enum class Beat { Answered, Missed, Ended };
    // Waits up to one keep-alive period for the worker's answer. Ended: the watched worker has ended
    // (an answer that someone else gave meanwhile does not count for it).
    Beat WaitForBeat();
    // True when the watched worker has ended and the keep-alive may restart it at once.
    bool WatchedWorkerEnded();
    void ThreadDLVKeepAlive();
    // Ends the worker, starts a new one and re-opens every lane client with it once it has answered.
    // A worker that ends or stops answering while this runs is replaced at once and the lanes are
    // re-opened from the first: the lane loop never goes on against a dead worker.
    void RestartWorker(bool debug);
    // One round of the restart; false when its worker was lost before every lane was re-opened.
    bool RestartRound();
    // Says in the process log how the round's start went (`startError`: errno of a start that failed),
    // after the cause of the restart when there is one to name: only a worker that was started is
    // reported as started again.
    void NoteStart(int startError);
    // The frames the lanes' workers did not take since the last ask, over the lanes; asking clears them.
    int TakeRefusedFrames();
    // Re-opens the lane clients that still wait for their settings with the worker of the last
    // restart, which has answered; false when that worker was lost before every lane was re-opened.
    bool HandSettings();
    // A restarted worker that answered only after the restart's wait, or too slowly for a lane's
    // opening, gets the settings it still lacks now.
    void HandOwedSettings(bool debug);
    // Ends the open trigger window of every lane that no worker serves now (its settings are still
    // owed) with the result it can have, and says in the process log why: a window kept open through
    // a restart must not wait for frames that no worker will read.
    void EndUnservedTriggerWindows();

    SupervisedProcess& proc_;
    const WorkerLimits limits_;
    HttpAlarms alarms_;
    std::atomic<bool> keepRunning_{true};
    std::unique_ptr<platform::Thread> thread_;
    std::atomic<bool> started_{false};
    // The worker of the last restart, and the lanes (one bit each) whose settings it still lacks:
    // its start-up empties the block, so settings handed before its first answer would be lost. Both
    // belong to the keep-alive thread.
    platform::ChildProcess worker_;
    uint32_t owedLanes_ = 0;
    // Restarted workers in a row that ended or stayed silent before their first answer: a worker
    // that cannot start is started again only at the keep-alive's pace.
    int unansweredStarts_ = 0;
    // Why the lanes that the last restart owes are not served, for the line of a trigger window that
    // has to end unread.
    std::wstring unservedWhy_;
    // What made the restart in progress (a worker that ended), named with its start's outcome; and
    // whether the last start failed, so that a program that stays missing is named once.
    std::wstring restartCause_;
    bool startFailed_ = false;
    std::mutex handLock_;
    std::optional<platform::ChildProcess> handed_;
};

}  // namespace readmill
