// The program as a site runs it, against the simulated recorder, read back with our own tools: the
// records' event times against the pulses that triggered them and the times they were decided (cameras
// whose stamps lag the clock, one of them at half a frame a second), in the backup log, the export file and
// the serial line; each record's backup picture its own on a plate-and-card lane beside plain lanes; a
// damaged region count that the start reads past; the export store on a small file system that fills up and
// is freed again; the lanes at work while the backup log's volume is too small for the log; and a program
// killed the moment it shows a record, over and over.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <json/json.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "lanekeeper/export/CExportFileRecorder.h"
#include "lanekeeper/export/ExportItems.h"
#include "lanekeeper/stores/BKRecogLog.h"
#include "lanekeeper/stores/RegInfoAccess.h"
#include "lanekeeper/stores/StoreHelpers.h"
#include "platform/base/ini.h"
#include "platform/base/paths.h"
#include "platform/base/sandbox.h"
#include "platform/base/text.h"
#include "platform/base/time.h"
#include "platform/imaging/bitmap.h"
#include "platform/imaging/jpeg.h"
#include "platform/proc/proc.h"
#include "platform/testing/accounts.h"
#include "platform/testing/wait_until.h"
#include "suite/recsim/tests/recsim_fixture.h"
#include "tools/corerun/core_run.h"
#include "tools/corerun/record_decisions.h"
#include "tools/corerun/record_viewer.h"
#include "tools/corerun/recorder_run.h"
#include "tools/picturemaker/picture_maker.h"

namespace {

namespace fs = std::filesystem;
using platform::testing::WaitUntil;

constexpr int kSerialPort = 7;
constexpr const char* kCardValue = "0000000078563412";
constexpr int64_t kAuthTimeMs = 4000;  // how long lane 0's plates wait for their cards
// A frame's stamp is put 2 s back when it enters the recogniser's slot: a record's event time is that.
constexpr int64_t kSlotShiftMs = 2000;
// What a stamp may be late against the clock it is judged by: a time adjusted to the millisecond to
// make it unique, a frame published a little after its period came round.
constexpr int64_t kOrderSlackMs = 100;
constexpr int64_t kStampSlackMs = 500;

// Milliseconds since 1970 (the recorder's records note inputs that way); -1 for no valid time.
int64_t MsOf(const platform::SystemTime& t) {
    int64_t seconds = 0;
    return platform::SystemTimeToUnix(t, seconds) ? seconds * 1000 + t.wMilliseconds : -1;
}

int64_t NowMs() { return MsOf(platform::NowUtc()); }

// "YYYYMMDDhhmmssmmm" as the exports write a time in digits.
int64_t DigitsMs(const std::string& d) {
    if (d.size() != 17) return -1;
    platform::SystemTime t{};
    t.wYear = uint16_t(std::stoi(d.substr(0, 4)));
    t.wMonth = uint16_t(std::stoi(d.substr(4, 2)));
    t.wDay = uint16_t(std::stoi(d.substr(6, 2)));
    t.wHour = uint16_t(std::stoi(d.substr(8, 2)));
    t.wMinute = uint16_t(std::stoi(d.substr(10, 2)));
    t.wSecond = uint16_t(std::stoi(d.substr(12, 2)));
    t.wMilliseconds = uint16_t(std::stoi(d.substr(14, 3)));
    return MsOf(t);
}

// One exported record as the file export writes it with the items RecogPlateID, LaneID and
// RecogEventUTCTime in digits: three lines.
const std::regex kFileRecord("([0-9*]{4,8})\r\n([0-9]{1,2})\r\n([0-9]{17})\r\n");

// The records of an export file; false when any byte of it is not part of a whole record.
bool WholeRecords(const std::string& text, std::vector<std::string>* times = nullptr) {
    size_t at = 0;
    std::smatch m;
    while (at < text.size()) {
        const std::string rest = text.substr(at);
        if (!std::regex_search(rest, m, kFileRecord, std::regex_constants::match_continuous)) return false;
        if (times) times->push_back(m[3]);
        at += size_t(m.length(0));
    }
    return true;
}

// Four numbers that tell the recorder's pictures apart: the mean brightness of the plate box of each
// quarter (only the camera's own quarter holds its plate).
std::vector<double> QuarterSignature(const std::function<int(int, int)>& luma, int width, int height) {
    std::vector<double> out;
    for (int q = 0; q < 4; ++q) {
        const picturemaker::Box b = picturemaker::PlateBox(q, width, height);
        double sum = 0;
        long n = 0;
        for (int y = b.top; y < b.bottom; ++y)
            for (int x = b.left; x < b.right; ++x, ++n) sum += luma(x, y);
        out.push_back(n ? sum / double(n) : 0);
    }
    return out;
}

std::vector<double> SignatureOfCamera(const fs::path& yuv, int width, int height) {
    const std::string bytes = corerun::ReadWholeFile(yuv);
    if (bytes.size() < size_t(width) * height * 2) return {};
    return QuarterSignature([&](int x, int y) { return int(uint8_t(bytes[(size_t(y) * width + x) * 2])); },
                            width, height);
}

std::vector<double> SignatureOfJpeg(const fs::path& jpeg) {
    const std::string bytes = corerun::ReadWholeFile(jpeg);
    platform::imaging::Bitmap24 bgr;
    if (!platform::imaging::DecodeJpeg(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), bgr))
        return {};
    return QuarterSignature(
        [&](int x, int y) {
            const uint8_t* p = bgr.Row(y) + 3 * x;
            return (p[0] + 2 * p[1] + p[2]) / 4;
        },
        bgr.Width(), bgr.Height());
}

// The lane whose camera picture is nearest to the signature.
int NearestLane(const std::vector<double>& signature, const std::vector<std::vector<double>>& cameras) {
    int best = -1;
    double bestDistance = 0;
    for (size_t lane = 0; lane < cameras.size(); ++lane) {
        double d = 0;
        for (size_t q = 0; q < 4 && q < signature.size() && q < cameras[lane].size(); ++q)
            d += (signature[q] - cameras[lane][q]) * (signature[q] - cameras[lane][q]);
        if (best < 0 || d < bestDistance) {
            best = int(lane);
            bestDistance = d;
        }
    }
    return best;
}

