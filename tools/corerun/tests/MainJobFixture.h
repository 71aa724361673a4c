// The main job as a test runs it: lpr-corerun started with its output in a file of the test's own, its
// run laid out below a short folder of the test's own (the run's sockets live below it), the service run
// and the installation it reports, the processes of that installation, and the job's end. What the
// job's tests across real processes share.
#pragma once

#include <gtest/gtest.h>
#include <json/json.h>
#include <signal.h>
#include <stdlib.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "lanekeeper/stores/BKRecogLog.h"
#include "platform/base/text.h"
#include "platform/proc/proc.h"
#include "platform/testing/wait_until.h"
#include "tools/corerun/recorder_run.h"
#include "tools/corerun/run_ledger.h"

namespace corerun::testing {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using platform::testing::WaitUntil;

// The job's own limit for ending its run once its time is up.
constexpr auto kStopLimit = std::chrono::seconds(30);

class MainJob : public ::testing::Test {
  protected:
    void SetUp() override {
        // A short folder of its own, wherever the clone lies: the run's sockets live below it.
        char folder[] = "/tmp/lpr-corerun-XXXXXX";
        ASSERT_NE(mkdtemp(folder), nullptr);
        scratch_ = folder;
        // The job lays its run out below the test's own folder.
        setenv("LPR_DEMO_FOLDER", (scratch_ / "demo").c_str(), 1);
    }
    void TearDown() override {
        if (job_ && !job_.Wait(0).has_value()) {
            kill(job_.Id(), SIGTERM);
            job_.Wait(120000);
        }
        std::error_code ec;
        fs::remove_all(scratch_, ec);
    }

    // The job for `seconds`, its starts allowed `startUpSeconds` (0: the job's own default, 120 s).
    void Start(int seconds, int startUpSeconds = 0) {
        seconds_ = seconds;
        startUpSeconds_ = startUpSeconds > 0 ? startUpSeconds : 120;
        job_ = corerun::SpawnWithOutput(
            LPR_CORERUN,
            "--seconds " + std::to_string(seconds) +
                (startUpSeconds > 0 ? " --start-up-seconds " + std::to_string(startUpSeconds)
                                    : std::string()),
            Output(), scratch_);
        ASSERT_TRUE(job_);
    }
    fs::path Output() const { return scratch_ / "job.out"; }
    std::string Said() const { return corerun::ReadWholeFile(Output()); }
    bool Says(const std::string& text) const { return Said().find(text) != std::string::npos; }

    // The service run the job reported, once it did (0 when it did not within the limit).
    int WaitForServiceRun() {
        std::smatch m;
        std::string said;
        const std::regex runs("Lanekeeper runs \\(process ([0-9]+)\\)");
        if (!WaitUntil([&] { return std::regex_search(said = Said(), m, runs) || job_.Wait(0).has_value(); },
                       180000) ||
            m.empty())
            return 0;
        installation_ = InstallationOf(said);
        return std::stoi(m[1].str());
    }
    static std::string InstallationOf(const std::string& said) {
        std::smatch m;
        const std::regex in("installation in ([^\n]+)");
        return std::regex_search(said, m, in) ? m[1].str() : std::string();
    }
    // Service runs of the program in the job's installation.
    std::vector<int> ServiceRuns() const {
        std::vector<int> pids;
        for (const platform::ProcessInfo& p : platform::EnumerateProcesses())
            if (p.exePath == installation_ + "/Lanekeeper" && p.commandLine &&
                p.commandLine->find("/Service") != std::string::npos)
                pids.push_back(p.pid);
        return pids;
    }
    std::vector<int> ProcessesOf(const std::string& name) const {
        std::vector<int> pids;
        for (const platform::ProcessInfo& p : platform::EnumerateProcesses())
            if (p.exePath == installation_ + "/" + name) pids.push_back(p.pid);
        return pids;
    }
    // The job's exit status, once it ended: waited for as long as its time, what its starts may add and
    // a generous stop (a cap that only ends a test whose job hangs).
    int Finish() {
        const int limitMs = (seconds_ + startUpSeconds_ + 300) * 1000;
        int code = -1;
        WaitUntil([&] { return job_.Wait(0).has_value(); }, limitMs);
        code = job_.Wait(0).value_or(-1);
        return code;
    }
    // Every process of the run ended and its folder went with it.
    void ExpectRunSweptAway() const {
        const std::string run = fs::path(installation_).parent_path().string() + "/";
        for (const platform::ProcessInfo& p : platform::EnumerateProcesses())
            EXPECT_NE(p.exePath.rfind(run, 0), 0u) << p.exePath << " outlived the job";
        EXPECT_FALSE(fs::exists(run)) << run;
    }

