// Speed of the recognition road with real processes. This program is the host: it calls the LPR
// functions of the recognition library (linked in) on an installation laid out below the runtime
// root, whose OCR worker is a real process reading frames with the generated networks.
//   road_fps/lanes:N/height:H  frames read per second on N lanes (1, 4, 8, 16) of 640 x 480, 1280 x 720
//                           or 1920 x 1080 frames, each lane feeding its next frame as soon as the last
//                           one came back (trigger of one result cycle, frame, result callback);
//                           counters: fps, the latency from the frame's hand-over call to its result
//                           callback (median and 99th percentile, ms), the mean time of the hand-over
//                           call while the engine is busy with the other lanes' frames, the CPU time
//                           per frame of this host process and of the worker process (from /proc, ms),
//                           the cores it may run on, the limit line and the fixed work's line of that
//                           frame size (frames/s of every core at once, below) and the MiB that
//                           host and worker wrote to storage meanwhile (logs; the block is in memory),
//                           and per frame the host's polling time and sleeps in its event waits
//   road_limit/height:H     the measured limit: per frame, an out-of-cache copy of the picture and
//                           the conversions the road cannot avoid (the frame to BGR into the slot and
//                           one result picture back); frame_ms on one core, limit_fps with every core
//                           running them at once (the cores share the memory's bandwidth). fixed_ms
//                           and fixed_fps: the same for every pass over the whole frame that the
//                           slot's layout and the engine require (those three, the worker's turns of
//                           the picture into the engine's channel order and back, the engine's copies
//                           into its pool buffer and into the result)
//   road_recovery/<schedule>  the real worker's recovery on 16 lanes of 1920 x 1080 frames, each lane
//                           reading frame after frame, for four fault schedules: one kill; three kills
//                           1.5 s apart; ten kills 0.7 s apart; kill, kill (1.5 s apart), a stop of 5 s,
//                           kill. Counter recovery_s: seconds from the last fault until every lane has
//                           read again (a lane whose frame got no answer within 2 s triggers the next);
//                           kills_missed: faults that found no worker to hit. Run only when
//                           ROAD_BENCH_RECOVERY is set (they take a minute or more each)
//   road_stop/lanes:16      the host's stop of 16 lanes of 1920 x 1080 frames that have each read a frame:
//                           the time of LPRTerminate (counter terminate_s), with end_s, the time of
//                           LPRRecogEnd and the lanes' closes before it
//   road_handover_call      one LPRVideoInput of a frame as the host sees it: intake, conversion into
//                           the worker's slot and the wait until the worker has taken the frame
//   road_handover_worker    the worker's side alone: from the frame's signal to the worker's answer that
//                           it copied the frame out of its slot
//   road_handover_library   the library's side alone: the call less the worker's side
// The hand-overs are timed on a worker that takes frames and reads none, so that they measure the
// hand-over and not the cores it would share with the engine; the call and the worker's side are
// timed alternately on the same slot. Each is compared with an out-of-cache memcpy of the frame as it
// lies in the slot (1920 x 1080 x 3 bytes, from a ring of frames larger than the caches). Unless
// LPR_SANDBOX_ROOT names one, the program runs in a runtime root of its own, so two runs never share
// (or end) each other's workers. ROAD_BENCH_SECONDS sets how long each frame-rate run lasts (default
// 1), ROAD_BENCH_FRAMES how many frames the hand-over run takes (default 60).
#include <benchmark/benchmark.h>
#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <barrier>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bench/common/frame_ring.h"
#include "bench/common/ratio.h"
#include "platform/base/sandbox.h"
#include "platform/base/text.h"
#include "platform/base/time.h"
#include "platform/imaging/yuv.h"
#include "platform/kobj/kobj.h"
#include "readmill/contracts/OcrShareBlock.h"
#include "readmill/include/Readmill.h"
#include "readmill/params/readmill_app.h"
#include "readmill/recog/lane/slot_access.h"
#include "tools/lanehost/installation.h"
#include "tools/picturemaker/picture_maker.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kW = 1920;
constexpr int kH = 1080;
constexpr size_t kSlotFrameBytes = size_t(kW) * kH * 3;
using lprbench::kRingBytes;

