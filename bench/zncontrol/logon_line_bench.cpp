// How long a log-on check of one address takes while 130 guessers of another address wait in their
// line. Subject: a check (a known name with a wrong password against the user file: a full hash at the
// library's own cost, from an address of its own each time so that no back-off applies) submitted to
// the log-on checks while the guessers' attempts wait and their address is slowed. Baseline: the same
// check with nobody else in line. Both in the same run; a ratio near 1 means a crowd of one address
// does not hold up anybody else.
#include <benchmark/benchmark.h>

#include <condition_variable>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>

#include "bench/common/ratio.h"
#include "platform/base/logon_checks.h"
#include "platform/base/sandbox.h"
#include "suite/Usergate/UserStore.h"

namespace {

const bool kTarget = lprbench::DeclareTarget("logon_beside_guessers", 1.5);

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

// Submits the check and waits for its end.
void CheckInLine(platform::LogOnChecks& checks, const std::string& address, benchmark::State& state) {
    struct Done {
        std::mutex mutex;
        std::condition_variable ended;
        bool done = false;
    };
    auto done = std::make_shared<Done>();
    const std::filesystem::path file = UserFile();
    const uint64_t ticket = checks.Submit(
        address, nullptr,
        [file] { return usergate::CheckUser(file, "gatehouse", "not-the-password").has_value(); },
        [done](platform::LogOnChecks::Outcome) {
            std::lock_guard lock(done->mutex);
            done->done = true;
            done->ended.notify_all();
        });
    if (ticket == 0) {
        state.SkipWithError("the check was refused");
        return;
    }
    std::unique_lock lock(done->mutex);
    done->ended.wait(lock, [&] { return done->done; });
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

}  // namespace

BENCHMARK(BesideGuessers)->Name("logon_beside_guessers/subject")->UseRealTime();
BENCHMARK(Alone)->Name("logon_beside_guessers/baseline")->UseRealTime();