// The serial line's far end: a pseudo-terminal named as the program's port. Each line (ended by NUL)
// is kept with the time it arrived.
class SerialPeer {
  public:
    bool Open() {
        if (openpty(&master_, &slave_, nullptr, nullptr, nullptr) != 0) return false;
        fcntl(master_, F_SETFL, fcntl(master_, F_GETFL) | O_NONBLOCK);
        const fs::path folder = fs::path(platform::RuntimeRoot()) / "serial";
        fs::create_directories(folder);
        link_ = folder / ("COM" + std::to_string(kSerialPort));
        std::error_code ec;
        fs::remove(link_, ec);
        fs::create_symlink(ttyname(slave_), link_, ec);
        if (ec) return false;
        reader_ = std::thread([this] { Read(); });
        return true;
    }
    ~SerialPeer() {
        stop_ = true;
        if (reader_.joinable()) reader_.join();
        std::error_code ec;
        if (!link_.empty()) fs::remove(link_, ec);
        if (master_ >= 0) close(master_);
        if (slave_ >= 0) close(slave_);
    }
    std::vector<std::pair<std::string, int64_t>> Lines() {
        std::lock_guard hold(lock_);
        return lines_;
    }

  private:
    void Read() {
        std::string line;
        while (!stop_) {
            pollfd p{master_, POLLIN, 0};
            if (poll(&p, 1, 50) <= 0) continue;
            char buf[256];
            const ssize_t n = read(master_, buf, sizeof buf);
            for (ssize_t i = 0; i < n; ++i) {
                if (buf[i] != '\0') {
                    line.push_back(buf[i]);
                    continue;
                }
                std::lock_guard hold(lock_);
                lines_.emplace_back(line, NowMs());
                line.clear();
            }
        }
    }

    int master_ = -1, slave_ = -1;
    fs::path link_;
    std::atomic<bool> stop_{false};
    std::thread reader_;
    std::mutex lock_;
    std::vector<std::pair<std::string, int64_t>> lines_;
};

// One exported record: its plate, its lane, its event time (UTC, ms) and when it was seen on its way
// out.
struct Exported {
    std::string plate;
    int lane;
    int64_t eventMs;
    int64_t seenMs;
};

// Notes when each record of an export file first appeared in it.
class ExportFileWatch {
  public:
    explicit ExportFileWatch(fs::path file) : file_(std::move(file)) {
        watcher_ = std::thread([this] {
            while (!stop_) {
                Look();
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
            }
        });
    }
    ~ExportFileWatch() {
        stop_ = true;
        watcher_.join();
    }
    // Every record seen so far.
    std::vector<Exported> Seen() {
        std::lock_guard hold(lock_);
        return seen_;
    }

  private:
    void Look() {
        const std::string text = corerun::ReadWholeFile(file_);
        std::vector<Exported> records;
        size_t at = 0;
        std::smatch m;
        while (at < text.size()) {
            const std::string rest = text.substr(at);
            if (!std::regex_search(rest, m, kFileRecord, std::regex_constants::match_continuous)) break;
            records.push_back(Exported{m[1], std::stoi(m[2]) - 1, DigitsMs(m[3]), 0});
            at += size_t(m.length(0));
        }
        std::lock_guard hold(lock_);
        for (size_t i = seen_.size(); i < records.size(); ++i) {
            records[i].seenMs = NowMs();
            seen_.push_back(records[i]);
        }
    }

    fs::path file_;
    std::atomic<bool> stop_{false};
    std::thread watcher_;
    std::mutex lock_;
    std::vector<Exported> seen_;
};

class RecordsProgram : public ::testing::Test {
  protected:
    void SetUp() override {
        options_ = corerun::LanekeeperTestRun(LANEKEEPER_BUILT_FOLDER,
                                              fs::path(platform::RuntimeRoot()) / "records");
        options_.registeredPlate.clear();
    }
    void TearDown() override {
        if (program_ && !program_.Wait(0).has_value()) program_.Terminate();
        if (volumeHolder_ && !volumeHolder_.Wait(0).has_value()) volumeHolder_.Terminate();
        recorder_.Stop();
    }

    // Why no small file system can be made here, or null.
    static const char* NoSmallVolume() {
        if (!lpr_testing::RunningAsRoot()) return "a file system of its own needs root";
        if (!fs::exists("/usr/bin/unshare") || !fs::exists("/usr/bin/nsenter"))
            return "unshare and nsenter (util-linux) are missing";
        return nullptr;
    }
    // A tmpfs of `size` on `folder`, in a mount namespace of its own that lives as long as its first
    // process, which holds it until the test ends. `inside` is the folder as the test sees it; the
    // program joins the namespace with StartProgram(SmallVolumeLauncher()).
    void MountSmallVolume(const fs::path& folder, const std::string& size, fs::path& inside) {
        fs::create_directories(folder);
        volumeHolder_ = corerun::SpawnForTest(
            "/usr/bin/unshare",
            platform::JoinCommandLine({"/usr/bin/unshare", "-m", "--propagation", "private", "/bin/sh", "-c",
                                       "mount -t tmpfs -o size=" + size + " lprsmall '" + folder.string() +
                                           "' && exec sleep 3600"}),
            options_.folder.string());
        ASSERT_TRUE(volumeHolder_);
        const fs::path proc = fs::path("/proc") / std::to_string(volumeHolder_.Id());
        inside = proc / "root" / folder.relative_path();
        ASSERT_TRUE(WaitUntil([&] {
            return corerun::ReadWholeFile(proc / "mountinfo").find(" " + folder.string() + " ") !=
                   std::string::npos;
        })) << "the small file system was not mounted";
    }
    std::string SmallVolumeLauncher() const { return "-t " + std::to_string(volumeHolder_.Id()) + " -m"; }
    // Gives the small file system on `folder` a new size, as a site grows a volume.
    void ResizeSmallVolume(const fs::path& folder, const std::string& size) {
        platform::ChildProcess mount = corerun::SpawnForTest(
            "/usr/bin/nsenter",
            platform::JoinCommandLine({"/usr/bin/nsenter", "-t", std::to_string(volumeHolder_.Id()), "-m",
                                       "/bin/mount", "-o", "remount,size=" + size, folder.string()}),
            options_.folder.string());
        ASSERT_TRUE(mount);
        ASSERT_EQ(mount.Wait(120000).value_or(-1), 0) << "the small file system was not resized";
    }

