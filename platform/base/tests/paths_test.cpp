// Paths: the program's own location through the kernel and the loader, folder creation and wildcard
// listings in name order.
#include "platform/base/paths.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>

#include "platform/base/sandbox.h"

namespace platform {
namespace {
namespace fs = std::filesystem;

// The kernel's answer for the running program is the yardstick here, and the loader's answer for
// an address inside the same program must agree with it. The test binary must therefore keep the
// name platform_base_tests.
TEST(Paths, ProgramAndModuleLocations) {
    const fs::path exe = ExecutablePath();
    EXPECT_EQ(exe.filename(), "platform_base_tests");
    EXPECT_EQ(ExecutableFolder(), exe.parent_path());
    // This code is linked into the program; the C library's code is in a shared library.
    EXPECT_EQ(ModulePathOf(reinterpret_cast<const void*>(&ExecutablePath)), exe);
    // getpid: a function that the address sanitizer's run-time library does not take over.
    const fs::path libc = ModulePathOf(reinterpret_cast<const void*>(&::getpid));
    // The library's file name can carry more than the bare name, such as a version suffix, so only
    // the part "libc" is looked for.
    EXPECT_NE(libc.filename().string().find("libc"), std::string::npos) << libc;
    EXPECT_EQ(ModuleFolderOf(reinterpret_cast<const void*>(&::getpid)), libc.parent_path());
}

TEST(Paths, NativeSeparators) {
    // The drive letter stays as an ordinary first path component and the space is kept; only the
    // separators change.
    EXPECT_EQ(NativePath(L"C:\\Data\\Lane 1\\x.ini"), fs::path("C:/Data/Lane 1/x.ini"));
    EXPECT_EQ(NativePath(std::string_view("a\\b/c")), fs::path("a/b/c"));
}

// A pattern has to cover the whole name, without regard to case even for Ä. "*" may stand for
// nothing, "*.*" also takes names without a dot, and a final ".*" may be absent, so "log.*" takes
// "log" but not "logs". "a*b*c" refuses "aXbYc_" because the "_" is left over.
TEST(Paths, WildcardRules) {
    const struct {
        std::wstring_view pattern, name;
        bool match;
    } cases[] = {{L"*.txt", L"a.TXT", true},
                 {L"*.txt", L"a.txt.bak", false},
                 {L"?.log", L"c.log", true},
                 {L"?.log", L"cc.log", false},
                 {L"*", L"", true},
                 {L"*.*", L"noext", true},
                 {L"log.*", L"log", true},
                 {L"log.*", L"logs", false},
                 {L"a*b*c", L"aXbYbZc", true},
                 {L"a*b*c", L"aXbYc_", false},
                 {L"ÄR*", L"ärger.jpg", true},
                 {L"", L"x", false}};
    // The names are wide text, which a narrow message stream does not print as text, so they go
    // through fs::path.
    for (const auto& c : cases)
        EXPECT_EQ(WildcardMatch(c.pattern, c.name), c.match)
            << fs::path(std::wstring(c.pattern)) << " " << fs::path(std::wstring(c.name));
}

TEST(Paths, FoldersAndListingInNameOrder) {
    const fs::path root = fs::path(RuntimeRoot()) / "listing";
    // Files left by an earlier run would show up in the listings below, so the folder starts out
    // empty.
    fs::remove_all(root);
    ASSERT_TRUE(CreateFolders(root / "deep" / "er"));
    EXPECT_TRUE(FolderExists(root / "deep" / "er"));
    EXPECT_FALSE(FileExists(root / "deep"));
    // The files are created out of name order, so a listing that merely returns creation order can
    // fail. The last name is "ä.txt" in UTF-8 and sorts after the ASCII names.
    for (const char* name : {"b.txt", "A.TXT", "c.log", "noext", "\xC3\xA4.txt"})
        std::ofstream(root / name) << "x";
    // A folder whose name fits "*.txt" shows whether a listing tells files from folders.
    fs::create_directory(root / "e.txt");
    EXPECT_TRUE(FileExists(root / "b.txt"));
    EXPECT_FALSE(FolderExists(root / "b.txt"));

    auto names = [](const std::vector<fs::path>& paths) {
        std::vector<std::string> out;
        for (const auto& p : paths) out.push_back(p.filename().string());
        return out;
    };
    // By default only files are listed, so "e.txt" is left out. With false as the third argument
    // it appears, sorted in among the files.
    EXPECT_EQ(names(ListMatching(root, L"*.txt")),
              (std::vector<std::string>{"A.TXT", "b.txt", "\xC3\xA4.txt"}));
    EXPECT_EQ(names(ListMatching(root, L"*.txt", false)),
              (std::vector<std::string>{"A.TXT", "b.txt", "e.txt", "\xC3\xA4.txt"}));
    EXPECT_EQ(names(ListMatching(root, L"*.*")),
              (std::vector<std::string>{"A.TXT", "b.txt", "c.log", "noext", "\xC3\xA4.txt"}));
    EXPECT_TRUE(ListMatching(root / "missing", L"*").empty());
}

}  // namespace
}  // namespace platform

namespace platform {
namespace {

TEST(KnownFolders, FromSettingsWithDefaultsAndNoPathsBeyond260Bytes) {
    // The slash and 260 letters make 261 bytes, one more than the limit allows.
    const std::string longPath = "/" + std::string(260, 'x');
    struct Case {
        KnownFolder folder;
        const char* variable;
        const char* value;  // nullptr: unset
        std::optional<std::string> expected;
    };
    const char* home = std::getenv("HOME");
    // The text is copied because setenv may invalidate the pointer from getenv. From here on, home
    // only tells whether the variable was set.
    const std::string savedHome = home ? home : "";
    setenv("HOME", "/home/operator", 1);
    const Case cases[] = {
        {KnownFolder::UserData, "XDG_DATA_HOME", "/data/share", "/data/share"},
        {KnownFolder::UserData, "XDG_DATA_HOME", nullptr, "/home/operator/.local/share"},
        {KnownFolder::UserData, "XDG_DATA_HOME", longPath.c_str(), std::nullopt},
        {KnownFolder::MachineData, "LPR_MACHINE_DATA", "/srv/lpr", "/srv/lpr"},
        {KnownFolder::MachineData, "LPR_MACHINE_DATA", nullptr, StateRoot() + "/data"},
        {KnownFolder::MachineData, "LPR_MACHINE_DATA", longPath.c_str(), std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.variable) + "=" + (c.value ? c.value : "(unset)"));
        c.value ? setenv(c.variable, c.value, 1) : unsetenv(c.variable);
        const std::optional<std::filesystem::path> got = KnownFolderPath(c.folder);
        EXPECT_EQ(got.has_value(), c.expected.has_value());
        // The check before this does not stop the test, so both values are tested before they are
        // dereferenced.
        if (got && c.expected) {
            EXPECT_EQ(got->string(), *c.expected);
        }
        unsetenv(c.variable);
    }
    // An unset HOME is unset again rather than left empty, so later tests find the environment as
    // it was.
    home ? setenv("HOME", savedHome.c_str(), 1) : unsetenv("HOME");
}

}  // namespace
}  // namespace platform