// A runtime root of this run's own, made before anything asks for the root and removed at the end.
struct OwnRoot {
    OwnRoot() {
        const char* root = std::getenv("LPR_SANDBOX_ROOT");
        if (root && *root) return;
        char made[] = "/tmp/road-bench-XXXXXX";
        if (mkdtemp(made) && setenv("LPR_SANDBOX_ROOT", made, 1) == 0) folder = made;
    }
    ~OwnRoot() {
        std::error_code ignored;
        if (folder.empty()) return;
        std::filesystem::remove_all(folder, ignored);
        std::filesystem::remove_all(folder.string() + ".state", ignored);  // the root's state folder
    }
    std::filesystem::path folder;
};
const OwnRoot kOwnRoot;

int WidthOf(int height) { return height == 480 ? 640 : height == 720 ? 1280 : 1920; }

// CPU seconds (user + system) of a process from /proc/<pid>/stat; negative when it cannot be read.
double CpuSeconds(const std::string& pid) {
    std::ifstream in("/proc/" + pid + "/stat");
    std::string line;
    if (!std::getline(in, line)) return -1;
    const size_t close = line.rfind(')');
    if (close == std::string::npos) return -1;
    // Fields after the name start at the state (field 3); utime and stime are fields 14 and 15.
    std::istringstream rest(line.substr(close + 2));
    std::string field;
    double ticks = 0;
    for (int f = 3; f <= 15 && rest >> field; ++f)
        if (f >= 14) ticks += std::atof(field.c_str());
    return ticks / double(sysconf(_SC_CLK_TCK));
}

// The child processes of this one (the worker).
std::vector<std::string> ChildPids() {
    const std::string self = std::to_string(getpid());
    std::vector<std::string> pids;
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        const std::string pid = entry.path().filename().string();
        if (pid.empty() || pid.find_first_not_of("0123456789") != std::string::npos) continue;
        std::ifstream in(entry.path() / "stat");
        std::string line;
        if (!std::getline(in, line)) continue;
        const size_t close = line.rfind(')');
        if (close == std::string::npos) continue;
        std::istringstream rest(line.substr(close + 2));
        std::string state, parent;
        if (rest >> state >> parent && parent == self) pids.push_back(pid);
    }
    return pids;
}

// CPU seconds of every child process of this one (the worker).
double ChildrenCpuSeconds() {
    double total = 0;
    for (const std::string& pid : ChildPids()) total += std::max(0.0, CpuSeconds(pid));
    return total;
}

// Bytes that a process caused to be written to storage ("write_bytes" of /proc/<pid>/io: files and
// shared mappings of disk-backed file systems, not memory ones); 0 when it cannot be read.
double StorageWriteBytes(const std::string& pid) {
    std::ifstream in("/proc/" + pid + "/io");
    std::string key;
    double value = 0;
    while (in >> key >> value)
        if (key == "write_bytes:") return value;
    return 0;
}

// Bytes this host and its worker caused to be written to storage.
double RoadStorageWriteBytes() {
    double total = StorageWriteBytes("self");
    for (const std::string& pid : ChildPids()) total += StorageWriteBytes(pid);
    return total;
}

// The cores this process may run on (a run pinned to some cores counts those), else the machine's.
double Cores() {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (::sched_getaffinity(0, sizeof(set), &set) == 0 && CPU_COUNT(&set) > 0) return double(CPU_COUNT(&set));
    return double(std::max(1u, std::thread::hardware_concurrency()));
}

// Buffers of one frame's whole-frame passes: the recorder's frame, the worker's slot, the engine's
// order, its pool buffer, its result and the result picture in the slot's order.
struct PassBuffers {
    std::vector<uint8_t> yuv, slot, rgb, pool, result, picture;
    PassBuffers(size_t yuvBytes, size_t bgrBytes, bool road)
        : yuv(yuvBytes, 100),
          slot(bgrBytes, 60),
          rgb(road ? bgrBytes : 0, 1),
          pool(bgrBytes, 2),
          result(road ? bgrBytes : 0, 3),
          picture(road ? bgrBytes : 0, 4) {}
    size_t Bytes() const {
        return yuv.size() + slot.size() + rgb.size() + pool.size() + result.size() + picture.size();
    }
};