    // Lays the run out and starts the recorder; the settings that every run here shares.
    void StartRecorder() {
        std::string error;
        ASSERT_TRUE(recorder_.Start(options_, RECSIM_EXE, &error)) << error;
        run_ = recorder_.Run();
        const fs::path ini = run_.installation / "LPR" / "Lanekeeper.ini";
        platform::IniBatch batch(ini);
        batch.Write(L"ExportFile_Item", L"EnExportFile", L"1");
        for (const wchar_t* item : lanekeeper::export_items::kItemNames) {
            const std::wstring name = item;
            const bool on = name == L"RecogPlateID" || name == L"LaneID" || name == L"RecogEventUTCTime";
            batch.Write(L"ExportFile_Item", name, on ? L"1" : L"0");
        }
        for (const wchar_t* item : {L"RecogEventUTCTime", L"RecogEventLocalTime"}) {
            batch.Write(L"ExportFile_Item", std::wstring(item) + L"_DateMode", L"4");
            batch.Write(L"ExportFile_Item", std::wstring(item) + L"_TimeMode", L"5");
        }
        ASSERT_TRUE(batch.Commit());
    }
    void Register(const std::string& plate, bool withCard) {
        lanekeeper::SetExeDirectoryOverride(run_.installation.wstring() + L"/");
        {
            lanekeeper::CRegInfoAccess store;
            store.LoadRegInfoFromBinaryFile();
            lanekeeper::tagRegistered_Info_inner info;
            info.RegPlateID = platform::FromUtf8(plate);
            info.ValidReg = 1;
            info.EnDeactivationTime = 0;
            for (int& schedule : info.ScheduleID_OPGate) schedule = 255;
            if (withCard) {
                info.CardCode = 26;
                info.CardNoIntCode = platform::FromUtf8(kCardValue);
            }
            store.AddRegPlate(info);
        }
        lanekeeper::SetExeDirectoryOverride(L"");
    }
    // Starts the program's service run (through `launcher` when given) and waits for its main loop.
    void StartProgram(const std::string& launcherArguments = {}) {
        const fs::path program = run_.installation / "Lanekeeper";
        out_ = options_.folder / "program.txt";
        if (launcherArguments.empty())
            program_ = corerun::SpawnWithOutput(program, "/Service", out_, run_.installation);
        else
            program_ = corerun::SpawnWithOutput("/usr/bin/nsenter",
                                                launcherArguments + " -- '" + program.string() + "' /Service",
                                                out_, run_.installation);
        ASSERT_TRUE(program_);
        ASSERT_TRUE(WaitUntil(
            [&] {
                return corerun::ReadWholeFile(out_).find("[FKLPR] Main loop running") != std::string::npos;
            },
            120000))
            << corerun::ReadWholeFile(out_);
    }
    void StopProgram() {
        kill(program_.Id(), SIGTERM);
        EXPECT_EQ(program_.Wait(120000).value_or(-1), 0) << corerun::ReadWholeFile(out_);
    }
    static int GatePulses() {
        int pulses = 0;
        for (const Json::Value& r : recsim::ReadRecords())
            if (r["record"] == "output_pin" && r["action"] == 0) ++pulses;
        return pulses;
    }
    // The lanes take turns, a vehicle every half second as on a busy site, until `done` holds or the
    // program ended; false at the deadline. (Pulsing at every look floods the program and the recorder's
    // records with thousands of inputs a minute, which no site sends.)
    bool PulseUntil(const std::function<bool()>& done, int64_t deadlineMs = 120000) {
        int lane = 0;
        auto next = std::chrono::steady_clock::now();
        return WaitUntil(
            [&] {
                if (std::chrono::steady_clock::now() >= next) {
                    Pulse(lane);
                    lane ^= 1;
                    next = std::chrono::steady_clock::now() + std::chrono::milliseconds(500);
                }
                return done() || program_.Wait(0).has_value();
            },
            deadlineMs);
    }
    static void Pulse(int lane) {
        for (int state : {1, 0}) {
            Json::Value ev;
            ev["event"] = "input";
            ev["module"] = 0;
            ev["pin"] = lane;
            ev["state"] = state;
            recsim::testing::Inject(ev);
        }
    }
    corerun::CoreRunOptions options_;
    corerun::CoreRun run_;
    corerun::RecorderRun recorder_;
    platform::ChildProcess program_;
    platform::ChildProcess volumeHolder_;
    fs::path out_;
};

int64_t EntryMs(const char* field, size_t size) {
    platform::SystemTime t{};
    if (!lanekeeper::ParseSystemTimeText(platform::FromUtf8(platform::FixedFieldText(field, size)), t))
        return -1;
    return MsOf(t);
}

// The records of a backup log file read as bytes (the file may lie on a volume that only the program's
// mount namespace sees): the event time in Unix milliseconds of each valid slot whose id names it.
// `misplaced` counts valid slots that are not the slot of their id.
std::vector<int64_t> LoggedEventTimes(const fs::path& file, int* misplaced = nullptr) {
    const std::string bytes = corerun::ReadWholeFile(file);
    std::vector<int64_t> out;
    if (misplaced) *misplaced = 0;
    for (size_t slot = 0; (slot + 1) * 1024 <= bytes.size() && slot < 50000; ++slot) {
        lanekeeper::BKRecogLogEntry e;
        std::memcpy(&e, bytes.data() + slot * 1024, sizeof e);
        if (e.ValidLog != 1) continue;
        if (e.RecogID < 0 || size_t(e.RecogID % 50000) != slot) {
            if (misplaced) ++*misplaced;
            continue;
        }
        platform::SystemTime t{};
        int64_t seconds = 0;
        if (lanekeeper::ParseSystemTimeText(
                platform::FromUtf8(platform::FixedFieldText(e.RecogEventUTCTime, sizeof e.RecogEventUTCTime)),
                t) &&
            platform::SystemTimeToUnix(t, seconds))
            out.push_back(seconds * 1000 + t.wMilliseconds);
    }
    return out;
}

