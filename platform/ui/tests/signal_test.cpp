// SIGTERM to a real child process that runs a dialog ends the dialog through OnClose; the child then
// exits with code 0.
#include <gtest/gtest.h>
#include <signal.h>

#include "platform/kobj/kobj.h"
#include "platform/proc/proc.h"

namespace {

TEST(SignalBridge, TerminateClosesTheChildsDialogThroughOnClose) {
    for (int sig : {SIGTERM, SIGINT}) {
        const std::string ready = "ui_signal_child_ready_" + std::to_string(sig);
        auto event = platform::NamedEvent::CreateOrOpen(ready, platform::EventReset::Manual);
        ASSERT_TRUE(event);
        platform::SpawnOptions options;
        options.program = SIGNAL_CHILD_PATH;
        options.commandLine = platform::JoinCommandLine({SIGNAL_CHILD_PATH, ready});
        auto child = platform::SpawnProcess(options);
        ASSERT_TRUE(child);
        ASSERT_TRUE(event.Wait(platform::kWaitInfinite).IsSignaled());
        ASSERT_EQ(kill(child.Id(), sig), 0);
        EXPECT_EQ(child.Wait(platform::kWaitInfinite), 0) << "signal " << sig;
    }
}

}  // namespace
