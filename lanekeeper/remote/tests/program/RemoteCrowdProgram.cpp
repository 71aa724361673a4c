// Crowds from many source addresses against service 126 of the running program, as any local process
// can make them from 127.0.0.0/8: silent connections from a thousand addresses at the highest rate the
// machine gives, and password guessers from two hundred and from a thousand addresses, also a guesser
// at each of a thousand addresses. Every valid log-on from another address meanwhile succeeds, and the
// program's open descriptors stay bounded.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <deque>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "lanekeeper/remote/tests/program/RemoteProgramStage.h"
#include "platform/ipc/socket.h"
#include "platform/testing/process_usage.h"
#include "platform/testing/wait_until.h"

namespace lanekeeper::remote::programstage {
namespace {

using platform::testing::DescriptorsOf;
using platform::testing::WaitUntil;
using znclient::Status;
using SteadyClock = std::chrono::steady_clock;

// A valid log-on beside a crowd of guessers is waited for as long as the crowd stands before it no
// longer than its line allows; this generous limit only keeps a test whose program hangs from waiting
// for ever.
constexpr std::chrono::milliseconds kLogOnLimit = std::chrono::minutes(9);

// A flood of silent connections from a thousand addresses, each holding a place or two among the
// connections that wait for their log-on, ends only its own stalled connections: every valid log-on
// from another address meanwhile succeeds. And the sockets handed to the program wait in bounded
// queues: its open descriptors stay within its baseline and what those queues hold (the hand-over
// library's untaken sockets, those waiting for the control's thread and those without a log-on yet).
TEST_F(RemoteProgram, AConnectFloodFromAThousandAddressesCostsNoValidClientItsLogOnNorUnboundedDescriptors) {
    const int pid = program_.Id();
    const int baseline = DescriptorsOf(pid);
    ASSERT_GT(baseline, 0);
    // The most descriptors seen, sampled until the flood has gone.
    platform::testing::UsagePeaks peaks(pid, kFloodSpan);
    long connects = 0;
    {
        ConnectFlood flood(port_, 4, kFloodSpan, 1000);
        LogOnsBeside(flood, 40 * 128);
        connects = flood.Connects();
    }
    peaks.Stop();
    const int most = peaks.Descriptors();
    // 1,024 untaken (and one release batch of an eighth of them), 2,048 waiting for the control's thread
    // and 2,048 without a log-on (an eighth each of the program's 16,384 descriptors), and 128 for what
    // the program opens meanwhile (its valid clients, logs).
    EXPECT_LE(most, baseline + 1024 + 128 + 2048 + 2048 + 128)
        << "descriptors before the flood: " << baseline << "; flood connects: " << connects;
    EXPECT_TRUE(Running()) << Output();
}

// Connections from a thousand addresses that finish their handshake and then send nothing, more than
// the program keeps clients: those beyond their place are ended before the program hears of them, so its
// table of clients never fills, and a client of another address still logs on, each time.
TEST_F(RemoteProgram, FinishedHandshakesFromAThousandAddressesNeverFillTheProgramsTableOfClients) {
    std::vector<std::unique_ptr<znclient::Client>> idle;
    for (int i = 0; i < 1300; ++i) {
        idle.push_back(std::make_unique<znclient::Client>());
        idle.back()->Connect("127.0.0.1", port_, certificate_, 30000, CrowdAddress(i % 1000));
    }
    for (int i = 0; i < 3; ++i) {
        znclient::Client valid;
        ASSERT_EQ(Connect(valid, "127.0.0.2"), Status::Ok) << "log-on " << i << ": " << valid.ConnectError();
        std::string why;
        EXPECT_EQ(LogOn(valid, i == 1 ? kManagerUser : kSdkUser, kPassword, i == 1 ? "Manager" : "SDK",
                        static_cast<int>(kLogOnLimit.count()), nullptr, &why),
                  0)
            << "log-on " << i << ": " << why;
    }
    EXPECT_TRUE(Running()) << Output();
}

// Guessers that log on with wrong passwords again and again from many addresses, each thread from the
// addresses in turn, waiting up to 20 s for each answer. They stop when told, and at most `span` after
// they began.
// From Mark() on, the answers to the log-ons sent since (not before a later mark) are counted by
// address.
class ManyAddressGuessers {
  public:
    ManyAddressGuessers(uint16_t port, const std::string& certificate, int threads, int addresses,
                        std::chrono::milliseconds span) {
        const auto end = SteadyClock::now() + span;
        for (int t = 0; t < threads; ++t) {
            threads_.emplace_back([this, port, certificate, threads, addresses, t, end] {
                bool started = false;
                for (int i = t; !stop_ && SteadyClock::now() < end; i += threads) {
                    const std::string address = CrowdAddress(i % addresses);
                    znclient::Client guess;
                    if (guess.Connect("127.0.0.1", port, certificate, static_cast<int>(kConnectWait.count()),
                                      address) != Status::Ok)
                        continue;
                    ++progress_;
                    guess.SetText("_IPCField_Username", kSdkUser);
                    guess.SetText("_IPCField_Password", "guess-" + std::to_string(i));
                    guess.SetText("_IPCField_Role", "SDK");
                    const int sentAfterMark = marks_;
                    if (guess.Call("_IPCEventName_LOG_ON") != Status::Ok) continue;
                    ++attempts_;
                    if (!started) ++started_;
                    started = true;
                    const auto giveUp = SteadyClock::now() + std::chrono::seconds(20);
                    while (!stop_ && SteadyClock::now() < giveUp) {
                        znwire::Message answer;
                        const Status st = guess.WaitEvent("_IPCEventName_LOG_ON", answer, 100);
                        if (st == Status::Ok) {
                            ++progress_;
                            Answered(address, sentAfterMark);
                        }
                        if (st != Status::Timeout) break;
                    }
                }
            });
        }
    }
    ~ManyAddressGuessers() {
        stop_ = true;
        for (std::thread& t : threads_) t.join();
    }
    int Attempts() const { return attempts_; }
    // Threads that have sent their first log-on.
    int Started() const { return started_; }
    // Handshakes finished and answers had by the crowd: what the program has done for it so far.
    long Progress() const { return progress_; }
    // Counts from now on afresh.
    void Mark() {
        std::lock_guard hold(answeredLock_);
        answered_.clear();
        mostAnswered_ = 0;
        ++marks_;
    }
    // The most answers one address has had to log-ons sent since the mark.
    int MostAnsweredSinceMark() const {
        std::lock_guard hold(answeredLock_);
        return mostAnswered_;
    }

