// How long a log-on check of one address takes while crowds of guessers wait in line. Subject: a check
// (a known name with a wrong password against the user file: a full hash at the library's own cost,
// from an address of its own each time so that no back-off applies) submitted to the log-on checks
// while the guessers' attempts wait. Baseline: the same check with nobody else in line. Both in the
// same run.
// - logon_beside_guessers: 130 guessers of one address, slowed by its back-off. A ratio near 1 means
//   a crowd of one address does not hold up anybody else.
// - logon_beside_crowd_200: three attempts each of 200 addresses, all still within their free tries,
//   and the check comes just after the line's round has passed its place (the worst moment: the crowd
//   has just begun). Addresses take turns, and an address that has had a check goes after those that
//   have had none, so the check waits for one check of each address of the crowd not yet checked
//   (about 100 checks' time on the two normal check threads, less where idle cores take some), not
//   for the 600 attempts; its counter checks_ahead says how many crowd checks started before its own
//   did. What a site sees after the crowd's first round is less: the crowd's addresses then go after
//   the client's.
// - logon_in_full_line_20: 56 attempts each of 20 addresses fill the line (1,024 places); the check
//   still gets its place (its address holds less than its share) and waits about one round of the 20.
// - logon_beside_crowd_1000: as the 200, from 1,000 addresses (about 500 checks' time); registered
//   only with LOGON_LINE_BENCH_WIDE=1 in the environment, being long for a run of every benchmark.
// - logon_known_beside_crowd_1000: a first wave of one attempt each of 1,000 addresses, none checked
//   yet, and a check of an address that gave a right password just before: such addresses go first,
//   so it waits only for the checks already running (a client that reconnects, against a crowd's
//   first wave, which no wrong guess can join).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "bench/common/ratio.h"
#include "platform/base/logon_checks.h"
#include "platform/base/sandbox.h"
#include "suite/Usergate/UserStore.h"

