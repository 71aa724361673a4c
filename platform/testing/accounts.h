// Test accounts for the cases that need a second account of the machine: groups and users with fixed
// test names, made once (idempotent) when the tests run as root. Tests that need them skip otherwise.
#pragma once

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace lpr_testing {

inline bool RunningAsRoot() { return ::geteuid() == 0; }

// Runs the account tools one test process at a time: they refuse to run while another holds the
// account files.
inline bool RunAccountCommand(const std::string& command) {
    const int fd = ::open("/run/lock/lpr-test-accounts.lock", O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd >= 0) ::flock(fd, LOCK_EX);
    const int rc = std::system((command + " >/dev/null 2>&1").c_str());
    if (fd >= 0) ::close(fd);
    return rc == 0;
}

inline bool EnsureTestGroup(const std::string& group) {
    return RunningAsRoot() && RunAccountCommand("getent group " + group + " || groupadd " + group);
}

// An account without a home folder or shell whose supplementary groups are exactly `groups`.
inline bool EnsureTestAccount(const std::string& user, const std::vector<std::string>& groups) {
    if (!RunningAsRoot()) return false;
    std::string list;
    for (const std::string& g : groups) {
        if (!EnsureTestGroup(g)) return false;
        list += (list.empty() ? "" : ",") + g;
    }
    return RunAccountCommand("id -u " + user + " || useradd -M -N -g nogroup -s /usr/sbin/nologin " + user) &&
           RunAccountCommand("usermod -G '" + list + "' " + user);
}

}  // namespace lpr_testing
