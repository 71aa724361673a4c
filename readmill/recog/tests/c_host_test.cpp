// A host compiled as C takes the text results of the shared library's parameter interface and frees
// every one of them through the exported string functions, in its own process.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "readmill/params/tests/fixture.h"

namespace readmill::testing {
namespace {

class CHostTest : public LibraryFixture {};

TEST_F(CHostTest, FreesEveryTextResultThroughTheExportedFunction) {
#ifndef C_HOST_LIBRARY
    GTEST_SKIP() << "the shared library is not built";
#else
    CopyLibraryWithNeighbours(C_HOST_LIBRARY, lib);
    fs::copy_file(C_HOST_PROGRAM, exe / "c_host");
    const std::string host = (exe / "c_host").string(), library = (lib / "libReadmill.so").string();
    const fs::path out = base / "c_host.out";
    const pid_t pid = fork();
    if (pid == 0) {
        if (!std::freopen(out.c_str(), "w", stdout) || !std::freopen(out.c_str(), "a", stderr)) _exit(126);
        execl(host.c_str(), host.c_str(), library.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    const std::string text = ReadFile(out);
    ASSERT_TRUE(WIFEXITED(status)) << "the host died: " << text;
    EXPECT_EQ(WEXITSTATUS(status), 0) << text;
    EXPECT_NE(text.find("TEXT LPRGetStrFromParamStr(1) 3\n"), std::string::npos) << text;
    EXPECT_NE(text.find("TEXT LPRGetStrFromParamStr(101) 4\n"), std::string::npos) << text;  // "Beta"
    EXPECT_NE(text.find("FREED 6\n"), std::string::npos) << text;
#endif
}

}  // namespace
}  // namespace readmill::testing