    // Keeps the run's backup log and the recorder's records past the job's end, which removes the run's
    // folder: a second name for each file, which the program and the recorder go on writing.
    void KeepRunFiles() {
        const fs::path run = fs::path(installation_).parent_path();
        const fs::path backupLog = fs::path(installation_) / "LPR" / "LDatabase" / "LPRRecogLogEx.ini";
        const fs::path records = run / "runtime" / "recsim" / "records.jsonl";
        ASSERT_TRUE(WaitUntil([&] { return fs::exists(backupLog) && fs::exists(records); }, 120000))
            << Said();
        ASSERT_EQ(link(backupLog.c_str(), (scratch_ / "backup-log").c_str()), 0) << std::strerror(errno);
        ASSERT_EQ(link(records.c_str(), (scratch_ / "records").c_str()), 0) << std::strerror(errno);
    }

    // How many input pulses the recorder noted so far (from the records kept by KeepRunFiles).
    size_t PulsesNoted() const {
        const std::string records = corerun::ReadWholeFile(scratch_ / "records");
        size_t count = 0;
        for (size_t at = 0; (at = records.find("\"record\":\"input\"", at)) != std::string::npos; ++at) {
            const size_t end = records.find('\n', at);
            count += records.substr(at, end - at).find("\"state\":1") != std::string::npos;
        }
        return count;
    }

