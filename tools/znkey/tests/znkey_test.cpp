// znkey as a program: owner-only files, an encrypted key, the settings it names, and existing
// material kept unless replacing it is asked for.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/base/ini.h"
#include "platform/base/sandbox.h"
#include "platform/proc/proc.h"

namespace {

int RunKeyTool(const std::vector<std::string>& args, const std::string& out) {
    std::vector<std::string> line = {"sh", "-c", "exec \"$@\" >\"$0\" 2>&1", out, ZNKEY_TOOL};
    line.insert(line.end(), args.begin(), args.end());
    platform::SpawnOptions options;
    options.program = "/bin/sh";
    options.commandLine = platform::JoinCommandLine(line);
    platform::ChildProcess child = platform::SpawnProcess(options);
    return child ? child.Wait(60000).value_or(-1) : -1;
}

std::string Read(const std::string& path) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

TEST(ZnKeyTest, MakesOwnerOnlyMaterialAndKeepsItUnlessForced) {
    const std::string dir = platform::RuntimePath("material"), ini = platform::RuntimePath("ZnServerCtl.ini");
    const std::string out = platform::RuntimePath("out.txt");
    ASSERT_EQ(RunKeyTool({"--settings", ini, dir}, out), 0);
    for (const char* name : {"ZnServer.cer", "ZnServer.key", "ZnServer.pass"}) {
        struct stat st {};
        ASSERT_EQ(::lstat((dir + "/" + name).c_str(), &st), 0) << name;
        EXPECT_TRUE(S_ISREG(st.st_mode)) << name;
        EXPECT_EQ(st.st_mode & 0777, 0600u) << name;
    }
    const std::string phrase = Read(dir + "/ZnServer.pass");
    ASSERT_GE(phrase.size(), 32u);
    EXPECT_NE(Read(dir + "/ZnServer.key").find("ENCRYPTED PRIVATE KEY"), std::string::npos);
    EXPECT_EQ(Read(out).find(phrase.substr(0, phrase.size() - 1)), std::string::npos);
    EXPECT_EQ(platform::IniReadString(ini, L"TLS", L"PassPhraseFile", L""),
              std::filesystem::path(dir + "/ZnServer.pass").wstring());

    const std::string cert = Read(dir + "/ZnServer.cer");
    EXPECT_EQ(RunKeyTool({dir}, out), 1);
    EXPECT_EQ(Read(dir + "/ZnServer.cer"), cert);
    EXPECT_EQ(RunKeyTool({"--force", dir}, out), 0);
    EXPECT_NE(Read(dir + "/ZnServer.cer"), cert);
    EXPECT_EQ(RunKeyTool({"--days", "0", dir}, out), 2);
}

// The combined form: the certificate and its encrypted key in one owner-only file, the phrase beside it.
TEST(ZnKeyTest, CombinedFormKeepsTheEncryptedKeyWithTheCertificate) {
    const std::string dir = platform::RuntimePath("combined"), out = platform::RuntimePath("combined.txt");
    ASSERT_EQ(RunKeyTool({"--combined", dir}, out), 0);
    const std::string both = Read(dir + "/ZnServer.cer");
    EXPECT_NE(both.find("BEGIN CERTIFICATE"), std::string::npos);
    EXPECT_NE(both.find("ENCRYPTED PRIVATE KEY"), std::string::npos);
    EXPECT_FALSE(std::filesystem::exists(dir + "/ZnServer.key"));
    for (const char* name : {"ZnServer.cer", "ZnServer.pass"}) {
        struct stat st {};
        ASSERT_EQ(::lstat((dir + "/" + name).c_str(), &st), 0) << name;
        EXPECT_EQ(st.st_mode & 0777, 0600u) << name;
    }
    const std::string phrase = Read(dir + "/ZnServer.pass");
    ASSERT_GE(phrase.size(), 32u);
    EXPECT_EQ(Read(out).find(phrase.substr(0, phrase.size() - 1)), std::string::npos);
}

}  // namespace