// The pulses of each lane's input (pin n of module 0 is lane n) as the recorder noted them, in ms since
// 1970, oldest first.
std::map<int, std::vector<int64_t>> LanePulses() {
    std::map<int, std::vector<int64_t>> pulses;
    for (const Json::Value& r : recsim::ReadRecords())
        if (r["record"] == "input" && r["module"] == 0 && r["state"] == 1)
            pulses[r["pin"].asInt()].push_back(r["unix_ms"].asInt64());
    return pulses;
}

// Judges the records of one lane, in the order they were decided, by the pulses of its input. A trigger
// gives at most one record, and a record comes from the same trigger as the one before it or a later
// one, so the oldest pulse not yet used is at or before the one that triggered the record: the record
// was decided after that pulse, and its frame was one the recogniser took once the trigger came, so its
// event time (the frame's stamp put back by the slot's shift) is at most the camera's lag and one frame
// period older than that pulse. A record that may carry the times of a card read before its plate came
// (`decidedMs` negative) is not judged by when it was decided; its event, the later of the two, still
// lies no earlier than the plate's allows.
class PulseMatch {
  public:
    PulseMatch(std::vector<int64_t> pulses, int64_t oldestMs)
        : pulses_(std::move(pulses)), oldest_(oldestMs) {}

    void Judge(int64_t eventMs, int64_t decidedMs, const std::string& what) {
        if (next_ >= pulses_.size()) {
            ADD_FAILURE() << what << ": no pulse of its lane is left to have triggered it";
            return;
        }
        const int64_t pulse = pulses_[next_++];
        if (decidedMs >= 0) {
            EXPECT_LE(pulse, decidedMs + kOrderSlackMs)
                << what << ": decided " << pulse - decidedMs << " ms before the pulse that triggered it";
        }
        EXPECT_GE(eventMs, pulse - oldest_)
            << what << ": its event lies " << pulse - eventMs
            << " ms before the pulse that triggered it, at most " << oldest_ << " ms allowed";
    }

  private:
    std::vector<int64_t> pulses_;
    int64_t oldest_;
    size_t next_ = 0;
};

