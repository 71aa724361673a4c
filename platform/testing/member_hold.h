// A member of the installation's group beside root's programs, for the tests that show a guard of
// root's is told only by root's own run: the group shared with the member, and a named mutex in the
// member's hands (the object_holder program run as the member on a runtime root, making the mutex first
// or opening the one there and holding it for as long as the object lives).
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "platform/base/access.h"
#include "platform/proc/proc.h"
#include "platform/proc/token.h"
#include "platform/testing/accounts.h"
#include "platform/testing/wait_until.h"

namespace lpr_testing {

// Makes `member` an account of `group` and `group` the installation's group of this test process and of
// the programs it starts, so that a member of the group reaches the runtime root as a site's members
// do. Called before the runtime root is first asked for, which lays the root out for the group; false
// when the account could not be made (not root).
inline bool ShareRootsWith(const std::string& member, const std::string& group) {
    if (!EnsureTestAccount(member, {group})) return false;
    ::setenv("LPR_SHARED_GROUP", group.c_str(), 1);
    platform::SetSharedGroupNameForTesting(group);
    return true;
}

// The installation's group as the environment named it before ShareRootsWith.
inline void StopSharingRoots() {
    ::unsetenv("LPR_SHARED_GROUP");
    platform::SetSharedGroupNameForTesting("");
}

// The test fixture `Base` on a site where the test's member of the installation's group reaches the
// runtime root as the package lays it out (ShareRootsWith before the fixture lays out its run).
template <class Base>
class BesideAMember : public Base {
  protected:
    static constexpr char kMember[] = "lprtest-member";
    static constexpr char kGroup[] = "lprtest-share";
    void SetUp() override {
        if (!RunningAsRoot()) GTEST_SKIP() << "running as another account needs root";
        ASSERT_TRUE(ShareRootsWith(kMember, kGroup));
        Base::SetUp();
    }
    void TearDown() override {
        Base::TearDown();
        StopSharingRoots();
    }
};

class MemberHold {
  public:
    // Runs `holder` (the object_holder program) as `account` with the runtime root and the group, on the
    // mutex `name`; Answer() tells what it could do.
    MemberHold(const std::string& holder, const std::string& account, const std::string& name,
               const std::string& runtimeRoot, const std::string& group) {
        char made[] = "/tmp/lprtest-hold-XXXXXX";
        if (!::mkdtemp(made)) return;
        folder_ = made;
        ::chmod(folder_.c_str(), 01777);
        const std::string ready = folder_ + "/answer";
        platform::SpawnOptions options(holder, platform::JoinCommandLine({holder, name, ready}));
        options.token = platform::TokenForAccount(account, 1);
        options.environment = {{"LPR_SANDBOX_ROOT", runtimeRoot}, {"LPR_SHARED_GROUP", group}};
        options.endWithParent = true;
        if (!options.token) return;
        process_ = platform::SpawnProcess(options);
        if (!process_) return;
        platform::testing::WaitUntil(
            [&] { return std::filesystem::exists(ready) || process_.Wait(0).has_value(); }, 60000);
        std::ifstream in(ready);
        answer_.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    ~MemberHold() {
        if (process_ && !process_.Wait(0).has_value()) process_.Terminate();
        std::error_code ec;
        if (!folder_.empty()) std::filesystem::remove_all(folder_, ec);
    }
    MemberHold(const MemberHold&) = delete;
    MemberHold& operator=(const MemberHold&) = delete;

    // "made" (the account made the mutex and holds it), "opened" (it opened one that was there and holds
    // it), "none" (neither), or empty when the holder did not answer.
    const std::string& Answer() const { return answer_; }

  private:
    std::string folder_, answer_;
    platform::ChildProcess process_;
};

}  // namespace lpr_testing
