// lanehost: a small host of the recognition library, run from an installation laid out by
// LayOutInstallation. It loads libReadmill.so from its own folder, opens lanes in motion mode, feeds
// each lane frames made by the picture maker at a steady rate and prints every recognition that comes
// back through the result callback. Each lane shows its texts one after another (lane n starts at the
// n-th text), going on to the next once the current one was reported; a reading of any other text,
// or of a text the lane reported before, is counted as a fault. It ends when every lane reported
// every text, or at the time limit. When nothing at all was read, it says why as far as its
// installation, its object folders and this run's lines of the library's process log tell (worker
// missing, objects it may not make, machine refused, no model).
// The time limit counts from the program's start, less what the road's start took (from the program's
// start until recognition started) while it showed signs of life: the host at work before its worker
// runs, then the worker running or waiting for a processor (tools/common/start_watch.h). A slow start on
// a busy machine so does not eat the limit, up to two minutes of it; a start whose worker showed no sign
// of life for 10 s (stopped or hung) is held to the limit from the program's start. A run that has not
// ended 10 s after its limit (the library or its worker hangs) is ended with the installation's worker.
//   lanehost [--lanes N] [--texts T1,T2,...] [--size WxH] [--fps F] [--limit SECONDS]
// Exit status: 0 every text read once on its own lane and nothing else; 1 otherwise; 2 bad use;
// 3 the library could not be loaded or set up.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/base/access.h"
#include "platform/base/ini.h"
#include "platform/base/locks.h"
#include "platform/base/paths.h"
#include "platform/base/sandbox.h"
#include "platform/base/text.h"
#include "platform/base/time.h"
#include "platform/kobj/object_file.h"
#include "platform/proc/proc.h"
#include "platform/proc/process_life.h"
#include "readmill/include/Readmill.h"
#include "tools/common/cli.h"
#include "tools/common/start_watch.h"
#include "tools/lanehost/host_options.h"
#include "tools/lanehost/installation.h"
#include "tools/picturemaker/picture_maker.h"

namespace {

using Clock = std::chrono::steady_clock;

using Options = lanehost::HostOptions;
constexpr const char* kTool = "lanehost";

// The functions of the library that the host calls.
struct Readmill {
    decltype(&LPRInitialize) Initialize = nullptr;
    decltype(&LPRTerminate) Terminate = nullptr;
    decltype(&LPRAddResultCallback) AddResultCallback = nullptr;
    decltype(&LPROpenLane) OpenLane = nullptr;
    decltype(&LPRCloseLane) CloseLane = nullptr;
    decltype(&LPRSetTriggerMode) SetTriggerMode = nullptr;
    decltype(&LPRSetRecogFlag) SetRecogFlag = nullptr;
    decltype(&LPRRecogStart) RecogStart = nullptr;
    decltype(&LPRRecogEnd) RecogEnd = nullptr;
    decltype(&LPRVideoInput) VideoInput = nullptr;