// A minute of frames stamped 0 to 2 s behind the clock (one camera at half a frame a second), each record
// judged by its own stamps and by the recorder's pulses, whatever the time it took to decide: in the
// backup log no event comes after its callback, and each record's event is no older than the pulse that
// triggered it allows (its camera's lag and a frame period behind, with the slot's shift); the export
// file and the serial line carry the times of kept records, or of a lane 0 plate, judged the same way.
// Lane 0 pairs plates with cards, so its plates wait while the other lanes' records pass: every backup
// picture is the one of its own lane's camera. The region file names 2^31 - 1 regions and holds one: the
// program starts and records as it always does.
TEST_F(RecordsProgram, RecordsKeepTheirTimesAndPicturesOverAMinuteOfLaggingCameras) {
    options_.texts = {"1234", "5671", "7777"};
    options_.fps = {10, 10, 0.5};
    options_.stampLagMs = {2000, 1000, 0};
    ASSERT_NO_FATAL_FAILURE(StartRecorder());
    Register("1234", true);
    Register("5671", false);
    Register("7777", false);
    {
        platform::IniBatch batch(run_.installation / "LPR" / "Lanekeeper.ini");
        // Lane 0 pairs each plate with a card of reader 0 of module 0 at every hour of every day type.
        for (int day = 0; day < 16; ++day)
            batch.Write(L"Lane_0", L"Entry_AuthSchedule_" + std::to_wstring(day), std::wstring(288, L'2'));
        batch.Write(L"Lane_0_CardReader_Info", L"ModuleId", L"0");
        batch.Write(L"Lane_0_CardReader_Info", L"CardReaderId", L"0");
        batch.Write(L"ExportRS232_Item", L"EnExportRS232", L"1");
        batch.Write(L"ExportRS232_Item", L"CP_COMPort", std::to_wstring(kSerialPort));
        ASSERT_TRUE(batch.Commit());
    }
    platform::IniWriteString(run_.installation / "LPR" / "LPRConfig.ini", L"General", L"AuthTimeSec",
                             std::to_wstring(kAuthTimeMs / 1000).c_str());
    {
        platform::IniBatch regions(run_.installation / "ZnPVDMappingLPRCam.ini");
        regions.Write(L"RegionTotal", L"Total", L"2147483647");
        regions.Write(L"RelatedLPRCamInfo 0", L"CamId", L"1");
        regions.Write(L"RelatedLPRCamInfo 0", L"RegionId", L"1");
        ASSERT_TRUE(regions.Commit());
    }
    SerialPeer serial;
    ASSERT_TRUE(serial.Open());
    ExportFileWatch exports(run_.installation / "LPR" / "Export" / "LPR_EventLog.txt");

    ASSERT_NO_FATAL_FAILURE(StartProgram());
    // The first record comes within the time any start takes.
    Pulse(1);
    ASSERT_TRUE(WaitUntil([&] { return !exports.Seen().empty(); }, 120000)) << corerun::ReadWholeFile(out_);

    // How much older than its pulse a lane's event may be.
    auto oldest = [&](int lane) {
        const double fps = options_.fps[size_t(lane)];
        return kSlotShiftMs + options_.stampLagMs[size_t(lane)] + int64_t(1000.0 / fps) + kStampSlackMs;
    };
    // A minute of triggers, a lane a second: sixty of them.
    std::vector<int64_t> cards;  // when each card was handed to the recorder
    // Lane 0's plate waits while the other lanes' records pass; every other one gets its card then, the
    // others time out. The card comes once the plate has been read (it is exported when it comes), two
    // pulses after it at the soonest: a card before its plate is a record of its own, and a loaded
    // machine may read the plate later than any fixed time after its pulse. Lane 0's next pulse waits
    // until the plate due a card has had it (or came unread), so no card is skipped however late its
    // plate was read. A plate of this pulse is one whose event is no older than the pulse allows (an
    // export of the plate before, when its card came, is older).
    const int lanes[] = {0, 1, 2, 1, 2, 1};
    int64_t lane0PulseAt = 0;
    bool cardDue = false;
    const auto plateCame = [&](bool read) {
        for (const Exported& x : exports.Seen())
            if (x.lane == 0 && x.seenMs >= lane0PulseAt && x.eventMs >= lane0PulseAt - oldest(0) &&
                (x.plate.find('*') == std::string::npos) == read)
                return true;
        return false;
    };
    const auto giveCardOnceRead = [&] {
        if (!cardDue || NowMs() < lane0PulseAt + 2000 || !plateCame(true)) return;
        cardDue = false;
        cards.push_back(NowMs());
        recsim::testing::InjectCard(0, 0, 26, 0, kCardValue);
    };
    int64_t nextAt = NowMs();
    for (int k = 0; k < 60; ++k) {
        ASSERT_TRUE(WaitUntil(
            [&] {
                giveCardOnceRead();
                return NowMs() >= nextAt && (k % 6 != 0 || !cardDue || plateCame(false));
            },
            120000))
            << "lane 0's plate of the pulse at " << lane0PulseAt << " was not exported";
        nextAt = std::max(nextAt, NowMs()) + 1000;
        if (k % 6 == 0) {
            lane0PulseAt = NowMs();
            cardDue = (k / 6) % 2 == 0;
        }
        Pulse(lanes[k % 6]);
    }
    // What was triggered last is decided before the program ends.
    const size_t seenBefore = exports.Seen().size();
    Pulse(1);
    ASSERT_TRUE(WaitUntil([&] { return exports.Seen().size() > seenBefore; }, 120000));
    StopProgram();

    const std::map<int, std::vector<int64_t>> pulses = LanePulses();
    auto matchPulses = [&] {
        std::map<int, PulseMatch> out;
        for (int lane = 0; lane < 3; ++lane) {
            const auto it = pulses.find(lane);
            out.emplace(lane,
                        PulseMatch(it == pulses.end() ? std::vector<int64_t>{} : it->second, oldest(lane)));
        }
        return out;
    };

    // The backup log, in the order the records were decided: no event after its callback, each plate's
    // event no older than its pulse allows, a card's no older than the first card; and each picture that
    // of its own lane's camera.
    std::vector<std::vector<double>> cameras;
    for (int lane = 0; lane < 3; ++lane)
        cameras.push_back(
            SignatureOfCamera(options_.folder / "recorder" / ("camera" + std::to_string(lane + 1) + ".yuv"),
                              options_.width, options_.height));
    std::vector<fs::path> pictures;
    const auto entries = corerun::ReadBackupLog(run_.installation, &pictures);
    ASSERT_GE(entries.size(), 20u);
    ASSERT_FALSE(cards.empty());
    std::vector<size_t> order(entries.size());
    for (size_t i = 0; i < order.size(); ++i) order[i] = i;
    std::sort(order.begin(), order.end(),
              [&](size_t a, size_t b) { return entries[a].RecogID < entries[b].RecogID; });
    std::map<int, PulseMatch> keptMatch = matchPulses();
    std::map<int, int> pictured;                // lane -> records whose picture was checked
    int paired = 0, timedOut = 0;               // lane 0's plates kept after waiting for a card
    std::vector<std::pair<int, int64_t>> kept;  // lane, UTC event time of every record kept
    for (size_t i : order) {
        const auto& e = entries[i];
        const std::string what = "record " + std::to_string(e.RecogID) + " lane " + std::to_string(e.LaneID) +
                                 " message " + std::to_string(e.MessageID) + " event " +
                                 std::to_string(e.EventID);
        SCOPED_TRACE(what);
        const int64_t event = EntryMs(e.RecogEventLocalTime, sizeof e.RecogEventLocalTime);
        const int64_t callback = EntryMs(e.RecogCBLocalTime, sizeof e.RecogCBLocalTime);
        const int64_t eventUtc = EntryMs(e.RecogEventUTCTime, sizeof e.RecogEventUTCTime);
        ASSERT_TRUE(event >= 0 && callback >= 0 && eventUtc >= 0);
        ASSERT_TRUE(e.LaneID >= 0 && e.LaneID < 3);
        EXPECT_LE(event, callback + kOrderSlackMs) << "an event after its callback";
        const int64_t callbackUtc = eventUtc + (callback - event);
        if (e.EventID == 1) {
            EXPECT_GE(eventUtc, cards.front() - kOrderSlackMs) << "a card read before any card came";
        } else {
            // A lane 0 plate paired with a card takes the card's times when the card was read later.
            const bool mayCarryCard = e.LaneID == 0 && e.MessageID != 99;
            keptMatch.at(e.LaneID).Judge(eventUtc, mayCarryCard ? -1 : callbackUtc, what);
        }
        kept.emplace_back(e.LaneID, eventUtc);
        if (e.EventID != 0 || !e.HasBKImage) continue;
        EXPECT_EQ(NearestLane(SignatureOfJpeg(pictures[i]), cameras), e.LaneID);
        ++pictured[e.LaneID];
        if (e.LaneID == 0) ++(e.MessageID == 99 ? timedOut : paired);
    }
    // An exported record was not seen before its event. A plate of lanes 1 and 2 carries the event time
    // of the kept record it belongs to (made unique to the millisecond after the export). A lane 0 plate
    // carries its frame's time, exported when it came and again when its card came (the kept record then
    // takes the card's time): each plate is judged by its lane's pulses in the order the plates came. A
    // card or an unread plate (no plate text) is kept with its time, unless a later one replaced it while
    // it waited.
    auto checkExported = [&](const std::vector<Exported>& list, const std::string& where) {
        std::map<int, PulseMatch> plateMatch = matchPulses();
        std::vector<std::pair<int, int64_t>> plates;
        auto near = [](const std::vector<std::pair<int, int64_t>>& in, const Exported& x) {
            for (const auto& [lane, event] : in)
                if (lane == x.lane && std::llabs(event - x.eventMs) <= kOrderSlackMs) return true;
            return false;
        };
        for (const Exported& x : list) {
            const std::string what = where + " lane " + std::to_string(x.lane) + " plate " + x.plate +
                                     " event " + std::to_string(x.eventMs);
            EXPECT_LE(x.eventMs, x.seenMs + kOrderSlackMs) << what << ": seen before its event";
            if (x.lane < 0 || x.lane >= 3) {
                ADD_FAILURE() << what << ": no such lane";
                continue;
            }
            if (x.plate.find('*') != std::string::npos) continue;
            if (x.lane != 0) {
                EXPECT_TRUE(near(kept, x)) << what << ": not kept";
                continue;
            }
            if (near(plates, x)) continue;
            plates.emplace_back(x.lane, x.eventMs);
            plateMatch.at(x.lane).Judge(x.eventMs, x.seenMs, what);
        }
    };

    // The export file: whole records only.
    const std::string file =
        corerun::ReadWholeFile(run_.installation / "LPR" / "Export" / "LPR_EventLog.txt");
    EXPECT_TRUE(WholeRecords(file)) << file;
    const auto seen = exports.Seen();
    EXPECT_GE(seen.size(), 20u);
    checkExported(seen, "exported");

    // The serial lines: the plate, the lane and the UTC event time are the first, fifth and seventh fields.
    const std::regex serialFields("^\\{([^ _]*)[^_]*_(?:[^_]*_){3}([0-9]+)_[^_]*_([0-9]{17})_");
    const auto lines = serial.Lines();
    EXPECT_GE(lines.size(), 20u);
    std::vector<Exported> sent;
    for (const auto& [line, at] : lines) {
        std::smatch m;
        ASSERT_TRUE(std::regex_search(line, m, serialFields)) << line;
        sent.push_back(Exported{m[1], std::stoi(m[2]) - 1, DigitsMs(m[3]), at});
    }
    checkExported(sent, "sent");
    EXPECT_GT(paired, 0) << "lane 0's plates kept with their cards";
    EXPECT_GT(timedOut, 0) << "lane 0's plates kept without";
    EXPECT_GT(pictured[1], 0);
    EXPECT_GT(pictured[2], 0);
}

