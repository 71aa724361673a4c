// The real shared library loaded by a host program: the application object starts on the library's
// own folder and puts the process log beside the host executable.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/base/paths.h"
#include "readmill/params/tests/fixture.h"

namespace readmill::testing {
namespace {

TEST(LibraryLoad, StartsOnTheLibraryFolder) {
    const fs::path base = FreshFolder("library-load");
    const fs::path lib = base / "lib", exe = base / "host";
    WriteFile(lib / "Readmill.dat", "[Engine]\n0=Alpha\n[EngineVer]\nAlpha=5000\n");
    WriteFile(lib / "Library/Alpha/VyrKPEConfig.dft", kDefaults);
    WriteFile(lib / "Readmill.ini", "[Engine]\nCountry=Alpha\n[Recognition]\nReliableRate=300\n");
    fs::create_directories(exe);
    // The library finds what it links beside it, as in an installation.
    CopyLibraryWithNeighbours(READMILL_LIBRARY, lib);
    fs::copy_file(PARAMS_HELPER, exe / "host");

    const std::string host = (exe / "host").string(), library = (lib / "libReadmill.so").string();
    const pid_t pid = fork();
    if (pid == 0) {
        execl(host.c_str(), host.c_str(), "load-library", library.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));
    ASSERT_EQ(WEXITSTATUS(status), 0);

    EXPECT_EQ(platform::IniReadString(lib / "Readmill.ini", L"Recognition", L"ReliableRate", L""), L"44");
    EXPECT_TRUE(fs::exists(lib / "Library/Alpha/VyrKPEConfig.ini"));
    EXPECT_EQ(platform::ListMatching(exe / "RecogProcLog", L"RecogProc-*.log").size(), 1u);
    EXPECT_FALSE(fs::exists(lib / "RecogProcLog"));
}

}  // namespace
}  // namespace readmill::testing
