// The real shared library loaded by a host program: the application object starts on the library's
// own folder and puts the process log beside the host executable; in a host asked only "--help" or
// "--version" it starts at the library's first use instead, and not at all without one.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "platform/base/paths.h"
#include "readmill/params/tests/fixture.h"

namespace readmill::testing {
namespace {

// Lays out a library folder and a host folder below `base`, runs the host with `arguments` after the
// library's path and returns its exit status (-1 when it did not end normally).
int RunHost(const fs::path& base, const std::vector<std::string>& arguments) {
    const fs::path lib = base / "lib", exe = base / "host";
    WriteFile(lib / "Readmill.dat", "[Engine]\n0=Alpha\n[EngineVer]\nAlpha=5000\n");
    WriteFile(lib / "Library/Alpha/VyrKPEConfig.dft", kDefaults);
    WriteFile(lib / "Readmill.ini", "[Engine]\nCountry=Alpha\n[Recognition]\nReliableRate=300\n");
    fs::create_directories(exe);
    // The library finds what it links beside it, as in an installation.
    CopyLibraryWithNeighbours(READMILL_LIBRARY, lib);
    fs::copy_file(PARAMS_HELPER, exe / "host");

    std::vector<std::string> args = {(exe / "host").string(), "load-library",
                                     (lib / "libReadmill.so").string()};
    args.insert(args.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (std::string& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
        execv(argv[0], argv.data());
        _exit(127);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(LibraryLoad, StartsOnTheLibraryFolderWhenLoadedOrFirstUsed) {
    struct Case {
        std::vector<std::string> arguments;
        bool started;
    };
    const Case cases[] = {
        {{}, true},
        {{"/Service"}, true},
        {{"--version"}, false},
        {{"/Service", "--help"}, false},
        {{"read-param", "--version"}, true},
    };
    int n = 0;
    for (const Case& c : cases) {
        std::string shown;
        for (const std::string& arg : c.arguments) shown += " " + arg;
        SCOPED_TRACE("host arguments:" + shown);
        const fs::path base = FreshFolder("library-load-" + std::to_string(n++));
        ASSERT_EQ(RunHost(base, c.arguments), 0);
        const fs::path lib = base / "lib", exe = base / "host";

        // Started: the settings are written back clamped, the country's values file is made and the
        // process log lies beside the host; otherwise the library's folder is as it was laid out.
        EXPECT_EQ(platform::IniReadString(lib / "Readmill.ini", L"Recognition", L"ReliableRate", L""),
                  c.started ? L"44" : L"300");
        EXPECT_EQ(fs::exists(lib / "Library/Alpha/VyrKPEConfig.ini"), c.started);
        EXPECT_EQ(platform::ListMatching(exe / "RecogProcLog", L"RecogProc-*.log").size(),
                  c.started ? 1u : 0u);
        EXPECT_FALSE(fs::exists(lib / "RecogProcLog"));
    }
}

}  // namespace
}  // namespace readmill::testing
