// The program across real processes, as root in the test's sandbox: an installation of Snapdesk with
// its libraries, the socket hand-over daemon serving service 129 on loopback, clients speaking the
// picture-request protocol, the central monitoring server, and the real watchdog. Covers the relaunch
// through the start-up agent, one run per machine, the recorder's stop event, the watchdog switch and
// the restart after a kill, and a run without the host library.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <deque>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/base/access.h"
#include "platform/base/ini.h"
#include "platform/base/sandbox.h"
#include "platform/ipc/socket.h"
#include "platform/kobj/kobj.h"
#include "platform/proc/proc.h"
#include "platform/proc/service.h"
#include "platform/testing/accounts.h"
#include "platform/testing/flood_threads.h"
#include "platform/testing/member_hold.h"
#include "platform/testing/process_usage.h"
#include "platform/testing/wait_until.h"
#include "snapdesk/CSnapdeskApp.h"
#include "snapdesk/CSnapdeskDlg.h"
#include "snapdesk/tests/PictureClient.h"
#include "snapdesk/tests/SnapdeskSite.h"
#include "suite/Usergate/UserStore.h"
#include "suite/recsim/records.h"
#include "vigilor/watchdog.h"

namespace snapdesk {
namespace {

namespace fs = std::filesystem;
using platform::testing::WaitUntil;
using testing::IsReply;
using testing::ReadText;

constexpr uint32_t kLongWaitMs = 120000;
// The central monitoring server was started with "/DVR" and heard both start events.
bool CentrexStartedAndHeardItsStartEvents() {
    bool started = false, wqk = false, qpog = false;
    for (const Json::Value& r : recsim::ReadRecords()) {
        if (r["record"] == "centrex_start")
            started = r["command_line"].asString().find("/DVR") != std::string::npos;
        if (r["record"] == "centrex" && r["event"] == "_VYR_WQK_SVR_START_WQK") wqk = true;
        if (r["record"] == "centrex" && r["event"] == "_VYR_WQK_SVR_START_QPOG") qpog = true;
    }
    return started && wqk && qpog;
}

class SnapdeskProgram : public ::testing::Test, public testing::SnapdeskSite {
  protected:
    SnapdeskProgram() : SnapdeskSite(BUILT_FOLDER, ZNSERVER_DAEMON, ZNKEY_TOOL) {}
    void SetUp() override {
        if (!lpr_testing::RunningAsRoot()) GTEST_SKIP() << "the service table and the watchdog need root";
        ASSERT_TRUE(Prepare());
    }
    void TearDown() override { Stop(); }
    void Install(bool withHostaid) { ASSERT_TRUE(SnapdeskSite::Install(withHostaid)); }
    void StartDaemon() { ASSERT_TRUE(SnapdeskSite::StartDaemon()); }
    std::wstring OVRunning() const {
        return platform::IniReadString(installation_ / "LPR" / "LanekeeperCtrl.ini", L"General", L"OVRunning",
                                       L"");
    }

    // Clients of one address that ask again and again with a wrong password until the crowd is
    // stopped; each refusal (the connection closed after the whole request, with no reply) is timed.
    // One that has waited `patienceMs` after its request gives up and asks anew.
    struct Crowd {
        testing::ClientStopper stopper;
        std::atomic<int> attempts{0};
        std::mutex mutex;
        std::vector<std::chrono::steady_clock::time_point> refusals;
        std::vector<std::thread> threads;

