// znkey as a program: owner-only files, an encrypted key, the settings it names, and existing
// material kept unless replacing it is asked for (or made only where the settings name none).
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <functional>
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
    // The material lies below the settings file's folder: named relative to it.
    EXPECT_EQ(platform::IniReadString(ini, L"TLS", L"PassPhraseFile", L""), L"material/ZnServer.pass");

    const std::string cert = Read(dir + "/ZnServer.cer");
    EXPECT_EQ(RunKeyTool({dir}, out), 1);
    EXPECT_EQ(Read(dir + "/ZnServer.cer"), cert);
    EXPECT_EQ(RunKeyTool({"--force", dir}, out), 0);
    EXPECT_NE(Read(dir + "/ZnServer.cer"), cert);
    EXPECT_EQ(RunKeyTool({"--days", "0", dir}, out), 2);
}

// An installation makes its key once: with --unless-named, settings that name a certificate (made
// earlier, or the site's own, even one that is gone) keep it and nothing is made; settings that name
// none get new material, named relative to the settings file when it lies below its folder and by its
// whole path elsewhere.
TEST(ZnKeyTest, MakesMaterialOnlyWhereTheSettingsNameNone) {
    const std::string root = platform::RuntimePath("once"), out = root + "/out.txt";
    for (const char* folder : {"/tree", "/other", "/site"})
        std::filesystem::create_directories(root + folder);
    struct Case {
        std::string settings, folder;
        std::wstring named;  // the certificate as the settings name it afterwards
    };
    const Case cases[] = {
        {root + "/tree/ZnServerCtl.ini", root + "/tree/tls", L"tls/ZnServer.cer"},
        {root + "/other/ZnServerCtl.ini", root + "/keys",
         std::filesystem::path(root + "/keys/ZnServer.cer").wstring()},
    };
    for (const Case& c : cases) {
        ASSERT_EQ(RunKeyTool({"--unless-named", "--settings", c.settings, c.folder}, out), 0) << Read(out);
        EXPECT_EQ(platform::IniReadString(c.settings, L"TLS", L"Certificate", L""), c.named) << c.settings;
        const std::string cert = Read(c.folder + "/ZnServer.cer");
        ASSERT_NE(cert.find("BEGIN CERTIFICATE"), std::string::npos) << c.folder;
        // Again (an upgrade): the named key stays, nothing is made or replaced.
        ASSERT_EQ(RunKeyTool({"--unless-named", "--settings", c.settings, c.folder}, out), 0) << Read(out);
        EXPECT_EQ(Read(c.folder + "/ZnServer.cer"), cert) << c.folder;
    }
    // A site's own certificate, even one that is gone, is the site's to mend: nothing is made.
    const std::string site = root + "/site/ZnServerCtl.ini";
    ASSERT_TRUE(platform::IniWriteString(site, L"TLS", L"Certificate", L"/srv/missing.cer"));
    ASSERT_EQ(RunKeyTool({"--unless-named", "--settings", site, root + "/site/tls"}, out), 0);
    EXPECT_FALSE(std::filesystem::exists(root + "/site/tls/ZnServer.cer"));
    EXPECT_EQ(platform::IniReadString(site, L"TLS", L"Certificate", L""), L"/srv/missing.cer");
    EXPECT_EQ(RunKeyTool({"--unless-named", root + "/alone"}, out), 2) << "it needs the settings to look at";
}

// The settings name no key, but the folder holds this tool's own files (a reinstall after the settings
// file was deleted, or a settings write that failed after the files were made): those that still read
// as a key are named again, never replaced; those that do not are kept aside and a new key is made. A
// site's files of other names are left as they are.
TEST(ZnKeyTest, NamesItsOwnKeyLeftInTheFolderAndKeepsAsideOneThatDoesNot) {
    struct Case {
        const char* name;
        std::vector<std::string> made;                  // how the earlier key was made
        std::function<void(const std::string&)> spoil;  // what happened to its files since
        bool kept;                                      // the earlier key is named again
        const wchar_t* privateKey;                      // as the settings name it afterwards
    };
    const auto overwrite = [](const char* file, const char* text) {
        return [=](const std::string& dir) { std::ofstream(dir + "/" + file) << text; };
    };
    const Case cases[] = {
        {"combined", {"--combined"}, [](const std::string&) {}, true, L"ZnServer.cer"},
        {"separate", {}, [](const std::string&) {}, true, L"ZnServer.key"},
        {"wrong phrase",
         {"--combined"},
         overwrite("ZnServer.pass", "not the phrase\n"),
         false,
         L"ZnServer.cer"},
        {"phrase gone",
         {"--combined"},
         [](const std::string& d) { std::filesystem::remove(d + "/ZnServer.pass"); },
         false,
         L"ZnServer.cer"},
        {"open to others",
         {"--combined"},
         [](const std::string& d) { ::chmod((d + "/ZnServer.cer").c_str(), 0644); },
         false,
         L"ZnServer.cer"},
        {"cut certificate",
         {"--combined"},
         overwrite("ZnServer.cer", "-----BEGIN CERTIFICATE-----\n"),
         false,
         L"ZnServer.cer"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string dir = platform::RuntimePath(std::string("again/") + c.name);
        const std::string ini = dir + "/ZnServerCtl.ini", out = dir + ".out";
        std::vector<std::string> first = c.made;
        first.insert(first.end(), {"--settings", ini, dir});
        ASSERT_EQ(RunKeyTool(first, out), 0) << Read(out);
        std::ofstream(dir + "/site.cer") << "the site's own\n";
        const std::string cert = Read(dir + "/ZnServer.cer");
        c.spoil(dir);
        const std::string spoiled = Read(dir + "/ZnServer.cer");
        std::filesystem::remove(ini);

        ASSERT_EQ(RunKeyTool({"--unless-named", "--combined", "--settings", ini, dir}, out), 0) << Read(out);
        EXPECT_EQ(platform::IniReadString(ini, L"TLS", L"Certificate", L""), L"ZnServer.cer");
        EXPECT_EQ(platform::IniReadString(ini, L"TLS", L"PrivateKey", L""), c.privateKey);
        EXPECT_EQ(platform::IniReadString(ini, L"TLS", L"PassPhraseFile", L""), L"ZnServer.pass");
        EXPECT_EQ(Read(dir + "/ZnServer.cer") == cert, c.kept) << Read(out);
        if (!c.kept) {
            EXPECT_EQ(Read(dir + "/ZnServer.cer.old"), spoiled) << "the earlier key was not kept aside";
            EXPECT_NE(Read(dir + "/ZnServer.cer").find("ENCRYPTED PRIVATE KEY"), std::string::npos);
            // The new key reads as one: a further run names it and replaces nothing.
            const std::string made = Read(dir + "/ZnServer.cer");
            std::filesystem::remove(ini);
            ASSERT_EQ(RunKeyTool({"--unless-named", "--combined", "--settings", ini, dir}, out), 0);
            EXPECT_EQ(Read(dir + "/ZnServer.cer"), made);
            EXPECT_FALSE(std::filesystem::exists(dir + "/ZnServer.cer.old.1"));
        }
        EXPECT_EQ(Read(dir + "/site.cer"), "the site's own\n");
    }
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