// One frame's passes. The limit line: the frame to BGR into the slot, an out-of-cache copy of the
// picture and one result picture back to the frame's format. The road's fixed work adds every other
// pass over the whole frame that the slot's layout and the engine require: the worker's turn of the
// slot into the engine's channel order, the engine's copy into its pool buffer and into the result,
// and the worker's turn of the result back into the slot's order.
void RunPasses(PassBuffers& b, int w, int h, bool road) {
    namespace img = platform::imaging;
    const size_t pixels = size_t(w) * size_t(h), bgr = pixels * 3;
    img::Yuv422ToBgr24(b.yuv.data(), size_t(w) * 2, b.slot.data(), size_t(w) * 3, w, h);
    if (!road) {
        std::memcpy(b.pool.data(), b.slot.data(), bgr);
        img::Bgr24ToYuv422(b.pool.data(), size_t(w) * 3, b.yuv.data(), size_t(w) * 2, w, h);
        return;
    }
    img::SwapRedBlue24(b.slot.data(), b.rgb.data(), pixels);
    std::memcpy(b.pool.data(), b.rgb.data(), bgr);
    std::memcpy(b.result.data(), b.pool.data(), bgr);
    img::SwapRedBlue24(b.result.data(), b.picture.data(), pixels);
    img::Bgr24ToYuv422(b.picture.data(), size_t(w) * 3, b.yuv.data(), size_t(w) * 2, w, h);
}

struct PassCost {
    double coreSeconds = 0;  // per frame on one core, the others idle
    double allCoresFps = 0;  // frames per second with every core running the passes at once
};

// The passes measured once per frame size: on one core over a ring of frames larger than the caches,
// then on every core at once, each over a ring of its own (the cores share the memory's bandwidth,
// which one core alone does not show).
PassCost MeasurePasses(int height, bool road) {
    static std::mutex lock;
    static std::map<std::pair<int, bool>, PassCost> measured;
    std::lock_guard guard(lock);
    if (auto it = measured.find({height, road}); it != measured.end()) return it->second;
    const int w = WidthOf(height);
    const size_t yuv = size_t(w) * size_t(height) * 2, bgr = size_t(w) * size_t(height) * 3;
    PassCost cost;
    {
        std::vector<PassBuffers> ring;
        do ring.emplace_back(yuv, bgr, road);
        while (ring.size() < 4 || ring.size() * ring.front().Bytes() < kRingBytes);
        const int rounds = int(ring.size()) * 2;
        const auto start = Clock::now();
        for (int i = 0; i < rounds; ++i) RunPasses(ring[size_t(i) % ring.size()], w, height, road);
        cost.coreSeconds = std::chrono::duration<double>(Clock::now() - start).count() / rounds;
    }
    {
        const int cores = int(Cores());
        std::vector<std::vector<PassBuffers>> rings(static_cast<size_t>(cores));
        for (auto& r : rings) {
            do r.emplace_back(yuv, bgr, road);
            while (r.size() < 2 || r.size() * r.front().Bytes() < kRingBytes / size_t(cores));
        }
        // A third of a second of work per core at least, so that the threads' start does not count.
        const int rounds = std::max({16, int(rings.front().size()) * 3, int(0.33 / cost.coreSeconds)});
        std::barrier ready(cores + 1);
        std::vector<std::thread> threads;
        for (auto& r : rings)
            threads.emplace_back([&, ring = &r] {
                ready.arrive_and_wait();
                for (int i = 0; i < rounds; ++i)
                    RunPasses((*ring)[size_t(i) % ring->size()], w, height, road);
            });
        ready.arrive_and_wait();
        const auto start = Clock::now();
        for (std::thread& t : threads) t.join();
        const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
        cost.allCoresFps = double(cores) * rounds / elapsed;
    }
    measured[{height, road}] = cost;
    return cost;
}

