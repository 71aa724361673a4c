// The host services library as its callers see it: the account, folders and ports that a process
// gets from its command line and the machine's settings, account-decorated mutex names, and the
// watchdog registrations it writes. Each case runs the probe, a process of its own, because the
// library fixes the account when it is loaded.
#include <gtest/gtest.h>
#include <pwd.h>
#include <unistd.h>

#include <filesystem>
#include <map>

#include "hostaid/host_rules.h"
#include "hostaid/tests/probe_run.h"
#include "platform/base/text.h"
#include "platform/registry/registry.h"
#include "platform/testing/accounts.h"

namespace {

namespace reg = platform::registry;
using hostaid_testing::RunProbe;

// The probe's own path is its resolved path: a line naming it so is its own.
const std::string kProbe = std::filesystem::canonical(HOSTAID_PROBE).string();
const std::string kProbeFolder = std::filesystem::path(kProbe).parent_path().string() + "/";

std::string Quoted() { return "\"" + kProbe + "\""; }

using ProbeValues = std::map<std::string, std::string>;

// Every expected name has its value among what the probe wrote.
void ExpectValues(ProbeValues got, const ProbeValues& expected) {
    for (const auto& [name, value] : expected) EXPECT_EQ(got[name], value) << name;
}

struct AccountCase {
    std::string arguments;
    std::string cloud, id, account, ports, mutexPlain, mutexSite2;
};

TEST(HostaidAccount, CommandLineSetsAccountPortsAndMutexNames) {
    const AccountCase cases[] = {
        {"/FKAccount Site2", "1", "0", "Site2", "0,9987,80,443,2167", "0", "1"},
        {"/FKAccountId 0", "0", "0", "", "0,9987,80,443,2167", "1", "0"},
        {"/FKAccountId -5", "0", "-5", "", "29940,29941,29942,29943,29944", "1", "0"},
        {"/FKAccountId \"\"", "0", "0", "", "0,9987,80,443,2167", "1", "0"},
        {"/FKAccountId /x", "0", "0", "", "0,9987,80,443,2167", "1", "0"},
        {"/FKAccount /x", "0", "0", "", "0,9987,80,443,2167", "1", "0"},
        {"/fkaccountid 3", "1", "3", "", "30020,30021,30022,30023,30024", "1", "0"},
        {"", "0", "0", "", "0,9987,80,443,2167", "1", "0"},
        {"/FKAccount Old /fkaccount Site2", "1", "0", "Site2", "0,9987,80,443,2167", "0", "1"},
    };
    for (const AccountCase& c : cases) {
        SCOPED_TRACE(c.arguments);
        auto v = RunProbe(Quoted() + " " + c.arguments, "report");
        ASSERT_FALSE(v.empty());
        EXPECT_EQ(v["cloud"], c.cloud);
        EXPECT_EQ(v["id"], c.id);
        EXPECT_EQ(v["account"], c.account);
        EXPECT_EQ(v["ports"], c.ports);
        EXPECT_EQ(v["mutex_made"], "1");
        EXPECT_EQ(v["mutex_plain"], c.mutexPlain);
        EXPECT_EQ(v["mutex_site2"], c.mutexSite2);
    }
}

class HostaidSettings : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!lpr_testing::RunningAsRoot()) GTEST_SKIP() << "the machine's settings are root's";
    }
    static void Write(const std::wstring& key, const std::wstring& name, const std::wstring& text) {
        ASSERT_TRUE(reg::WriteString(reg::Hive::LocalMachine, key, name, text));
    }
};

TEST_F(HostaidSettings, AccountFoldersFollowTheAccountsBaseDirectory) {
    Write(L"software\\Sentrivon\\FKAccount\\Site2\\Doorward\\General", L"BaseDirectory", L"/data/");
    auto v = RunProbe(Quoted() + " /FKAccount Site2", "report");
    ExpectValues(v, {{"base", "/data/"},
                     {"fk", "/data/FKAccount/Site2/"},
                     {"fk_other", "/data/FKAccount/Other/"},
                     {"fk2", "FKAccount/Site2/"},
                     {"database", "/data/FKAccount/Site2/FKRes/"},
                     {"backup", "/data/FKAccount/Site2/FKBackup/"},
                     {"errorlog", "/data/FKAccount/Site2/FKErrorLog/"},
                     {"image", "FKAccount/Site2/IMG/"},
                     {"photo", "FKAccount/Site2/Photo/"},
                     {"map", "FKAccount/Site2/Map/"}});
    // A numbered account changes no folder and has no name for the relative ones.
    v = RunProbe(Quoted() + " /FKAccountId 3", "report");
    EXPECT_EQ(v["fk"], kProbeFolder);
    EXPECT_EQ(v["image"], "");
}

TEST_F(HostaidSettings, SettingsAreReadByRootAndDefaultsByOthers) {
    Write(L"software\\Sentrivon\\Doorward\\General", L"ImagePath", L"/pictures");
    ASSERT_TRUE(
        reg::WriteDword(reg::Hive::LocalMachine, L"software\\Sentrivon\\Doorward\\Port", L"Doorward", 1234));
    ASSERT_TRUE(reg::WriteDword(reg::Hive::LocalMachine, L"software\\Sentrivon\\VyrWebServer\\General",
                                L"Port_SSL", 8443));
    auto v = RunProbe(Quoted(), "report");
    EXPECT_EQ(v["base"], kProbeFolder);
    EXPECT_EQ(v["image"], "/pictures");  // verbatim, without a trailing '/'
    EXPECT_EQ(v["photo"], kProbeFolder + "Photo/");
    EXPECT_EQ(v["export"], kProbeFolder + "FKExport/");
    EXPECT_EQ(v["ports"], "0,1234,80,8443,2167");

    ASSERT_TRUE(lpr_testing::EnsureTestAccount("lprtest-outsider", {}));
    v = RunProbe(Quoted(), "report", "lprtest-outsider");
    ASSERT_FALSE(v.empty());
    EXPECT_EQ(v["image"], kProbeFolder + "IMG/");
    EXPECT_EQ(v["ports"], "0,9987,80,443,2167");
}

