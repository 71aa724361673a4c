// Running part of a test in a forked child process, for what only shows across a process's end (a
// thread left running by a stop, a process that ends without its teardown): the parent waits for the
// child's end up to a cap that only ends a test whose child never ends, and kills a child past it.
#pragma once

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <functional>
#include <optional>

#include "platform/proc/proc.h"

namespace platform::testing {

// Runs `body` in a forked child that ends with what it returns (or ends on its own before). The child's
// exit status (128 + the signal for one ended by a signal); none when it was still running after capMs.
inline std::optional<int> RunForked(const std::function<int()>& body, uint32_t capMs = 120000) {
    const pid_t child = ::fork();
    if (child < 0) return std::nullopt;
    if (child == 0) ::_exit(body());
    const ProcessWatch watch = ProcessWatch::Open(child);
    const bool ended = watch && watch.WaitEnded(capMs);
    if (!ended) ::kill(child, SIGKILL);
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    if (!ended) return std::nullopt;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

}  // namespace platform::testing
