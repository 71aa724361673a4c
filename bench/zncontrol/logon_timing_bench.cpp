// How long the user library takes to refuse a log-on. Subject: a known name with a wrong password.
// Baseline: a name that is not a user. Both against the same user file, whose hashes have the
// library's own cost, in the same run. A ratio near 1 means an answer's time tells no names.
#include <benchmark/benchmark.h>

#include <filesystem>

#include "bench/common/ratio.h"
#include "platform/base/sandbox.h"
#include "suite/Usergate/UserStore.h"

namespace {

const bool kTarget = lprbench::DeclareTarget("logon_refusal_time", 1.25);

std::filesystem::path UserFile() {
    static const std::filesystem::path file = [] {
        const std::filesystem::path f = std::filesystem::path(platform::RuntimeRoot()) / "bench-users";
        std::filesystem::remove(f);
        usergate::AddUser(f, "gatehouse", 15, "Plates-2026-stay");
        return f;
    }();
    return file;
}

void Refuse(benchmark::State& state, const char* user) {
    const std::filesystem::path file = UserFile();
    for (auto _ : state) {
        if (usergate::CheckUser(file, user, "wrong-password")) {
            state.SkipWithError("a wrong password passed");
            break;
        }
    }
}

void KnownNameWrongPassword(benchmark::State& state) { Refuse(state, "gatehouse"); }
void UnknownName(benchmark::State& state) { Refuse(state, "nobody"); }

}  // namespace

BENCHMARK(KnownNameWrongPassword)->Name("logon_refusal_time/subject")->UseRealTime();
BENCHMARK(UnknownName)->Name("logon_refusal_time/baseline")->UseRealTime();
