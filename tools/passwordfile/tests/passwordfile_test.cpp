// Password hashes and the password-file tool: salted, verified in constant time for the right password
// only, kept owner-only, and never echoed by the tool.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "platform/base/sandbox.h"
#include "platform/base/secrets.h"

namespace {

TEST(Secrets, HashesAreSaltedAndVerifyOnlyTheirPassword) {
    const std::string a = platform::HashPassword("open sesame", 1000);
    const std::string b = platform::HashPassword("open sesame", 1000);
    ASSERT_FALSE(a.empty());
    EXPECT_NE(a, b) << "each hash has its own salt";
    EXPECT_TRUE(platform::VerifyPassword("open sesame", a));
    // Near misses that a check would accept if it trimmed spaces, ignored case or compared just a
    // prefix.
    for (const char* wrong : {"", "open sesame ", "Open sesame", "open"})
        EXPECT_FALSE(platform::VerifyPassword(wrong, a));
    // Malformed entries: empty, zero rounds, another scheme, and digits that are not hexadecimal.
    // They must be refused even for the empty password, so a damaged entry does not open an
    // account.
    for (const char* bad : {"", "pbkdf2-sha256$0$00$00", "md5$1$00$00", "pbkdf2-sha256$1000$zz$zz"})
        EXPECT_FALSE(platform::VerifyPassword("", bad)) << bad;
}

// A remembered pair answers like a full check: only the pair that verified, and a changed hash misses.
TEST(Secrets, RememberedChecksAnswerAsFullChecks) {
    const std::string first = platform::HashPassword("open sesame", 1000);
    const std::string second = platform::HashPassword("open sesame", 1000);  // another salt
    for (int round = 0; round < 2; ++round) {  // the first round verifies, the second remembers
        EXPECT_TRUE(platform::VerifyPasswordRemembered("open sesame", first)) << round;
        // In the second round the right password has already been accepted for this hash, so a
        // memory keyed by the hash alone would let these through.
        EXPECT_FALSE(platform::VerifyPasswordRemembered("open sesame!", first)) << round;
        EXPECT_FALSE(platform::VerifyPasswordRemembered("", first)) << round;
    }
    // Same password under another salt: it has to pass by its own check, as this pair has not been
    // seen yet.
    EXPECT_TRUE(platform::VerifyPasswordRemembered("open sesame", second));
    const std::string changed = platform::HashPassword("new words", 1000);
    // The old password is remembered for two other hashes by now; a memory keyed by the password
    // alone would accept it here.
    EXPECT_FALSE(platform::VerifyPasswordRemembered("open sesame", changed));
    EXPECT_TRUE(platform::VerifyPasswordRemembered("new words", changed));
    EXPECT_FALSE(platform::VerifyPasswordRemembered("open sesame", "pbkdf2-sha256$1000$zz$zz"));
}

TEST(PasswordFileTool, WritesAnOwnerOnlyFileThatVerifiesTheRightPasswordAndPrintsNoSecret) {
    const std::string dir = platform::RuntimePath("passwords");
    std::filesystem::create_directories(dir);
    const std::string file = dir + "/users", out = dir + "/tool.out";
    // The space and the colon would show up a tool that cuts its input at a blank or stores the
    // password raw in a separated line.
    const std::string secret = "Tr1cky pass:word";
    // The command goes through the shell with the password in single quotes and the account
    // unquoted, so neither may contain a single quote, and the account must be one plain word.
    // Output and errors of all runs are appended to one file, which is searched for the secret
    // below.
    auto run = [&](const std::string& account, const std::string& password) {
        const std::string cmd = "printf '%s\\n' '" + password + "' | '" PASSWORDFILE "' '" + file + "' " +
                                account + " >>'" + out + "' 2>&1";
        return std::system(cmd.c_str());
    };
    ASSERT_EQ(run("operator", secret), 0);
    ASSERT_EQ(run("admin", "other"), 0);
    ASSERT_EQ(run("operator", secret), 0);  // set again: one entry per account

    struct stat st {};
    ASSERT_EQ(stat(file.c_str(), &st), 0);
    // The mask drops the file-type bits that st_mode also carries.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_TRUE(platform::VerifyPasswordEntry(file, "operator", secret));
    // "other" is the admin's password, so this shows that entries are not mixed up between
    // accounts.
    EXPECT_FALSE(platform::VerifyPasswordEntry(file, "operator", "other"));
    EXPECT_TRUE(platform::VerifyPasswordEntry(file, "admin", "other"));
    EXPECT_FALSE(platform::VerifyPasswordEntry(file, "nobody", secret));

    std::ifstream fileIn(file), outIn(out);
    const std::string stored((std::istreambuf_iterator<char>(fileIn)), std::istreambuf_iterator<char>());
    const std::string printed((std::istreambuf_iterator<char>(outIn)), std::istreambuf_iterator<char>());
    EXPECT_EQ(stored.find(secret), std::string::npos);
    EXPECT_EQ(printed.find(secret), std::string::npos);
    // Three runs for two accounts: the repeated one must replace its line and keep the admin's.
    EXPECT_EQ(std::count(stored.begin(), stored.end(), '\n'), 2);
}

TEST(PasswordFileTool, LinkPlantedInPlaceOfTheFileIsReplacedNotFollowed) {
    const std::string dir = platform::RuntimePath("linked");
    std::filesystem::create_directories(dir);
    const std::string victim = dir + "/victim", file = dir + "/users";
    std::ofstream(victim) << "untouched\n";
    // This throws if the name already exists, so the test needs a directory without a "users"
    // entry.
    std::filesystem::create_symlink(victim, file);
    ASSERT_TRUE(platform::WritePasswordEntry(file, "operator", "pw"));
    std::ifstream in(victim);
    // Writing through the link would have changed this text; the new entry must be found under the
    // link's own name instead.
    EXPECT_EQ(std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>()),
              "untouched\n");
    EXPECT_TRUE(platform::VerifyPasswordEntry(file, "operator", "pw"));
}

}  // namespace
