// Test client of the shared block and the worker-process launcher.
#include "neuroread/tests/ShareClient.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <sstream>

namespace neuroread::testing {

namespace {

// Drives a worker from outside through the shared block and named events. Each hand-over fills the
// slot's fields under the slot mutex, releases it, sets an event and waits for the answer event,
// which it resets so that the next wait does not see an old signal. A test opens the slot, sends a
// frame and then takes the result, which ends with the event that tells the worker it was taken.
// WorkerProcess copies the program into its folder, forks it and keeps pid_ above 0 until the
// child has been reaped.
int EventIndex(const char* prefix) {
    for (int i = 0; i < 9; ++i) {
        if (std::strcmp(kSlotEvents[i].prefix, prefix) == 0) return i;
    }
    return 0;
}

// Holds the slot mutex for a scope, on a block opened for this access.
struct SlotAccess {
    // Tries for about 3 seconds (3000 tries, 1 ms apart) to open the block, since a starting
    // worker may not have made it yet. Without a block the mutex is not taken and ok() stays
    // false.
    SlotAccess(platform::NamedMutex& m) : mutex(m) {
        for (int i = 0; i < 3000 && !block; ++i) {
            block = platform::SharedMemory::Open(kShareMemoryName);
            if (!block) usleep(1000);
        }
        locked = block && mutex.Wait(platform::kWaitInfinite).Acquired();
    }
    // The mutex is released here, before the block member is destroyed, so the mapping lasts as
    // long as the lock.
    ~SlotAccess() {
        if (locked) mutex.Release();
    }
    // Use only after ok() returned true; before that there may be no block behind the pointer.
    OcrShareBlock* operator->() { return static_cast<OcrShareBlock*>(block.Data()); }
    bool ok() const { return locked; }
    platform::NamedMutex& mutex;
    platform::SharedMemory block;
    bool locked = false;
};

}  // namespace

ShareClient::ShareClient() {
    auto global = [](const char* name) { return OpenContractEvent(name, platform::EventReset::Manual); };
    keepAliveAsk = global(kKeepAliveAskEvent);
    keepAliveRespond = global(kKeepAliveRespondEvent);
    versionOk = global(kVersionOkEvent);
    versionFalse = global(kVersionFalseEvent);
    for (int slot = 0; slot < kSlotCount; ++slot) {
        // Stored in the order of kSlotEvents, the order EventIndex counts in.
        for (int i = 0; i < 9; ++i) events_[slot][i] = OpenSlotEvent(kSlotEvents[i].prefix, slot);
        mutexes_[slot] = OpenSlotMutex(slot);
    }
}

platform::NamedEvent& ShareClient::Event(const char* prefix, int slot) {
    return events_[slot][EventIndex(prefix)];
}
platform::NamedMutex& ShareClient::Mutex(int slot) { return mutexes_[slot]; }

int ShareClient::WaitVersion(uint32_t timeoutMs) {
    platform::WaitResult r = platform::WaitAny({&versionOk, &versionFalse}, timeoutMs);
    if (!r.IsSignaled()) return -1;
    // The index follows the list given to WaitAny, so 0 is versionOk. Both are manual events and
    // stay set until reset.
    if (r.index() == 0) {
        versionOk.Reset();
        return 1;
    }
    versionFalse.Reset();
    return 0;
}

bool ShareClient::OpenSlot(int slot, const SlotParams& p, uint32_t timeoutMs) {
    {
        SlotAccess a(Mutex(slot));
        if (!a.ok()) return false;
        a->EngineType[slot] = p.engineType;
        a->WordWidthPercent[slot] = 0.25f;
        a->WordHeightPercent[slot] = 0.5f;
        a->LPDThreshold[slot] = p.lpdThreshold;
        a->TextDetectThreshold[slot] = p.textThreshold;
        a->EngineCountry[slot] = p.country;
        a->MinScore[slot] = p.minScore;
        a->SearchAlgo[slot] = p.searchAlgo;
        a->MultiSearchAlgo[slot] = p.multiSearch;
        a->RunHDDL[slot] = p.runHddl;
    }
    // Set after the scope above has released the mutex, so the worker finds all fields written and
    // the mutex free.
    Event(kSetInfoOpenPrefix, slot).Set();
    auto& ret = Event(kSetInfoOpenReturnPrefix, slot);
    if (!ret.Wait(timeoutMs).IsSignaled()) return false;
    ret.Reset();
    // True means only that the worker answered, not that it could make an engine.
    return true;
}

std::vector<uint8_t> ShareClient::MakeFrame(const std::string& text, int width, int height, int seed) {
    std::vector<uint8_t> bgr(size_t(width) * height * 3);
    // The filler runs from 1 to 251 and is never 0. The seed shifts it: the first byte is 1 for
    // seed 0 and 14 for seed 1, so frames of different slots differ.
    for (size_t i = 0; i < bgr.size(); ++i) bgr[i] = uint8_t((i * 7 + size_t(seed) * 13) % 251 + 1);
    // The first row spells the text in the red byte (third of blue-green-red), ended by a 0.
    for (int x = 0; x < width; ++x) bgr[size_t(x) * 3 + 2] = x < int(text.size()) ? uint8_t(text[x]) : 0;
    return bgr;
}

bool ShareClient::SendFrame(int slot, const std::string& text, int width, int height,
                            const platform::SystemTime& time, uint32_t timeoutMs) {
    return SendFrameBytes(slot, MakeFrame(text, width, height, slot), width, height, time, timeoutMs);
}

bool ShareClient::SendFrameBytes(int slot, const std::vector<uint8_t>& bgr, int width, int height,
                                 const platform::SystemTime& time, uint32_t timeoutMs) {
    {
        SlotAccess a(Mutex(slot));
        if (!a.ok()) return false;
        a->ImgW[slot] = width;
        a->ImgH[slot] = height;
        a->ImgSize[slot] = width * height * 3;
        platform::SystemTime t = time;
        t.wDayOfWeek = 0;
        a->FrameTime[slot] = t;
        // The copy stops at kFrameBytes, so a larger buffer cannot run into what follows the
        // slot's area.
        std::memcpy(a->FrameData[slot], bgr.data(), std::min(bgr.size(), kFrameBytes));
    }
    Event(kWaitPrefix, slot).Set();
    auto& ret = Event(kWaitReturnPrefix, slot);
    if (!ret.Wait(timeoutMs).IsSignaled()) return false;
    ret.Reset();
    return true;
}

// ImgSize, FrameTime and the frame bytes keep what an earlier call left there, so a test can
// announce any size without owning a buffer for it.
bool ShareClient::SendFrameOfSize(int slot, int32_t width, int32_t height, uint32_t timeoutMs) {
    {
        SlotAccess a(Mutex(slot));
        if (!a.ok()) return false;
        a->ImgW[slot] = width;
        a->ImgH[slot] = height;
    }
    Event(kWaitPrefix, slot).Set();
    auto& ret = Event(kWaitReturnPrefix, slot);
    if (!ret.Wait(timeoutMs).IsSignaled()) return false;
    ret.Reset();
    return true;
}

// Width and height must be those of the frame sent: the length of the image copy is computed from
// them, not read from the block.
bool ShareClient::WaitResult(int slot, int width, int height, SlotResult& out, uint32_t timeoutMs) {
    auto& ret = Event(kReturnPrefix, slot);
    if (!ret.Wait(timeoutMs).IsSignaled()) return false;
    // Reset before the end event is set below; done after it, the reset could wipe out the signal
    // of the next result.
    ret.Reset();
    {
        SlotAccess a(Mutex(slot));
        if (!a.ok()) return false;
        out.count = a->OutputCount[slot];
        out.texts.clear();
        out.boxes.clear();
        // The count is kept as the worker wrote it, while the lists stop at kMaxPlates and may be
        // shorter.
        for (int i = 0; i < out.count && i < kMaxPlates; ++i) {
            // strnlen bounds a text that fills its whole field without a closing 0.
            out.texts.emplace_back(a->PlateText[slot][i], strnlen(a->PlateText[slot][i], kPlateTextBytes));
            out.boxes.push_back(a->PlateBox[slot][i]);
        }
        size_t bytes = size_t(width) * height * 3;
        out.image.assign(a->ResultImage[slot], a->ResultImage[slot] + bytes);
        out.time = a->ResultTime[slot];
        out.echo = a->SlotEcho[slot];
    }
    Event(kReturnEndPrefix, slot).Set();
    return true;
}

WorkerProcess::WorkerProcess(std::filesystem::path root, std::string program)
    : root_(std::move(root)), program_(std::move(program)) {
    std::filesystem::create_directories(root_ / "VyrLPR_DL");
    std::filesystem::copy_file(program_, root_ / "VyrLPR_DL" / "Neuroread",
                               std::filesystem::copy_options::overwrite_existing);
    // The worker finds its libraries beside it, as in an installation.
    const std::filesystem::path built = std::filesystem::path(program_).parent_path();
    for (const char* library : {"libInferplate.so", "libNetcloak.so"})
        if (std::filesystem::exists(built / library))
            std::filesystem::copy_file(built / library, root_ / "VyrLPR_DL" / library,
                                       std::filesystem::copy_options::overwrite_existing);
}

WorkerProcess::~WorkerProcess() {
    if (pid_ > 0) {
        // The worker's orderly end removes its block; a slow one (a sanitizer build on a loaded
        // machine) is given time for it, since a killed worker leaves the block behind.
        ::kill(pid_, SIGTERM);
        // Allows about 30 seconds (3000 polls of 10 ms) before falling back to Kill.
        for (int i = 0; i < 3000; ++i) {
            if (waitpid(pid_, nullptr, WNOHANG) == pid_) {
                pid_ = -1;
                break;
            }
            usleep(10'000);
        }
        if (pid_ > 0) Kill();
    }
}

bool WorkerProcess::Start(const std::vector<std::pair<std::string, std::string>>& env) {
    std::filesystem::path folder = root_ / "VyrLPR_DL";
    std::string exe = (folder / "Neuroread").string();
    // Each start gets its own log, worker0.log, worker1.log and so on, which Log() joins in that
    // order.
    std::string log = (root_ / ("worker" + std::to_string(starts_++) + ".log")).string();
    pid_t pid = fork();
    if (pid < 0) return false;
    if (pid == 0) {
        // Runs in the child only, so the test process keeps its own environment.
        for (auto& [k, v] : env) setenv(k.c_str(), v.c_str(), 1);
        // _exit skips the exit handlers and buffered output inherited from the test process.
        // ExitInfo shows 126 for a failed folder change and 127 for a failed exec.
        if (chdir(folder.c_str()) != 0) _exit(126);
        int fd = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (fd >= 0) {
            dup2(fd, 2);
            close(fd);
        }
        char* argv[] = {const_cast<char*>(exe.c_str()), nullptr};
        execv(exe.c_str(), argv);
        _exit(127);
    }
    pid_ = pid;
    // Reports only that the fork worked; a failed exec shows later, through Running().
    return true;
}

void WorkerProcess::Kill() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    // Reaps without storing the status, so ExitInfo does not learn of this end.
    waitpid(pid_, nullptr, 0);
    pid_ = -1;
    // A killed worker cannot remove its block: when nobody else holds it, it is removed here, as the
    // library does after ending its worker, instead of keeping its memory until the test ends.
    platform::SharedMemory::RemoveUnused(neuroread::kShareMemoryName);
}

bool WorkerProcess::Terminate(uint32_t timeoutMs) {
    if (pid_ <= 0) return true;
    ::kill(pid_, SIGTERM);
    for (uint32_t waited = 0; waited < timeoutMs; waited += 10) {
        if (!Running()) return true;
        usleep(10'000);
    }
    // The worker is still running here and pid_ is kept, so Kill or the destructor can still end
    // it.
    return false;
}

bool WorkerProcess::Running() {
    if (pid_ <= 0) return false;
    int status = 0;
    // 0 means the child has not ended. Any other answer stores the status and clears pid_, so the
    // same process is not waited for twice.
    if (waitpid(pid_, &status, WNOHANG) == 0) return true;
    status_ = status;
    pid_ = -1;
    return false;
}

std::string WorkerProcess::ExitInfo() const {
    if (status_ < 0) return "still running or never started";
    if (WIFSIGNALED(status_)) return "killed by signal " + std::to_string(WTERMSIG(status_));
    return "exited with " + std::to_string(WEXITSTATUS(status_));
}

// Can be called while the worker runs and then returns what has been written so far; a log that
// cannot be opened adds nothing.
std::string WorkerProcess::Log() const {
    std::string all;
    for (int i = 0; i < starts_; ++i) {
        std::ifstream in(root_ / ("worker" + std::to_string(i) + ".log"));
        std::stringstream s;
        s << in.rdbuf();
        all += s.str();
    }
    return all;
}

}  // namespace neuroread::testing