    // The job's summary names as lost exactly the pulses it counted that the backup log has no record
    // for: a record answers the lane's latest pulse before its frame (its time plus 2 s; the recorder
    // may note a pulse up to half a second after a frame it set off) when the frame came within 5 s of
    // the pulse. How many it named, over the lanes.
    size_t ExpectLostPulsesAreThoseWithoutARecord(const std::string& said) const {
        // The lanes' pulses as the recorder noted them.
        std::map<int, std::vector<int64_t>> pulses;
        std::ifstream records(scratch_ / "records");
        for (std::string line; std::getline(records, line);) {
            Json::Value r;
            Json::CharReaderBuilder reader;
            std::string errors;
            std::istringstream in(line);
            if (!Json::parseFromStream(reader, in, &r, &errors)) continue;
            if (r["record"].asString() == "input" && r["module"].asInt() == 0 && r["state"].asInt() == 1)
                pulses[r["pin"].asInt()].push_back(r["unix_ms"].asInt64());
        }
        // The frames of the backup log's records, per lane.
        std::map<int, std::vector<int64_t>> frames;
        const std::string log = corerun::ReadWholeFile(scratch_ / "backup-log");
        for (size_t at = 0;
             at + sizeof(lanekeeper::BKRecogLogEntry) <= log.size() &&
             at < lanekeeper::CBKRecogLogBAcc::kSlotCount * lanekeeper::CBKRecogLogBAcc::kBlockSize;
             at += lanekeeper::CBKRecogLogBAcc::kBlockSize) {
            lanekeeper::BKRecogLogEntry entry;
            std::memcpy(&entry, log.data() + at, sizeof entry);
            if (entry.ValidLog != 1) continue;
            const std::string time(
                platform::FixedFieldText(entry.RecogEventUTCTime, sizeof entry.RecogEventUTCTime));
            tm parts{};
            int millisecond = 0;
            if (std::sscanf(time.c_str(), "%4d-%2d-%2d %2d.%2d.%2d.%3d", &parts.tm_year, &parts.tm_mon,
                            &parts.tm_mday, &parts.tm_hour, &parts.tm_min, &parts.tm_sec,
                            &millisecond) != 7) {
                ADD_FAILURE() << "a backup record's time does not read: " << time;
                continue;
            }
            parts.tm_year -= 1900;
            parts.tm_mon -= 1;
            frames[entry.LaneID].push_back(static_cast<int64_t>(timegm(&parts)) * 1000 + millisecond + 2000);
        }
        EXPECT_FALSE(frames.empty()) << "no record in the backup log";

        size_t named = 0;
        for (int lane : {0, 1}) {
            SCOPED_TRACE("lane " + std::to_string(lane));
            std::smatch m;
            const std::regex summary("lpr-corerun: lane " + std::to_string(lane) +
                                     ": [^\n]*; ([0-9]+) input pulses from ([0-9:.]+) to ([0-9:.]+) UTC, "
                                     "([0-9]+) without a record(?: \\(at ([^)]*)\\))?\n");
            if (!std::regex_search(said, m, summary)) {
                ADD_FAILURE() << said;
                continue;
            }
            std::vector<std::string> lost;
            std::istringstream list(m[5].str());
            for (std::string item; std::getline(list, item, ',');) {
                item.erase(0, item.find_first_not_of(' '));
                lost.push_back(item.substr(0, item.find(' ')));
            }
            named += lost.size();
            // Which of the lane's pulses a record answers.
            std::vector<int64_t>& noted = pulses[lane];
            std::sort(noted.begin(), noted.end());
            std::vector<bool> answered(noted.size(), false);
            for (int64_t frame : frames[lane]) {
                const auto after = std::upper_bound(noted.begin(), noted.end(), frame + 500);
                if (after != noted.begin() && frame <= *std::prev(after) + 5000)
                    answered[static_cast<size_t>(std::prev(after) - noted.begin())] = true;
            }
            // The counted ones: noted from .. until the times the summary gives.
            const std::string from = m[2].str(), until = m[3].str();
            size_t counted = 0;
            std::vector<std::string> unanswered;
            for (size_t i = 0; i < noted.size(); ++i) {
                const std::string at = corerun::ClockText(noted[i]);
                if (at < from || at > until) continue;
                ++counted;
                if (!answered[i]) unanswered.push_back(at);
            }
            EXPECT_EQ(counted, std::stoul(m[1].str())) << m[0];
            EXPECT_EQ(lost, unanswered) << m[0];
        }
        return named;
    }

    // The job ran its time and what its starts took, as it says ("ran X s of N s and Y s of starts"): not
    // less, and not on beyond it (by more than a look of its own may come late on a busy machine, far
    // less than the stop limit).
    void ExpectTheJobRanItsTime() const {
        std::smatch m;
        const std::string said = Said();
        ASSERT_TRUE(std::regex_search(
            said, m, std::regex(": ran ([0-9.]+) s of ([0-9]+) s and ([0-9.]+) s of starts;")))
            << said;
        EXPECT_EQ(std::stoi(m[2].str()), seconds_) << m[0];
        const double ran = std::stod(m[1].str()), starts = std::stod(m[3].str());
        EXPECT_GE(ran, seconds_) << m[0];
        EXPECT_LE(ran, seconds_ + starts + std::chrono::duration<double>(kStopLimit).count()) << m[0];
    }

    fs::path scratch_;
    int seconds_ = 0;
    int startUpSeconds_ = 120;
    platform::ChildProcess job_;
    std::string installation_;
};

}  // namespace corerun::testing
