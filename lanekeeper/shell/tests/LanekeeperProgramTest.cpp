// The program across real processes: the simulated recorder, the suite's hand-over daemon, the program
// with the recognition library and its worker, and a watchdog double that notes its command line. One
// service run per machine, the relaunch in service mode, the watchdog switch, the export settings run
// beside a service run, a decided record end to end, the clean end on SIGTERM, and the central server
// started by the start-up agent while the recorder's manager runs.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <json/json.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "lanekeeper/core/VCoreProc.h"
#include "lanekeeper/remote/viewerpipe/ViewerPipe.h"
#include "lanekeeper/shell/LanekeeperApp.h"
#include "lanekeeper/shell/tests/support/LanekeeperProgramFixture.h"
#include "lanekeeper/stores/BKRecogLog.h"
#include "lanekeeper/stores/StoreHelpers.h"
#include "platform/base/access.h"
#include "platform/base/ini.h"
#include "platform/base/paths.h"
#include "platform/base/sandbox.h"
#include "platform/base/text.h"
#include "platform/ipc/pipe.h"
#include "platform/ipc/socket.h"
#include "platform/kobj/kobj.h"
#include "platform/proc/proc.h"
#include "platform/proc/service.h"
#include "platform/proc/token.h"
#include "platform/testing/accounts.h"
#include "platform/testing/member_hold.h"
#include "platform/testing/wait_until.h"
#include "startagent/agent_launch.h"
#include "startagent/request_file.h"
#include "suite/ZnServerDll/handover_wire.h"
#include "suite/recsim/link.h"
#include "suite/recsim/records.h"
#include "tools/corerun/core_run.h"
#include "tools/corerun/record_viewer.h"
#include "tools/corerun/recorder_run.h"

