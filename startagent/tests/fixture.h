// What the launch library's and the agent's tests share: environment settings for one test, copies of
// the probe under names of their own (so parallel tests never end each other's processes) and starts
// of the probe as a test account.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "platform/base/sandbox.h"
#include "platform/proc/proc.h"
#include "platform/testing/accounts.h"

namespace startagent_testing {

namespace fs = std::filesystem;

class ScopedEnv {
  public:
    ScopedEnv(const char* name, const char* value) : name_(name) {
        if (const char* old = std::getenv(name)) old_ = old;
        value ? setenv(name, value, 1) : unsetenv(name);
    }
    ~ScopedEnv() { old_ ? setenv(name_, old_->c_str(), 1) : unsetenv(name_); }
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

  private:
    const char* name_;
    std::optional<std::string> old_;
};

// A folder below the sandbox root that every account may enter (0755 for root's files).
inline std::string OpenFolder(const std::string& name) {
    const std::string dir = platform::RuntimeRoot() + "/" + name;
    fs::create_directories(dir);
    chmod(platform::RuntimeRoot().c_str(), 0755 | S_ISGID);
    chmod(dir.c_str(), 0755);
    return dir;
}

// A copy of `program` named `name` in `folder`, root's and 0755.
inline std::string CopyProgram(const std::string& program, const std::string& folder,
                               const std::string& name) {
    const std::string target = folder + "/" + name;
    if (!fs::exists(target)) fs::copy_file(program, target);
    chmod(target.c_str(), 0755);
    return target;
}

inline platform::ChildProcess Start(const std::vector<std::string>& args, const char* user = nullptr) {
    platform::SpawnOptions options;
    options.program = args.front();
    options.commandLine = platform::JoinCommandLine(args);
    if (user) options.token = platform::TokenForAccount(user, 1);
    options.endWithParent = true;
    return platform::SpawnProcess(options);
}

inline int RunToEnd(const std::vector<std::string>& args, const char* user = nullptr) {
    platform::ChildProcess child = Start(args, user);
    EXPECT_TRUE(child);
    return child.Wait(0xFFFFFFFFu).value_or(-1);
}

inline std::string ReadAll(const std::string& file) {
    std::ifstream in(file);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace startagent_testing