// The export folder on a file system of its own that fills up while records come and is then freed: every
// line of every export file belongs to a whole record, and every file in the folder is one the recycling
// store holds.
TEST_F(RecordsProgram, ExportStoreOnAFullFileSystemKeepsWholeRecordsAndRecordsEveryFile) {
    if (const char* why = NoSmallVolume()) GTEST_SKIP() << why;
    ASSERT_NO_FATAL_FAILURE(StartRecorder());
    Register("1234", false);
    Register("5671", false);
    {
        // A file per plate and second of the minute, appended to when that second comes round again.
        platform::IniBatch batch(run_.installation / "LPR" / "Lanekeeper.ini");
        batch.Write(L"ExportFile_Item", L"Exoprt_FileName_Mode", L"1");
        for (const wchar_t* item : lanekeeper::export_items::kItemNames) {
            const std::wstring name = item;
            batch.Write(L"ExportFile_FileName", name,
                        name == L"RecogPlateID" || name == L"RecogEventLocalTime" ? L"1" : L"0");
        }
        for (const wchar_t* part : lanekeeper::export_items::kTimeParts)
            batch.Write(L"ExportFile_FileName", std::wstring(L"RecogEventLocalTime_") + part,
                        std::wstring(part) == L"Sec" ? L"1" : L"0");
        ASSERT_TRUE(batch.Commit());
    }
    fs::path inside;
    ASSERT_NO_FATAL_FAILURE(MountSmallVolume(run_.installation / "LPR" / "Export", "256k", inside));

    std::atomic<int> decided{0};
    corerun::RecordViewer viewer([&](const corerun::LiveRecord&) { ++decided; });
    ASSERT_TRUE(viewer.Start());
    ASSERT_NO_FATAL_FAILURE(StartProgram(SmallVolumeLauncher()));
    // Records in the export files as whole records.
    auto exported = [&] {
        size_t whole = 0;
        std::error_code ec;
        for (auto it = fs::directory_iterator(inside, ec); !ec && it != fs::directory_iterator(); ++it) {
            if (it->path().filename() == "filler") continue;
            std::vector<std::string> times;
            WholeRecords(corerun::ReadWholeFile(it->path()), &times);
            whole += times.size();
        }
        return whole;
    };
    // The lanes take turns until the condition holds.
    auto pulseUntil = [&](const std::function<bool()>& done) {
        int lane = 0;
        return WaitUntil(
            [&] {
                Pulse(lane);
                lane ^= 1;
                return done();
            },
            120000);
    };
    ASSERT_TRUE(pulseUntil([&] { return exported() >= 4; })) << corerun::ReadWholeFile(out_);

    // Full: a filler takes what is left. Records go on meanwhile; old export files make room for them,
    // or a job is given up.
    {
        std::ofstream filler(inside / "filler", std::ios::binary);
        const std::string block(4096, 'f');
        while (filler.write(block.data(), std::streamsize(block.size())) && filler.flush()) {
        }
    }
    const int whileFull = decided + 10;
    ASSERT_TRUE(pulseUntil([&] { return decided >= whileFull; }));
    fs::remove(inside / "filler");
    const size_t afterFree = exported();
    ASSERT_TRUE(pulseUntil([&] { return exported() >= afterFree + 4; }));
    StopProgram();

    // What the store holds, read with the store's own code.
    std::vector<std::string> recorded;
    lanekeeper::SetExeDirectoryOverride(run_.installation.wstring() + L"/");
    {
        lanekeeper::CExportFileRecorder store;
        store.OpenStore();
        for (const std::wstring& path : store.RecordedPaths())
            recorded.push_back(fs::path(path).filename().string());
    }
    lanekeeper::SetExeDirectoryOverride(L"");
    size_t files = 0;
    for (const auto& entry : fs::directory_iterator(inside)) {
        ++files;
        const std::string name = entry.path().filename().string();
        const std::string text = corerun::ReadWholeFile(entry.path());
        EXPECT_TRUE(WholeRecords(text)) << name << ": " << text;
        EXPECT_NE(std::find(recorded.begin(), recorded.end(), name), recorded.end())
            << name << " is in no record";
    }
    EXPECT_GT(files, 0u);
}

