// One round trip between two processes: a named auto-reset event each way (subject) against one byte
// through a pipe each way (baseline), measured in the same run. The partner is a forked process. The
// subject's waits poll briefly before they sleep: its counters say, per round trip on this side, how
// long it polled and how many of its waits were answered while polling or went to sleep.
#include <benchmark/benchmark.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include "bench/common/ratio.h"
#include "platform/kobj/kobj.h"

namespace {

const bool kTarget = lprbench::DeclareTarget("kobj_pingpong", 2.0);

void StopPartner(pid_t pid) {
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
}

void EventPingPong(benchmark::State& state) {
    using namespace platform;
    NamedEvent ping = NamedEvent::CreateOrOpen("Global\\Bench_Ping", EventReset::Auto);
    NamedEvent pong = NamedEvent::CreateOrOpen("Global\\Bench_Pong", EventReset::Auto);
    if (!ping || !pong) {
        state.SkipWithError("cannot create the events");
        return;
    }
    pid_t pid = fork();
    if (pid == 0) {
        // The partner opens the events by name, as a separate program would.
        NamedEvent in = NamedEvent::Open("Global\\Bench_Ping");
        NamedEvent out = NamedEvent::Open("Global\\Bench_Pong");
        while (in.Wait(kWaitInfinite).IsSignaled()) out.Set();
        _exit(1);
    }
    const EventWaitCounts before = EventWaitCountsOfProcess();
    for (auto _ : state) {
        ping.Set();
        if (!pong.Wait(5000).IsSignaled()) {
            state.SkipWithError("partner did not answer");
            break;
        }
    }
    const EventWaitCounts after = EventWaitCountsOfProcess();
    StopPartner(pid);
    using benchmark::Counter;
    state.counters["poll_us"] =
        Counter(double(after.pollingNs - before.pollingNs) / 1000.0, Counter::kAvgIterations);
    state.counters["answered_polling"] =
        Counter(double(after.answeredWhilePolling - before.answeredWhilePolling), Counter::kAvgIterations);
    state.counters["slept"] = Counter(double(after.slept - before.slept), Counter::kAvgIterations);
}

void PipePingPong(benchmark::State& state) {
    int there[2], back[2];
    if (pipe(there) != 0 || pipe(back) != 0) {
        state.SkipWithError("cannot create the pipes");
        return;
    }
    pid_t pid = fork();
    if (pid == 0) {
        char c;
        while (read(there[0], &c, 1) == 1 && write(back[1], &c, 1) == 1) {
        }
        _exit(1);
    }
    char c = 'x';
    for (auto _ : state) {
        if (write(there[1], &c, 1) != 1 || read(back[0], &c, 1) != 1) {
            state.SkipWithError("pipe failed");
            break;
        }
    }
    StopPartner(pid);
    for (int fd : {there[0], there[1], back[0], back[1]}) close(fd);
}

}  // namespace

BENCHMARK(EventPingPong)->Name("kobj_pingpong/subject")->UseRealTime();
BENCHMARK(PipePingPong)->Name("kobj_pingpong/baseline")->UseRealTime();