namespace {

namespace fs = std::filesystem;
using platform::testing::WaitUntil;

using corerun::ReadWholeFile;
using lanekeeper::testing::LanekeeperProgram;

// The central server was started once with "/DVR" and heard both of its announcements. It records
// its start once it holds the announcement events; the program announces within seconds of that. A
// failure says what the recorder's records held.
::testing::AssertionResult CentralServerAnnounced() {
    size_t starts = 0, wqk = 0, qpog = 0;
    const auto count = [&] {
        starts = wqk = qpog = 0;
        for (const Json::Value& r : recsim::ReadRecords()) {
            starts += r["record"] == "centrex_start" &&
                      r["command_line"].asString().find("/DVR") != std::string::npos;
            wqk += r["record"] == "centrex" && r["event"] == "_VYR_WQK_SVR_START_WQK";
            qpog += r["record"] == "centrex" && r["event"] == "_VYR_WQK_SVR_START_QPOG";
        }
        return starts > 0;
    };
    if (WaitUntil(count, 120000) && WaitUntil([&] { return count() && wqk >= 1 && qpog >= 1; }, 30000) &&
        starts == 1)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "central server starts with /DVR: " << starts
                                         << ", announcements heard: " << wqk << " and " << qpog;
}

// The recorder's manager runs (its mutex held) and there is no shell to take elevated rights from.
class LanekeeperProgramUnderManager : public LanekeeperProgram {
  protected:
    void Configure() override {
        setenv("LPR_LOGON_PROCESS", "no-logon-process", 1);
        setenv("LPR_SHELL_PROCESS", "no-shell-process", 1);
        options_.managerRunning = true;
    }
};

// The run on a site where a member of the installation's group can reach the runtime root as the
// package lays it out: the group shares the root's folders with it.
using LanekeeperProgramBesideAMember = lpr_testing::BesideAMember<LanekeeperProgram>;

TEST(RunMode, FromSubstringsOfTheWholeCommandLine) {
    struct Case {
        const char* line;
        int mode;
    };
    const Case cases[] = {
        {"/opt/lpr/Lanekeeper ZN_Start_Lanekeeper|RunAPMode:1", 1},
        {"/opt/lpr/Lanekeeper ZN_Start_Lanekeeper|RunAPMode:12 /Service", 1},
        {"/opt/lpr/Lanekeeper xZN_Start_Lanekeeper|RunAPMode:2", 2},
        {"/opt/lpr/Lanekeeper ZN_Start_Lanekeeper|RunAPMode:3", 0},
        {"/opt/lpr/Lanekeeper zn_start_lanekeeper|RunAPMode:1", 0},
        {"/opt/lpr/Lanekeeper /Service", 0},
    };
    for (const Case& c : cases) {
        int configOnly = -1;
        EXPECT_EQ(lanekeeper::GetRunAPMode(c.line, &configOnly), c.mode) << c.line;
        EXPECT_EQ(configOnly, c.mode == 2 ? 1 : 0) << c.line;
    }
}

TEST(RunMode, ServiceRunIsAskedOnlyByAnArgument) {
    const std::pair<const char*, bool> cases[] = {
        {"/opt/lpr/Lanekeeper /Service", true},
        {"\"/opt/lane recognition/Lanekeeper\" /Service", true},
        {"/opt/lpr/Lanekeeper ZN_Start_Lanekeeper|RunAPMode:1 /Service", true},
        {"/opt/lpr/Lanekeeper", false},
        {"/opt/Services/Lanekeeper", false},
        {"\"/srv/Service run/Lanekeeper\" /Session", false},
    };
    for (const auto& [line, asked] : cases) EXPECT_EQ(lanekeeper::AsksForServiceRun(line), asked) << line;
}

TEST_F(LanekeeperProgram, TwoServiceStartsAtOnceRunOneAndSigtermEndsItCleanly) {
    platform::ChildProcess& a = StartProgram("/Service");
    platform::ChildProcess& b = StartProgram("/Service");
    platform::ChildProcess* ended = nullptr;
    ASSERT_TRUE(WaitUntil(
        [&] {
            if (a.Wait(0).has_value()) ended = &a;
            if (b.Wait(0).has_value()) ended = ended ? nullptr : &b;
            return ended != nullptr;
        },
        120000));
    platform::ChildProcess& running = ended == &a ? b : a;
    const size_t endedIndex = ended == &a ? 0 : 1;
    EXPECT_EQ(ended->ExitCode().value_or(-1), 0);
    EXPECT_NE(Out(endedIndex).find("LPR service is running or system error!"), std::string::npos)
        << Out(endedIndex);
    EXPECT_FALSE(running.Wait(0).has_value());
    // The run holds the instance mutex; the watchdog was started for it.
    EXPECT_TRUE(platform::NamedMutex::Open(lanekeeper::kSingleInstanceMutex).IsValid());
    EXPECT_TRUE(WaitUntil([&] { return Vigilor().find("started [ /Session LPR]") != std::string::npos; }))
        << Vigilor();

    // Run mode 2 runs beside the service run: it never touches the instance mutex.
    platform::ChildProcess& exportOnly = StartProgram("ZN_Start_Lanekeeper\\|RunAPMode:2 /Service");
    EXPECT_TRUE(EndsOnTerminate(exportOnly, 2)) << Out(2);
    EXPECT_EQ(exportOnly.ExitCode().value_or(-1), 0);
    EXPECT_NE(Out(2).find("Lanekeeper not Svr mode [mode == 2]"), std::string::npos) << Out(2);
    EXPECT_EQ(Out(2).find("LPR service is running"), std::string::npos) << Out(2);
    EXPECT_FALSE(running.Wait(0).has_value());

    ASSERT_TRUE(WaitUntil([&] { return MainLoopRunning(1 - endedIndex); }, 120000)) << Out(1 - endedIndex);
    kill(running.Id(), SIGTERM);
    EXPECT_EQ(running.Wait(120000).value_or(-1), 0);
    EXPECT_FALSE(platform::NamedMutex::Open(lanekeeper::kSingleInstanceMutex).IsValid());
}

TEST_F(LanekeeperProgram, WatchdogSwitchDecidesWhetherTheWatchdogStarts) {
    const fs::path ini = run_.installation / "LPRService.ini";
    platform::IniWriteString(ini, L"General", L"DisableWatchDog", L"yes");
    platform::ChildProcess& off = StartProgram("/Service");
    ASSERT_TRUE(WaitUntil([&] { return MainLoopRunning(0); }, 120000)) << Out(0);
    kill(off.Id(), SIGTERM);
    EXPECT_EQ(off.Wait(120000).value_or(-1), 0);
    EXPECT_EQ(Vigilor(), "");

    platform::IniWriteString(ini, L"General", L"DisableWatchDog", L"YES");
    platform::ChildProcess& on = StartProgram("/Service");
    EXPECT_TRUE(
        WaitUntil([&] { return Vigilor().find("started [ /Session LPR]") != std::string::npos; }, 120000))
        << Vigilor();
    ASSERT_TRUE(WaitUntil([&] { return MainLoopRunning(1); }, 120000)) << Out(1);
    kill(on.Id(), SIGTERM);
    EXPECT_EQ(on.Wait(120000).value_or(-1), 0);
}

// SIGTERM closes the real general-server dialog (the picture service's window) at once: its thread has
// ended before the core is torn down, instead of the stop waiting out its limit for it.
TEST_F(LanekeeperProgram, SigtermEndsTheGeneralServerDialogBeforeTheCoreGoes) {
    platform::ChildProcess& program = StartProgram("/Service");
    ASSERT_TRUE(WaitUntil([&] { return MainLoopRunning(0); }, 120000)) << Out(0);
    ASSERT_TRUE(WaitUntil(
        [&] { return Out(0).find("RegZNNormalService: (127) Success") != std::string::npos; }, 120000))
        << Out(0);
    kill(program.Id(), SIGTERM);
    EXPECT_EQ(program.Wait(120000).value_or(-1), 0) << Out(0);
    const std::string out = Out(0);
    const size_t closing = out.find("StopGeneralSvrProc: closing _GeneralSvrProc_");
    const size_t exited = out.find("[Exit] ThFunc2_GeneralSvrProc()");
    const size_t ended = out.find("StopGeneralSvrProc: the general-server thread ended");
    const size_t finished = out.find("StopCoreProccess() [Finish]");
    ASSERT_NE(closing, std::string::npos) << out;
    EXPECT_NE(exited, std::string::npos) << out;
    EXPECT_NE(ended, std::string::npos) << out;
    EXPECT_NE(finished, std::string::npos) << out;
    EXPECT_LT(closing, exited) << out;
    EXPECT_LT(exited, ended) << out;
    EXPECT_LT(ended, finished) << out;
}

// The milliseconds a line of `out` names right after `before` (the first such line); -1 without one.
long WaitNamedAfter(const std::string& out, const std::string& before) {
    const size_t at = out.find(before);
    if (at == std::string::npos) return -1;
    return std::strtol(out.c_str() + at + before.size(), nullptr, 10);
}

// A recorder that stops answering while the program runs (its library holds requests unanswered, as a
// recorder on a machine under load may): the gate's output pin of a decided record holds the result
// thread, then a frame request holds the sync-video pump. One SIGTERM still ends the run by itself with
// status 0, not by the exit watch: the steps that lag take no more together than the stop's time (the
// later one gets what the earlier one left), every step runs to the stop's finish, and the stores are
// closed.
TEST_F(LanekeeperProgram, ARecorderThatStopsAnsweringHoldsTheStopNoLongerThanItsTime) {
    const fs::path hold = HoldFolder();
    platform::ChildProcess& program = StartHeldServiceRun("LPR_DAZEZ_HOLD");
    ASSERT_FALSE(HasFailure());

    std::ofstream(hold / "pin").put('\n');
    ASSERT_TRUE(recorder_.PulseInput(0));
    ASSERT_TRUE(WaitUntil([&] { return fs::exists(hold / "pin.held"); }, 120000)) << Out(0);
    std::ofstream(hold / "frame").put('\n');
    ASSERT_TRUE(WaitUntil([&] { return fs::exists(hold / "frame.held"); }, 120000)) << Out(0);

    kill(program.Id(), SIGTERM);
    ASSERT_TRUE(program.Wait(120000).has_value()) << Out(0);
    const std::string out = Out(0);
    EXPECT_EQ(program.ExitCode().value_or(-1), 0) << out;
    EXPECT_EQ(out.find("[ExitProcessProc] TerminateProcess"), std::string::npos)
        << "the exit watch ended the run\n"
        << out;
    const size_t start = out.find("StopCoreProccess() [Start]");
    const size_t pump = out.find("sync-video thread left behind");
    const size_t result = out.find("StopCoreProccess: worker thread 0 did not end within");
    const size_t finish = out.find("StopCoreProccess() [Finish]");
    ASSERT_NE(start, std::string::npos) << out;
    ASSERT_NE(pump, std::string::npos) << out;
    ASSERT_NE(result, std::string::npos) << out;
    ASSERT_NE(finish, std::string::npos) << out;
    EXPECT_LT(start, pump) << out;
    EXPECT_LT(pump, result) << out;
    EXPECT_LT(result, finish) << out;
    const long pumpWait = WaitNamedAfter(out, "(the pump's stop waited ");
    const long resultWait = WaitNamedAfter(out, "worker thread 0 did not end within ");
    EXPECT_GE(pumpWait, 0) << out;
    EXPECT_GE(resultWait, 0) << out;
    // The later step waited what the earlier one left of the stop's time, or its short grace.
    const long budget = lanekeeper::CVCoreProc::kStopBudgetMs, grace = lanekeeper::CVCoreProc::kStopGraceMs;
    EXPECT_LE(pumpWait, budget) << out;
    EXPECT_LE(resultWait, std::max(budget - pumpWait, grace)) << out;

    // The stores are written and closed all the same: the backup log, and the control file's flag of a
    // running program.
    EXPECT_NE(out.find("the stores are closed"), std::string::npos) << out;
    EXPECT_EQ(platform::IniReadString(run_.installation / "LPR" / "LanekeeperCtrl.ini", L"General",
                                      L"LanekeeperRunning", L"?", 16),
              L"0");
}

// Without a usable key the remote server cannot serve and the service run ends; each start names the
// files it could not use (the settings, the certificate, the key), whether the key is gone or damaged.
TEST_F(LanekeeperProgram, AKeyGoneOrDamagedNamesItselfAtEachStart) {
    const fs::path settings = run_.installation / "ZnServerCtl.ini";
    const std::string certificate =
        platform::ToUtf8(platform::IniReadString(settings, L"TLS", L"Certificate", L""));
    const std::string key = platform::ToUtf8(platform::IniReadString(settings, L"TLS", L"PrivateKey", L""));
    ASSERT_FALSE(key.empty());
    const std::string named = "[ZnServer] TLS is not ready (" + settings.string() + ": certificate " +
                              certificate + ", key " + key + "): ";
    for (const bool gone : {true, false}) {
        if (gone)
            fs::remove(key);
        else
            std::ofstream(key, std::ios::trunc) << "not a key\n";
        platform::ChildProcess& program = StartProgram("/Service");
        EXPECT_TRUE(program.Wait(120000).has_value()) << Out(outs_.size() - 1);
        EXPECT_NE(Out(outs_.size() - 1).find(named), std::string::npos) << Out(outs_.size() - 1);
    }
}

TEST_F(LanekeeperProgram, WithoutServiceArgumentItRelaunchesAndEnds) {
    platform::ChildProcess& first = StartProgram("");
    EXPECT_EQ(first.Wait(120000).value_or(-1), 0);
    EXPECT_NE(Out(0).find("[FKLPR] Restart by VyrStartupAgent"), std::string::npos) << Out(0);
    EXPECT_EQ(Out(0).find("Lanekeeper not Svr mode"), std::string::npos) << Out(0);
    // The relaunched process (started directly while no agent runs) takes the service run.
    EXPECT_TRUE(WaitUntil(
        [] { return platform::NamedMutex::Open(lanekeeper::kSingleInstanceMutex).IsValid(); }, 120000));
}

TEST_F(LanekeeperProgram, AFatalSignalLeavesAReportInTheExceptionFolder) {
    platform::ChildProcess& program = StartProgram("/Service");
    ASSERT_TRUE(WaitUntil([&] { return MainLoopRunning(0); }, 120000)) << Out(0);
    kill(program.Id(), SIGSEGV);
    EXPECT_EQ(program.Wait(120000).value_or(-1), 128 + SIGSEGV);
    std::string report;
    for (const auto& entry : fs::directory_iterator(run_.installation / "LPR" / "Exception")) {
        const std::string name = entry.path().filename().string();
        if (name.rfind("Lanekeeper_", 0) == 0 && name.size() == 11 + 14 + 4 &&
            name.compare(name.size() - 4, 4, ".dmp") == 0)
            report = ReadWholeFile(entry.path());
    }
    EXPECT_NE(report.find("Signal: 11 (SIGSEGV)"), std::string::npos) << report;
}

// A central server that comes up long after the program started it (a busy machine; here held back
// until the test lets it go): the lanes read meanwhile, and the server still hears both announcements
// once it holds them.
TEST_F(LanekeeperProgram, ALateCentralServerHoldsUpNoLaneAndStillHearsItsAnnouncements) {
    const fs::path centrex = run_.installation / "Centrex";
    const fs::path release = options_.folder / "centrex-may-start";
    fs::rename(centrex, run_.installation / "Centrex.real");
    std::ofstream(centrex) << "#!/bin/sh\nwhile [ ! -e '" << release.string()
                           << "' ]; do sleep 0.1; done\nexec '"
                           << (run_.installation / "Centrex.real").string() << "' \"$@\"\n";
    fs::permissions(centrex, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                 fs::perms::others_read | fs::perms::others_exec);
    corerun::RecordViewer viewer;
    ASSERT_TRUE(viewer.Start());
    platform::ChildProcess& program = StartProgram("/Service");
    ASSERT_TRUE(WaitUntil([&] { return MainLoopRunning(0); }, 120000)) << Out(0);

    // A pulse on lane 0 makes its record while the central server is still held back.
    ASSERT_TRUE(recorder_.PulseInput(0));
    EXPECT_TRUE(WaitUntil([&] { return viewer.HasRecord("record lane=0 plate=1234 "); }, 120000)) << Out(0);
    for (const Json::Value& r : recsim::ReadRecords())
        ASSERT_NE(r["record"], "centrex_start") << "the central server was not held back";

    std::ofstream(release).put('\n');
    EXPECT_TRUE(CentralServerAnnounced()) << Out(0);
    kill(program.Id(), SIGTERM);
    EXPECT_EQ(program.Wait(120000).value_or(-1), 0) << Out(0);
}

// The service run starts the central server (slowed) and announces it; a pulse on lane 0's input makes
// a decided record, which reaches the viewer, pulses the gate at the recorder and stays in the backup
// log with its picture and hard link.
TEST_F(LanekeeperProgram, InputPulseDecidesOpensTheGateAndKeepsTheRecord) {
    // A central server that takes two seconds to open its announcement events, and nobody else holds
    // them: the program announces once the server holds them.
    const fs::path centrex = run_.installation / "Centrex";
    fs::rename(centrex, run_.installation / "Centrex.real");
    std::ofstream(centrex) << "#!/bin/sh\nsleep 2\nexec '" << (run_.installation / "Centrex.real").string()
                           << "' \"$@\"\n";
    fs::permissions(centrex, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                 fs::perms::others_read | fs::perms::others_exec);
    corerun::RecordViewer viewer;
    ASSERT_TRUE(viewer.Start());
    platform::ChildProcess& program = StartProgram("/Service");
    ASSERT_TRUE(WaitUntil([&] { return MainLoopRunning(0); }, 120000)) << Out(0);
    // Without the recorder's manager the central server is started once with "/DVR" and hears both
    // of its announcements.
    EXPECT_TRUE(CentralServerAnnounced()) << Out(0);

    ASSERT_TRUE(recorder_.PulseInput(0));
    EXPECT_TRUE(WaitUntil([&] { return viewer.HasRecord("record lane=0 plate=1234 "); }, 120000)) << Out(0);
    EXPECT_TRUE(WaitUntil([] {
        for (const Json::Value& r : recsim::ReadRecords())
            if (r["record"] == "output_pin" && r["module"] == 0 && r["pin"] == 0 && r["action"] == 0)
                return true;
        return false;
    }));

    kill(program.Id(), SIGTERM);
    EXPECT_EQ(program.Wait(120000).value_or(-1), 0) << Out(0);

    // The backup log of the installation, read once the program has ended.
    lanekeeper::SetExeDirectoryOverride(run_.installation.wstring() + L"/");
    lanekeeper::ResetImageDataPathForTesting();
    {
        lanekeeper::CBKRecogLogBAcc log;
        ASSERT_EQ(log.OpenBKLogFile(), 1);
        lanekeeper::BKRecogLogEntry entry{};
        ASSERT_EQ(log.GetBKLogByRecogID(0, entry), 1);
        EXPECT_EQ(entry.LaneID, 0);
        EXPECT_EQ(platform::FromUtf16(entry.RecogPlateID), L"1234");
        EXPECT_EQ(entry.MessageID, 21);
        EXPECT_EQ(entry.HasBKImage, 1);
        EXPECT_TRUE(fs::exists(platform::NativePath(log.PicturePathOf(entry))));
        EXPECT_TRUE(fs::exists(platform::NativePath(log.HardLinkPathOf(entry))));
    }
    lanekeeper::SetExeDirectoryOverride(L"");
    lanekeeper::ResetImageDataPathForTesting();
}

// The program's viewer pipe under attack: a frame of 30,000 nested brackets is dropped, a writer that
// feeds a frame a byte at a time is cut at its limit, and the viewer's trigger sent behind them still
// gives a record at the viewer; the program runs on and ends cleanly.
TEST_F(LanekeeperProgram, ViewerPipeAttacksEndNothingAndTheViewerIsStillServed) {
    namespace pipe = lanekeeper::remote;
    corerun::RecordViewer viewer;
    ASSERT_TRUE(viewer.Start());
    platform::ChildProcess& program = StartProgram("/Service");
    ASSERT_TRUE(WaitUntil([&] { return MainLoopRunning(0); }, 120000)) << Out(0);

    const std::string nested = std::string(30000, '[') + std::string(30000, ']');
    // Sent as soon as the program serves its pipe.
    ASSERT_TRUE(
        WaitUntil([&] { return pipe::SendToPipe(pipe::kLanekeeperPipeName, nested.c_str(), 2000); }, 120000))
        << Out(0);

    platform::UniqueFd slow = platform::LocalConnect(platform::PipePath(pipe::kLanekeeperPipeName));
    ASSERT_TRUE(slow);
    unsigned char header[pipe::kViewerPipeHeaderSize];
    pipe::EncodeViewerPipeHeader({60000, 0}, header);
    ASSERT_EQ(platform::SendAll(slow.Get(), header, sizeof header), platform::IoStatus::Ok);
    std::atomic<bool> stop{false}, cut{false};
    std::thread trickle([&] {
        while (!stop.load()) {
            if (platform::SendAll(slow.Get(), "{", 1, 1000) != platform::IoStatus::Ok) {
                cut = true;
                return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));  // the attack's pace
        }
    });

