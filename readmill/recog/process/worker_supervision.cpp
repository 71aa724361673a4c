// The worker process's start and end, the keep-alive thread with its restart, and the HTTP alarms.
#include "readmill/recog/process/worker_supervision.h"

#include <curl/curl.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cwchar>
#include <functional>
#include <map>
#include <mutex>
#include <vector>

#include "platform/base/debug.h"
#include "platform/base/paths.h"
#include "platform/base/sandbox.h"
#include "platform/base/text.h"
#include "platform/proc/proc.h"
#include "readmill/contracts/OcrShareBlock.h"
#include "readmill/params/readmill_app.h"
#include "readmill/recog/lane/slot_access.h"
#include "readmill/recog/process/recog_proc.h"

namespace readmill {
namespace {

constexpr const char* kWorkerFolder = "VyrLPR_DL";
constexpr const char* kWorkerProgram = "Neuroread";
constexpr const char* kHddlDaemon = "hddldaemon";
// Immediate new starts of a restart in a row before the keep-alive's own pace takes over again: a
// worker that ends each time it is started must not be started without pause.
constexpr int kMaxImmediateStarts = 5;
constexpr uint32_t kWatchStepMs = 50;

// The time since a stored tick: the difference as a signed 32-bit number, made positive.
uint32_t TickSince(uint32_t stored, uint32_t now) {
    const int32_t d = static_cast<int32_t>(now - stored);
    return d < 0 ? static_cast<uint32_t>(-static_cast<int64_t>(d)) : static_cast<uint32_t>(d);
}

bool Debug() {
    const CReadmillApp* app = TheApp();
    return app && app->settings.dvlDebug;
}

std::mutex g_libraryNameLock;
std::string g_libraryName = "libcurl.so.4";

size_t CurlWriteCallback(char* data, size_t size, size_t count, void* reply) {
    if (data == nullptr) return 0;
    static_cast<std::string*>(reply)->append(data, size * count);
    return size * count;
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

std::wstring Stamp(const platform::SystemTime& t) {
    return platform::FormatW(L"%04d%02d%02d%02d%02d%02d", t.wYear, t.wMonth, t.wDay, t.wHour, t.wMinute,
                             t.wSecond);
}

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

// ---- HTTP client ----

struct HttpClient::Functions {
    CURL* (*easyInit)() = nullptr;
    CURLcode (*easySetopt)(CURL*, CURLoption, ...) = nullptr;
    CURLcode (*easyPerform)(CURL*) = nullptr;
    void (*easyCleanup)(CURL*) = nullptr;
    void (*slistFreeAll)(curl_slist*) = nullptr;
    curl_slist* (*slistAppend)(curl_slist*, const char*) = nullptr;
};

void HttpClient::SetLibraryNameForTesting(const std::string& name) {
    std::lock_guard guard(g_libraryNameLock);
    g_libraryName = name;
}

std::string HttpClient::LibraryName() {
    std::lock_guard guard(g_libraryNameLock);
    return g_libraryName;
}

HttpClient::HttpClient(const std::string& library) {
    // Loaded libraries stay loaded for the life of the process.
    static std::mutex lock;
    static std::map<std::string, std::unique_ptr<platform::SharedLibrary>> kept;
    std::lock_guard guard(lock);
    auto& lib = kept[library];
    if (!lib) lib = std::make_unique<platform::SharedLibrary>(platform::SharedLibrary::Load(library));
    if (!lib->IsLoaded()) return;
    auto fn = std::make_shared<Functions>();
    fn->easyInit = lib->Function<CURL*()>("curl_easy_init");
    fn->easySetopt = lib->Function<CURLcode(CURL*, CURLoption, ...)>("curl_easy_setopt");
    fn->easyPerform = lib->Function<CURLcode(CURL*)>("curl_easy_perform");
    fn->easyCleanup = lib->Function<void(CURL*)>("curl_easy_cleanup");
    fn->slistFreeAll = lib->Function<void(curl_slist*)>("curl_slist_free_all");
    fn->slistAppend = lib->Function<curl_slist*(curl_slist*, const char*)>("curl_slist_append");
    if (!fn->easyInit || !fn->easySetopt || !fn->easyPerform || !fn->easyCleanup || !fn->slistFreeAll ||
        !fn->slistAppend)
        return;
    fn_ = std::move(fn);
    bound_ = true;
}

void HttpClient::PostHttpJson(const std::wstring& url, const std::wstring& user, const std::wstring& password,
                              const std::wstring& body) const {
    if (!bound_) return;
    const Functions& f = *fn_;
    CURL* handle = f.easyInit();
    if (!handle) return;
    // Each text is converted whole: settings allow 511 characters, and nothing is cut.
    const std::string url8 = platform::ToUtf8(url);
    const std::string body8 = platform::ToUtf8(body);
    std::string credentials;
    std::string reply;
    f.easySetopt(handle, CURLOPT_URL, url8.c_str());
    if (!user.empty() && !password.empty()) {
        credentials = platform::ToUtf8(user) + ":" + platform::ToUtf8(password);
        f.easySetopt(handle, CURLOPT_USERPWD, credentials.c_str());
        f.easySetopt(handle, CURLOPT_HTTPAUTH, static_cast<long>(CURLAUTH_BASIC));
    }
    curl_slist* headers = f.slistAppend(nullptr, "content-type: application/json");
    f.easySetopt(handle, CURLOPT_HTTPHEADER, headers);
    f.easySetopt(handle, CURLOPT_POSTFIELDS, body8.c_str());
    f.easySetopt(handle, CURLOPT_WRITEFUNCTION, &CurlWriteCallback);
    f.easySetopt(handle, CURLOPT_WRITEDATA, &reply);
    f.easySetopt(handle, CURLOPT_TIMEOUT, 5L);
    // The transfer runs on a library thread beside others: no signals for its time-outs.
    f.easySetopt(handle, CURLOPT_NOSIGNAL, 1L);
    f.easyPerform(handle);
    f.easyCleanup(handle);
    if (headers) f.slistFreeAll(headers);
    // The credentials do not outlive the request.
    std::fill(credentials.begin(), credentials.end(), '\0');
}

std::wstring KeepAliveBody(const platform::SystemTime& local) {
    return L"{\"Command\":\"KeepAlive\",\"Occurred\":\"" + Stamp(local) + L"\"}";
}

std::wstring VideoLostBody(int lane, const platform::SystemTime& local) {
    return platform::FormatW(L"{\"Command\":\"VideoLost\",\"DeviceId\":%d,\"Occurred\":\"", lane + 1) +
           Stamp(local) + L"\"}";
}

std::wstring VideoResumedBody(int lane, const platform::SystemTime& local) {
    return platform::FormatW(L"{\"Command\":\"VideoResumed\",\"DeviceId\":%d,\"Occurred\":\"", lane + 1) +
           Stamp(local) + L"\"}";
}

// ---- keep-alive ----

WorkerSupervisor::WorkerSupervisor(CRecogProc& proc)
    : proc_(proc), limits_(CurrentWorkerLimits()), http_(HttpClient::LibraryName()) {
    const CReadmillApp* app = TheApp();
    alarmsActive_ = app && app->settings.alarmEnable && http_.Bound();
}

WorkerSupervisor::~WorkerSupervisor() { Stop(); }

void WorkerSupervisor::NoteFrame(int lane) {
    if (lane >= 0 && lane < 16) lastFrameTick_[lane] = platform::TickCount();
}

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
    proc_.keepAliveRespond_.Set();
    if (thread_) {
        thread_->Join();
        thread_.reset();
    }
}

void WorkerSupervisor::ThreadDLVKeepAlive() {
    bool retry = false;
    const uint32_t start = platform::TickCount();
    lastKeepAlivePost_ = start;
    for (int lane = 0; lane < 16; ++lane) {
        lastVideoLostPost_[lane] = start;
        lastFrameTick_[lane] = start;
        videoLost_[lane] = false;
    }
    for (;;) {
        if (!proc_.workersStarted_) {
            if (!keepRunning_) return;
            platform::Sleep(100);
            continue;
        }
        const platform::WaitResult r = proc_.keepAliveRespond_.Wait(limits_.keepAliveWaitMs);
        if (r.IsSignaled()) {
            proc_.keepAliveRespond_.Reset();
            if (alarmsActive_ && keepRunning_) AlarmPass();
            if (!keepRunning_) {
                if (Debug()) platform::DebugPrintf("Morvel ThreadDLVKeepAlive run end");
                return;
            }
            retry = false;
        } else {
            if (!keepRunning_) return;
            if (proc_.stopKeepAliveDLV) {
                if (Debug()) platform::DebugPrintf("Morvel ThreadDLVKeepAlive stopKeepAliveDLV");
            } else if (!retry) {
                // A single missed answer is forgiven.
                if (Debug()) platform::DebugPrintf("Morvel ThreadDLVKeepAlive ReTry");
                retry = true;
            } else {
                RestartWorker(Debug());
                retry = false;
            }
        }
        platform::Sleep(100);
    }
}

void WorkerSupervisor::RestartWorker(bool debug) {
    if (debug) platform::DebugPrintf("Morvel ThreadDLVKeepAlive WAIT_TIMEOUT");
    for (int round = 1; keepRunning_ && !RestartRound(debug); ++round) {
        if (round >= kMaxImmediateStarts) {
            Note(
                L"WorkerSupervisor: the deep-learning worker keeps ending while it is restarted; the "
                L"keep-alive tries again.");
            break;
        }
        Note(L"WorkerSupervisor: the deep-learning worker ended while it was restarted; started again.");
    }
    if (debug) platform::DebugPrintf("Morvel ThreadDLVKeepAlive WAIT_TIMEOUT end");
}

bool WorkerSupervisor::RestartRound(bool /*debug*/) {
    KillDLWorker();
    // Only the new worker's first answer says that it has emptied its block and may take settings.
    proc_.keepAliveRespond_.Reset();
    platform::ChildProcess worker = StartDLWorkerProcess(GetHostExeDir());
    // A program that cannot be started is tried again after the next two missed answers.
    if (!worker) return true;
    WorkerWatch watch(worker, proc_.keepAliveRespond_, limits_.keepAliveWaitMs, keepRunning_);
    const uint32_t start = platform::TickCount();
    while (platform::TickCount() - start < limits_.restartAnswerWaitMs) {
        if (proc_.keepAliveRespond_.Wait(kWatchStepMs).IsSignaled()) break;
        if (!keepRunning_) return true;
        // Ended before it ever answered: it may end at every start, so the keep-alive's pace holds.
        if (watch.Ended()) return true;
    }
    const std::function<bool()> lost = [&watch] { return watch.Lost(); };
    for (int lane = 0; lane < 16 && keepRunning_; ++lane) {
        CThread* client = proc_.Client(lane);
        if (!client) continue;
        client->ReInit(lane, lost);
        client->triggerPending = false;
        // A hand-over that waits for the dead worker's acknowledgement goes on.
        OpenSlotEvent(neuroread::kWaitReturnPrefix, lane).Set();
        if (watch.Lost()) return !keepRunning_;
    }
    return true;
}

void WorkerSupervisor::AlarmPass() {
    const CReadmillApp* app = TheApp();
    if (!app) return;
    const LibrarySettings& s = app->settings;
    const uint32_t alarmMs = static_cast<uint32_t>(std::max(0, s.alarmTime)) * 1000u;
    const uint32_t lostMs = static_cast<uint32_t>(std::max(0, s.videoLost)) * 1000u;
    const uint32_t now = platform::TickCount();
    if (TickSince(lastKeepAlivePost_, now) >= alarmMs) {
        http_.PostHttpJson(s.keepAliveEndPoint, s.alarmId, s.alarmPwd, KeepAliveBody(platform::NowLocal()));
        lastKeepAlivePost_ = platform::TickCount();
    }
    for (int lane = 0; lane < 16; ++lane) {
        if (!s.laneAlarm[lane] || !proc_.Client(lane)) continue;
        const uint32_t silent = TickSince(lastFrameTick_[lane], now);
        const platform::SystemTime local = platform::NowLocal();
        if (!videoLost_[lane] && silent >= lostMs) {
            http_.PostHttpJson(s.videoLostEndPoint, s.alarmId, s.alarmPwd, VideoLostBody(lane, local));
            lastVideoLostPost_[lane] = platform::TickCount();
            videoLost_[lane] = true;
        } else if (videoLost_[lane] && silent < lostMs) {
            http_.PostHttpJson(s.videoLostEndPoint, s.alarmId, s.alarmPwd, VideoResumedBody(lane, local));
            videoLost_[lane] = false;
        } else if (videoLost_[lane] && TickSince(lastVideoLostPost_[lane], now) >= alarmMs) {
            // Repeated alarms of a lost lane go to the keep-alive endpoint.
            http_.PostHttpJson(s.keepAliveEndPoint, s.alarmId, s.alarmPwd, VideoLostBody(lane, local));
            lastVideoLostPost_[lane] = platform::TickCount();
        }
    }
}

}  // namespace readmill
