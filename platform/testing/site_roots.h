// A site below /tmp that the tests' accounts can reach, with a runtime root and its state root beside it
// ("<runtime>.state") owned by root and the installation's group in the modes given: 3770 as an older
// installation left them, 2750 as the package lays them out. For the tests that run root's programs
// against a member of the group there. Removed, with everything in it, with the object.
#pragma once

#include <grp.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>

namespace lpr_testing {

class SiteRoots {
  public:
    SiteRoots(const std::string& group, mode_t runtimeMode, mode_t stateMode) {
        const struct group* found = ::getgrnam(group.c_str());
        char made[] = "/tmp/lprtest-site-XXXXXX";
        if (!found || !::mkdtemp(made)) return;
        top_ = made;
        gid_ = found->gr_gid;
        if (::chmod(top_.c_str(), 0755) != 0) return;
        for (const auto& [root, mode] : {std::pair{Runtime(), runtimeMode}, std::pair{State(), stateMode}})
            if (::mkdir(root.c_str(), 0700) != 0 || ::chown(root.c_str(), 0, gid_) != 0 ||
                ::chmod(root.c_str(), mode) != 0)
                return;
        ok_ = true;
    }
    ~SiteRoots() {
        std::error_code ec;
        if (!top_.empty()) std::filesystem::remove_all(top_, ec);
    }
    SiteRoots(const SiteRoots&) = delete;
    SiteRoots& operator=(const SiteRoots&) = delete;

    bool Ok() const { return ok_; }
    gid_t Group() const { return gid_; }
    // The folder that holds both roots, open to every account.
    const std::string& Top() const { return top_; }
    std::string Runtime() const { return top_ + "/run"; }
    std::string State() const { return Runtime() + ".state"; }

  private:
    std::string top_;
    gid_t gid_ = 0;
    bool ok_ = false;
};

}  // namespace lpr_testing