    EXPECT_TRUE(
        pipe::SendToPipe(pipe::kLanekeeperPipeName, pipe::BuildTriggerRecognitionText(0).c_str(), 2000));
    EXPECT_TRUE(WaitUntil([&] { return viewer.HasRecord("record lane=0 plate=1234 "); }, 120000)) << Out(0);
    EXPECT_TRUE(WaitUntil([&] { return cut.load(); }, 120000));
    stop = true;
    trickle.join();
    EXPECT_FALSE(program.Wait(0).has_value()) << Out(0);
    EXPECT_NE(Out(0).find("LPRViewIPC: a frame whose text is no JSON was dropped"), std::string::npos)
        << Out(0);
    kill(program.Id(), SIGTERM);
    EXPECT_EQ(program.Wait(120000).value_or(-1), 0) << Out(0);
}

// A member of the group makes the name of the service run's guard first and holds it, and makes a
// folder of its own at the name of the program's viewer pipe. Root's service run starts all the same,
// naming what it set aside and whose: it serves the viewer's trigger through its pipe and the record
// reaches the viewer. A second run of root's is refused with its line, and the member can neither open
// nor hold root's guard.
TEST_F(LanekeeperProgramBesideAMember, AMembersGuardAndPipeFolderKeepNoServiceRunFromStartingOrServing) {
    namespace pipe = lanekeeper::remote;
    // Root's programs hold mutexes of their own, as a site's services do: the folder of mutexes is root's.
    const platform::NamedMutex service =
        platform::NamedMutex::CreateOrOpen("Global\\lprtest.service", platform::ObjectAccess::AllUsers);
    ASSERT_TRUE(service);
    const lpr_testing::MemberHold guard(OBJECT_HOLDER, kMember, lanekeeper::kSingleInstanceMutex,
                                        platform::RuntimeRoot(), kGroup);
    ASSERT_EQ(guard.Answer(), "made");
    const std::string pipePath = platform::PipePath(pipe::kLanekeeperPipeName);
    platform::SpawnOptions folder("/bin/mkdir", platform::JoinCommandLine({"/bin/mkdir", pipePath}));
    folder.token = platform::TokenForAccount(kMember, 1);
    ASSERT_TRUE(folder.token);
    platform::ChildProcess mkdir = platform::SpawnProcess(folder);
    ASSERT_EQ(mkdir.Wait(60000).value_or(-1), 0) << "the member's folder at the pipe's name";

    corerun::RecordViewer viewer;
    ASSERT_TRUE(viewer.Start());
    platform::ChildProcess& program = StartProgram("/Service");
    ASSERT_TRUE(WaitUntil([&] { return MainLoopRunning(0) || program.Wait(0).has_value(); }, 120000))
        << Out(0);
    ASSERT_FALSE(program.Wait(0).has_value()) << Out(0);
    ASSERT_TRUE(WaitUntil(
        [&] {
            return pipe::SendToPipe(pipe::kLanekeeperPipeName, pipe::BuildTriggerRecognitionText(0).c_str(),
                                    2000);
        },
        120000))
        << Out(0);
    EXPECT_TRUE(WaitUntil([&] { return viewer.HasRecord("record lane=0 plate=1234 "); }, 120000)) << Out(0);
    const std::string member = " of account " + std::string(kMember) + " (uid ";
    const std::string out = Out(0);
    EXPECT_NE(
        out.find("LPR.MAIN.AccessControl.0x0002 was not an object of this installation (a file" + member),
        std::string::npos)
        << out;
    EXPECT_NE(out.find(pipePath + " was not a socket of this installation (a folder" + member),
              std::string::npos)
        << out;

    platform::ChildProcess& second = StartProgram("/Service");
    EXPECT_EQ(second.Wait(120000).value_or(-1), 0);
    EXPECT_NE(Out(1).find("LPR service is running or system error!"), std::string::npos) << Out(1);
    EXPECT_EQ(lpr_testing::MemberHold(OBJECT_HOLDER, kMember, lanekeeper::kSingleInstanceMutex,
                                      platform::RuntimeRoot(), kGroup)
                  .Answer(),
              "none");
    EXPECT_TRUE(platform::NamedMutex::Open(lanekeeper::kSingleInstanceMutex).IsValid());
    kill(program.Id(), SIGTERM);
    EXPECT_EQ(program.Wait(120000).value_or(-1), 0) << Out(0);
}

