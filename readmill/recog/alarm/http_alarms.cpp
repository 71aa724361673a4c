// The HTTP alarms: the libcurl client bound at run time, the JSON bodies and the pass that decides
// which alarm is due.
#include "readmill/recog/alarm/http_alarms.h"

#include <curl/curl.h>

#include <algorithm>
#include <map>
#include <mutex>

#include "platform/base/text.h"
#include "platform/proc/proc.h"
#include "readmill/params/readmill_app.h"

namespace readmill {
namespace {

// Guards the name below, which is read when an HttpAlarms is constructed.
std::mutex g_libraryNameLock;
std::string g_libraryName = "libcurl.so.4";

// One tally for the whole process, shared by all HttpAlarms objects, hence its own lock.
std::mutex g_tallyLock;
AlarmTally g_tally;

// The time since a stored tick: the difference as a signed 32-bit number, made positive.
uint32_t AlarmTickSince(uint32_t stored, uint32_t now) {
    // The unsigned subtraction survives the wrap of the tick counter: stored 0xFFFFFFF0 and now
    // 0x10 give 32. A tick stored 5 ms after `now` was read gives 5 instead of a value near 2^32.
    // Negating in 64 bits keeps the smallest 32-bit number from overflowing.
    const int32_t d = static_cast<int32_t>(now - stored);
    return d < 0 ? static_cast<uint32_t>(-static_cast<int64_t>(d)) : static_cast<uint32_t>(d);
}

// libcurl takes any return other than the number of bytes offered as a write error and ends the
// transfer, so the full size is returned after appending. Without a callback it would print the
// reply to standard output.
size_t CurlWriteCallback(char* data, size_t size, size_t count, void* reply) {
    if (data == nullptr) return 0;
    static_cast<std::string*>(reply)->append(data, size * count);
    return size * count;
}

// Gives 14 digits without separators, each field padded with zeros: 07:08:09 ends the stamp as
// 070809.
std::wstring Stamp(const platform::SystemTime& t) {
    return platform::FormatW(L"%04d%02d%02d%02d%02d%02d", t.wYear, t.wMonth, t.wDay, t.wHour, t.wMinute,
                             t.wSecond);
}

}  // namespace

// ---- HTTP client ----

struct HttpClient::Functions {
    CURL* (*easyInit)() = nullptr;
    // Variadic as in libcurl, so the compiler converts no argument: numeric options must be passed
    // as long, which is why the calls write 5L and 1L.
    CURLcode (*easySetopt)(CURL*, CURLoption, ...) = nullptr;
    CURLcode (*easyPerform)(CURL*) = nullptr;
    void (*easyCleanup)(CURL*) = nullptr;
    void (*slistFreeAll)(curl_slist*) = nullptr;
    curl_slist* (*slistAppend)(curl_slist*, const char*) = nullptr;
};
// Affects only clients constructed afterwards; one that is already bound keeps its functions.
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
    // Keyed by library name, so later clients of the same name reuse the loaded library, and the
    // pointers in fn_ stay valid however long a client lives. A failed load is kept as well and is
    // not tried again under that name.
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
    // All six or none: bound_ stays false if one is missing, so PostHttpJson tests bound_ alone
    // and no single pointer.
    if (!fn->easyInit || !fn->easySetopt || !fn->easyPerform || !fn->easyCleanup || !fn->slistFreeAll ||
        !fn->slistAppend)
        return;
    fn_ = std::move(fn);
    bound_ = true;
}

// Runs the whole transfer on the calling thread and returns when it has ended or timed out. Each
// call has its own handle, so calls share no connection state.
void HttpClient::PostHttpJson(const std::wstring& url, const std::wstring& user, const std::wstring& password,
                              const std::wstring& body) const {
    if (!bound_) return;
    const Functions& f = *fn_;
    CURL* handle = f.easyInit();
    if (!handle) return;
    // Each text is converted whole: settings allow 511 characters, and nothing is cut.
    const std::string url8 = platform::ToUtf8(url);
    // libcurl does not copy the data given with CURLOPT_POSTFIELDS; this string must live until
    // easyPerform has returned.
    const std::string body8 = platform::ToUtf8(body);
    std::string credentials;
    std::string reply;
    f.easySetopt(handle, CURLOPT_URL, url8.c_str());
    if (!user.empty() && !password.empty()) {
        credentials = platform::ToUtf8(user) + ":" + platform::ToUtf8(password);
        f.easySetopt(handle, CURLOPT_USERPWD, credentials.c_str());
        f.easySetopt(handle, CURLOPT_HTTPAUTH, static_cast<long>(CURLAUTH_BASIC));
    }
    // The list also stays ours: libcurl only keeps the pointer, so it is freed after the handle
    // that refers to it.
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
    // Lanes count from 0 inside the program and from 1 in the message: lane 0 is sent as DeviceId
    // 1.
    return platform::FormatW(L"{\"Command\":\"VideoLost\",\"DeviceId\":%d,\"Occurred\":\"", lane + 1) +
           Stamp(local) + L"\"}";
}