  private:
    // An answer to a log-on of `address` sent after mark number `sentAfterMark` (0: before the first).
    void Answered(const std::string& address, int sentAfterMark) {
        std::lock_guard hold(answeredLock_);
        if (sentAfterMark == 0 || sentAfterMark != marks_) return;
        mostAnswered_ = std::max(mostAnswered_, ++answered_[address]);
    }

    std::atomic<bool> stop_{false};
    std::atomic<int> marks_{0};  // how often Mark() was called
    std::atomic<int> attempts_{0};
    std::atomic<int> started_{0};
    std::atomic<long> progress_{0};
    mutable std::mutex answeredLock_;
    std::map<std::string, int> answered_;
    int mostAnswered_ = 0;
    std::vector<std::thread> threads_;
};

class RemoteCrowd : public RemoteProgram {
  protected:
    static constexpr int kValidLogOns = 2;  // a user of each role
    // How long a crowd whose start is waited for up to `start` guesses: for as long as its start and
    // the valid log-ons beside it may take, so that a client kept behind it cannot pass once it has
    // gone.
    static constexpr std::chrono::milliseconds GuessingFor(std::chrono::milliseconds start) {
        return platform::testing::CrowdSpan(start, kValidLogOns, kConnectWait + kLogOnLimit);
    }

