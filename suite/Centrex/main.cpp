// Centrex: the suite's central monitoring server, as far as its siblings see it. Started with "/DVR"
// by the lane core and by the snapshot server; one instance runs, a second start ends at once. It
// keeps the two start-up announcement events open and records each announcement it receives.
#include <signal.h>
#include <unistd.h>

#include <string>
#include <thread>

#include "platform/base/program_options.h"
#include "platform/kobj/kobj.h"
#include "platform/proc/proc.h"
#include "suite/Centrex/announcements.h"
#include "suite/recsim/records.h"

namespace {

constexpr const char* kInstanceMutex = "Global\\Centrex.Instance";

}  // namespace

int main(int argc, char** argv) {
    if (const auto end =
            platform::AnswerStandardOptions(argc, argv, "Centrex",
                                            "usage: Centrex [/DVR]\n"
                                            "The suite's central monitoring server as its siblings see it: "
                                            "one instance runs and records the\n"
                                            "start-up announcements it receives.\n"))
        return *end;
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);

    // One instance: the guard is this account's own, so that no member's object or hold stands for one.
    platform::NamedMutex instance = platform::NamedMutex::CreateRunGuard(kInstanceMutex);
    if (!instance || instance.AlreadyExisted()) return 0;

    platform::NamedEvent events[2];
    for (int i = 0; i < 2; ++i) {
        events[i] = platform::NamedEvent::CreateOrOpen(centrex::kAnnouncements[i], platform::EventReset::Auto,
                                                       false, platform::ObjectAccess::AllUsers);
        if (!events[i]) return 1;
    }
    platform::NamedEvent stop = platform::NamedEvent::CreateUnnamed(platform::EventReset::Manual);
    std::thread signalWaiter([&] {
        int sig = 0;
        sigwait(&signals, &sig);
        stop.Set();
    });

    Json::Value start;
    start["record"] = "centrex_start";
    start["command_line"] = platform::CurrentCommandLine();
    recsim::AppendRecord(start);

    while (true) {
        const platform::WaitResult r =
            platform::WaitAny({&events[0], &events[1], &stop}, platform::kWaitInfinite);
        if (!r.IsSignaled() || r.index() == 2) break;
        Json::Value record;
        record["record"] = "centrex";
        record["event"] = centrex::kAnnouncements[r.index()];
        recsim::AppendRecord(record);
    }
    // The waiter thread has returned from sigwait when stop was set; otherwise the wait failed.
    if (!stop.Wait(0).IsSignaled()) kill(getpid(), SIGTERM);
    signalWaiter.join();
    return 0;
}