// The port of a hand-over service of the run.
uint16_t ServicePort(int service) {
    return static_cast<uint16_t>(platform::IniReadInt(platform::RuntimePath(znserver::kServiceStateName),
                                                      L"Service" + std::to_wstring(service), L"Port", 0));
}

// A connection to a hand-over service from a loopback address of the caller's choice.
platform::UniqueFd ConnectFrom(const char* source, int service) {
    return platform::TcpConnect("127.0.0.1", ServicePort(service), 10000, source);
}

// The settings-file service's answer to request 1: the size and the file, or less when refused.
std::string AskSettingsFile(const char* source) {
    platform::UniqueFd fd = ConnectFrom(source, 130);
    const int32_t code = 1;
    if (!fd || platform::SendAll(fd.Get(), &code, sizeof code) != platform::IoStatus::Ok) return {};
    std::string reply;
    char buf[4096];
    while (platform::WaitReadable(fd.Get(), 60000)) {
        const ssize_t n = ::recv(fd.Get(), buf, sizeof buf, 0);
        if (n <= 0) break;
        reply.append(buf, static_cast<size_t>(n));
    }
    return reply;
}

// A general-server dialog whose thread is held in the accept of a picture client (the hand-over library
// never hands the socket over) holds the stop no longer than its time: one SIGTERM still ends the run by
// itself with status 0, not by the exit watch; the dialog's close and its thread's stop wait what is left
// of the stop's time, the thread is left running, the stop runs to its finish and the stores are closed.
TEST_F(LanekeeperProgram, AGeneralServerHeldInAnAcceptHoldsTheStopNoLongerThanItsTime) {
    const fs::path hold = HoldFolder();
    platform::ChildProcess& program = StartHeldServiceRun("LPR_ZNSERVERDLL_HOLD");
    ASSERT_FALSE(HasFailure());
    ASSERT_TRUE(WaitUntil(
        [&] { return Out(0).find("RegZNNormalService: (127) Success") != std::string::npos; }, 120000))
        << Out(0);

    std::ofstream(hold / "take127").put('\n');
    platform::UniqueFd client = ConnectFrom("127.0.0.1", 127);
    ASSERT_TRUE(client);
    ASSERT_EQ(platform::SendAll(client.Get(), "0", 1), platform::IoStatus::Ok);
    ASSERT_TRUE(WaitUntil([&] { return fs::exists(hold / "take127.held"); }, 120000)) << Out(0);

    kill(program.Id(), SIGTERM);
    ASSERT_TRUE(program.Wait(120000).has_value()) << Out(0);
    const std::string out = Out(0);
    EXPECT_EQ(program.ExitCode().value_or(-1), 0) << out;
    EXPECT_EQ(out.find("[ExitProcessProc] TerminateProcess"), std::string::npos)
        << "the exit watch ended the run\n"
        << out;
    const size_t closing =
        out.find("StopGeneralSvrProc: the general-server dialog did not take its close within");
    const size_t left = out.find("the general-server thread did not end within");
    const size_t finish = out.find("StopCoreProccess() [Finish]");
    ASSERT_NE(closing, std::string::npos) << out;
    ASSERT_NE(left, std::string::npos) << out;
    ASSERT_NE(finish, std::string::npos) << out;
    EXPECT_LT(closing, left) << out;
    EXPECT_LT(left, finish) << out;
    const long budget = lanekeeper::CVCoreProc::kStopBudgetMs, grace = lanekeeper::CVCoreProc::kStopGraceMs;
    const long closeWait = WaitNamedAfter(out, "did not take its close within ");
    const long threadWait = WaitNamedAfter(out, "the general-server thread did not end within ");
    EXPECT_GE(closeWait, 0) << out;
    EXPECT_LE(closeWait, budget) << out;
    EXPECT_LE(threadWait, std::max(budget - closeWait, grace)) << out;
    EXPECT_NE(out.find("the stores are closed"), std::string::npos) << out;
    EXPECT_EQ(platform::IniReadString(run_.installation / "LPR" / "LanekeeperCtrl.ini", L"General",
                                      L"LanekeeperRunning", L"?", 16),
              L"0");
}