const bool kLibraryTarget = lprbench::DeclareTarget("road_handover_library", 3.0);
const bool kCallTarget = lprbench::DeclareTarget("road_handover_call", 3.0);
const bool kWorkerTarget = lprbench::DeclareTarget("road_handover_worker", 3.0);

double EnvNumber(const char* name, double fallback) {
    const char* v = std::getenv(name);
    return v && std::atof(v) > 0 ? std::atof(v) : fallback;
}

LPRSystemTime FrameTime() {
    const platform::SystemTime t = platform::NowUtc();
    return LPRSystemTime{t.wYear, t.wMonth,  t.wDayOfWeek, t.wDay,
                         t.wHour, t.wMinute, t.wSecond,    t.wMilliseconds};
}

// Lane n's text: four distinct characters of the recogniser's alphabet, a different text per lane.
std::string LaneText(int lane) {
    const std::string a = picturemaker::Alphabet();
    const size_t n = a.size(), step = 1 + size_t(lane) / n;
    std::string text;
    for (size_t k = 0; k < 4; ++k) text += a[(size_t(lane) + k * step) % n];
    return text;
}

// What one lane waits for and what came back.
struct LaneState {
    std::mutex lock;
    std::condition_variable answered;
    int32_t awaited = -1;  // user parameter of the frame in flight
    bool done = false;
    bool read = false;  // the answer carried the lane's text
    Clock::time_point received;
    std::u16string text;
    std::atomic<int> wrongText{0};
};

LaneState g_lanes[16];

void OnResult(int32_t lane, const char16_t* text, const uint8_t*, int32_t, int32_t, void*, int32_t, int32_t,
              uint8_t, const LPRSystemTime*, const LPRRect*, const int32_t*, int32_t, uint8_t,
              int32_t userParam, int32_t) {
    const auto now = Clock::now();
    if (lane < 0 || lane >= 16) return;
    LaneState& l = g_lanes[lane];
    std::lock_guard guard(l.lock);
    if (text && *text && l.text != text) ++l.wrongText;
    if (userParam != l.awaited || l.done) return;
    l.received = now;
    l.read = text && l.text == text;
    l.done = true;
    l.answered.notify_all();
}

// One working road for the time of a benchmark: the library started on the installation, recognition
// started on the first `lanes` lanes in trigger mode, the worker running. Ended by the destructor.
class Road {
  public:
    // engineType 0: the worker takes frames and reads none (for timing the hand-over alone).
    explicit Road(int lanes, int engineType = 1, int width = kW, int height = kH)
        : lanes_(lanes), width_(width), height_(height) {
        static const std::filesystem::path reading = Install(1), handOverOnly = Install(0);
        const std::filesystem::path& folder = engineType == 0 ? handOverOnly : reading;
        if (folder.empty() || !readmill::StartReadmillApp(folder, folder)) return;
        if (LPRInitialize(nullptr, nullptr, nullptr) != 0) return;
        LPRAddResultCallback(&OnResult);
        frames_.resize(size_t(lanes));
        for (int lane = 0; lane < lanes; ++lane) {
            LaneState& l = g_lanes[lane];
            {
                std::lock_guard guard(l.lock);
                l.awaited = -1;
                l.done = false;
                l.text = platform::ToUtf16(platform::FromUtf8(LaneText(lane)));
                l.wrongText = 0;
            }
            if (!picturemaker::MakeFrame(picturemaker::Format::Yuv422, width_, height_,
                                         {{LaneText(lane), lane % 4}}, frames_[size_t(lane)]) ||
                LPROpenLane(lane, width_, height_, 0) != 0 || LPRSetTriggerMode(lane, 0, 0) != 0 ||
                LPRSetRecogFlag(lane, 1, 0) != 0)
                return;
        }
        ok_ = LPRRecogStart(1) == 0;
    }
    ~Road() { Stop(); }
    // The host's stop: recognition ended and the lanes closed, then the library terminated; how long
    // each took, in seconds (nothing the second time).
    struct StopTimes {
        double endSeconds = 0, terminateSeconds = 0;
    };
    StopTimes Stop() {
        StopTimes times;
        if (stopped_) return times;
        stopped_ = true;
        auto start = Clock::now();
        LPRRecogEnd();
        for (int lane = 0; lane < lanes_; ++lane) LPRCloseLane(lane);
        times.endSeconds = std::chrono::duration<double>(Clock::now() - start).count();
        start = Clock::now();
        LPRTerminate();
        times.terminateSeconds = std::chrono::duration<double>(Clock::now() - start).count();
        readmill::StopReadmillApp();
        return times;
    }
    bool Ok() const { return ok_; }
    const std::vector<uint8_t>& Frame(int lane) const { return frames_[size_t(lane)]; }

