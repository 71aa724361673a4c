// A fixed unprivileged account for tests that need a process of another user (peer checks): created
// once per machine when the tests run as root, found again afterwards. Tests running as another user
// cannot create it and skip.
#pragma once

#include <pwd.h>
#include <sys/types.h>
#include <unistd.h>

#include <cstdlib>
#include <optional>
#include <string>

namespace platform::testing {

struct Account {
    uid_t uid;
    gid_t gid;
};

inline std::optional<Account> OtherUserAccount() {
    static const char* const kName = "lprhandovertest";
    // Tests running in parallel may race for the account database's lock; a refused useradd is
    // tried again while the account is still missing.
    for (int attempt = 0; attempt < 20 && !::getpwnam(kName); ++attempt) {
        if (::geteuid() != 0) break;
        std::string cmd = std::string("useradd --system --no-create-home --shell /usr/sbin/nologin ") +
                          kName + " >/dev/null 2>&1";
        if (std::system(cmd.c_str()) != 0 && !::getpwnam(kName)) ::usleep(50000);
    }
    const passwd* pw = ::getpwnam(kName);
    if (!pw) return std::nullopt;
    return Account{pw->pw_uid, pw->pw_gid};
}

}  // namespace platform::testing