// 256 peers that each send a byte and then hold their connection, on both the picture and the
// settings-file service, from another address than the valid client's: the program still hands the
// settings file to the valid client while they hold on (their address has only its share of the
// slots) and after they go, and ends cleanly.
TEST_F(LanekeeperProgram, PeersHoldingConnectionsLockOutNeitherServiceNorAValidClient) {
    platform::ChildProcess& program = StartProgram("/Service");
    ASSERT_TRUE(WaitUntil([&] { return MainLoopRunning(0); }, 120000)) << Out(0);
    const std::string ini = ReadWholeFile(run_.installation / "LPR" / "Lanekeeper.ini");
    ASSERT_FALSE(ini.empty());
    const auto size = static_cast<uint32_t>(ini.size());
    const std::string expected = std::string(reinterpret_cast<const char*>(&size), 4) + ini;
    // The services answer once the program has registered them.
    ASSERT_TRUE(WaitUntil([&] { return AskSettingsFile("127.0.0.1") == expected; }, 120000)) << Out(0);

    std::vector<platform::UniqueFd> holders;
    for (int n = 0; n < 256; ++n)
        for (int service : {127, 130}) {
            holders.push_back(ConnectFrom("127.0.0.2", service));
            ASSERT_TRUE(holders.back());
            ASSERT_EQ(platform::SendAll(holders.back().Get(), "0", 1), platform::IoStatus::Ok);
        }
    // The hand-over daemon closes what exceeds its queue while the program takes the burst in, so the
    // client asks until it is served, while every holder still holds on.
    EXPECT_TRUE(WaitUntil([&] { return AskSettingsFile("127.0.0.1") == expected; }, 120000)) << Out(0);
    holders.clear();
    EXPECT_TRUE(WaitUntil([&] { return AskSettingsFile("127.0.0.1") == expected; }, 120000)) << Out(0);
    EXPECT_FALSE(program.Wait(0).has_value()) << Out(0);
    kill(program.Id(), SIGTERM);
    EXPECT_EQ(program.Wait(120000).value_or(-1), 0) << Out(0);
}