    // Two users of another address log on one after the other while the crowd guesses. Once a user's
    // log-on waits in line, at most one check of each address of the crowd stands before it (one more
    // may come while its log-on is on its way), and none of an address once it has been refused or has
    // left: its answer comes before any address of the crowd has had three answers to log-ons sent
    // after it, however long a check takes on the machine (a generous limit only keeps a test whose
    // program hangs from waiting for ever). A failure says how long it waited, why, and the most
    // answers an address of the crowd had meanwhile.
    void ValidLogOnsBeside(ManyAddressGuessers& crowd) {
        const char* const users[kValidLogOns] = {kSdkUser, kManagerUser};
        const char* const roles[kValidLogOns] = {"SDK", "Manager"};
        for (int i = 0; i < kValidLogOns; ++i) {
            znclient::Client valid;
            ASSERT_EQ(Connect(valid, "127.0.0.2"), Status::Ok)
                << "log-on " << i << ": " << valid.ConnectError();
            const auto start = SteadyClock::now();
            crowd.Mark();
            std::string why;
            const int result = LogOnWhile(
                valid, users[i], kPassword, roles[i],
                [&] { return crowd.MostAnsweredSinceMark() < 3 && SteadyClock::now() - start < kLogOnLimit; },
                nullptr, &why);
            EXPECT_EQ(result, 0)
                << "log-on " << i << " after " << crowd.Attempts() << " guesses, "
                << std::chrono::duration_cast<std::chrono::milliseconds>(SteadyClock::now() - start).count()
                << " ms: " << why << "; the most answers an address of the crowd had meanwhile: "
                << crowd.MostAnsweredSinceMark();
        }
        EXPECT_TRUE(Running()) << Output();
    }

    // 160 guessers from `addresses` addresses, more than the control keeps connections without a
    // log-on: while they wait in line, two users of another address log on.
    void ValidLogOnsBesideGuessersFrom(int addresses) {
        constexpr int kGuessers = 160;
        constexpr std::chrono::milliseconds kStartLimit = std::chrono::minutes(2);
        ManyAddressGuessers crowd(port_, certificate_, kGuessers, addresses, GuessingFor(kStartLimit));
        ASSERT_TRUE(
            WaitUntil([&] { return crowd.Attempts() >= kGuessers; }, static_cast<int>(kStartLimit.count())))
            << crowd.Attempts();
        ValidLogOnsBeside(crowd);
    }
};

TEST_F(RemoteCrowd, GuessersFromTwoHundredAddressesCostNoValidClientItsLogOn) {
    ValidLogOnsBesideGuessersFrom(200);
}

TEST_F(RemoteCrowd, GuessersFromAThousandAddressesCostNoValidClientItsLogOn) {
    ValidLogOnsBesideGuessersFrom(1000);
}

// A guesser at each of a thousand addresses, each keeping one wrong log-on in line, more than the
// program is handed unanswered at a time: until the program has refused them, none of these addresses
// has a failed log-on, and a client of another address ties with each of them at one log-on in line.
// Its log-on, the newest, is never the one ended; it waits for its turn and succeeds, a user of each
// role one after the other.
TEST_F(RemoteCrowd, AGuesserAtEachOfAThousandAddressesCostsNoValidClientItsLogOn) {
    constexpr int kAddresses = 1000;
    // A thousand handshakes take a loaded two-core machine minutes.
    constexpr std::chrono::milliseconds kStartLimit = std::chrono::minutes(4);
    ManyAddressGuessers crowd(port_, certificate_, kAddresses, kAddresses, GuessingFor(kStartLimit));
    // Every guesser has sent its first log-on, waited for as long as the program goes on serving the
    // crowd: on a loaded two-core machine the guessers that have started, connecting again after each
    // answer or give-up, share its handshakes with those still to start.
    int seen = 0;
    long progress = 0;
    auto lastProgress = SteadyClock::now();
    ASSERT_TRUE(WaitUntil(
        [&] {
            seen = crowd.Started();
            if (const long now = crowd.Progress(); now != progress) {
                progress = now;
                lastProgress = SteadyClock::now();
            }
            return seen == kAddresses || SteadyClock::now() - lastProgress > std::chrono::seconds(30);
        },
        static_cast<int>(kStartLimit.count())))
        << seen;
    ASSERT_EQ(seen, kAddresses) << "no guesser's handshake finished and no guess was answered for 30 s, or "
                                   "the guessers took more than 4 minutes to start ("
                                << progress << " handshakes and answers)";
    ValidLogOnsBeside(crowd);
}

}  // namespace
}  // namespace lanekeeper::remote::programstage
