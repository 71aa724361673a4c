// SIGTERM to a real child process that runs a dialog ends the dialog through OnClose; the child then
// exits with code 0. So it does when sub-dialogs were opened and closed over the dialog before, and
// when sub-dialogs are open over it: each of them ends through its own close first.
#include <gtest/gtest.h>
#include <signal.h>

#include "platform/kobj/kobj.h"
#include "platform/proc/proc.h"

namespace {

TEST(SignalBridge, TerminateClosesTheChildsDialogThroughOnClose) {
    struct Case {
        int closedFirst;  // sub-dialogs opened and closed before the signal
        int leftOpen;     // sub-dialogs open, one inside the other, when it comes
    };
    const Case cases[] = {{0, 0}, {2, 0}, {0, 1}, {1, 2}};
    int n = 0;
    for (const Case& c : cases) {
        for (int sig : {SIGTERM, SIGINT}) {
            SCOPED_TRACE("signal " + std::to_string(sig) + ", sub-dialogs closed before " +
                         std::to_string(c.closedFirst) + ", open " + std::to_string(c.leftOpen));
            const std::string ready = "ui_signal_child_ready_" + std::to_string(n++);
            auto event = platform::NamedEvent::CreateOrOpen(ready, platform::EventReset::Manual);
            ASSERT_TRUE(event);
            platform::SpawnOptions options;
            options.program = SIGNAL_CHILD_PATH;
            options.commandLine = platform::JoinCommandLine(
                {SIGNAL_CHILD_PATH, ready, std::to_string(c.closedFirst), std::to_string(c.leftOpen)});
            auto child = platform::SpawnProcess(options);
            ASSERT_TRUE(child);
            ASSERT_TRUE(event.Wait(120000).IsSignaled());
            ASSERT_EQ(kill(child.Id(), sig), 0);
            // One signal is enough; a child still running long after it has ignored it.
            const auto status = child.Wait(120000);
            if (!status) child.Terminate();
            EXPECT_EQ(status, 0);
        }
    }
}

}  // namespace