    bool Bind(platform::SharedLibrary& lib) {
        Initialize = lib.Function<int32_t(void*, uint32_t*, int32_t*)>("LPRInitialize");
        Terminate = lib.Function<int32_t()>("LPRTerminate");
        AddResultCallback = lib.Function<void(LPRResultCallback)>("LPRAddResultCallback");
        OpenLane = lib.Function<int32_t(int32_t, int32_t, int32_t, uint8_t)>("LPROpenLane");
        CloseLane = lib.Function<int32_t(int32_t)>("LPRCloseLane");
        SetTriggerMode = lib.Function<int32_t(int32_t, uint8_t, uint8_t)>("LPRSetTriggerMode");
        SetRecogFlag = lib.Function<int32_t(int32_t, uint8_t, uint8_t)>("LPRSetRecogFlag");
        RecogStart = lib.Function<int32_t(uint8_t)>("LPRRecogStart");
        RecogEnd = lib.Function<int32_t()>("LPRRecogEnd");
        VideoInput = lib.Function<int32_t(int32_t, int32_t, int32_t, const uint8_t*, const LPRSystemTime*)>(
            "LPRVideoInput");
        return Initialize && Terminate && AddResultCallback && OpenLane && CloseLane && SetTriggerMode &&
               SetRecogFlag && RecogStart && RecogEnd && VideoInput;
    }
};

// What each lane shows and what came back. Guarded by g_lock.
struct Lane {
    std::size_t next = 0;  // how many of its texts were reported
    Clock::time_point shownSince;
    std::vector<int> reports;  // per text index, how often it was reported
};

std::mutex g_lock;
std::condition_variable g_changed;
Options g_options;
std::vector<Lane> g_lanes;
Clock::time_point g_start;
int g_faults = 0;
int g_results = 0;

// The text index lane `lane` shows as its k-th.
std::size_t TextOf(int lane, std::size_t k) {
    return (static_cast<std::size_t>(lane) + k) % g_options.texts.size();
}

bool LaneDone(const Lane& lane) { return lane.next >= g_options.texts.size(); }

bool AllDone() {
    for (const Lane& lane : g_lanes)
        if (!LaneDone(lane)) return false;
    return true;
}

void OnResult(int32_t lane, const char16_t* text, const uint8_t*, int32_t, int32_t, void*, int32_t, int32_t,
              uint8_t, const LPRSystemTime* time, const LPRRect* box, const int32_t*, int32_t length, uint8_t,
              int32_t, int32_t) {
    std::string read;
    platform::Utf16ToUtf8(
        std::u16string_view(text ? text : u"", text && length > 0 ? std::size_t(length) : 0), read);
    const LPRSystemTime t = time ? *time : LPRSystemTime{};
    const LPRRect b = box ? *box : LPRRect{};
    std::lock_guard guard(g_lock);
    ++g_results;
    const auto now = Clock::now();
    std::string verdict;
    if (lane < 0 || lane >= static_cast<int32_t>(g_lanes.size())) {
        verdict = "FAULT: no such lane";
        ++g_faults;
    } else {
        Lane& l = g_lanes[std::size_t(lane)];
        std::size_t index = g_options.texts.size();
        for (std::size_t i = 0; i < g_options.texts.size(); ++i)
            if (g_options.texts[i] == read) index = i;
        if (!LaneDone(l) && index == TextOf(lane, l.next)) {
            ++l.reports[index];
            const long long ms =
                std::chrono::duration_cast<std::chrono::milliseconds>(now - l.shownSince).count();
            verdict = "shown " + std::to_string(ms) + " ms before";
            ++l.next;
            l.shownSince = now;
        } else if (index < g_options.texts.size() && l.reports[index] > 0) {
            ++l.reports[index];
            verdict = "FAULT: reported again";
            ++g_faults;
        } else {
            verdict = "FAULT: not shown on this lane";
            ++g_faults;
        }
    }
    std::printf("lane %2d  text %-8s  box (%d,%d)-(%d,%d)  time %04u-%02u-%02u %02u:%02u:%02u.%03u  %s\n",
                lane, read.c_str(), b.left, b.top, b.right, b.bottom, t.wYear, t.wMonth, t.wDay, t.wHour,
                t.wMinute, t.wSecond, t.wMilliseconds, verdict.c_str());
    std::fflush(stdout);
    g_changed.notify_all();
}

// How far each file of the library's process log reached before this run: the run's own lines are
// those written after.
using LogMarks = std::map<std::filesystem::path, std::uintmax_t>;

std::filesystem::path ProcessLogFolder() { return platform::ExecutableFolder() / "RecogProcLog"; }

LogMarks MarkProcessLogs() {
    LogMarks marks;
    std::error_code ec;
    for (const std::filesystem::directory_entry& e :
         std::filesystem::directory_iterator(ProcessLogFolder(), ec))
        if (e.is_regular_file(ec)) marks[e.path()] = e.file_size(ec);
    return marks;
}

// The lines of the process log written since `marks` were taken.
std::string ProcessLogSince(const LogMarks& marks) {
    std::string log;
    std::error_code ec;
    for (const std::filesystem::directory_entry& e :
         std::filesystem::directory_iterator(ProcessLogFolder(), ec)) {
        if (!e.is_regular_file(ec)) continue;
        const auto mark = marks.find(e.path());
        std::ifstream in(e.path(), std::ios::binary);
        if (mark != marks.end()) in.seekg(static_cast<std::streamoff>(mark->second));
        log.append(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    return log;
}

// Why this account cannot make the named objects the library and its worker share: the runtime root
// or the object folders are not this account's to use. Empty when they are (or do not exist yet).
std::string ObjectFolderProblem() {
    const std::string& root = platform::RuntimeRoot();
    const std::string objects = platform::kobj_detail::ObjectFolderOf(root);
    for (const std::string& folder :
         {root, objects, objects + "/event", objects + "/mutex", objects + "/shm"}) {
        struct stat st {};
        if (lstat(folder.c_str(), &st) != 0 && errno == ENOENT) continue;
        if (std::string why = platform::FolderProblem(folder); !why.empty()) return why;
    }
    return {};
}

// Why a run read nothing, from what the installation, its object folders and the library's process
// log of this run show.
std::string WhyNothingWasRead(const LogMarks& marks) {
    namespace fs = std::filesystem;
    const fs::path host = platform::ExecutableFolder();
    const fs::path worker = host / lanehost::kWorkerFolder / lanehost::kWorkerProgram;
    std::error_code ec;
    if (!fs::is_regular_file(worker, ec) || access(worker.c_str(), X_OK) != 0)
        return "the worker " + worker.string() + " is missing";
    if (std::string why = ObjectFolderProblem(); !why.empty())
        return "the library and its worker cannot share their objects: " + why;
    const std::string log = ProcessLogSince(marks);
    // The worker's own account of trouble (no shared block, model or dictionary files it cannot use).
    const auto workerSays = [&log](const std::string& start) -> std::string {
        const std::size_t said = log.find("Neuroread: " + start);
        if (said == std::string::npos) return {};
        const std::size_t from = said + 11, end = log.find_first_of("\r\n", said);
        return "the worker reports: " +
               log.substr(from, end == std::string::npos ? std::string::npos : end - from);
    };
    // A worker without its block answers as one refused by the machine: its own reason comes first.
    if (std::string why = workerSays("the shared block"); !why.empty()) return why;
    if (log.find("worker refused this machine") != std::string::npos)
        return "the worker refused this machine: it needs a processor with AVX2 and Linux 5.16 or later";
    if (log.find("worker did not answer") != std::string::npos)
        return "the worker " + worker.string() + " did not answer (it could not start; see the system log)";
    const std::wstring country = platform::IniReadString(host / "Readmill.ini", L"Engine", L"Country", L"");
    const fs::path models = host / lanehost::kWorkerFolder / "Model" / "OpenVINO" / country;
    if (country.empty() || fs::is_empty(models, ec) || ec)
        return "no model: " + models.string() + " is missing or empty";
    if (std::string why = workerSays(""); !why.empty()) return why;
    // Without its log the worker could not say what went wrong.
    struct stat st {};
    if (lstat(ProcessLogFolder().c_str(), &st) == 0)
        if (std::string why = platform::FolderProblem(ProcessLogFolder()); !why.empty())
            return "the worker read no plate, and the process log cannot say why: " + why;
    return "the worker read no plate in these frames";
}

// Why the library would not start, as this run's lines of its process log say.
std::string WhyNotStarted(const LogMarks& marks) {
    const std::string log = ProcessLogSince(marks);
    const std::string said = "recognition cannot start: ";
    const std::size_t at = log.find(said);
    if (at == std::string::npos) return {};
    const std::size_t from = at + said.size(), end = log.find_first_of("\r\n", at);
    return log.substr(from, end == std::string::npos ? std::string::npos : end - from);
}

// Seconds a run may take beyond its limit to end.
constexpr int kEndSeconds = 10;

std::filesystem::path WorkerProgram() {
    return platform::ExecutableFolder() / lanehost::kWorkerFolder / lanehost::kWorkerProgram;
}

// The road's start, from the program's start until recognition started, as looks now and then saw it:
// the host is at work until its worker runs, and then the worker shows the signs of life.
class RoadStart {
  public:
    explicit RoadStart(Clock::time_point began) : began_(began), watch_(0, tools::StartWatch::Limits{}) {}

    void Look() {
        std::vector<int> workers;
        for (const platform::ProcessInfo& p : platform::EnumerateProcesses())
            if (p.exePath == WorkerProgram().string()) workers.push_back(p.pid);
        std::lock_guard guard(lock_);
        watch_.Look(Ms(), workers.empty() || life_.Look(0, workers));
    }
    void Started() {
        std::lock_guard guard(lock_);
        watch_.Read(Ms());
    }
    // The time the start took while it showed signs of life, which the limit does not count.
    Clock::duration Credit() {
        std::lock_guard guard(lock_);
        return std::chrono::milliseconds(watch_.Credit(Ms()));
    }
    // What the start was, for the run's last lines.
    std::string Line() {
        std::lock_guard guard(lock_);
        const int64_t now = Ms();
        char text[200];
        if (watch_.Lifeless(now)) {
            const tools::StartWatch::Stretch still = watch_.LongestLifeless(now);
            std::snprintf(
                text, sizeof text,
                "lanehost: the worker showed no sign of life for %.1f s while the road started; the "
                "limit counts from the host's start",
                static_cast<double>(still.ms) / 1000.0);
        } else {
            std::snprintf(text, sizeof text,
                          "lanehost: the road took %.1f s to start, not counted in the limit",
                          static_cast<double>(watch_.Credit(now)) / 1000.0);
        }
        return text;
    }

  private:
    int64_t Ms() const {
        return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - began_).count();
    }

    const Clock::time_point began_;
    std::mutex lock_;
    tools::StartWatch watch_;
    platform::LifeWatch life_;
};

// Ends the process once the run's limit (moved on by what the road's start takes while it shows signs of
// life) and the time to end have passed, whatever the library and its worker are doing: the
// installation's worker is ended with it. Its thread looks at the road's start meanwhile.
class Deadline {
  public:
    Deadline(RoadStart& start, std::function<Clock::time_point()> limit)
        : start_(start), limit_(std::move(limit)), thread_([this] { Watch(); }) {}
    ~Deadline() {
        {
            std::lock_guard guard(lock_);
            ended_ = true;
        }
        changed_.notify_all();
        thread_.join();
    }

  private:
    void Watch() {
        std::unique_lock guard(lock_);
        for (;;) {
            const Clock::time_point at = limit_() + std::chrono::seconds(kEndSeconds);
            if (Clock::now() >= at) break;
            if (changed_.wait_until(guard, std::min(at, Clock::now() + std::chrono::milliseconds(200)),
                                    [this] { return ended_; }))
                return;
            guard.unlock();
            start_.Look();
            guard.lock();
        }
        std::fprintf(
            stderr,
            "lanehost: the run did not end within its limit of %d s and %d s more to end; ended with "
            "its worker\n",
            g_options.limitSeconds, kEndSeconds);
        std::fflush(stdout);
        platform::TerminateProcessesByName(lanehost::kWorkerProgram, WorkerProgram().string());
        platform::EndWithoutTeardown(1);
    }

    RoadStart& start_;
    const std::function<Clock::time_point()> limit_;
    std::mutex lock_;
    std::condition_variable changed_;
    bool ended_ = false;
    std::thread thread_;
};

LPRSystemTime FrameTime() {
    const platform::SystemTime t = platform::NowUtc();
    return LPRSystemTime{t.wYear, t.wMonth,  t.wDayOfWeek, t.wDay,
                         t.wHour, t.wMinute, t.wSecond,    t.wMilliseconds};
}

}  // namespace

int main(int argc, char** argv) {
    Options& o = g_options;
    std::string bad;
    switch (lanehost::ParseHostOptions(argc, argv, o, bad)) {
        case lanehost::ParseOutcome::Help:
            std::printf(
                "usage: lanehost [OPTION]...\n"
                "Feeds lanes of the recognition library beside it with frames holding plates (packed\n"
                "YUV 4:2:2, yuyv422) and prints every recognition. A start shows signs of life while\n"
                "the host is at work and then while its worker runs or waits for a processor; one whose\n"
                "worker showed none for 10 s is held to the limit from the host's start. A line after\n"
                "the recognitions says how long the start took. Exit status: 0 every text read once\n"
                "on its own lane; 1 otherwise; 2 bad use; 3 the library could not be set up.\n%s",
                lanehost::HostOptionsHelp());
            return 0;
        case lanehost::ParseOutcome::Version:
            return cli::PrintVersion(kTool);
        case lanehost::ParseOutcome::BadUse:
            return cli::BadArgument(kTool, bad);
        case lanehost::ParseOutcome::Run:
            break;
    }
    const Clock::time_point started = Clock::now();
    RoadStart roadStart(started);
    const auto limit = [&] { return started + std::chrono::seconds(o.limitSeconds) + roadStart.Credit(); };
    Deadline deadline(roadStart, limit);
    // One frame per text, each text in its own quarter of the picture; and an empty frame for lanes
    // that have shown everything.
    std::vector<std::vector<uint8_t>> frames(o.texts.size());
    std::vector<uint8_t> empty;
    std::string error;
    for (std::size_t i = 0; i < o.texts.size(); ++i) {
        if (!picturemaker::MakeFrame(picturemaker::Format::Yuv422, o.width, o.height,
                                     {{o.texts[i], static_cast<int>(i % 4)}}, frames[i], &error)) {
            return cli::BadArgument(kTool, error);
        }
    }
    picturemaker::MakeFrame(picturemaker::Format::Yuv422, o.width, o.height, {}, empty);

    const std::string path = (platform::ExecutableFolder() / lanehost::kLibrary).string();
    platform::SharedLibrary library = platform::SharedLibrary::Load(path);
    Readmill lpr;
    if (!library || !lpr.Bind(library)) {
        std::fprintf(stderr, "lanehost: cannot load %s: %s\n", path.c_str(), library.Error().c_str());
        return 3;
    }

    // The process log's lines from here on are this run's.
    const LogMarks logMarks = MarkProcessLogs();
    uint32_t status = 0;
    int32_t reserved = 0;
    if (lpr.Initialize(nullptr, &status, &reserved) != 0) {
        // The library refuses to start where the objects it shares with its worker cannot be made, or
        // where another host holds the runtime root.
        std::string why = ObjectFolderProblem();
        if (why.empty()) {
            why = WhyNotStarted(logMarks);
            if (!why.empty()) {
                std::fprintf(stderr, "lanehost: LPRInitialize failed with %u: %s\n", status, why.c_str());
                return 3;
            }
        }
        std::fprintf(
            stderr, "lanehost: LPRInitialize failed with %u%s%s\n", status,
            why.empty() ? "" : ": the library and its worker cannot share their objects: ", why.c_str());
        return 3;
    }
    lpr.AddResultCallback(&OnResult);
    g_lanes.assign(std::size_t(o.lanes), Lane{});
    for (Lane& lane : g_lanes) lane.reports.assign(o.texts.size(), 0);
    for (int lane = 0; lane < o.lanes; ++lane) {
        if (lpr.OpenLane(lane, o.width, o.height, 0) != 0 || lpr.SetTriggerMode(lane, 1, 0) != 0 ||
            lpr.SetRecogFlag(lane, 1, 0) != 0) {
            std::fprintf(stderr, "lanehost: lane %d cannot be opened\n", lane);
            lpr.Terminate();
            return 3;
        }
    }
    if (lpr.RecogStart(1) != 0) {
        std::fprintf(stderr, "lanehost: recognition does not start\n");
        lpr.Terminate();
        return 3;
    }
    roadStart.Started();
    std::printf("lanehost: %d lanes of %dx%d at %.0f frames a second, texts", o.lanes, o.width, o.height,
                o.fps);
    for (const std::string& t : o.texts) std::printf(" %s", t.c_str());
    std::printf("\n");
    std::fflush(stdout);

    g_start = Clock::now();
    for (Lane& lane : g_lanes) lane.shownSince = g_start;
    std::atomic<bool> stop{false};
    std::atomic<long long> fed{0}, refused{0};
    std::vector<std::thread> feeders;
    const auto period =
        std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(1.0 / o.fps));
    for (int lane = 0; lane < o.lanes; ++lane) {
        feeders.emplace_back([&, lane] {
            auto due = Clock::now();
            while (!stop) {
                const std::vector<uint8_t>* frame = &empty;
                {
                    std::lock_guard guard(g_lock);
                    const Lane& l = g_lanes[std::size_t(lane)];
                    if (!LaneDone(l)) frame = &frames[TextOf(lane, l.next)];
                }
                const LPRSystemTime t = FrameTime();
                // The call returns once the worker has taken the frame.
                if (lpr.VideoInput(lane, o.width, o.height, frame->data(), &t) == 0)
                    ++fed;
                else
                    ++refused;
                due += period;
                const auto now = Clock::now();
                if (due < now) due = now;  // behind: no catching up in a burst
                std::this_thread::sleep_until(due);
            }
        });
    }