// The backup log's folder on a volume of 10 MB, too small for the log: the program starts without the
// log and says so, and its lanes go on deciding records and pulsing their gates.
TEST_F(RecordsProgram, LanesWorkWhenTheBackupLogCannotBeGrown) {
    if (const char* why = NoSmallVolume()) GTEST_SKIP() << why;
    options_.texts = {"1234", "5671"};
    ASSERT_NO_FATAL_FAILURE(StartRecorder());
    fs::path inside;
    ASSERT_NO_FATAL_FAILURE(MountSmallVolume(run_.installation / "LPR" / "LDatabase", "10m", inside));

    std::atomic<int> decided{0};
    corerun::RecordViewer viewer([&](const corerun::LiveRecord&) { ++decided; });
    ASSERT_TRUE(viewer.Start());
    ASSERT_NO_FATAL_FAILURE(StartProgram(SmallVolumeLauncher()));
    auto gatePulses = [] {
        int pulses = 0;
        for (const Json::Value& r : recsim::ReadRecords())
            if (r["record"] == "output_pin" && r["action"] == 0) ++pulses;
        return pulses;
    };
    // The lanes take turns until records and gate pulses came, or the program ended.
    int lane = 0;
    ASSERT_TRUE(WaitUntil(
        [&] {
            Pulse(lane);
            lane ^= 1;
            return (decided >= 4 && gatePulses() >= 2) || program_.Wait(0).has_value();
        },
        120000))
        << corerun::ReadWholeFile(out_);
    const std::string output = corerun::ReadWholeFile(out_);
    EXPECT_GE(decided, 4) << output;
    EXPECT_GE(gatePulses(), 2);
    EXPECT_NE(
        output.find("growing to 51210240 bytes failed (errno 28); records are not kept in the backup log"),
        std::string::npos)
        << output;
    EXPECT_FALSE(fs::exists(inside / "LPRRecogLogEx.ini")) << "nothing left to take the volume's space";
    StopProgram();
}

// An older backup log on a volume too small for its move into the current file: the program starts, its
// lanes decide records that reach the viewer and pulse their gates, and the older file stays exactly as
// it was. Picture temporaries that a killed run left are gone after the start. Once the volume has room,
// the next start moves the older file into the current log, which keeps that run's records.
TEST_F(RecordsProgram, OlderBackupLogOnAVolumeTooSmallForItsMoveKeepsTheLanesWorking) {
    if (const char* why = NoSmallVolume()) GTEST_SKIP() << why;
    options_.texts = {"1234", "5671"};
    ASSERT_NO_FATAL_FAILURE(StartRecorder());
    const fs::path folder = run_.installation / "LPR" / "LDatabase";
    fs::path inside;
    ASSERT_NO_FATAL_FAILURE(MountSmallVolume(folder, "40m", inside));
    // The older file: 50,010 blocks of 512 bytes, each marked (its record flag stays 0).
    std::string older(50010u * 512u, '\0');
    for (size_t b = 0; b < 50010; ++b) {
        older[b * 512 + 12] = char(b % 251);
        older[b * 512 + 511] = char(0xAB);
    }
    {
        std::ofstream out(inside / "LPRRecogLog.ini", std::ios::binary);
        ASSERT_TRUE(out.write(older.data(), std::streamsize(older.size())).flush());
    }
    // Temporaries of a run killed while saving pictures, beside files that are not the store's own.
    fs::path pictures, links;
    lanekeeper::SetExeDirectoryOverride(run_.installation.wstring() + L"/");
    lanekeeper::ResetImageDataPathForTesting();
    {
        lanekeeper::CBKRecogLogBAcc names;
        pictures = platform::NativePath(names.PictureFolder());
        links = platform::NativePath(names.HardLinkFolder());
    }
    lanekeeper::SetExeDirectoryOverride(L"");
    lanekeeper::ResetImageDataPathForTesting();
    fs::create_directories(pictures);
    fs::create_directories(links);
    const std::vector<fs::path> temporaries = {pictures / "2026-01-02 03.04.05.006.jpg.saving",
                                               links / "17.jpg.saving", links / "17.jpg.linking"};
    const std::vector<fs::path> others = {pictures / "2026-01-02 03.04.05.006.jpg",
                                          pictures / "notes.saving"};
    for (const auto& files : {temporaries, others})
        for (const fs::path& file : files) std::ofstream(file) << "jpg";

    std::atomic<int> decided{0};
    corerun::RecordViewer viewer([&](const corerun::LiveRecord&) { ++decided; });
    ASSERT_TRUE(viewer.Start());
    ASSERT_NO_FATAL_FAILURE(StartProgram(SmallVolumeLauncher()));
    ASSERT_TRUE(PulseUntil([&] { return decided >= 4 && GatePulses() >= 2; }))
        << corerun::ReadWholeFile(out_);
    std::string output = corerun::ReadWholeFile(out_);
    EXPECT_GE(decided, 4) << output;
    EXPECT_GE(GatePulses(), 2);
    EXPECT_NE(output.find("LPRRecogLog.ini not moved into"), std::string::npos) << output;
    EXPECT_NE(output.find("it is kept unchanged"), std::string::npos) << output;
    for (const fs::path& file : temporaries) EXPECT_FALSE(fs::exists(file)) << file;
    for (const fs::path& file : others) EXPECT_TRUE(fs::exists(file)) << file;
    StopProgram();
    EXPECT_TRUE(corerun::ReadWholeFile(inside / "LPRRecogLog.ini") == older) << "the older file changed";
    EXPECT_FALSE(fs::exists(inside / "LPRRecogLogEx.ini"));
    EXPECT_FALSE(fs::exists(inside / "LPRRecogLogEx.ini.migrating")) << "no partial copy is left";

    // Room for both files: the next start moves the older one and keeps its records in the new log.
    ASSERT_NO_FATAL_FAILURE(ResizeSmallVolume(folder, "120m"));
    const int before = decided;
    ASSERT_NO_FATAL_FAILURE(StartProgram(SmallVolumeLauncher()));
    ASSERT_TRUE(PulseUntil([&] { return decided >= before + 3; })) << corerun::ReadWholeFile(out_);
    StopProgram();
    EXPECT_FALSE(fs::exists(inside / "LPRRecogLog.ini"));
    const std::string moved = corerun::ReadWholeFile(inside / "LPRRecogLogEx.ini");
    ASSERT_EQ(moved.size(), 51210240u);
    for (size_t b : {size_t{40000}, size_t{49999}, size_t{50009}}) {
        EXPECT_EQ(moved[b * 1024 + 12], char(b % 251)) << "block " << b;
        EXPECT_EQ(moved[b * 1024 + 511], char(0xAB)) << "block " << b;
    }
    int misplaced = 0;
    EXPECT_GE(LoggedEventTimes(inside / "LPRRecogLogEx.ini", &misplaced).size(), 3u);
    EXPECT_EQ(misplaced, 0);
}