// While the recorder's manager runs, the central server is started by the start-up agent as a service
// application: only the agent can start it then.
TEST_F(LanekeeperProgramUnderManager, WhileTheManagerRunsTheAgentStartsTheCentralServer) {
    if (!lpr_testing::RunningAsRoot()) GTEST_SKIP() << "the service table needs root";
    platform::ServiceConfig config;
    config.commandLine =
        platform::JoinCommandLine({STARTUP_AGENT, "--install-folder", run_.installation.string()});
    ASSERT_TRUE(platform::InstallService(startagent::kAgentServiceName, config));
    ASSERT_TRUE(platform::StartService(startagent::kAgentServiceName));
    agent_ = true;
    // Requests are queued once the agent runs past its start wait and holds its signals.
    ASSERT_TRUE(WaitUntil([] {
        return startagent::QueryServiceState(startagent::kAgentServiceName) == 2 &&
               platform::NamedEvent::Open(std::string("Global\\") + startagent::kServiceEventName).IsValid();
    })) << "the agent's service state "
        << startagent::QueryServiceState(startagent::kAgentServiceName) << ", its output: " << [] {
               std::ifstream in(platform::ServiceOutputFile(startagent::kAgentServiceName));
               return std::string(std::istreambuf_iterator<char>(in), {});
           }();
    platform::ChildProcess& program = StartProgram("/Service");
    ASSERT_TRUE(WaitUntil([&] { return MainLoopRunning(0); }, 120000)) << Out(0);
    EXPECT_TRUE(CentralServerAnnounced())
        << Out(0) << "\nthe agent's output:\n"
        << ReadWholeFile(platform::ServiceOutputFile(startagent::kAgentServiceName));
    kill(program.Id(), SIGTERM);
    EXPECT_EQ(program.Wait(120000).value_or(-1), 0) << Out(0);
    platform::StopService(startagent::kAgentServiceName);
    agent_ = false;
    EXPECT_TRUE(WaitUntil([] { return startagent::QueryServiceState(startagent::kAgentServiceName) == 1; }));
}

}  // namespace