        ~Crowd() {
            stopper.Stop();
            for (std::thread& t : threads) t.join();
        }
        size_t Refusals() {
            std::lock_guard<std::mutex> lock(mutex);
            return refusals.size();
        }
        std::chrono::steady_clock::time_point Refusal(size_t i) {
            std::lock_guard<std::mutex> lock(mutex);
            return refusals.at(i);
        }
    };
    void StartGuessers(Crowd& crowd, int count, const std::string& from, int patienceMs) {
        testing::ClientScript guess;
        guess.credentials = testing::Utf16Bytes(u"op15\nnot-the-password\n");
        guess.from = from;
        guess.readWaitMs = patienceMs;
        guess.stopper = &crowd.stopper;
        for (int g = 0; g < count; ++g) {
            crowd.threads.emplace_back([this, &crowd, guess] {
                while (!crowd.stopper.Stopped()) {
                    const testing::ClientResult r = Ask(guess);
                    ++crowd.attempts;
                    if (r.requestSent && r.closed && r.after.empty() && !crowd.stopper.Stopped()) {
                        std::lock_guard<std::mutex> lock(crowd.mutex);
                        crowd.refusals.push_back(std::chrono::steady_clock::now());
                    }
                }
            });
        }
    }
};

TEST_F(SnapdeskProgram, AsksTheAgentForTheServiceRunAndForTheCentralServer) {
    Install(false);
    const std::string data = (folder_ / "machine").string();
    fs::create_directories(data);
    setenv("LPR_MACHINE_DATA", data.c_str(), 1);
    platform::ServiceConfig config;
    config.commandLine = "/bin/true";
    ASSERT_TRUE(platform::InstallService("VyrStartupAgent", config));
    platform::ServiceStatus status;
    status.state = platform::ServiceState::Running;
    ASSERT_TRUE(platform::SetServiceStatus("VyrStartupAgent", status));
    const fs::path requests = fs::path(data) / "Sentrivon" / "VyrStartupAgent.ini";

    struct Case {
        bool managerRuns;
        const wchar_t* section;
        const wchar_t* countSection;
    };
    for (const Case& c : {Case{true, L"ServiceAP0", L"ServiceAPStartup"}, Case{false, L"AP0", L"Startup"}}) {
        SCOPED_TRACE(c.managerRuns);
        fs::remove(requests);
        platform::NamedMutex manager;
        if (c.managerRuns)
            manager = platform::NamedMutex::CreateOrOpen("Global\\ZN_MTX_POLYEYE_MGR_EXE",
                                                         platform::ObjectAccess::AllUsers);
        platform::ChildProcess& program = StartProgram("");
        EXPECT_EQ(program.Wait(kLongWaitMs).value_or(-1), 0);
        EXPECT_EQ(platform::IniReadInt(requests, c.countSection, L"Count", 0), 1);
        EXPECT_EQ(platform::IniReadString(requests, c.section, L"ExePath", L"", 1024),
                  (installation_ / "Snapdesk").wstring());
        EXPECT_EQ(platform::IniReadString(requests, c.section, L"CmdLine", L"", 1024), L"/Service");
        EXPECT_FALSE(platform::NamedMutex::Exists(kSnapdeskInstanceMutex));
    }

    // A service run beside the recorder's manager asks the agent for the central server as a service.
    fs::remove(requests);
    platform::NamedMutex manager = platform::NamedMutex::CreateOrOpen("Global\\ZN_MTX_POLYEYE_MGR_EXE",
                                                                      platform::ObjectAccess::AllUsers);
    platform::ChildProcess& service = StartProgram("/Service");
    EXPECT_TRUE(WaitUntil(
        [&] {
            return platform::IniReadString(requests, L"ServiceAP0", L"CmdLine", L"") == L"/DVR" &&
                   platform::IniReadString(requests, L"ServiceAP0", L"ExePath", L"") ==
                       (installation_ / "Centrex").wstring();
        },
        kLongWaitMs))
        << ReadText(requests);
    ASSERT_TRUE(platform::NamedEvent::CreateOrOpen(kDvrStopEventName, platform::EventReset::Auto, false,
                                                   platform::ObjectAccess::AllUsers)
                    .Set());
    EXPECT_EQ(service.Wait(kLongWaitMs).value_or(-1), 0) << Out(outs_.size() - 1);
    platform::RemoveService("VyrStartupAgent");
    unsetenv("LPR_MACHINE_DATA");
}

TEST_F(SnapdeskProgram, ServesHandedOverConnectionsAndEndsOnTheStopEvent) {
    Install(true);
    StartDaemon();
    platform::ChildProcess& first = StartProgram("/Service");
    platform::ChildProcess& second = StartProgram("/Service");
    ASSERT_TRUE(WaitUntil([&] { return Registered(0) || Registered(1); }, kLongWaitMs)) << Out(0) << Out(1);
    const size_t serving = Registered(0) ? 0 : 1;
    platform::ChildProcess& other = serving == 0 ? second : first;
    EXPECT_EQ(other.Wait(kLongWaitMs).value_or(-1), 0);
    EXPECT_NE(Out(1 - serving).find("\n !! Snapdesk Service is Running \n"), std::string::npos)
        << Out(1 - serving);
    EXPECT_EQ(OVRunning(), L"1");

    // Twenty clients at once, each with its own reply.
    std::vector<testing::ClientResult> results(20);
    {
        std::vector<std::thread> clients;
        for (auto& r : results) clients.emplace_back([&] { r = Ask(); });
        for (std::thread& t : clients) t.join();
    }
    for (const testing::ClientResult& r : results) EXPECT_TRUE(IsReply(r));
    // A client sending garbage is closed; the next one is served.
    testing::ClientScript garbage;
    garbage.command = 0x7A7A7A7A;
    EXPECT_TRUE(Ask(garbage).after.empty());
    EXPECT_TRUE(IsReply(Ask()));

    EXPECT_TRUE(WaitUntil(CentrexStartedAndHeardItsStartEvents, kLongWaitMs));
    EXPECT_FALSE(vigilor::ReadRegistrations(L"LPR").lines.empty());

    // The hand-over daemon killed and started again, as its unit starts it: the program serves again
    // through the new daemon without restarting.
    ::kill(daemon_.Id(), SIGKILL);
    ASSERT_TRUE(daemon_.Wait(kLongWaitMs).has_value());
    StartDaemon();
    EXPECT_TRUE(WaitUntil([&] { return IsReply(Ask()); }, 20000)) << Out(serving);

    platform::NamedEvent stop = platform::NamedEvent::CreateOrOpen(
        kDvrStopEventName, platform::EventReset::Auto, false, platform::ObjectAccess::AllUsers);
    ASSERT_TRUE(stop.Set());
    platform::ChildProcess& program = serving == 0 ? first : second;
    EXPECT_EQ(program.Wait(kLongWaitMs).value_or(-1), 0) << Out(serving);
    EXPECT_EQ(OVRunning(), L"0");
    EXPECT_TRUE(vigilor::ReadRegistrations(L"LPR").lines.empty());
    EXPECT_NE(Out(serving).find("[UnregisterService] [bRet = 1]"), std::string::npos) << Out(serving);
    EXPECT_FALSE(platform::NamedMutex::Exists(kSnapdeskInstanceMutex));
    // Nobody owns service 129 any more: the daemon closes the connection.
    EXPECT_TRUE(Ask().after.empty());
}

// A central server that comes up long after the program asked for it (a busy machine; here held back
// for 15 s, past what the announcement once waited, and until the program has served): the program
// registers and serves meanwhile, and the server still hears both start events once it holds them.
TEST_F(SnapdeskProgram, ALateCentralServerHoldsUpNoServiceAndStillHearsItsStartEvents) {
    Install(false);
    StartDaemon();
    const fs::path centrex = installation_ / "Centrex";
    const fs::path held = folder_ / "centrex-held";
    const fs::path release = folder_ / "centrex-may-start";
    fs::rename(centrex, installation_ / "Centrex.real");
    std::ofstream(centrex) << "#!/bin/sh\n: > '" << held.string() << "'\nwhile [ ! -e '" << release.string()
                           << "' ]; do sleep 0.1; done\nexec '" << (installation_ / "Centrex.real").string()
                           << "' \"$@\"\n";
    fs::permissions(centrex, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                 fs::perms::others_read | fs::perms::others_exec);
    platform::ChildProcess& program = StartProgram("/Service");
    ASSERT_TRUE(WaitUntil([&] { return fs::exists(held); }, kLongWaitMs)) << Out(0);
    const auto heldSince = std::chrono::steady_clock::now();
    ASSERT_TRUE(WaitUntil([&] { return Registered(0); }, kLongWaitMs)) << Out(0);
    EXPECT_TRUE(IsReply(Ask()));
    std::this_thread::sleep_until(heldSince + std::chrono::seconds(15));
    EXPECT_TRUE(IsReply(Ask()));
    for (const Json::Value& r : recsim::ReadRecords())
        ASSERT_NE(r["record"], "centrex_start") << "the central server was not held back";

    std::ofstream(release).put('\n');
    EXPECT_TRUE(WaitUntil(CentrexStartedAndHeardItsStartEvents, kLongWaitMs)) << Out(0);
    kill(program.Id(), SIGTERM);
    EXPECT_EQ(program.Wait(kLongWaitMs).value_or(-1), 0) << Out(0);
}

// Wrong passwords from one address slow that address's next log-ons; the right password is still
// taken (no lock-out), and the program serves on.
TEST_F(SnapdeskProgram, FailedLogOnsSlowTheirAddressWithoutLockingItsUserOut) {
    Install(true);
    StartDaemon();
    StartProgram("/Service");
    ASSERT_TRUE(WaitUntil([&] { return Registered(0); }, kLongWaitMs)) << Out(0);
    ASSERT_TRUE(IsReply(Ask()));
    testing::ClientScript guess;
    guess.credentials = testing::Utf16Bytes(u"op15\nnot-the-password\n");
    for (int i = 0; i < 4; ++i) EXPECT_TRUE(Ask(guess).after.empty()) << i;
    // Five failures, each counted from its try's start: this address waits two seconds from the
    // fifth try before its next check.
    const auto sent = std::chrono::steady_clock::now();
    EXPECT_TRUE(Ask(guess).after.empty());
    EXPECT_TRUE(IsReply(Ask()));
    EXPECT_GE(std::chrono::steady_clock::now() - sent, std::chrono::seconds(2));
    // The success cleared the address.
    EXPECT_TRUE(IsReply(Ask()));
    EXPECT_FALSE(programs_[0].Wait(0).has_value());
}

// Sixty guessers of one address at once get no more tries than one guesser after the other: three
// failures are free, then the address waits 1 s, 2 s, 4 s... counted from each try's start, so the
// seventh refusal comes no sooner than 7 s after the first try. Meanwhile a client of another address
// is served without waiting for them.
TEST_F(SnapdeskProgram, ParallelGuessersGetNoMoreTriesThanOneAndOthersAreServedMeanwhile) {
    Install(true);
    StartDaemon();
    StartProgram("/Service");
    ASSERT_TRUE(WaitUntil([&] { return Registered(0); }, kLongWaitMs)) << Out(0);
    ASSERT_TRUE(IsReply(Ask()));
    Crowd crowd;
    const auto start = std::chrono::steady_clock::now();
    StartGuessers(crowd, 60, "127.0.0.3", 120000);
    ASSERT_TRUE(WaitUntil([&] { return crowd.Refusals() >= 7; }, kLongWaitMs)) << crowd.Refusals();
    EXPECT_GE(crowd.Refusal(6) - start, std::chrono::seconds(7));
    // The guessers' address now waits 8 s for its next try; this client does not wait for it.
    const size_t refused = crowd.Refusals();
    testing::ClientScript valid;
    valid.from = "127.0.0.2";
    EXPECT_TRUE(IsReply(Ask(valid)));
    EXPECT_LE(crowd.Refusals(), refused + 1);
    EXPECT_FALSE(programs_[0].Wait(0).has_value());
}

// A request whose client has gone by its turn costs no password hash: a hundred requests whose
// clients leave at once cost, beyond what a hundred clients that leave before their last log-on frame
// cost, a quarter of what their checks would, measured in the program's CPU time against three real
// checks (only a check that began before its client left runs, and those few under the back-off). The
// clients without a request are measured over as long a window as the requests took, back-off
// included, so the program's own work meanwhile counts alike in both. And guessers that give up and
// come again, 130 at a time, hold no threads beyond their own connections'.
TEST_F(SnapdeskProgram, GoneClientsCostNoCheckAndGuessersWhoGiveUpHoldNoThreads) {
    Install(true);
    StartDaemon();
    StartProgram("/Service");
    ASSERT_TRUE(WaitUntil([&] { return Registered(0); }, kLongWaitMs)) << Out(0);
    ASSERT_TRUE(IsReply(Ask()));
    const int pid = programs_[0].Id();
    double before = platform::testing::CpuSecondsOf(pid);
    testing::ClientScript wrong;
    wrong.credentials = testing::Utf16Bytes(u"op15\nnot-the-password\n");
    for (const char* from : {"127.0.0.10", "127.0.0.11", "127.0.0.12"}) {
        wrong.from = from;
        const testing::ClientResult r = Ask(wrong);
        ASSERT_TRUE(r.requestSent && r.closed && r.after.empty()) << from;
    }
    const double check = (platform::testing::CpuSecondsOf(pid) - before) / 3;
    // A hundred clients of one address that leave at once, after their whole request or before their
    // last frame; a last request of that address is checked after every one of them.
    const auto hundred = [&](const char* from, int frames) {
        testing::ClientScript gone = wrong;
        gone.from = from;
        gone.framesToSend = frames;
        gone.leaveAfterRequest = true;
        for (int i = 0; i < 100; ++i) Ask(gone);
        testing::ClientScript last;
        last.from = from;
        EXPECT_TRUE(IsReply(Ask(last)));
    };
    const platform::testing::CpuWindow gone =
        platform::testing::CpuWhile(pid, [&] { hundred("127.0.0.5", kLogonFrames); });
    const platform::testing::CpuWindow withoutRequest = platform::testing::CpuWhile(
        pid, [&] { hundred("127.0.0.6", kLogonFrames - 1); }, gone.wall);
    EXPECT_LT(gone.seconds - withoutRequest.seconds, 25 * check)
        << gone.seconds << " s of CPU against " << withoutRequest.seconds
        << " s without requests over as long; one check costs " << check << " s";

    const int threads = platform::testing::ThreadsOf(pid);
    int most = threads;
    {
        Crowd crowd;
        StartGuessers(crowd, 130, "127.0.0.4", 2000);
        bool came = false;
        most = platform::testing::MostThreadsUntil(
            pid, [&] { return crowd.attempts >= 3 * 130; }, kLongWaitMs, came);
        EXPECT_TRUE(came) << crowd.attempts;
    }
    EXPECT_LE(most, threads + 130 + 32) << "threads before the guessers: " << threads;
    testing::ClientScript valid;
    valid.from = "127.0.0.2";
    EXPECT_TRUE(IsReply(Ask(valid)));
    EXPECT_FALSE(programs_[0].Wait(0).has_value());
}

// Wrong-password requests from twenty addresses, 56 at a time from each and asking again as soon as
// they are refused, fill the line of checks and keep it full, waiting out their addresses' back-off
// there. A client of another address still gets a place (its address holds less than its share; the
// newest request of the busiest address gives it up) and is served in its turn, each time.
TEST_F(SnapdeskProgram, ALineFilledFromTwentyAddressesStillServesClientsOfAnotherOne) {
    platform::RaiseOpenFileLimit(8192);  // the crowd's connections are this process's descriptors too
    Install(true);
    StartDaemon();
    StartProgram("/Service");
    ASSERT_TRUE(WaitUntil([&] { return Registered(0); }, kLongWaitMs)) << Out(0);
    ASSERT_TRUE(IsReply(Ask()));
    Crowd crowd;
    for (int a = 1; a <= 20; ++a) StartGuessers(crowd, 56, "127.2.0." + std::to_string(a), 120000);
    // More requests than the line holds (1024) wait at once: once hundreds were refused or checked,
    // the line is full, and the refused ones keep it so.
    ASSERT_TRUE(WaitUntil([&] { return crowd.attempts >= 300; }, kLongWaitMs)) << crowd.attempts;
    // Its turn comes after at most one check of each of the twenty addresses: the client waits for
    // its answer as long as the program's other long waits, not for a guesser's patience.
    for (int i = 0; i < 3; ++i) {
        testing::ClientScript valid;
        valid.from = "127.0.0.2";
        valid.readWaitMs = kLongWaitMs;
        const testing::ClientResult r = Ask(valid);
        EXPECT_TRUE(IsReply(r)) << "request " << i << " after " << crowd.attempts << " refused or checked"
                                << (!r.requestSent ? ": not sent"
                                    : r.closed     ? ": closed unanswered"
                                                   : ": no answer in time");
    }
    EXPECT_FALSE(programs_[0].Wait(0).has_value());
}

// Four threads that connect to a port from a thousand addresses in turn as fast as the machine lets
// them, never send a byte and hold their newest connections (7,200 in all) until the flood is stopped,
// or for `span` at most.
class SilentFlood {
  public:
    SilentFlood(uint16_t port, std::chrono::milliseconds span)
        : threads_(kThreads, kHeldEach, span, [port](long i) -> std::shared_ptr<void> {
              const std::string from =
                  "127.1." + std::to_string(i % 1000 / 250) + "." + std::to_string(i % 1000 % 250 + 1);
              platform::UniqueFd fd = platform::TcpConnect("127.0.0.1", port, 10000, from);
              if (!fd) return nullptr;
              return std::make_shared<platform::UniqueFd>(std::move(fd));
          }) {}
    void Stop() { threads_.Stop(); }
    long Connects() const { return threads_.Made(); }
    // False once its span has passed: it makes no more connections.
    bool Going() const { return threads_.Going(); }
    static constexpr int kThreads = 4;
    static constexpr size_t kHeldEach = 1800;

