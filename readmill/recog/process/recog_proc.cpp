// The recognition process: construction and destruction, the lane operations, the start and end of
// recognition, the restart after a country change, triggers, the settings handed to the lane clients
// and the thread that follows the outside recognisers' switch.
#include "readmill/recog/process/recog_proc.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <new>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "platform/base/access.h"
#include "platform/base/debug.h"
#include "platform/base/fileio.h"
#include "platform/base/ini.h"
#include "platform/base/sandbox.h"
#include "platform/base/text.h"
#include "platform/kobj/kobj.h"
#include "readmill/contracts/OcrShareBlock.h"
#include "readmill/contracts/OcrSlotObjects.h"
#include "readmill/params/global_objects.h"
#include "readmill/recog/process/app_environment.h"
#include "readmill/recog/process/recog_commands.h"

namespace readmill {
namespace {

std::atomic<uint32_t> g_versionTimeoutMs{CRecogProc::kVersionTimeoutMs};

CReadmillApp& Application() { return App(); }

bool Debug() { return Application().settings.dvlDebug; }
bool ApiLog() { return Application().settings.apiLog; }

bool ValidLane(int lane) { return lane >= 0 && lane < defMaxLaneNo; }

// A scaled coordinate truncated towards zero, held within 32 bits whatever the caller passed.
int32_t Truncate32(double v) {
    if (!(v > double(INT32_MIN))) return INT32_MIN;
    if (v >= double(INT32_MAX)) return INT32_MAX;
    return static_cast<int32_t>(v);
}

// The claim of this process on its runtime root as the host of the worker: the worker's objects there
// serve one host, and a second one would end the first one's worker and share its slots. An exclusive
// lock on a file of the root, which the system drops when the process ends, however it ends; the file
// names the holder's process. The recognition processes of one process share the claim.
// Each account claims in a folder of its own ("hosts/<uid>", which only it may write; root's is readable
// by the group), on a file only it may open: no other account can hold the claim, make its file first
// or name its holder, so a member never keeps a root host from starting. The hosts of two accounts on
// one root never share a worker's objects either: those are each account's own (OcrSlotObjects.h).
struct HostClaim {
    std::mutex lock;
    int fd = -1;
    int users = 0;
};

HostClaim& TheHostClaim() {
    static HostClaim* claim = new HostClaim;  // never destroyed: a process may end with its claim held
    return *claim;
}

// Who holds the claim, as its file names it: "process N (program)".
std::string ClaimHolder(int fd) {
    char text[32] = {};
    if (pread(fd, text, sizeof text - 1, 0) <= 0) return "another process";
    const long pid = std::strtol(text, nullptr, 10);
    if (pid <= 0) return "another process";
    std::error_code ec;
    const std::filesystem::path program =
        std::filesystem::read_symlink("/proc/" + std::to_string(pid) + "/exe", ec);
    return "process " + std::to_string(pid) + (ec ? std::string() : " (" + program.string() + ")");
}

// Opens (making it when missing) this account's claim file in its own folder of the runtime root, never
// through a link; the file must be a plain file of this account's that nobody else may open. A
// descriptor, or -1 with the reason in `why`.
int OpenOwnClaimFile(std::string& why) {
    const uid_t self = ::geteuid();
    const std::string folder = platform::RuntimePath("hosts/" + std::to_string(self));
    if (folder.empty() || !platform::EnsureOwnedFolder(folder, self)) {
        why = "the host folder " + (folder.empty() ? platform::RuntimeRoot() : folder) +
              " cannot be used: " + std::strerror(errno);
        return -1;
    }
    const int dir = ::open(folder.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    struct stat st {};
    if (dir < 0 || ::fstat(dir, &st) != 0 || st.st_uid != self || (st.st_mode & 022) != 0) {
        why = "the host folder " + folder + " is not this account's own";
        if (dir >= 0) ::close(dir);
        return -1;
    }
    const int fd =
        ::openat(dir, "Readmill.host", O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0600);
    const int error = errno;
    ::close(dir);
    if (fd < 0) {
        why = "the host file " + folder + "/Readmill.host cannot be opened: " + std::strerror(error);
        return -1;
    }
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != self || st.st_nlink != 1) {
        why = "the host file " + folder + "/Readmill.host is not a plain file of this account's";
        ::close(fd);
        return -1;
    }
    ::fchmod(fd, 0600);
    return fd;
}

// The process of root's host that holds root's claim on the runtime root now, 0 when none does: read
// from what every account may read (the claim file's identity and the kernel's list of locks), never by
// opening the file, which only root may.
pid_t RootHostHolder() {
    struct stat st {};
    const std::string file = platform::RuntimeRoot() + "/hosts/0/Readmill.host";
    if (::lstat(file.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != 0) return 0;
    return platform::LockHolderOf(st.st_dev, st.st_ino);
}

// A host of another account beside root's host on the site's runtime root is refused: root's host and
// its worker keep their objects to themselves (so no lanes could cross), and a site has one host. It sees
// root's claim held but can neither open nor hold it, so root's host is never the one refused; whichever
// comes first, root's host takes back the names it needs (OcrSlotObjects.h). True (with `why`) when this
// host is refused.
bool RefusedBesideRootsHost(std::string& why) {
    if (::geteuid() == 0) return false;
    const pid_t holder = RootHostHolder();
    if (holder <= 0) return false;
    why = "the runtime root " + platform::RuntimeRoot() + " is held by root's host, process " +
          std::to_string(holder) +
          ", whose worker serves the site's lanes; a host of another account does not "
          "run beside it";
    return true;
}

bool TakeHostClaim(std::string& why) {
    HostClaim& claim = TheHostClaim();
    std::lock_guard guard(claim.lock);
    if (claim.users > 0) {
        ++claim.users;
        return true;
    }
    const int fd = OpenOwnClaimFile(why);
    if (fd < 0) return false;
    if (!platform::LockExclusiveNoWait(fd)) {
        why = "the runtime root " + platform::RuntimeRoot() + " is held by another host, " + ClaimHolder(fd) +
              ", whose worker serves its lanes";
        ::close(fd);
        return false;
    }
    const std::string pid = std::to_string(getpid()) + "\n";
    if (ftruncate(fd, 0) != 0 || !platform::WriteFullyAt(fd, pid.data(), pid.size(), 0)) {
        // The claim holds all the same; only the name of its holder is missing.
    }
    claim.fd = fd;
    claim.users = 1;
    return true;
}

void DropHostClaim() {
    HostClaim& claim = TheHostClaim();
    std::lock_guard guard(claim.lock);
    if (claim.users == 0 || --claim.users > 0) return;
    ::close(claim.fd);
    claim.fd = -1;
}

}  // namespace

// ---- lanes ----

int MotionWidthFor(int width) {
    int w = width;
    if (w >= 320)
        while (w >= 320) w /= 2;
    return w & ~3;
}

int MotionHeightFor(int height) {
    int h = height;
    if (h >= 240)
        while (h >= 240) h /= 2;
    return h & ~1;
}

void LaneRecord::FreeBuffers() {
    motionDetector.reset();
    grey.clear();
    grey.shrink_to_fit();
}

void LaneRecord::Reset() {
    FreeBuffers();
    *this = LaneRecord{};
}

bool LaneRecord::CreateMotionDetector() {
    const int bytes = frameFormat ? 2 : 3;
    frameSize = width * height * bytes;
    if (motionWidth <= 0 || motionHeight <= 0) return false;
    samplingStep = (width / motionWidth) * bytes;
    rowSkip = (height / motionHeight - 1) * width * bytes;
    motionDetector.reset(new (std::nothrow) MotionDetector(motionWidth, motionHeight));
    if (!motionDetector) return false;
    try {
        grey.assign(size_t(motionWidth) * motionHeight, 0);
    } catch (const std::bad_alloc&) {
        motionDetector.reset();
        return false;
    }
    return true;
}

// ---- construction ----

void CRecogProc::SetVersionTimeoutForTesting(uint32_t ms) { g_versionTimeoutMs = ms; }
uint32_t CRecogProc::VersionTimeout() { return g_versionTimeoutMs; }

CRecogProc::CRecogProc() {
    for (auto& lane : lanes_) lane.Reset();
    int error = 0;
    ready_ = CreateUniqueEvent(error);
    if (!ready_) return;
    CReadmillApp& app = Application();
    defaultWidth_ = platform::IniReadInt(app.paramFile, L"Lane1", L"ImageWidth", 720);
    defaultHeight_ = platform::IniReadInt(app.paramFile, L"Lane1", L"ImageHeight", 576);
    std::string reason;
    if (RefusedBesideRootsHost(reason)) {
        // Refused before it makes any object of its own.
    } else if (!OpenWorkerEvents()) {
        // Without its named objects the process can reach no worker: a failure to start, with its reason.
        reason = platform::NamedObjectsUnavailable();
        if (reason.empty())
            reason = std::string("the worker's events cannot be made: ") + std::strerror(errno);
    } else if (TakeHostClaim(reason)) {
        hostClaimed_ = true;
    }
    if (!hostClaimed_) {
        const std::wstring line =
            L"CRecogProc: recognition cannot start: " + platform::FromUtf8(reason) + L".";
        app.Log(L"%ls", line.c_str());
        platform::ErrorOutput(std::wstring_view(line));
        return;
    }
    initialised_ = true;
    environment_ = std::make_unique<AppRecogEnvironment>(app);
    supervisor_ = std::make_unique<WorkerSupervisor>(*this);
    app.recogProc = this;
}

bool CRecogProc::OpenWorkerEvents() {
    keepAliveAsk_ = neuroread::OpenContractEvent(neuroread::kKeepAliveAskEvent, platform::EventReset::Manual);
    keepAliveRespond_ =
        neuroread::OpenContractEvent(neuroread::kKeepAliveRespondEvent, platform::EventReset::Manual);
    versionOk_ = neuroread::OpenContractEvent(neuroread::kVersionOkEvent, platform::EventReset::Manual);
    versionFalse_ = neuroread::OpenContractEvent(neuroread::kVersionFalseEvent, platform::EventReset::Manual);
    return keepAliveAsk_ && keepAliveRespond_ && versionOk_ && versionFalse_;
}

CRecogProc::~CRecogProc() {
    CReadmillApp* app = TheApp();
    if (app && app->recogProc.load() == this) app->recogProc = nullptr;
    if (!initialised_) {
        if (hostClaimed_) DropHostClaim();
        return;
    }
    // The keep-alive thread is woken and waited for: it may be posting an alarm or restarting.
    supervisor_->Stop();
    // The host ends recognition before it terminates; if it did not, the switch thread ends here.
    StopSwitchThread();
    EndWorker();
    StopPvdRunners();  // a runner hands frames to its lane's client
    // Each lane's close keeps its own waits for its threads and its worker's answer; the lanes close at
    // once, so a host of many lanes stops in the time of one lane's close.
    std::vector<CThread*> closing;
    for (int lane = 0; lane < defMaxLaneNo; ++lane)
        if (CThread* client = clients_[lane].exchange(nullptr)) closing.push_back(client);
    std::vector<std::thread> closers;
    for (CThread* client : closing) {
        try {
            closers.emplace_back([client] { client->Close(); });
        } catch (const std::system_error&) {
            client->Close();  // no thread to be had: this lane closes on its own
        }
    }
    for (std::thread& closer : closers) closer.join();
    for (CThread* client : closing) delete client;
    if (app) {
        for (auto& block : app->sharedBlocks) CloseSharedBlock(block);
    }
    ready_->Wait(1000);
    DropHostClaim();
}

bool CRecogProc::WaitReady(uint32_t timeoutMs) const {
    return ready_ && ready_->Wait(timeoutMs).IsSignaled();
}

CThread* CRecogProc::Client(int lane) const { return ValidLane(lane) ? clients_[lane].load() : nullptr; }

bool CRecogProc::Running() const {
    std::lock_guard guard(startLock_);
    return running_;
}

LaneRecord CRecogProc::LaneSnapshotForTesting(int lane) {
    std::lock_guard guard(laneLocks_[lane]);
    const LaneRecord& l = lanes_[lane];
    LaneRecord copy;
    copy.bRecog = l.bRecog;
    copy.nRes = l.nRes;
    copy.width = l.width;
    copy.height = l.height;
    copy.processedHeight = l.processedHeight;
    copy.interlaced = l.interlaced;
    copy.frameFormat = l.frameFormat;
    copy.frameSize = l.frameSize;
    copy.motionWidth = l.motionWidth;
    copy.motionHeight = l.motionHeight;
    copy.samplingStep = l.samplingStep;
    copy.rowSkip = l.rowSkip;
    copy.level = l.level;
    copy.recogRectCount = l.recogRectCount;
    std::copy(std::begin(l.recogRects), std::end(l.recogRects), std::begin(copy.recogRects));
    copy.motion = l.motion;
    copy.motionExportAll = l.motionExportAll;
    copy.lastMotionResult = l.lastMotionResult;
    copy.trigger = l.trigger;
    return copy;
}

bool CRecogProc::DeepLearningOn(int32_t* engineCountry) const {
    const LibrarySettings& s = Application().settings;
    const int c = s.currentCountry;
    const bool valid = c >= 0 && c < kDlvCountryCount;
    if (engineCountry) *engineCountry = valid ? s.dlvRules[c].DLV_Country : -1;
    return valid && s.dlvRules[c].bDLV;
}

// ---- lane operations ----

int CRecogProc::LPROpenLane(int lane, int width, int height) {
    // Checked before any reduction: two negative sizes multiply to a large picture. A lane narrower
    // than one pixel pair or lower than two rows leaves nothing to recognise.
    if (width < kMinLaneWidth || height < kMinLaneHeight) return 1;
    const int declaredWidth = width, declaredHeight = height;
    if (int64_t(width) * height > kMaxLanePixels) {
        if (width < height)
            width = 1080, height = 1920;
        else
            width = 1920, height = 1080;
    }
    {
        std::lock_guard guard(mainLock_);
        if (openLanes_ >= defMaxLaneNo) return 1;
    }
    const uint32_t engineVer = Application().settings.engineVer;
    if (!ValidLane(lane) || width <= 0 || height <= 0) return 1;
    if (engineVer < 3000 && (width > 720 || height > 576)) return 1;
    bool interlaced = false;
    int processedHeight = 0;
    {
        std::lock_guard guard(laneLocks_[lane]);
        LaneRecord& l = lanes_[lane];
        if (l.IsOpen()) return 1;
        l.Reset();
        l.width = width;
        l.height = height;
        l.declaredWidth = declaredWidth;
        l.declaredHeight = declaredHeight;
        l.interlaced = 2 * height < width;
        l.processedHeight = l.interlaced ? 2 * height : height;
        l.motionWidth = MotionWidthFor(width);
        l.motionHeight = MotionHeightFor(height);
        interlaced = l.interlaced;
        processedHeight = l.processedHeight;
    }
    {
        std::lock_guard guard(mainLock_);
        ++openLanes_;
    }
    if (engineVer < 3000 && (processedHeight != defaultHeight_ || width != defaultWidth_)) {
        defaultWidth_ = width;
        defaultHeight_ = processedHeight;
        const auto& file = Application().paramFile;
        platform::IniWriteString(file, L"Lane1", L"InterlaceImage", interlaced ? L"1" : L"0");
        platform::IniWriteString(file, L"Lane1", L"ImageWidth", std::to_wstring(width).c_str());
        platform::IniWriteString(file, L"Lane1", L"ImageHeight", std::to_wstring(processedHeight).c_str());
    }
    if (Debug()) platform::DebugPrintf("Morvel dvl open:%d,nWidth:%d,Height:%d", lane, width, height);
    CThread* client = clients_[lane].load();
    if (!client) {
        client = new CThread(*environment_);
        clients_[lane] = client;
        CreatePvdCloseEvents(lane);
    }
    client->m_Width = width;
    client->m_Height = height;
    return 0;
}

void CRecogProc::LPRCloseLane(int lane) {
    if (!ValidLane(lane)) return;
    bool wasOpen = false;
    {
        std::lock_guard guard(laneLocks_[lane]);
        wasOpen = lanes_[lane].IsOpen();
        lanes_[lane].Reset();
    }
    if (wasOpen) {
        std::lock_guard guard(mainLock_);
        --openLanes_;
    }
    Application().Log(L"Morvel CRecogProc::LPRCloseLane(): Lane%02d.", lane);
}

int CRecogProc::LPRSetTriggerMode(int lane, bool motion, bool exportAllResults) {
    if (Application().settings.thirdParty) return 0;
    if (Debug()) platform::DebugPrintf("Morvel LPRSetTriggerMode lane:%d", lane);
    if (!ValidLane(lane)) return 1;
    {
        std::lock_guard guard(laneLocks_[lane]);
        LaneRecord& l = lanes_[lane];
        if (!l.IsOpen()) return 1;
        if (l.width < 640 && l.height < 240) {
            l.motion = l.motionExportAll = false;
            return 0;
        }
        l.motion = motion;
        l.motionExportAll = motion && exportAllResults;
    }
    if (CThread* client = Client(lane)) {
        client->motionMode = motion;
        if (motion) {
            client->ExportAllResults = exportAllResults;
            client->TriggerUserParam = 0;
        }
    }
    if (ApiLog())
        Application().Log(L"CRecogProc::LPRSetTriggerMode(): Lane%02d Motion=%d ExportAllResults=%d.", lane,
                          int(motion), int(exportAllResults));
    if (Debug()) platform::DebugPrintf("Morvel LPRSetTriggerMode end lane:%d", lane);
    return 0;
}

int CRecogProc::LPRSetMotionSensitivity(int lane, int level) {
    if (!ValidLane(lane) || level < 1 || level > 10) return 1;
    {
        std::lock_guard guard(laneLocks_[lane]);
        if (!lanes_[lane].IsOpen()) return 1;
        lanes_[lane].level = level;
    }
    if (ApiLog())
        Application().Log(L"CRecogProc::LPRSetMotionSensitivity(): Lane%02d Level=%d.", lane, level);
    return 0;
}

int CRecogProc::LPRAddMotionRect(int lane, int srcWidth, int srcHeight, const Rect* rect) {
    if (!ValidLane(lane) || !rect || rect->left < 0 || rect->top < 0 || rect->right > srcWidth ||
        rect->bottom > srcHeight)
        return 1;
    int number = 1;
    {
        std::lock_guard guard(laneLocks_[lane]);
        LaneRecord& l = lanes_[lane];
        if (!l.IsOpen() || srcWidth != l.width || srcHeight != l.height) return 1;
        if (l.motionDetector) {
            const MotionPoint topLeft{int32_t(int64_t(l.motionWidth) * rect->left / l.width),
                                      int32_t(int64_t(l.motionHeight) * rect->top / l.height)};
            const MotionPoint bottomRight{int32_t(int64_t(l.motionWidth) * rect->right / l.width),
                                          int32_t(int64_t(l.motionHeight) * rect->bottom / l.height)};
            number = l.motionDetector->AddMotionRect(l.motionWidth, l.motionHeight, &topLeft, &bottomRight);
        }
    }
    if (number <= 0) return 1;
    if (ApiLog())
        Application().Log(
            L"CRecogProc::LPRAddMotionRect(): Lane%02d(%d,%d) add MotionRect=(%d,%d)(%d,%d) MotionRectNo=%d.",
            lane, srcWidth, srcHeight, rect->left, rect->top, rect->right, rect->bottom, number);
    return 0;
}

int CRecogProc::LPRResetMotionRect(int lane) {
    if (!ValidLane(lane)) return 1;
    {
        std::lock_guard guard(laneLocks_[lane]);
        LaneRecord& l = lanes_[lane];
        if (!l.IsOpen()) return 1;
        if (l.motionDetector) l.motionDetector->ResetMotionRects();
    }
    if (ApiLog()) Application().Log(L"CRecogProc::LPRResetMotionRect(): Lane%02d.", lane);
    return 0;
}

int CRecogProc::LPRAddRecogRect(int lane, int srcWidth, int srcHeight, Rect* rect) {
    if (!ValidLane(lane) || !rect) return 1;
    Rect stored;
    int width = 0, height = 0;
    {
        std::lock_guard guard(laneLocks_[lane]);
        LaneRecord& l = lanes_[lane];
        if (!l.IsOpen()) return 1;
        width = l.width;
        height = l.height;
        if ((srcWidth != width || srcHeight != height) && srcWidth > 0 && srcHeight > 0) {
            const float sx = float(width) / float(srcWidth), sy = float(height) / float(srcHeight);
            rect->left = Truncate32(float(rect->left) * sx);
            rect->right = Truncate32(float(rect->right) * sx);
            rect->top = Truncate32(float(rect->top) * sy);
            rect->bottom = Truncate32(float(rect->bottom) * sy);
        }
        if (l.recogRectCount >= CThread::kMaxRecogRects) {
            Application().Log(L"CRecogProc::LPRAddRecogRect(): Lane%02d recognition rect number >= %d!", lane,
                              CThread::kMaxRecogRects);
            return 1;
        }
        stored = *rect;
        if (l.interlaced) {
            stored.top = Truncate32(2.0 * stored.top);
            stored.bottom = Truncate32(2.0 * stored.bottom);
        }
        l.recogRects[l.recogRectCount++] = stored;
    }
    // The lane client's mask works on the field as it arrives, not on the doubled rectangle.
    if (CThread* client = Client(lane)) client->AddRecogRect(*rect);
    if (ApiLog())
        Application().Log(
            L"CRecogProc::LPRAddRecogRect(): Lane%02d(%d,%d) src=(%d,%d)(%d,%d) dst=(%d,%d)(%d,%d).", lane,
            width, height, rect->left, rect->top, rect->right, rect->bottom, stored.left, stored.top,
            stored.right, stored.bottom);
    return 0;
}

int CRecogProc::LPRResetRecogRect(int lane) {
    if (!ValidLane(lane)) return 1;
    {
        std::lock_guard guard(laneLocks_[lane]);
        LaneRecord& l = lanes_[lane];
        if (!l.IsOpen()) return 1;
        l.recogRectCount = 0;
    }
    if (CThread* client = Client(lane)) client->ResetRecogRects();
    if (ApiLog()) Application().Log(L"CRecogProc::LPRResetRecogRect(): Lane%02d.", lane);
    return 0;
}

int CRecogProc::LPRSetRecogFlag(int lane, bool enable, bool /*flag*/) {
    if (!ValidLane(lane)) return 1;
    std::lock_guard guard(laneLocks_[lane]);
    LaneRecord& l = lanes_[lane];
    if (!l.IsOpen()) return 1;
    if (l.width < 640 && l.height < 240) {
        l.bRecog = false;
        return 0;
    }
    l.bRecog = enable;
    if (ApiLog())
        Application().Log(L"CRecogProc::LPRSetRecogFlag(): Lane%02d EnableRecog=%d.", lane, int(enable));
    return 0;
}

// ---- start and end ----

CRecogProc::VersionAnswer CRecogProc::StartWorkerAndWaitForVersion() {
    KillDLWorker();
    // An answer left over from an earlier worker must not pass for the new one's.
    versionOk_.Reset();
    versionFalse_.Reset();
    // A program that cannot be started will not answer: no need to wait for it. One that ends before
    // it answers is not waited for either.
    platform::ChildProcess worker = StartDLWorkerProcess(GetHostExeDir());
    platform::WaitResult r = platform::WaitResult::Timeout();
    std::optional<int> ended;
    if (worker) {
        constexpr uint32_t kStepMs = 50;
        const uint32_t start = platform::TickCount(), limit = VersionTimeout();
        for (uint32_t waited = 0; waited < limit && r.IsTimeout() && !ended;
             waited = platform::TickCount() - start) {
            r = platform::WaitAny({&versionOk_, &versionFalse_}, std::min(kStepMs, limit - waited));
            if (r.IsTimeout()) ended = worker.Wait(0);
        }
        // An answer given just before the end still counts.
        if (ended) r = platform::WaitAny({&versionOk_, &versionFalse_}, 0);
    }
    // The keep-alive watches this worker's life besides its answers.
    supervisor_->Watch(std::move(worker));
    workerWithoutBlock_ = false;
    if (r.IsSignaled()) {
        (r.index() == 0 ? versionOk_ : versionFalse_).Reset();
        if (r.index() == 0) return VersionAnswer::Ok;
        // The worker answers "false" also when it could not make its shared block: that is not
        // the machine's fault, and the log says which it was.
        const platform::SharedMemory block = neuroread::OpenShareBlock();
        workerWithoutBlock_ = !block || block.Size() < sizeof(neuroread::OcrShareBlock);
        const std::wstring line =
            workerWithoutBlock_
                ? platform::FromUtf8(platform::Format("CRecogProc::LPRRecogStart(): the deep-learning "
                                                      "worker could not make its shared block "
                                                      "of %zu bytes (no room for it in memory).",
                                                      sizeof(neuroread::OcrShareBlock)))
                : std::wstring(
                      L"CRecogProc::LPRRecogStart(): the deep-learning worker refused this machine.");
        Application().Log(L"%ls", line.c_str());
        platform::ErrorOutput(std::wstring_view(line));
        return workerWithoutBlock_ ? VersionAnswer::WithoutBlock : VersionAnswer::Refused;
    }
    // No answer: the worker is missing, cannot start, ended or is slow. That is no refusal of the
    // machine: the keep-alive starts it again.
    const std::wstring line =
        ended ? platform::FormatW(
                    L"CRecogProc::LPRRecogStart(): the deep-learning worker ended (exit code %d) "
                    L"before it answered; the keep-alive starts it again.",
                    *ended)
              : platform::FormatW(
                    L"CRecogProc::LPRRecogStart(): the deep-learning worker did not answer within "
                    L"%u ms; the keep-alive starts it again.",
                    VersionTimeout());
    Application().Log(L"%ls", line.c_str());
    platform::ErrorOutput(std::wstring_view(line));
    return VersionAnswer::None;
}

bool CRecogProc::InitializeClient(int lane, CThread& client, bool debug, bool open) {
    if (debug) platform::DebugPrintf("Morvel start Initialize i:%d", lane);
    // A worker that ends meanwhile does not hold the start for the whole handshake limit.
    const bool opened = client.Start(lane, open, [this] { return supervisor_->HandedWorkerEnded(); });
    if (debug) platform::DebugPrintf("Morvel CThread Initialize end");
    return opened;
}

void CRecogProc::EndWorker() {
    supervisor_->EndWorkers();
    KillDLWorker();
    if (platform::SharedMemory::RemoveUnused(neuroread::kShareMemoryName))
        Application().Log(L"CRecogProc: the ended deep-learning worker's shared block was removed.");
}

int CRecogProc::LPRRecogStart(bool fromRestart, bool frameFormat) {
    // Only packed YUV 4:2:2 frames are served: the worker's hand-over and every result picture are
    // made for that format, and 24-bit BGR frames would reach the worker as garbage.
    if (!fromRestart && !frameFormat) {
        Application().Log(L"CRecogProc::LPRRecogStart(): 24-bit frames are not supported.");
        return 1;
    }
    const bool debug = Debug();
    bool firstWorkerAnswered = false;
    int32_t dlvCountry = -1;
    const bool dl = DeepLearningOn(&dlvCountry);

    // The worker: ended with the deep-learning switch off, started or restarted for its country.
    if (!dl) {
        // Held first: the keep-alive must not take the end for a crash and start the worker again.
        stopKeepAliveDLV = true;
        KillDLWorker();
        idlv_EngineCountry = 0;
        // Nothing serves the lanes now: a later start with the switch on starts the worker again,
        // whatever deep-learning country it then serves.
        workerEnded_ = true;
        // Nor does anything read their frames: each open lane says so.
        const int country = Application().settings.currentCountry;
        for (int lane = 0; lane < defMaxLaneNo; ++lane) {
            bool open = false;
            {
                std::lock_guard guard(laneLocks_[lane]);
                open = lanes_[lane].IsOpen();
            }
            if (!open) continue;
            if (country >= 0 && country < kDlvCountryCount)
                Application().Log(
                    L"CRecogProc::LPRRecogStart(): Lane%02d reads nothing: deep learning is off for the "
                    L"country %d (its section [Country%d] in Readmill.ini is missing or has bDLV=0).",
                    lane, country, country);
            else
                Application().Log(
                    L"CRecogProc::LPRRecogStart(): Lane%02d reads nothing: the country %d has no "
                    L"deep-learning section (only the countries 0 to %d have one).",
                    lane, country, kDlvCountryCount - 1);
        }
    } else if (!workersStarted_) {
        const VersionAnswer answer = StartWorkerAndWaitForVersion();
        // A worker without its block serves nothing: the start fails, and a later start tries again.
        if (answer == VersionAnswer::WithoutBlock) {
            EndWorker();
            return 1;
        }
        // Only a refusal of the machine leaves the lanes without a worker; one that ended or was slow
        // is started again by the keep-alive, which then hands the lanes their settings.
        workerVersionOk_ = answer != VersionAnswer::Refused;
        firstWorkerAnswered = answer == VersionAnswer::Ok;
        idlv_EngineCountry = dlvCountry;
        // The worker was just started for the current country: the keep-alive watches it.
        stopKeepAliveDLV = false;
        workerEnded_ = false;
    } else if (workerVersionOk_ && (idlv_EngineCountry != dlvCountry || workerEnded_)) {
        stopKeepAliveDLV = true;
        // The new worker empties the shared block when it starts: the lane clients hand their
        // settings over below, only once it has answered, or it would read zeros.
        if (StartWorkerAndWaitForVersion() != VersionAnswer::Ok)
            Application().Log(
                L"CRecogProc::LPRRecogStart(): the restarted deep-learning worker is not ready.");
    }

    // A running recognition stays as it is; without an open lane there is nothing to start.
    {
        std::lock_guard guard(startLock_);
        if (running_) return 0;
    }
    {
        std::lock_guard guard(mainLock_);
        if (openLanes_ == 0) return 1;
    }
    if (!fromRestart) frameFormat_ = frameFormat;

    // Enrol the open lanes in frame-size groups.
    bool failed = false;
    frameSizeGroupCount_ = 0;
    for (auto& g : frameSizeGroups_) g = FrameSizeGroup{};
    int8_t firstRes = -1;
    for (int lane = 0; lane < defMaxLaneNo && !failed; ++lane) {
        std::lock_guard guard(laneLocks_[lane]);
        LaneRecord& l = lanes_[lane];
        if (!l.IsOpen()) continue;
        l.frameFormat = frameFormat_;
        if (!l.CreateMotionDetector()) {
            failed = true;
            break;
        }
        int group = -1;
        for (int g = 0; g < frameSizeGroupCount_; ++g)
            if (frameSizeGroups_[g].width == l.width && frameSizeGroups_[g].height == l.height) group = g;
        if (group < 0 && frameSizeGroupCount_ < defMaxLaneNo) {
            group = frameSizeGroupCount_++;
            frameSizeGroups_[group] = FrameSizeGroup{l.width, l.height};
        }
        l.nRes = static_cast<int8_t>(group);
        if (lane == 0) firstRes = l.nRes;
    }
    if (debug) platform::DebugPrintf("Morvel LPRRecogStart 0, nRes:%d", int(firstRes));
    if (failed || frameSizeGroupCount_ == 0) {
        LPRRecogEnd();
        return 1;
    }
    {
        std::lock_guard guard(startLock_);
        running_ = true;
    }
    StartSwitchThread();

    // The lane clients: opened with the worker, or handed their settings again after a restart.
    if (dl && workerVersionOk_) {
        if (!workersStarted_) {
            // Once one lane's opening is not answered, the others do not wait for the worker either: the
            // keep-alive hands them their settings when a worker answers.
            bool answering = firstWorkerAnswered;
            for (int lane = 0; lane < defMaxLaneNo; ++lane)
                if (CThread* client = Client(lane))
                    answering = InitializeClient(lane, *client, debug, answering) && answering;
            workersStarted_ = true;
            supervisor_->StartKeepAlive();
        } else {
            if ((idlv_EngineCountry != dlvCountry || workerEnded_) && dlvCountry != -1) {
                if (debug)
                    platform::DebugPrintf(
                        "Morvel LPRRecogStart idlv_EngineCountry!=dlv_Country && dlv_Country!=-1");
                for (int lane = 0; lane < defMaxLaneNo; ++lane) {
                    CThread* client = Client(lane);
                    if (!client || !client->Running()) continue;
                    // A trigger window stays open for the new worker's frames; one whose lane it did
                    // not take ends now, and says why.
                    if (client->ReInit(lane)) continue;
                    int32_t userParam = 0;
                    const CThread::WindowEnd end = client->EndTriggerWindowUnread(&userParam);
                    if (end == CThread::WindowEnd::Group || end == CThread::WindowEnd::Empty)
                        Application().Log(
                            L"CRecogProc::LPRRecogStart(): Lane%02d: the trigger (user parameter %d) ends "
                            L"with %ls: the deep-learning worker started for the country did not answer the "
                            L"lane's opening.",
                            lane, userParam,
                            end == CThread::WindowEnd::Group ? L"the plate read before" : L"an empty result");
                }
                stopKeepAliveDLV = false;
                workerEnded_ = false;
                idlv_EngineCountry = dlvCountry;
            }
            // Lanes first opened after the first start get their client initialised now.
            for (int lane = 0; lane < defMaxLaneNo; ++lane) {
                CThread* client = Client(lane);
                if (client && !client->Running()) InitializeClient(lane, *client, debug, true);
            }
        }
    }
    return 0;
}

int CRecogProc::LPRRecogEnd() {
    {
        std::lock_guard guard(startLock_);
        running_ = false;
    }
    StopSwitchThread();
    frameSizeGroupCount_ = 0;
    for (auto& g : frameSizeGroups_) g = FrameSizeGroup{};
    for (int lane = 0; lane < defMaxLaneNo; ++lane) {
        std::lock_guard guard(laneLocks_[lane]);
        lanes_[lane].FreeBuffers();
    }
    frameFormat_ = true;
    return 0;
}

bool CRecogProc::Restart() {
    ready_->Reset();
    const bool wasRunning = Running();
    LPRRecogEnd();
    bool ok = true;
    if (wasRunning) ok = LPRRecogStart(true, true) == 0;
    ready_->Set();
    return ok;
}

// ---- the outside recognisers' switch ----

void CRecogProc::StartSwitchThread() {
    StopSwitchThread();
    switchEnable_ = OpenOrCreateGlobalEvent(true, L"LPR_3rdparty_Enble");
    switchDisable_ = OpenOrCreateGlobalEvent(true, L"LPR_3rdparty_disEnble");
    switchEnableRespond_ = OpenOrCreateGlobalEvent(true, L"LPR_3rdparty_Enble_Respond");
    switchDisableRespond_ = OpenOrCreateGlobalEvent(true, L"LPR_3rdparty_disEnble_Respond");
    switchClose_ = OpenOrCreateGlobalEvent(true, L"LPR_3rdparty_close");
    // A close left set by an earlier end (or refused start) must not end the new thread at once.
    switchClose_.Reset();
    switchStop_ = false;
    switchThread_ = std::make_unique<platform::Thread>();
    switchThread_->Start([this] { ExtRecogEnableThread(); });
}

void CRecogProc::ExtRecogEnableThread() {
    // Bounded waits: the events are shared with other processes, and the end of recognition must end
    // this thread whatever they did to them.
    constexpr uint32_t kSwitchWaitMs = 200;
    while (!switchStop_) {
        const platform::WaitResult r =
            platform::WaitAny({&switchEnable_, &switchDisable_, &switchClose_}, kSwitchWaitMs);
        if (r.IsTimeout()) continue;
        if (r.IsSignaled()) {
            CReadmillApp& app = Application();
            if (r.index() == 0) {
                if (app.settings.dvlDebug) platform::DebugPrintf("Morvel LPR get CGI_LPR_Enable");
                switchEnable_.Reset();
                platform::IniWriteString(app.settingsFile, L"Engine", L"3rdparty", L"1");
                app.settings.thirdParty = true;
                switchEnableRespond_.Set();
            } else if (r.index() == 1) {
                if (app.settings.dvlDebug) platform::DebugPrintf("Morvel LPR get CGI_LPR_disEnable");
                switchDisable_.Reset();
                platform::IniWriteString(app.settingsFile, L"Engine", L"3rdparty", L"0");
                app.settings.thirdParty = false;
                switchDisableRespond_.Set();
            } else {
                switchClose_.Reset();
                return;
            }
        } else if (r.IsFailed()) {
            return;
        }
        platform::Sleep(10);
    }
}

void CRecogProc::StopSwitchThread() {
    switchStop_ = true;
    if (switchClose_) switchClose_.Set();
    if (switchThread_) {
        switchThread_->Join();
        switchThread_.reset();
    }
}

// ---- triggers ----

int CRecogProc::LPRTriggerRecog(int lane, int recogFrameNo, bool exportAllResults, int userParam) {
    if (!DeepLearningOn()) {
        if (!Running() || !ValidLane(lane) || recogFrameNo < 1 || recogFrameNo > 5) return 1;
        {
            std::lock_guard guard(laneLocks_[lane]);
            LaneRecord& l = lanes_[lane];
            if (!l.IsOpen()) return 1;
            if (l.trigger.pending) return 101;
            l.trigger.pending = true;
            l.trigger.recogFrameNo = recogFrameNo;
            l.trigger.exportAllResults = exportAllResults;
            l.trigger.userParam = userParam;
            l.trigger.time = platform::NowLocal();
            ++l.trigger.count;
        }
        if (Application().settings.triggerRecogLog)
            Application().Log(
                L"CRecogProc::LPRTriggerRecog(): Lane%02d RecogFrameNo=%d export=%d UserParam=%d", lane,
                recogFrameNo, int(exportAllResults), userParam);
        return 0;
    }
    if (!ValidLane(lane) || !workerVersionOk_) return 1;
    CThread* client = Client(lane);
    if (!client) return 1;
    if (Debug())
        platform::DebugPrintf(
            "Morvel LPRTriggerRecog Lane:%d, RecogFrameNo:%d, ExportAllResults:%d, UserParam:%d", lane,
            recogFrameNo, int(exportAllResults), userParam);
    if (userParam == 400 || userParam == 700) client->ResetTriggerState();
    client->ExportAllResults = exportAllResults;
    client->TriggerUserParam = userParam;
    client->TriggerRecog(recogFrameNo);
    return 0;
}

// ---- settings handed to the lane clients ----

void CRecogProc::PushEngineType() {
    // Every running client gets the value, also after one of them failed.
    for (int lane = 0; lane < defMaxLaneNo; ++lane) {
        CThread* client = Client(lane);
        if (client && client->Running()) client->SetInfor_EngineType();
    }
}

void CRecogProc::PushLpdThresholds() {
    for (int lane = 0; lane < defMaxLaneNo; ++lane) {
        CThread* client = Client(lane);
        if (client && client->Running()) client->SetInfor_LPDThreshold();
    }
}

}  // namespace readmill