    // One frame read on the lane: a trigger of one result cycle, the frame, its result callback.
    struct Timing {
        bool ok = false;
        double handOverMs = 0;  // the LPRVideoInput call
        double latencyMs = 0;   // from the call to the result callback
    };
    // Not ok when the frame was refused, no answer came within `answerWait` or the answer was not the
    // lane's text.
    Timing ReadOneFrame(int lane, int32_t sequence,
                        std::chrono::milliseconds answerWait = std::chrono::seconds(10)) {
        Timing timing;
        LaneState& l = g_lanes[lane];
        {
            std::lock_guard guard(l.lock);
            l.awaited = sequence;
            l.done = false;
        }
        if (LPRTriggerRecog(lane, 1, 1, sequence) != 0) return timing;
        const LPRSystemTime t = FrameTime();
        const auto sent = Clock::now();
        if (LPRVideoInput(lane, width_, height_, Frame(lane).data(), &t) != 0) return timing;
        timing.handOverMs = std::chrono::duration<double, std::milli>(Clock::now() - sent).count();
        std::unique_lock guard(l.lock);
        if (!l.answered.wait_for(guard, answerWait, [&] { return l.done; })) return timing;
        timing.latencyMs = std::chrono::duration<double, std::milli>(l.received - sent).count();
        timing.ok = l.read;
        return timing;
    }

  private:
    static std::filesystem::path Install(int engineType) {
        lanehost::InstallOptions options;
        options.builtFolder = ROAD_BUILT_FOLDER;
        options.folder = platform::RuntimePath("road-bench-engine" + std::to_string(engineType));
        options.engineType = engineType;
        options.hostProgram.clear();
        std::string error;
        if (lanehost::LayOutInstallation(options, &error)) return options.folder;
        std::fprintf(stderr, "road_bench: %s\n", error.c_str());
        return {};
    }

    int lanes_, width_, height_;
    bool ok_ = false;
    bool stopped_ = false;
    std::vector<std::vector<uint8_t>> frames_;
};

double Percentile(std::vector<double> v, double p) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    const size_t i = std::min(v.size() - 1, size_t(p * double(v.size() - 1) + 0.5));
    return v[i];
}