    bool complete = false;
    {
        std::unique_lock guard(g_lock);
        complete = g_changed.wait_until(guard, limit(), [] { return AllDone(); });
    }
    // A moment longer, so that a reading that would repeat or cross lanes still shows up.
    std::this_thread::sleep_for(std::chrono::milliseconds(complete ? 1500 : 0));
    stop = true;
    for (std::thread& t : feeders) t.join();

    lpr.RecogEnd();
    for (int lane = 0; lane < o.lanes; ++lane) lpr.CloseLane(lane);
    lpr.Terminate();

    const double seconds = std::chrono::duration<double>(Clock::now() - g_start).count();
    std::lock_guard guard(g_lock);
    int missing = 0;
    for (int lane = 0; lane < o.lanes; ++lane) {
        const Lane& l = g_lanes[std::size_t(lane)];
        for (std::size_t k = l.next; k < o.texts.size(); ++k) {
            std::printf("lane %2d  text %-8s  MISSING\n", lane, o.texts[TextOf(lane, k)].c_str());
            ++missing;
        }
    }
    std::printf("%s\n", roadStart.Line().c_str());
    std::printf("lanehost: %d results, %d missing, %d faults; %lld frames taken, %lld refused, in %.1f s\n",
                g_results, missing, g_faults, fed.load(), refused.load(), seconds);
    std::fflush(stdout);
    if (g_results == 0)
        std::fprintf(stderr, "lanehost: nothing was read: %s\n", WhyNothingWasRead(logMarks).c_str());
    return missing == 0 && g_faults == 0 ? 0 : 1;
}
