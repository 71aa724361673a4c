// Paths: the program's own location through the kernel and the loader, folder creation and wildcard
// listings in name order.
#include "platform/base/paths.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>

#include "platform/base/sandbox.h"

namespace platform {
namespace {
namespace fs = std::filesystem;

TEST(Paths, ProgramAndModuleLocations) {
    const fs::path exe = ExecutablePath();
    EXPECT_EQ(exe.filename(), "platform_base_tests");
    EXPECT_EQ(ExecutableFolder(), exe.parent_path());
    // This code is linked into the program; the C library's code is in a shared library.
    EXPECT_EQ(ModulePathOf(reinterpret_cast<const void*>(&ExecutablePath)), exe);
    const fs::path libc = ModulePathOf(reinterpret_cast<const void*>(&std::fopen));
    EXPECT_NE(libc.filename().string().find("libc"), std::string::npos) << libc;
    EXPECT_EQ(ModuleFolderOf(reinterpret_cast<const void*>(&std::fopen)), libc.parent_path());
}

TEST(Paths, NativeSeparators) {
    EXPECT_EQ(NativePath(L"C:\\Data\\Lane 1\\x.ini"), fs::path("C:/Data/Lane 1/x.ini"));
    EXPECT_EQ(NativePath(std::string_view("a\\b/c")), fs::path("a/b/c"));
}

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
    for (const auto& c : cases)
        EXPECT_EQ(WildcardMatch(c.pattern, c.name), c.match)
            << fs::path(std::wstring(c.pattern)) << " " << fs::path(std::wstring(c.name));
}

TEST(Paths, FoldersAndListingInNameOrder) {
    const fs::path root = fs::path(RuntimeRoot()) / "listing";
    fs::remove_all(root);
    ASSERT_TRUE(CreateFolders(root / "deep" / "er"));
    EXPECT_TRUE(FolderExists(root / "deep" / "er"));
    EXPECT_FALSE(FileExists(root / "deep"));
    for (const char* name : {"b.txt", "A.TXT", "c.log", "noext", "\xC3\xA4.txt"})
        std::ofstream(root / name) << "x";
    fs::create_directory(root / "e.txt");
    EXPECT_TRUE(FileExists(root / "b.txt"));
    EXPECT_FALSE(FolderExists(root / "b.txt"));

    auto names = [](const std::vector<fs::path>& paths) {
        std::vector<std::string> out;
        for (const auto& p : paths) out.push_back(p.filename().string());
        return out;
    };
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