void BM_RoadFps(benchmark::State& state) {
    const int lanes = int(state.range(0)), height = int(state.range(1)), width = WidthOf(height);
    const double seconds = EnvNumber("ROAD_BENCH_SECONDS", 1.0);
    const double limitFps = MeasurePasses(height, false).allCoresFps;
    const double fixedFps = MeasurePasses(height, true).allCoresFps;
    Road road(lanes, 1, width, height);
    if (!road.Ok()) {
        state.SkipWithError("the road cannot be started");
        return;
    }
    // Every lane reads a few frames before the clock starts: engines warm, the slots and the picture
    // buffers a lane takes turns with (a result's and its group's) paged in.
    for (int32_t seq = 1; seq <= 3; ++seq)
        for (int lane = 0; lane < lanes; ++lane) road.ReadOneFrame(lane, seq);

    for (auto _ : state) {
        std::vector<std::vector<double>> latencies(static_cast<size_t>(lanes));
        std::vector<double> handOvers(static_cast<size_t>(lanes), 0.0);
        std::atomic<int> failures{0};
        const double hostCpu0 = CpuSeconds("self"), workerCpu0 = ChildrenCpuSeconds();
        const double written0 = RoadStorageWriteBytes();
        const platform::EventWaitCounts waits0 = platform::EventWaitCountsOfProcess();
        const auto start = Clock::now();
        const auto end =
            start + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
        std::vector<std::thread> threads;
        for (int lane = 0; lane < lanes; ++lane)
            threads.emplace_back([&, lane] {
                for (int32_t seq = 4; Clock::now() < end; ++seq) {
                    const Road::Timing t = road.ReadOneFrame(lane, seq);
                    if (!t.ok) {
                        ++failures;
                        continue;
                    }
                    latencies[size_t(lane)].push_back(t.latencyMs);
                    handOvers[size_t(lane)] += t.handOverMs;
                }
            });
        for (std::thread& t : threads) t.join();
        const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
        const double hostCpu = CpuSeconds("self") - hostCpu0, workerCpu = ChildrenCpuSeconds() - workerCpu0;
        const double written = RoadStorageWriteBytes() - written0;
        const platform::EventWaitCounts waits = platform::EventWaitCountsOfProcess();
        state.SetIterationTime(elapsed);

        std::vector<double> all;
        double handOverSum = 0;
        for (const auto& l : latencies) all.insert(all.end(), l.begin(), l.end());
        for (double h : handOvers) handOverSum += h;
        int wrong = 0;
        for (int lane = 0; lane < lanes; ++lane) wrong += g_lanes[lane].wrongText;
        state.counters["frames"] = double(all.size());
        state.counters["fps"] = double(all.size()) / elapsed;
        state.counters["lat_p50_ms"] = Percentile(all, 0.5);
        state.counters["lat_p99_ms"] = Percentile(all, 0.99);
        state.counters["handover_ms"] = all.empty() ? 0 : handOverSum / double(all.size());
        const double frames = std::max<double>(1, double(all.size()));
        state.counters["host_cpu_ms"] = 1000 * hostCpu / frames;
        state.counters["worker_cpu_ms"] = 1000 * workerCpu / frames;
        state.counters["cpu_ms"] = 1000 * (hostCpu + workerCpu) / frames;
        state.counters["cores"] = Cores();
        state.counters["limit_fps"] = limitFps;
        state.counters["fixed_fps"] = fixedFps;
        state.counters["disk_write_mib"] = written / (1024.0 * 1024.0);
        // The host's waits on the worker's events: polling time and waits that slept, per frame.
        state.counters["host_poll_ms"] = double(waits.pollingNs - waits0.pollingNs) / 1e6 / frames;
        state.counters["host_sleeps"] = double(waits.slept - waits0.slept) / frames;
        if (failures > 0) state.SkipWithError("a frame was not read");
        if (wrong > 0) state.SkipWithError("a lane reported another lane's text");
    }
}

// The worker processes of this host.
std::vector<int> WorkerPids() {
    std::vector<int> pids;
    for (const std::string& pid : ChildPids()) {
        std::error_code ec;
        const auto exe = std::filesystem::read_symlink("/proc/" + pid + "/exe", ec);
        if (!ec && exe.filename() == "Neuroread") pids.push_back(std::stoi(pid));
    }
    return pids;
}

// A fault of a schedule: the signal for the worker of the moment and the pause after it.
struct Fault {
    int signal;
    double pauseSeconds;
};