namespace {

const bool kTarget = lprbench::DeclareTarget("logon_beside_guessers", 1.5);
// One round of the crowd's addresses on two threads (each check costs about the baseline), with room
// for the load of the machine; served first come, the check would wait for every attempt before it.
const bool kCrowdTarget = lprbench::DeclareTarget("logon_beside_crowd_200", 200 / 2 * 1.5);
const bool kFullLineTarget = lprbench::DeclareTarget("logon_in_full_line_20", 20 / 2 * 1.5);
const bool kWideTarget = lprbench::DeclareTarget("logon_beside_crowd_1000", 1000 / 2 * 1.5);
// The checks running when it came (one per thread, each about the baseline), and its own.
const bool kKnownTarget = lprbench::DeclareTarget("logon_known_beside_crowd_1000", 4);

std::filesystem::path UserFile() {
    static const std::filesystem::path file = [] {
        const std::filesystem::path f = std::filesystem::path(platform::RuntimeRoot()) / "bench-line-users";
        std::filesystem::remove(f);
        usergate::AddUser(f, "gatehouse", 15, "Plates-2026-stay");
        usergate::AddUser(f, "sdkreader", 7, "Plates-2026-stay");
        return f;
    }();
    return file;
}

// Crowd checks that have started.
std::atomic<long> g_crowdChecks{0};

// Submits the check (a wrong password unless `right`) and waits for its end: the crowd checks that
// had started when it started.
long CheckInLine(platform::LogOnChecks& checks, const std::string& address, benchmark::State& state,
                 bool right = false) {
    struct Done {
        std::mutex mutex;
        std::condition_variable ended;
        bool done = false;
        std::atomic<long> crowdChecksAtStart{0};
    };
    auto done = std::make_shared<Done>();
    const std::filesystem::path file = UserFile();
    const uint64_t ticket = checks.Submit(
        address, nullptr,
        [file, right, done] {
            done->crowdChecksAtStart = g_crowdChecks.load();
            return usergate::CheckUser(file, "gatehouse", right ? "Plates-2026-stay" : "not-the-password")
                .has_value();
        },
        [done](platform::LogOnChecks::Outcome) {
            std::lock_guard lock(done->mutex);
            done->done = true;
            done->ended.notify_all();
        });
    if (ticket == 0) {
        state.SkipWithError("the check was refused");
        return 0;
    }
    std::unique_lock lock(done->mutex);
    done->ended.wait(lock, [&] { return done->done; });
    return done->crowdChecksAtStart;
}

void Measure(benchmark::State& state, int guessers) {
    platform::LogOnChecks checks;
    const std::filesystem::path file = UserFile();
    for (int g = 0; g < guessers; ++g)
        checks.Submit(
            "10.9.9.9", nullptr,
            [file] { return usergate::CheckUser(file, "sdkreader", "guess").has_value(); }, nullptr);
    int user = 0;
    for (auto _ : state) CheckInLine(checks, "10.1.0." + std::to_string(++user), state);
}

void BesideGuessers(benchmark::State& state) { Measure(state, 130); }
void Alone(benchmark::State& state) { Measure(state, 0); }

// A fresh line for each check, with `perAddress` wrong-password attempts of each of `addresses`
// addresses submitted first (those a full line refuses are left out); when `known`, the check's address
// gave a right password in that line before them.
// The line serves its addresses round robin in their text order, from the last one served on, and its
// threads start on the crowd while it is still being submitted. The crowd goes in in that order and
// the check's address sorts after all of it, so the round comes to the check only after every address
// of the crowd that has had no check yet, whatever started meanwhile. (Submitted in numeric order, the
// round soon stood at an address late in that order, 10.8.0.9 say, with most of the crowd submitted
// behind it; a check of an address sorting before the crowd's then went almost at once.)
void MeasureBesideCrowd(benchmark::State& state, int addresses, int perAddress, bool known = false) {
    const std::filesystem::path file = UserFile();
    std::vector<std::string> crowd;
    for (int a = 0; a < addresses; ++a)
        crowd.push_back("10.8." + std::to_string(a / 250) + "." + std::to_string(a % 250 + 1));
    std::sort(crowd.begin(), crowd.end());
    int user = 0;
    long ahead = 0;
    for (auto _ : state) {
        state.PauseTiming();
        auto checks = std::make_unique<platform::LogOnChecks>();
        const std::string address = "10.9.1." + std::to_string(++user % 250 + 1);
        if (known) CheckInLine(*checks, address, state, true);
        const long before = g_crowdChecks;
        for (int round = 0; round < perAddress; ++round)
            for (const std::string& from : crowd)
                checks->Submit(
                    from, nullptr,
                    [file] {
                        ++g_crowdChecks;
                        return usergate::CheckUser(file, "sdkreader", "guess").has_value();
                    },
                    nullptr);
        state.ResumeTiming();
        const long atStart = CheckInLine(*checks, address, state);
        state.PauseTiming();
        ahead += atStart - before;
        checks.reset();  // the attempts still in line go unchecked
        state.ResumeTiming();
    }
    state.counters["checks_ahead"] =
        benchmark::Counter(static_cast<double>(ahead), benchmark::Counter::kAvgIterations);
}

void BesideCrowd200(benchmark::State& state) { MeasureBesideCrowd(state, 200, 3); }
void InFullLine20(benchmark::State& state) { MeasureBesideCrowd(state, 20, 56); }
void BesideCrowd1000(benchmark::State& state) { MeasureBesideCrowd(state, 1000, 3); }
void KnownBesideCrowd1000(benchmark::State& state) { MeasureBesideCrowd(state, 1000, 1, true); }

bool WideWanted() {
    const char* wide = std::getenv("LOGON_LINE_BENCH_WIDE");
    return wide && std::string(wide) == "1";
}

}  // namespace

BENCHMARK(BesideGuessers)->Name("logon_beside_guessers/subject")->UseRealTime();
BENCHMARK(Alone)->Name("logon_beside_guessers/baseline")->UseRealTime();
BENCHMARK(BesideCrowd200)->Name("logon_beside_crowd_200/subject")->UseRealTime()->Iterations(1);
BENCHMARK(Alone)->Name("logon_beside_crowd_200/baseline")->UseRealTime();
BENCHMARK(InFullLine20)->Name("logon_in_full_line_20/subject")->UseRealTime()->Iterations(3);
BENCHMARK(Alone)->Name("logon_in_full_line_20/baseline")->UseRealTime();
BENCHMARK(KnownBesideCrowd1000)->Name("logon_known_beside_crowd_1000/subject")->UseRealTime()->Iterations(3);
BENCHMARK(Alone)->Name("logon_known_beside_crowd_1000/baseline")->UseRealTime();
const bool kWideRegistered = WideWanted() && [] {
    benchmark::RegisterBenchmark("logon_beside_crowd_1000/subject", BesideCrowd1000)
        ->UseRealTime()
        ->Iterations(1);
    benchmark::RegisterBenchmark("logon_beside_crowd_1000/baseline", Alone)->UseRealTime();
    return true;
}();
