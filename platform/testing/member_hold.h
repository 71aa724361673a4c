// A named mutex in the hands of another account of the installation's group: the object_holder program
// run as that account on a runtime root, making the mutex first or opening the one there and holding it
// for as long as the object lives. For the tests that show a guard of root's is told only by root's
// own run.
#pragma once

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "platform/proc/proc.h"
#include "platform/proc/token.h"
#include "platform/testing/wait_until.h"

namespace lpr_testing {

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
