// Supervision of the OCR worker process: starting it from the "VyrLPR_DL" folder beside the host
// program, ending it (and the HDDL daemon) by program name, the keep-alive thread that restarts a
// worker that misses two answers in a row, and on the same beat the optional HTTP alarms (keep-alive,
// video lost, video resumed) posted through libcurl, which is loaded at run time.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

#include "platform/base/locks.h"
#include "platform/base/time.h"
#include "platform/proc/proc.h"
#include "readmill/recog/lane/worker_limits.h"

namespace readmill {

class CRecogProc;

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

// The six functions of libcurl that the alarms use; bound when the library and all six were found.
class HttpClient {
  public:
    // Loads the library by name through the loader's search; it stays loaded for the process.
    explicit HttpClient(const std::string& library);
    bool Bound() const { return bound_; }
    // POST of a JSON body with "content-type: application/json", basic authentication when user and
    // password are both given, 5 s time-out. Outcome and reply are not used. Nothing while unbound.
    void PostHttpJson(const std::wstring& url, const std::wstring& user, const std::wstring& password,
                      const std::wstring& body) const;

    // The library the next recognition process binds ("libcurl.so.4"); tests name a missing one.
    static void SetLibraryNameForTesting(const std::string& name);
    static std::string LibraryName();

  private:
    struct Functions;
    bool bound_ = false;
    std::shared_ptr<Functions> fn_;
};

std::wstring KeepAliveBody(const platform::SystemTime& local);
std::wstring VideoLostBody(int lane, const platform::SystemTime& local);
std::wstring VideoResumedBody(int lane, const platform::SystemTime& local);

// The keep-alive thread with its alarm state, owned by the recognition process.
class WorkerSupervisor {
  public:
    explicit WorkerSupervisor(CRecogProc& proc);
    ~WorkerSupervisor();

    // True when the alarms are enabled and the HTTP client is bound: frames then note their tick.
    bool AlarmsActive() const { return alarmsActive_; }
    void NoteFrame(int lane);
    // Starts the keep-alive thread once.
    void StartKeepAlive();
    // Clears keep running, wakes the thread and waits for it to end.
    void Stop();
    bool KeepRunning() const { return keepRunning_; }
    const HttpClient& Http() const { return http_; }

  private:
    void ThreadDLVKeepAlive();
    // Ends the worker, starts a new one and re-opens every lane client with it. A worker that ends
    // or stops answering while this runs is replaced at once and the lanes are re-opened from the
    // first: the lane loop never goes on against a dead worker.
    void RestartWorker(bool debug);
    // One round of the restart; false when its worker was lost before every lane was re-opened.
    bool RestartRound(bool debug);
    void AlarmPass();

    CRecogProc& proc_;
    const WorkerLimits limits_;
    HttpClient http_;
    bool alarmsActive_ = false;
    std::atomic<bool> keepRunning_{true};
    std::array<std::atomic<uint32_t>, 16> lastFrameTick_{};
    std::array<bool, 16> videoLost_{};
    std::array<uint32_t, 16> lastVideoLostPost_{};
    uint32_t lastKeepAlivePost_ = 0;
    std::unique_ptr<platform::Thread> thread_;
    std::atomic<bool> started_{false};
};

}  // namespace readmill