void BM_RoadRecovery(benchmark::State& state, std::vector<Fault> schedule) {
    constexpr int kLanes = 16;
    Road road(kLanes, 1, kW, kH);
    if (!road.Ok()) {
        state.SkipWithError("the road cannot be started");
        return;
    }
    for (int lane = 0; lane < kLanes; ++lane) road.ReadOneFrame(lane, 1);
    for (auto _ : state) {
        std::atomic<bool> stop{false};
        std::atomic<int64_t> lastFault{INT64_MAX};  // steady-clock ticks; none yet
        std::vector<std::atomic<int64_t>> readAgain(kLanes);
        for (auto& r : readAgain) r = 0;
        std::vector<std::thread> threads;
        for (int lane = 0; lane < kLanes; ++lane)
            threads.emplace_back([&, lane] {
                for (int32_t seq = 2; !stop; ++seq) {
                    const int64_t sent = Clock::now().time_since_epoch().count();
                    // A frame that went to a killed worker gets no answer: the lane triggers its next
                    // one after a short wait, as a site's next vehicle would, rather than after 10 s.
                    if (!road.ReadOneFrame(lane, seq, std::chrono::seconds(2)).ok) {
                        std::this_thread::sleep_for(std::chrono::milliseconds(20));
                        continue;
                    }
                    if (sent > lastFault && readAgain[size_t(lane)] == 0)
                        readAgain[size_t(lane)] = Clock::now().time_since_epoch().count();
                }
            });
        int missed = 0;
        std::vector<int> stopped;
        for (size_t i = 0; i < schedule.size(); ++i) {
            const std::vector<int> workers = WorkerPids();
            if (workers.empty()) ++missed;
            for (int pid : workers) {
                kill(pid, schedule[i].signal);
                if (schedule[i].signal == SIGSTOP) stopped.push_back(pid);
            }
            if (i + 1 < schedule.size())
                std::this_thread::sleep_for(std::chrono::duration<double>(schedule[i].pauseSeconds));
        }
        const auto faulted = Clock::now();
        lastFault = faulted.time_since_epoch().count();
        const auto give = faulted + std::chrono::seconds(180);
        auto allRead = [&] {
            for (const auto& r : readAgain)
                if (r == 0) return false;
            return true;
        };
        while (!allRead() && Clock::now() < give) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        stop = true;
        for (std::thread& t : threads) t.join();
        for (int pid : stopped) kill(pid, SIGKILL);
        int64_t last = 0;
        for (const auto& r : readAgain) last = std::max<int64_t>(last, r);
        const double recovery =
            allRead() ? std::chrono::duration<double>(Clock::duration(last - lastFault)).count() : -1;
        state.SetIterationTime(std::max(recovery, 0.0));
        state.counters["recovery_s"] = recovery;
        state.counters["kills_missed"] = missed;
        state.counters["cores"] = Cores();
        if (recovery < 0) state.SkipWithError("a lane did not read again within 180 s");
    }
}

// The host's stop of a road whose lanes have each read a frame: LPRTerminate is the time.
void BM_RoadStop(benchmark::State& state) {
    const int lanes = int(state.range(0));
    for (auto _ : state) {
        Road road(lanes, 1, kW, kH);
        if (!road.Ok()) {
            state.SkipWithError("the road cannot be started");
            return;
        }
        for (int lane = 0; lane < lanes; ++lane)
            if (!road.ReadOneFrame(lane, 1, std::chrono::seconds(60)).ok) {
                state.SkipWithError("a lane did not read its frame");
                return;
            }
        const Road::StopTimes times = road.Stop();
        state.SetIterationTime(times.terminateSeconds);
        state.counters["end_s"] = times.endSeconds;
        state.counters["terminate_s"] = times.terminateSeconds;
        state.counters["cores"] = Cores();
    }
}

// The hand-over of frames to a worker that takes them and reads none, timed frame by frame: the
// whole LPRVideoInput call, and, alternating with it on the same slot, the worker's side alone.
struct HandOverTimes {
    bool ok = false;
    double callSeconds = 0, workerSeconds = 0;
};

