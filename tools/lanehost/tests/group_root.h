// A place below /tmp that a member of the installation's group can reach, with a runtime root and
// its state folder that belong to that group (setgid, group-writable), as an installation makes them:
// for the tests that run a root host beside a member account. Removed with the object.
#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

#include "platform/base/access.h"

namespace lanehost::testing {

class GroupRoot {
  public:
    explicit GroupRoot(const std::string& group) {
        const std::optional<gid_t> gid = platform::GroupIdByName(group);
        char made[] = "/tmp/lpr-group-root-XXXXXX";
        if (!gid || !mkdtemp(made)) return;
        top_ = made;
        chmod(top_.c_str(), 0755);
        for (const std::filesystem::path& shared :
             {Root(), std::filesystem::path(Root().string() + ".state")}) {
            std::filesystem::create_directories(shared);
            if (chown(shared.c_str(), 0, *gid) != 0) return;
            chmod(shared.c_str(), 02770);
        }
        gid_ = *gid;
        ok_ = true;
    }
    ~GroupRoot() {
        std::error_code ec;
        if (!top_.empty()) std::filesystem::remove_all(top_, ec);
    }
    GroupRoot(const GroupRoot&) = delete;
    GroupRoot& operator=(const GroupRoot&) = delete;

    bool Ok() const { return ok_; }
    gid_t Group() const { return gid_; }
    // The folder that holds the root, open to every account.
    const std::filesystem::path& Top() const { return top_; }
    std::filesystem::path Root() const { return top_ / "runtime"; }

  private:
    std::filesystem::path top_;
    gid_t gid_ = 0;
    bool ok_ = false;
};

}  // namespace lanehost::testing