std::wstring VideoResumedBody(int lane, const platform::SystemTime& local) {
    return platform::FormatW(L"{\"Command\":\"VideoResumed\",\"DeviceId\":%d,\"Occurred\":\"", lane + 1) +
           Stamp(local) + L"\"}";
}

// ---- alarms ----

AlarmTally AlarmTallyForTesting() {
    std::lock_guard guard(g_tallyLock);
    return g_tally;
}

void ResetAlarmTallyForTesting() {
    std::lock_guard guard(g_tallyLock);
    g_tally = AlarmTally{};
}

// active_ is settled once here. Switching alarmEnable later has no effect on this object, while
// times, endpoints and credentials are read afresh in each Pass.
HttpAlarms::HttpAlarms() : http_(HttpClient::LibraryName()) {
    const CReadmillApp* app = TheApp();
    active_ = app && app->settings.alarmEnable && http_.Bound();
}

void HttpAlarms::NoteFrame(int lane) {
    // An atomic store, so that a frame can be noted while Pass reads the tick on another thread.
    // Lanes outside 0 to 15 are ignored.
    if (lane >= 0 && lane < 16) lastFrameTick_[lane] = platform::TickCount();
}

// Apart from the frame ticks, the fields set here are plain, so Restart must not overlap a Pass.
void HttpAlarms::Restart() {
    const uint32_t start = platform::TickCount();
    lastKeepAlivePost_ = start;
    for (int lane = 0; lane < 16; ++lane) {
        lastVideoLostPost_[lane] = start;
        lastFrameTick_[lane] = start;
        videoLost_[lane] = false;
    }
}

void HttpAlarms::Post(AlarmKind kind, const LibrarySettings& s, const std::wstring& url,
                      const std::wstring& body) const {
    // The lock is taken only after the transfer, so a slow server does not hold up readers of the
    // tally. "Posted" means that the call was made, not that the server accepted it.
    if (active_) http_.PostHttpJson(url, s.alarmId, s.alarmPwd, body);
    std::lock_guard guard(g_tallyLock);
    ++(active_ ? g_tally.posted : g_tally.skipped)[static_cast<size_t>(kind)];
}

void HttpAlarms::Pass(const std::function<bool(int lane)>& laneOpen) {
    const CReadmillApp* app = TheApp();
    if (!app) return;
    const LibrarySettings& s = app->settings;
    // A negative setting is raised to 0 before the cast, which would otherwise make it a huge
    // wait. 30 s become 30000 ms; 0 makes the keep-alive due at every pass.
    const uint32_t alarmMs = static_cast<uint32_t>(std::max(0, s.alarmTime)) * 1000u;
    const uint32_t lostMs = static_cast<uint32_t>(std::max(0, s.videoLost)) * 1000u;
    const uint32_t now = platform::TickCount();
    if (AlarmTickSince(lastKeepAlivePost_, now) >= alarmMs) {
        Post(AlarmKind::kKeepAlive, s, s.keepAliveEndPoint, KeepAliveBody(platform::NowLocal()));
        // The tick is read again because the post may have taken seconds; the next interval counts
        // from its end.
        lastKeepAlivePost_ = platform::TickCount();
    }
    for (int lane = 0; lane < 16; ++lane) {
        // A lane skipped here keeps its lost state and clocks as they were until it counts again.
        if (!s.laneAlarm[lane] || !laneOpen(lane)) continue;
        const uint32_t silent = AlarmTickSince(lastFrameTick_[lane], now);
        const platform::SystemTime local = platform::NowLocal();
        // At most one alarm per lane and pass. With videoLost 10 and alarmTime 60, a lane silent
        // for 10000 ms is reported lost, then again whenever 60000 ms have passed since the last
        // report; the first pass that sees a recent frame reports it resumed, and that goes before
        // a repeat.
        if (!videoLost_[lane] && silent >= lostMs) {
            Post(AlarmKind::kVideoLost, s, s.videoLostEndPoint, VideoLostBody(lane, local));
            lastVideoLostPost_[lane] = platform::TickCount();
            videoLost_[lane] = true;
        } else if (videoLost_[lane] && silent < lostMs) {
            Post(AlarmKind::kVideoResumed, s, s.videoLostEndPoint, VideoResumedBody(lane, local));
            videoLost_[lane] = false;
        } else if (videoLost_[lane] && AlarmTickSince(lastVideoLostPost_[lane], now) >= alarmMs) {
            // Repeated alarms of a lost lane go to the keep-alive endpoint.
            Post(AlarmKind::kVideoLost, s, s.keepAliveEndPoint, VideoLostBody(lane, local));
            lastVideoLostPost_[lane] = platform::TickCount();
        }
    }
}

}  // namespace readmill