// The backup log's volume is too small for the log when the program starts; the volume is grown while
// it runs. Within about a minute the log opens, with no restart, and keeps the records that follow.
TEST_F(RecordsProgram, BackupLogOpensOnceRoomIsBackWithoutARestart) {
    if (const char* why = NoSmallVolume()) GTEST_SKIP() << why;
    options_.texts = {"1234", "5671"};
    ASSERT_NO_FATAL_FAILURE(StartRecorder());
    const fs::path folder = run_.installation / "LPR" / "LDatabase";
    fs::path inside;
    ASSERT_NO_FATAL_FAILURE(MountSmallVolume(folder, "10m", inside));
    std::mutex lock;
    std::vector<int64_t> shown;
    corerun::RecordViewer viewer([&](const corerun::LiveRecord& record) {
        std::lock_guard hold(lock);
        shown.push_back(record.EventMs());
    });
    auto shownCount = [&] {
        std::lock_guard hold(lock);
        return shown.size();
    };
    ASSERT_TRUE(viewer.Start());
    ASSERT_NO_FATAL_FAILURE(StartProgram(SmallVolumeLauncher()));
    ASSERT_TRUE(PulseUntil([&] { return shownCount() >= 2; })) << corerun::ReadWholeFile(out_);
    EXPECT_NE(corerun::ReadWholeFile(out_).find("records are not kept in the backup log"), std::string::npos);

    ASSERT_NO_FATAL_FAILURE(ResizeSmallVolume(folder, "64m"));
    const char* opened = "LPRRecogLogEx.ini opened: records are kept in the backup log again";
    // The next try comes at most a minute after the start's; records keep coming meanwhile.
    ASSERT_TRUE(
        PulseUntil([&] { return corerun::ReadWholeFile(out_).find(opened) != std::string::npos; }, 240000))
        << corerun::ReadWholeFile(out_);
    ASSERT_FALSE(program_.Wait(0).has_value()) << corerun::ReadWholeFile(out_);
    const size_t atOpen = shownCount();
    ASSERT_TRUE(PulseUntil([&] { return shownCount() >= atOpen + 3; })) << corerun::ReadWholeFile(out_);
    StopProgram();
    const std::string output = corerun::ReadWholeFile(out_);
    size_t lines = 0;
    for (size_t at = output.find(opened); at != std::string::npos; at = output.find(opened, at + 1)) ++lines;
    EXPECT_EQ(lines, 1u) << "one line when it opens";

    int misplaced = 0;
    const std::vector<int64_t> logged = LoggedEventTimes(inside / "LPRRecogLogEx.ini", &misplaced);
    EXPECT_EQ(misplaced, 0) << "each record lies in the slot of its id";
    std::lock_guard hold(lock);
    ASSERT_GE(shown.size(), atOpen + 3);
    // The record that triggered the open may be the one shown just before `atOpen`; every later one is kept.
    for (size_t i = atOpen; i < shown.size(); ++i)
        EXPECT_NE(std::find(logged.begin(), logged.end(), shown[i]), logged.end()) << "record " << i;
}

// The program is killed as a crash would end it the moment the viewer is shown a record, and started
// again, round after round: every record that the viewer was shown is in the backup log.
TEST_F(RecordsProgram, EveryRecordShownIsKeptThoughTheProgramIsKilledAsItShowsIt) {
    options_.texts = {"1234", "5671"};
    ASSERT_NO_FATAL_FAILURE(StartRecorder());
    // Started again by the test, not by its watchdog.
    platform::IniWriteString(run_.installation / "LPRService.ini", L"General", L"DisableWatchDog", L"yes");
    std::mutex lock;
    std::vector<corerun::LiveRecord> shown;
    std::atomic<int> victim{0};
    corerun::RecordViewer viewer([&](const corerun::LiveRecord& record) {
        {
            std::lock_guard hold(lock);
            shown.push_back(record);
        }
        const int pid = victim.exchange(0);
        if (pid > 0) kill(pid, SIGKILL);
    });
    ASSERT_TRUE(viewer.Start());
    constexpr int kRounds = 4;
    for (int round = 0; round < kRounds; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        ASSERT_NO_FATAL_FAILURE(StartProgram());
        victim = program_.Id();
        // The lanes take turns until a record is shown and the program is gone.
        const int64_t giveUp = NowMs() + 120000;
        bool ended = false;
        for (int lane = 0; !ended && NowMs() < giveUp; lane ^= 1) {
            Pulse(lane);
            ended = WaitUntil([&] { return program_.Wait(0).has_value(); }, 1000);
        }
        ASSERT_TRUE(ended) << corerun::ReadWholeFile(out_);
    }
    const std::lock_guard hold(lock);
    ASSERT_GE(shown.size(), size_t(kRounds));
    corerun::RecordDecisions decisions(run_.installation, int(options_.texts.size()));
    for (const corerun::LiveRecord& record : shown) {
        const std::string line = decisions.Decide(record, std::chrono::steady_clock::now());
        EXPECT_EQ(line.find("not in the backup log"), std::string::npos) << line;
    }
}

}  // namespace