  private:
    platform::testing::FloodThreads threads_;
};

// A silent flood from a thousand addresses, four threads connecting as fast as the machine lets them
// and holding more connections than the program keeps: every request of a client of another address is
// served meanwhile (a place of the busiest address's longest silent is freed for it), the program holds
// no thread per waiting connection and its descriptors stay within its places, and once the flood has
// gone its threads and descriptors are back where they were.
TEST_F(SnapdeskProgram, ASilentFloodFromAThousandAddressesCostsNoRequestAndLeavesNothingBehind) {
    platform::RaiseOpenFileLimit(16384);  // the flood's connections are this process's descriptors too
    Install(true);
    StartDaemon();
    StartProgram("/Service");
    ASSERT_TRUE(WaitUntil([&] { return Registered(0); }, kLongWaitMs)) << Out(0);
    ASSERT_TRUE(IsReply(Ask()));
    const int pid = programs_[0].Id();
    const int threads = platform::testing::ThreadsOf(pid);
    const int descriptors = platform::testing::DescriptorsOf(pid);
    constexpr int kRequests = 6;
    constexpr long kConnects = 3 * SilentFlood::kThreads * static_cast<long>(SilentFlood::kHeldEach);
    testing::ClientScript valid;
    valid.from = "127.0.0.2";
    // The flood goes on, and its peaks are sampled, for as long as the client's requests may wait.
    const std::chrono::milliseconds span =
        platform::testing::CrowdSpan({}, kRequests, testing::LongestWait(valid));
    platform::testing::UsagePeaks peaks(pid, span);
    SilentFlood flood(Port(), span);
    int served = 0;
    while (served < kRequests || (flood.Connects() < kConnects && flood.Going())) {
        const testing::ClientResult r = Ask(valid);
        ASSERT_TRUE(IsReply(r)) << "request " << served << " after " << flood.Connects() << " flood connects";
        ++served;
    }
    EXPECT_GE(flood.Connects(), kConnects) << "the flood's span passed before it made as many connections";
    flood.Stop();
    peaks.Stop();
    const int mostThreads = peaks.Threads(), mostDescriptors = peaks.Descriptors();
    // No thread per connection: the gate's, the checks' and the pool's few for the client's requests.
    EXPECT_LE(mostThreads, threads + 16) << "threads before the flood: " << threads;
    // The places: the gate's connections, the sockets the hand-over library queues, and some more.
    EXPECT_LE(mostDescriptors, descriptors + 4096 + 1024 + 64)
        << "descriptors before the flood: " << descriptors;
    // Once the flood has gone: the descriptors at once, the pool's idle threads after their idle time.
    EXPECT_TRUE(WaitUntil([&] { return platform::testing::DescriptorsOf(pid) <= descriptors; }, kLongWaitMs))
        << platform::testing::DescriptorsOf(pid) << " descriptors, " << descriptors << " before the flood";
    EXPECT_TRUE(WaitUntil([&] { return platform::testing::ThreadsOf(pid) <= threads; }, kLongWaitMs))
        << platform::testing::ThreadsOf(pid) << " threads, " << threads << " before the flood";
    EXPECT_TRUE(IsReply(Ask()));
    EXPECT_FALSE(programs_[0].Wait(0).has_value());
}

// Floods from one address that asked once just before, as an attacker who knows a password does: with
// the password of a user who may ask (op15) and with that of one who may not (op1). Silent connections,
// the command word and 5 bytes of a frame's record, a whole ClientHello frame, a finished handshake
// from sixteen threads at the highest rate they reach, and 32 guessers of wrong passwords each leaving
// after 5 s: a right password lifts a client and never a flood from its address, so a client asking
// for the first time from an address never used and the client that asked lately (from 127.0.0.2) are
// both served meanwhile; how long the slowest took is printed. The floods last as long as their
// clients may wait, and stop once they are done.
TEST_F(SnapdeskProgram, AFloodFromAnAddressThatPassedItsCheckCostsNoNewOrReturningClientItsPicture) {
    platform::RaiseOpenFileLimit(16384);  // the floods' connections are this process's descriptors too
    Install(true);
    StartDaemon();
    StartProgram("/Service");
    ASSERT_TRUE(WaitUntil([&] { return Registered(0); }, kLongWaitMs)) << Out(0);
    testing::ClientScript lately;
    lately.from = "127.0.0.2";
    ASSERT_TRUE(IsReply(Ask(lately)));
    const std::string certificate = (installation_ / "ZnServer.cer").string();
    using testing::RequestStall;
    const struct {
        const char* who;
        const char16_t* credentials;
        bool allowed;
    } passwords[] = {{"a user who may ask", u"op15\npw15\n", true},
                     {"a user who may not", u"op1\npw1\n", false}};
    const struct {
        const char* what;
        std::optional<RequestStall> stall;  // none: guessers
    } kinds[] = {{"silent connections", RequestStall::Silent},
                 {"the command word and 5 bytes of a record", RequestStall::Head},
                 {"a whole ClientHello frame", RequestStall::Hello},
                 {"a finished handshake", RequestStall::Handshake},
                 {"wrong passwords", std::nullopt}};
    constexpr int kClients = 2;
    const auto since = [](std::chrono::steady_clock::time_point from) {
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - from).count();
    };
    double slowest = 0;
    int round = 0;
    for (const auto& password : passwords) {
        for (const auto& kind : kinds) {
            SCOPED_TRACE(std::string(kind.what) + " from an address that asked as " + password.who);
            ++round;
            const std::string attacker = "127.4.1." + std::to_string(round);
            testing::ClientScript once;
            once.from = attacker;
            once.credentials = testing::Utf16Bytes(password.credentials);
            ASSERT_EQ(IsReply(Ask(once)), password.allowed);
            // Under way once it has made a few thousand connections, as many as it holds (the handshakes'
            // and the guesses', each a handshake of the program's, a few dozen); each connection is held
            // while its thread makes 375 more, long enough to reach the gate.
            constexpr uint32_t kWarmLimitMs = 120000;
            const std::chrono::milliseconds span = platform::testing::CrowdSpan(
                std::chrono::milliseconds(kWarmLimitMs), kClients, testing::LongestWait(lately));
            std::unique_ptr<platform::testing::FloodThreads> flood;
            Crowd guessers;
            if (kind.stall) {
                const RequestStall stall = *kind.stall;
                flood = std::make_unique<platform::testing::FloodThreads>(16, 375, span, [&, stall](long) {
                    platform::UniqueFd fd = testing::StalledRequest(stall, Port(), attacker, certificate);
                    return fd ? std::make_shared<platform::UniqueFd>(std::move(fd)) : nullptr;
                });
            } else {
                StartGuessers(guessers, 32, attacker, 5000);
            }
            const long warm = kind.stall == RequestStall::Silent || kind.stall == RequestStall::Head ||
                                      kind.stall == RequestStall::Hello
                                  ? 3000
                                  : 40;
            const auto made = [&] { return flood ? flood->Made() : static_cast<long>(guessers.attempts); };
            ASSERT_TRUE(WaitUntil([&] { return made() >= warm; }, kWarmLimitMs)) << made();
            for (int c = 0; c < kClients; ++c) {
                testing::ClientScript valid = lately;
                if (c == 0) valid.from = "127.5.1." + std::to_string(round);
                const auto start = std::chrono::steady_clock::now();
                const testing::ClientResult r = Ask(valid);
                EXPECT_TRUE(IsReply(r))
                    << (c == 0 ? "a first-time client" : "the client that asked lately") << " after "
                    << since(start) << " s and " << made() << " flood connections: "
                    << (!r.requestSent ? "not sent"
                        : r.closed     ? "closed unanswered"
                                       : "no answer in time");
                slowest = std::max(slowest, since(start));
            }
            ASSERT_FALSE(programs_[0].Wait(0).has_value()) << Out(0);
        }
    }
    std::printf("the slowest request beside the floods took %.2f s\n", slowest);
}

TEST_F(SnapdeskProgram, WatchdogSwitchAndRestartAfterAKill) {
    Install(true);
    StartDaemon();
    platform::IniWriteString(installation_ / "LPR" / "Lanekeeper.ini", L"Genaral", L"DisableWatchDog",
                             L"yes");
    platform::ChildProcess& off = StartProgram("/Service");
    ASSERT_TRUE(WaitUntil([&] { return Registered(0); }, kLongWaitMs)) << Out(0);
    EXPECT_TRUE(IsReply(Ask()));
    EXPECT_TRUE(vigilor::ReadRegistrations(L"LPR").lines.empty());
    EXPECT_TRUE(Processes("Vigilor").empty());
    kill(off.Id(), SIGTERM);
    EXPECT_EQ(off.Wait(kLongWaitMs).value_or(-1), 0);

    platform::IniWriteString(installation_ / "LPR" / "Lanekeeper.ini", L"Genaral", L"DisableWatchDog", L"no");
    platform::ChildProcess& on = StartProgram("/Service");
    ASSERT_TRUE(WaitUntil([&] { return Registered(1); }, kLongWaitMs)) << Out(1);
    ASSERT_TRUE(WaitUntil([&] { return !Processes("Vigilor").empty(); }, kLongWaitMs));
    on.Terminate();
    on.Wait(kLongWaitMs);
    // The watchdog starts the program again; it takes the service back and serves.
    ASSERT_TRUE(WaitUntil([&] { return !Processes("Snapdesk").empty(); }, kLongWaitMs));
    EXPECT_TRUE(WaitUntil([&] { return IsReply(Ask()); }, kLongWaitMs));
}

TEST_F(SnapdeskProgram, WithoutTheHostLibraryItServesWithoutAWatchdog) {
    Install(false);
    StartDaemon();
    platform::ChildProcess& program = StartProgram("/Service");
    ASSERT_TRUE(WaitUntil([&] { return Registered(0); }, kLongWaitMs)) << Out(0);
    EXPECT_TRUE(IsReply(Ask()));
    EXPECT_TRUE(vigilor::ReadRegistrations(L"LPR").lines.empty());
    // The request table's sockets fit under the program's open-file limit.
    const std::string limits = ReadText("/proc/" + std::to_string(program.Id()) + "/limits");
    const size_t at = limits.find("Max open files");
    ASSERT_NE(at, std::string::npos);
    EXPECT_GT(std::stoull(limits.substr(at + 14)), 10001u) << limits.substr(at, 60);
    kill(program.Id(), SIGTERM);
    EXPECT_EQ(program.Wait(kLongWaitMs).value_or(-1), 0);
}

// The program on a site where a member of the installation's group reaches the runtime root as the
// package lays it out: the group shares the root's folders with it.
using SnapdeskProgramBesideAMember = lpr_testing::BesideAMember<SnapdeskProgram>;

// A member of the group makes the name of Snapdesk's run guard first, while root's programs hold mutexes
// of their own, and holds it. Root's service run starts all the same, naming the member's object it set
// aside, registers and serves a client; a second run of root's ends with its line, and the member can
// neither open nor hold root's guard.
TEST_F(SnapdeskProgramBesideAMember, AMembersObjectOfTheGuardsNameKeepsNoServiceRunFromServing) {
    const platform::NamedMutex service =
        platform::NamedMutex::CreateOrOpen("Global\\lprtest.service", platform::ObjectAccess::AllUsers);
    ASSERT_TRUE(service);
    const lpr_testing::MemberHold guard(OBJECT_HOLDER, kMember, kSnapdeskInstanceMutex,
                                        platform::RuntimeRoot(), kGroup);
    ASSERT_EQ(guard.Answer(), "made");
    Install(false);
    StartDaemon();
    platform::ChildProcess& program = StartProgram("/Service");
    ASSERT_TRUE(WaitUntil([&] { return Registered(0) || program.Wait(0).has_value(); }, kLongWaitMs))
        << Out(0);
    ASSERT_TRUE(Registered(0)) << Out(0);
    EXPECT_TRUE(IsReply(Ask()));
    EXPECT_NE(Out(0).find("Snapdesk.MAIN.Access was not an object of this installation (a file of account " +
                          std::string(kMember) + " (uid "),
              std::string::npos)
        << Out(0);

    platform::ChildProcess& second = StartProgram("/Service");
    EXPECT_EQ(second.Wait(kLongWaitMs).value_or(-1), 0);
    EXPECT_NE(Out(1).find("\n !! Snapdesk Service is Running \n"), std::string::npos) << Out(1);
    EXPECT_EQ(lpr_testing::MemberHold(OBJECT_HOLDER, kMember, kSnapdeskInstanceMutex, platform::RuntimeRoot(),
                                      kGroup)
                  .Answer(),
              "none");
    EXPECT_TRUE(platform::NamedMutex::Exists(kSnapdeskInstanceMutex));
    kill(program.Id(), SIGTERM);
    EXPECT_EQ(program.Wait(kLongWaitMs).value_or(-1), 0) << Out(0);
}

}  // namespace
}  // namespace snapdesk