class HostaidRegistration : public HostaidSettings {
  protected:
    static std::vector<std::pair<std::wstring, reg::EnumeratedValue>> Values(const std::wstring& group) {
        std::vector<std::pair<std::wstring, reg::EnumeratedValue>> values;
        const std::wstring key = hostaid::WatchDogKeyPath(group);
        for (uint32_t i = 0;; ++i) {
            reg::EnumeratedValue v = reg::EnumValue(reg::Hive::LocalMachine, key, i, 4096, 4096);
            if (v.status != reg::EnumStatus::Ok) break;
            values.emplace_back(v.name, v);
        }
        return values;
    }
};

TEST_F(HostaidRegistration, ProgramRegistersItsNormalisedLineOnce) {
    const std::wstring quotedLine = platform::FromUtf8(Quoted() + " /Session LPR");
    auto v = RunProbe(Quoted() + " /Session LPR   ", "register:LPR;register:LPR");
    EXPECT_EQ(v["step0"], "1");
    EXPECT_EQ(v["step1"], "1");
    auto values = Values(L"LPR");
    ASSERT_EQ(values.size(), 1u);
    EXPECT_EQ(values[0].first, quotedLine);
    EXPECT_EQ(values[0].second.type, reg::ValueType::Dword);
    EXPECT_EQ(values[0].second.dword, 0u);

    // A line of arguments alone gets the quoted program and a blank in front: two blanks before '/'.
    v = RunProbe(" /Service", "register:;unregister:;unregister:;register:-");
    EXPECT_EQ(v["step0"], "1");
    values = Values(L"");
    ASSERT_EQ(values.size(), 0u);  // registered, then removed
    EXPECT_EQ(v["step2"], "1");    // removing a value that is gone is still done
    EXPECT_EQ(v["step3"], "0");    // no group
    v = RunProbe(" /Service", "register:");
    values = Values(L"");
    ASSERT_EQ(values.size(), 1u);
    EXPECT_EQ(values[0].first, platform::FromUtf8(Quoted() + "  /Service"));
}

// A root process whose command line begins with a link to its program (a member's, which may point
// elsewhere by the watchdog's next start) registers a line that starts its program itself: the link
// stays an argument behind the program's own path.
TEST_F(HostaidRegistration, ALinkInTheProgramsPlaceRegistersTheProgramItself) {
    ASSERT_TRUE(lpr_testing::EnsureTestAccount("lprtest-member", {"lprtest-share"}));
    const passwd* pw = getpwnam("lprtest-member");
    ASSERT_NE(pw, nullptr);
    const std::string link = hostaid_testing::OpenFolder("links") + "/Lanekeeper";
    std::filesystem::remove(link);
    std::filesystem::create_symlink(kProbe, link);
    ASSERT_EQ(lchown(link.c_str(), pw->pw_uid, static_cast<gid_t>(-1)), 0);
    reg::DeleteKeyTree(reg::Hive::LocalMachine, hostaid::WatchDogKeyPath(L"LPR"));
    for (const std::string& word : {link, std::string("./hostaid_probe")}) {
        SCOPED_TRACE(word);
        auto v = RunProbe(word + " /Service", "register:LPR");
        EXPECT_EQ(v["step0"], "1");
        const auto values = Values(L"LPR");
        ASSERT_EQ(values.size(), 1u);
        EXPECT_EQ(values[0].first, platform::FromUtf8(Quoted() + " " + word + " /Service"));
        ASSERT_TRUE(
            reg::DeleteValue(reg::Hive::LocalMachine, hostaid::WatchDogKeyPath(L"LPR"), values[0].first));
    }
}

TEST_F(HostaidRegistration, ServicesRegisterByNameWithTheirArgument) {
    auto v = RunProbe(Quoted(),
                      "service:Gate:-:LPR;service:Door:-x 1:LPR;service::a:LPR;service:-:a:LPR;"
                      "unservice:Door:LPR;unservice:Door:LPR;unservice:Gate:-");
    // Null or empty service names are refused; removing a missing value is done; a null group is not.
    ExpectValues(v, {{"step0", "1"},
                     {"step1", "1"},
                     {"step2", "0"},
                     {"step3", "0"},
                     {"step4", "1"},
                     {"step5", "1"},
                     {"step6", "0"}});
    auto values = Values(L"LPR");
    ASSERT_EQ(values.size(), 1u);
    EXPECT_EQ(values[0].first, L"[Gate]");
    EXPECT_EQ(values[0].second.type, reg::ValueType::String);
    EXPECT_EQ(values[0].second.text, L"");
    EXPECT_EQ(values[0].second.dataBytes, 2u);  // one NUL
}

TEST_F(HostaidRegistration, OtherAccountsRegisterNothing) {
    ASSERT_TRUE(lpr_testing::EnsureTestAccount("lprtest-outsider", {}));
    auto v = RunProbe(Quoted(), "register:LPR;service:Gate:-:LPR", "lprtest-outsider");
    EXPECT_EQ(v["step0"], "0");
    EXPECT_EQ(v["step1"], "0");
    EXPECT_TRUE(Values(L"LPR").empty());
}

}  // namespace
