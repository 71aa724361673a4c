// A place below /tmp that a member of the installation's group can reach, with a runtime root and
// its state folder as an installation makes them (root's alone, setgid for that group: the group
// enters them, and root's first program makes the folders the group shares): for the tests that run a
// root host beside a member account. Removed with the object.
#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

#include "platform/base/access.h"
#include "tools/lanehost/installation.h"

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
            chmod(shared.c_str(), 02750);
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

    // Lays out an installation of the programs built in `built` at Top()/"installation", root's and the
    // group's (setgid 02775, files 0775), where the member may run it: its folder, or empty with `error`.
    std::filesystem::path LayOutInstallation(const std::filesystem::path& built, std::string* error) const {
        lanehost::InstallOptions install;
        install.builtFolder = built;
        install.folder = top_ / "installation";
        if (!ok_ || !lanehost::LayOutInstallation(install, error)) return {};
        for (const std::filesystem::directory_entry& e :
             std::filesystem::recursive_directory_iterator(install.folder)) {
            if (lchown(e.path().c_str(), 0, gid_) != 0) return {};
            if (!e.is_symlink()) chmod(e.path().c_str(), e.is_directory() ? 02775 : 0775);
        }
        if (chown(install.folder.c_str(), 0, gid_) != 0) return {};
        chmod(install.folder.c_str(), 02775);
        return install.folder;
    }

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
