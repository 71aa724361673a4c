// The LPR UI library's record of its calls across accounts: a member of the installation's group on a
// site whose runtime root an older installation left writable by the group puts a link where root's
// process records its calls (a link in place of the record's folder, leading into the installation
// folder, or a link in place of the record itself, leading to a file only root may write). Root's
// record goes into a file of root's own all the same; nothing is made or written where the links lead.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "platform/base/access.h"
#include "platform/proc/proc.h"
#include "platform/testing/accounts.h"
#include "platform/testing/site_roots.h"

namespace {

namespace fs = std::filesystem;

constexpr char kMember[] = "lprtest-member";
constexpr char kGroup[] = "lprtest-share";

std::string ReadText(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

int RunOnSite(const std::string& program, const std::vector<std::string>& args, const std::string& runtime,
              const char* user = nullptr) {
    std::vector<std::string> line{program};
    line.insert(line.end(), args.begin(), args.end());
    platform::SpawnOptions options(program, platform::JoinCommandLine(line));
    options.environment = {{"LPR_SANDBOX_ROOT", runtime}, {"LPR_SHARED_GROUP", kGroup}};
    if (user) options.token = platform::TokenForAccount(user, 1);
    platform::ChildProcess child = platform::SpawnProcess(options);
    return child ? child.Wait(0xFFFFFFFFu).value_or(-1) : -1;
}

TEST(LanefaceAccounts, RootsCallsAreRecordedInAFileOfRootsOwnWhateverAMemberLinked) {
    if (!lpr_testing::RunningAsRoot()) GTEST_SKIP() << "running as another account needs root";
    ASSERT_TRUE(lpr_testing::EnsureTestAccount(kMember, {kGroup}));
    for (const bool folderLink : {true, false}) {
        SCOPED_TRACE(folderLink ? "a link in the folder's place" : "a link in the record's place");
        // An older installation's runtime root, writable by the group.
        const lpr_testing::SiteRoots site(kGroup, 03770, 03770);
        ASSERT_TRUE(site.Ok());
        const fs::path runtime = site.Runtime(), installation = fs::path(site.Top()) / "installation";
        const fs::path secret = fs::path(site.Top()) / "secret";
        fs::create_directories(installation);
        std::ofstream(secret) << "root only\n";
        ASSERT_EQ(chmod(secret.c_str(), 0600), 0);
        const fs::path folder = runtime / "laneface", record = folder / "calls.log";
        if (!folderLink) {
            // Root's folder as an older program made it, writable by the group.
            ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
            ASSERT_EQ(chown(folder.c_str(), 0, site.Group()), 0);
            ASSERT_EQ(chmod(folder.c_str(), 03770), 0);
        }
        const std::string link = folderLink
                                     ? "ln -s '" + installation.string() + "' '" + folder.string() + "'"
                                     : "ln -s '" + secret.string() + "' '" + record.string() + "'";
        ASSERT_EQ(RunOnSite("/bin/sh", {"-c", link}, runtime.string(), kMember), 0)
            << "the older layout let the member make its link";

        ASSERT_EQ(RunOnSite(LANEFACE_PROBE, {}, runtime.string()), 0);
        EXPECT_EQ(ReadText(secret), "root only\n") << "root recorded into the file the member's link named";
        EXPECT_FALSE(fs::exists(installation / "calls.log")) << "root recorded where the member's link led";
        struct stat st {};
        ASSERT_EQ(lstat(record.c_str(), &st), 0);
        EXPECT_TRUE(S_ISREG(st.st_mode));
        EXPECT_EQ(st.st_uid, 0u);
        EXPECT_EQ(ReadText(record), "ShowLPRDialog\n");
        ASSERT_EQ(lstat(folder.c_str(), &st), 0);
        EXPECT_TRUE(S_ISDIR(st.st_mode));
        EXPECT_EQ(st.st_uid, 0u);
        EXPECT_EQ(st.st_mode & 022, 0u) << "root's folder is no member's to write";
    }
}

}  // namespace