const HandOverTimes& MeasureHandOvers() {
    static const HandOverTimes times = [] {
        HandOverTimes out;
        const int frames = int(EnvNumber("ROAD_BENCH_FRAMES", 60));
        Road road(1, 0);
        if (!road.Ok()) return out;
        platform::NamedEvent wait = readmill::OpenSlotEvent(neuroread::kWaitPrefix, 0);
        platform::NamedEvent taken = readmill::OpenSlotEvent(neuroread::kWaitReturnPrefix, 0);
        // One long trigger window: the lane hands every frame over.
        if (LPRTriggerRecog(0, 1 << 30, 0, 1) != 0) return out;
        const LPRSystemTime t = FrameTime();
        double call = 0, worker = 0;
        for (int i = -5; i < frames; ++i) {  // five rounds to warm up
            auto start = Clock::now();
            if (LPRVideoInput(0, kW, kH, road.Frame(0).data(), &t) != 0) return out;
            const double c = std::chrono::duration<double>(Clock::now() - start).count();
            // The slot still holds the frame: the worker is asked to take it once more.
            start = Clock::now();
            wait.Set();
            if (!taken.Wait(10'000).IsSignaled()) return out;
            const double w = std::chrono::duration<double>(Clock::now() - start).count();
            taken.Reset();
            if (i >= 0) {
                call += c;
                worker += w;
            }
        }
        out.callSeconds = call / frames;
        out.workerSeconds = worker / frames;
        out.ok = true;
        return out;
    }();
    return times;
}

enum class Side { Call, Library, Worker };

void BM_HandOver(benchmark::State& state, Side side) {
    const HandOverTimes& t = MeasureHandOvers();
    if (!t.ok) {
        state.SkipWithError("the road cannot be started or the worker did not take a frame");
        return;
    }
    const double seconds = side == Side::Call     ? t.callSeconds
                           : side == Side::Worker ? t.workerSeconds
                                                  : std::max(0.0, t.callSeconds - t.workerSeconds);
    for (auto _ : state) state.SetIterationTime(seconds);
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kSlotFrameBytes));
}

void BM_Memcpy(benchmark::State& state) { lprbench::OutOfCacheMemcpy(state, kSlotFrameBytes); }

void BM_Limit(benchmark::State& state) {
    const int height = int(state.range(0));
    const PassCost limit = MeasurePasses(height, false), fixed = MeasurePasses(height, true);
    for (auto _ : state) state.SetIterationTime(limit.coreSeconds);
    state.counters["cores"] = Cores();
    state.counters["frame_ms"] = 1000 * limit.coreSeconds;
    state.counters["limit_fps"] = limit.allCoresFps;
    state.counters["fixed_ms"] = 1000 * fixed.coreSeconds;
    state.counters["fixed_fps"] = fixed.allCoresFps;
}

BENCHMARK(BM_Limit)
    ->Name("road_limit")
    ->ArgName("height")
    ->Arg(480)
    ->Arg(720)
    ->Arg(1080)
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RoadFps)
    ->Name("road_fps")
    ->ArgNames({"lanes", "height"})
    ->ArgsProduct({{1, 4, 8, 16}, {480, 720, 1080}})
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
// The recovery schedules take a minute or more each: they run when ROAD_BENCH_RECOVERY is set, not in
// the suite's quick pass over every benchmark.
const bool kRecoveryRegistered = [] {
    if (!std::getenv("ROAD_BENCH_RECOVERY")) return false;
    const std::pair<const char*, std::vector<Fault>> schedules[] = {
        {"road_recovery/one_kill", {{SIGKILL, 0}}},
        {"road_recovery/three_kills", {{SIGKILL, 1.5}, {SIGKILL, 1.5}, {SIGKILL, 0}}},
        {"road_recovery/ten_kills_0.7s", std::vector<Fault>(10, Fault{SIGKILL, 0.7})},
        {"road_recovery/kill_kill_stop5s_kill", {{SIGKILL, 1.5}, {SIGKILL, 1.5}, {SIGSTOP, 5}, {SIGKILL, 0}}},
    };
    for (const auto& [name, faults] : schedules)
        benchmark::RegisterBenchmark(name, BM_RoadRecovery, faults)
            ->Iterations(1)
            ->UseManualTime()
            ->Unit(benchmark::kMillisecond);
    return true;
}();
BENCHMARK(BM_RoadStop)
    ->Name("road_stop")
    ->ArgName("lanes")
    ->Arg(16)
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_HandOver, call, Side::Call)
    ->Name("road_handover_call/subject")
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Memcpy)->Name("road_handover_call/baseline")->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_HandOver, library, Side::Library)
    ->Name("road_handover_library/subject")
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Memcpy)->Name("road_handover_library/baseline")->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_HandOver, worker, Side::Worker)
    ->Name("road_handover_worker/subject")
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Memcpy)->Name("road_handover_worker/baseline")->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace
