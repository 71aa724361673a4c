// The registry stand-in: typed values, case-insensitive key paths and names, missing values, any
// value name, enumeration, volatile keys, who may write the machine hive, several writers at once and
// damaged hive files.
#include "platform/registry/registry.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/base/sandbox.h"
#include "platform/proc/proc.h"
#include "platform/testing/accounts.h"

namespace platform::registry {
namespace {

// The first read below expects nothing, so the test depends on a local-machine hive in which no
// earlier run has left this key.
TEST(Registry, ValuesRoundTripByTypeAndNameWhateverTheCase) {
    const std::wstring key = L"Software\\Maker\\Product\\General";
    EXPECT_FALSE(ReadString(Hive::LocalMachine, key, L"Language"));
    ASSERT_TRUE(WriteString(Hive::LocalMachine, key, L"Language", L"TC"));
    // The largest 32-bit value is used on purpose: a store or parse that went through a signed
    // 32-bit number would not bring it back.
    ASSERT_TRUE(WriteDword(Hive::LocalMachine, key, L"Port", 4294967295u));
    // Besides the changed case, the path here has a backslash at both ends, so those must be
    // dropped before the key is looked up.
    EXPECT_EQ(ReadString(Hive::LocalMachine, L"\\SOFTWARE\\maker\\Product\\general\\", L"language"), L"TC");
    EXPECT_EQ(ReadDword(Hive::LocalMachine, key, L"Port"), 4294967295u);
    // A value is read only as its own type, and each hive keeps its own keys.
    EXPECT_FALSE(ReadDword(Hive::LocalMachine, key, L"Language"));
    EXPECT_FALSE(ReadString(Hive::LocalMachine, key, L"Port"));
    EXPECT_FALSE(ReadString(Hive::CurrentUser, key, L"Language"));
    // An empty string is a value; a deleted one is gone.
    ASSERT_TRUE(WriteString(Hive::LocalMachine, key, L"Empty", L""));
    // The result is an optional, and a missing value would not compare equal to L"". This
    // therefore tells an empty string from no value at all.
    EXPECT_EQ(ReadString(Hive::LocalMachine, key, L"Empty"), L"");
    ASSERT_TRUE(DeleteValue(Hive::LocalMachine, key, L"Language"));
    EXPECT_FALSE(ReadString(Hive::LocalMachine, key, L"Language"));
    // A value takes one entry in a line-based file, so text with a line break is refused rather
    // than stored in part.
    EXPECT_FALSE(WriteString(Hive::LocalMachine, key, L"Bad", L"two\nlines"));
}

TEST(Registry, AnyValueNameRoundTripsAndEnumeratesInOrder) {
    const std::wstring key = L"Software\\Maker\\Names";
    // Each name would upset a plain "name=value" line: "[...]" reads as a section, ";" starts a
    // comment, "=" splits too early and outer blanks get trimmed. "%41" would come back as "A" if
    // its "%" were not itself encoded, and a bare "%" would be taken for the default value's empty
    // name.
    const std::vector<std::wstring> names = {
        L"", L"[DoorwardService]", L"a=b", L" lead", L"trail ", L"%41", L";semi", L"%", L"\u00dcn\u00ef"};
    for (size_t i = 0; i < names.size(); ++i)
        ASSERT_TRUE(WriteString(Hive::CurrentUser, key, names[i], L"v" + std::to_wstring(i))) << i;
    // Written last, so it follows the nine strings at index 9, and index 10 is the first one past
    // the end.
    ASSERT_TRUE(WriteDword(Hive::CurrentUser, key, L"Count", 7));
    for (size_t i = 0; i < names.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(ReadString(Hive::CurrentUser, key, names[i]), L"v" + std::to_wstring(i));
        const EnumeratedValue v = EnumValue(Hive::CurrentUser, key, static_cast<uint32_t>(i), 256, 256);
        ASSERT_EQ(v.status, EnumStatus::Ok);
        EXPECT_EQ(v.name, names[i]);
        EXPECT_EQ(v.type, ValueType::String);
        EXPECT_EQ(v.text, L"v" + std::to_wstring(i));
        // Units count as two bytes although wchar_t has four on Linux: "v0" gives (2 + 1) * 2 = 6.
        EXPECT_EQ(v.dataBytes, (v.text.size() + 1) * 2) << "string sizes are bytes with the terminator";
    }
    // Both limits are exact: "Count" needs 5 characters and a terminator, a DWORD 4 bytes. A limit
    // equal to the need must be enough.
    const EnumeratedValue count =
        EnumValue(Hive::CurrentUser, key, static_cast<uint32_t>(names.size()), 6, 4);
    ASSERT_EQ(count.status, EnumStatus::Ok);
    EXPECT_EQ(count.type, ValueType::Dword);
    EXPECT_EQ(count.dword, 7u);
    EXPECT_EQ(EnumValue(Hive::CurrentUser, key, static_cast<uint32_t>(names.size() + 1), 256, 256).status,
              EnumStatus::NoMoreItems);
    EXPECT_EQ(EnumValue(Hive::CurrentUser, L"Software\\Maker\\None", 0, 256, 256).status, EnumStatus::NoKey);
}

TEST(Registry, SubkeysListOnceAndATreeIsRemovedWholeAcrossBothParts) {
    const Hive h = Hive::CurrentUser;
    // The inner key is written before its parent, so the spelling "Alpha" comes from this path and
    // the later "alpha" adds no second name.
    ASSERT_TRUE(WriteString(h, L"Software\\Classes\\Alpha\\Inner", L"", L"deep"));
    ASSERT_TRUE(WriteString(h, L"Software\\Classes\\alpha", L"", L"top"));
    ASSERT_TRUE(CreateKey(h, L"Software\\Classes\\Beta", KeyLifetime::Volatile));
    // Shares its first letters with Alpha but is no key below it, so it shows that removal goes by
    // whole path levels and not by a bare text prefix.
    ASSERT_TRUE(WriteString(h, L"Software\\Classes\\AlphaSibling", L"x", L"kept"));
    // A key that only has keys below it still counts; one name per subkey whatever its case.
    EXPECT_EQ(EnumSubkeys(h, L"Software"), std::vector<std::wstring>{L"Classes"});
    // Beta was created after Alpha yet comes first, because the volatile part is listed before the
    // persistent one.
    EXPECT_EQ(EnumSubkeys(h, L"software\\classes"),
              (std::vector<std::wstring>{L"Beta", L"Alpha", L"AlphaSibling"}));
    EXPECT_TRUE(EnumSubkeys(h, L"Software\\Missing").empty());

    ASSERT_TRUE(DeleteKeyTree(h, L"SOFTWARE\\Classes\\ALPHA"));
    EXPECT_FALSE(ReadString(h, L"Software\\Classes\\Alpha\\Inner", L""));
    EXPECT_FALSE(ReadString(h, L"Software\\Classes\\Alpha", L""));
    EXPECT_EQ(ReadString(h, L"Software\\Classes\\AlphaSibling", L"x"), L"kept");
    ASSERT_TRUE(DeleteKeyTree(h, L"Software\\Classes\\Beta"));
    EXPECT_EQ(EnumSubkeys(h, L"Software\\Classes"), std::vector<std::wstring>{L"AlphaSibling"});
    // Cleared so that an ENOENT left by an earlier call cannot satisfy the check below.
    errno = 0;
    EXPECT_FALSE(DeleteKeyTree(h, L"Software\\Classes\\Alpha"));
    EXPECT_EQ(errno, ENOENT);
}

TEST(Registry, TooSmallLimitReportsMoreDataWithTheSizesNeeded) {
    const std::wstring key = L"Software\\Maker\\Limits";
    ASSERT_TRUE(WriteString(Hive::CurrentUser, key, L"Name", L"TC"));
    struct Case {
        uint32_t nameLimit, dataLimit;
        EnumStatus status;
    };
    // "Name" needs 4 + 1 = 5 characters and "TC" (2 + 1) * 2 = 6 bytes. The first case fits
    // exactly; the others are one short in a single limit, so each limit is tested alone.
    const Case cases[] = {{5, 6, EnumStatus::Ok}, {4, 6, EnumStatus::MoreData}, {5, 5, EnumStatus::MoreData}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.nameLimit << "/" << c.dataLimit);
        const EnumeratedValue v = EnumValue(Hive::CurrentUser, key, 0, c.nameLimit, c.dataLimit);
        EXPECT_EQ(v.status, c.status);
        EXPECT_EQ(v.nameChars, 4u);
        EXPECT_EQ(v.dataBytes, 6u);
        EXPECT_EQ(v.name.empty(), c.status == EnumStatus::MoreData);
        EXPECT_EQ(v.text.empty(), c.status == EnumStatus::MoreData);
    }
}

TEST(Registry, WipingTheRuntimeRootDropsOnlyVolatileKeys) {
    // Must come before the write: writing to a key that does not exist yet would create it as a
    // persistent one, as happens with Kept below.
    ASSERT_TRUE(CreateKey(Hive::CurrentUser, L"Software\\Maker\\Watch", KeyLifetime::Volatile));
    ASSERT_TRUE(WriteString(Hive::CurrentUser, L"Software\\Maker\\Watch", L"Lanekeeper", L"/opt/x"));
    ASSERT_TRUE(WriteString(Hive::CurrentUser, L"Software\\Maker\\Kept", L"Lanekeeper", L"/opt/y"));
    // An existing key keeps its lifetime.
    ASSERT_TRUE(CreateKey(Hive::CurrentUser, L"Software\\Maker\\Kept", KeyLifetime::Volatile));
    EXPECT_EQ(EnumValue(Hive::CurrentUser, L"Software\\Maker\\Watch", 0, 64, 64).name, L"Lanekeeper");
    // Stands in for a reboot. Only the entries are removed, so the runtime root folder itself
    // stays.
    for (const auto& entry : std::filesystem::directory_iterator(RuntimeRoot()))
        std::filesystem::remove_all(entry);
    EXPECT_FALSE(ReadString(Hive::CurrentUser, L"Software\\Maker\\Watch", L"Lanekeeper"));
    EXPECT_EQ(ReadString(Hive::CurrentUser, L"Software\\Maker\\Kept", L"Lanekeeper"), L"/opt/y");
}

TEST(Registry, DamagedHiveIsSetAsideAndTheHiveGoesOn) {
    // Creates the hive file and its folder, which the rest of the test overwrites and searches.
    ASSERT_TRUE(WriteString(Hive::CurrentUser, L"Software\\Maker\\Damage", L"Before", L"1"));
    const std::filesystem::path hive =
        std::filesystem::path(StateRoot()) / "registry" / ("user-" + std::to_string(geteuid())) / "HKCU.ini";
    ASSERT_TRUE(std::filesystem::exists(hive));
    // The explicit length keeps the zero byte in the string; building it from the literal alone
    // would stop there.
    const std::string garbage("[Software\\Maker\\Damage]\nBefore=sz:1\n\x01\x00\xff junk", 38);
    // The temporary stream closes at the end of this statement, so the bytes are in the file
    // before the next read.
    std::ofstream(hive, std::ios::binary | std::ios::trunc) << garbage;
    // The entry for Before is still legible, but one bad part rejects the whole file. This read is
    // also what moves the file aside.
    EXPECT_FALSE(ReadString(Hive::CurrentUser, L"Software\\Maker\\Damage", L"Before"));
    std::vector<std::filesystem::path> aside;
    for (const auto& e : std::filesystem::directory_iterator(hive.parent_path()))
        if (e.path().filename().string().rfind("HKCU.ini.damaged-", 0) == 0) aside.push_back(e.path());
    ASSERT_EQ(aside.size(), 1u);
    std::ifstream kept(aside[0], std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(kept), std::istreambuf_iterator<char>()), garbage);
    ASSERT_TRUE(WriteString(Hive::CurrentUser, L"Software\\Maker\\Damage", L"After", L"2"));
    EXPECT_EQ(ReadString(Hive::CurrentUser, L"Software\\Maker\\Damage", L"After"), L"2");
}

TEST(Registry, FourProcessesWritingOneKeyLoseNoValue) {
    std::vector<ChildProcess> writers;
    // All four are started before any is waited for, so that their writes to the one hive file can
    // overlap. The prefixes "w0-" to "w3-" keep the 100 names distinct.
    for (int w = 0; w < 4; ++w) {
        SpawnOptions options;
        options.commandLine = JoinCommandLine(
            {REGISTRY_PROBE, "write", "Software\\Maker\\Busy", "w" + std::to_string(w) + "-", "25"});
        writers.push_back(SpawnProcess(options));
        ASSERT_TRUE(writers.back());
    }
    // Exit 0 means each write reported success, so a value missing below was lost after being
    // accepted.
    for (ChildProcess& c : writers) EXPECT_EQ(c.Wait(0xFFFFFFFFu), 0);
    for (int w = 0; w < 4; ++w)
        for (int i = 0; i < 25; ++i)
            EXPECT_EQ(ReadDword(Hive::CurrentUser, L"Software\\Maker\\Busy",
                                L"w" + std::to_wstring(w) + L"-" + std::to_wstring(i)),
                      static_cast<uint32_t>(i));
}

TEST(Registry, MachineHiveRefusesWritesOfOtherAccounts) {
    if (!lpr_testing::RunningAsRoot()) GTEST_SKIP() << "needs root to run a second account";
    ASSERT_TRUE(lpr_testing::EnsureTestAccount("lprtest-member", {"lprtest-share"}));
    ASSERT_TRUE(WriteString(Hive::LocalMachine, L"Software\\Maker\\General", L"Language", L"EN"));
    SpawnOptions options;
    options.commandLine =
        JoinCommandLine({REGISTRY_PROBE, "hklm", "Software\\Maker\\General", "Language", "XX"});
    options.token = TokenForAccount("lprtest-member", 1);
    // Checked before the spawn, so the probe is not started without the second account's identity.
    ASSERT_TRUE(options.token);
    ChildProcess child = SpawnProcess(options);
    ASSERT_TRUE(child);
    // The probe exits with 0 for a refused write, 1 for one that succeeded and 100 for wrong
    // arguments, so a mistyped command cannot pass as a refusal.
    EXPECT_EQ(child.Wait(0xFFFFFFFFu), 0) << "the write was refused";
    EXPECT_EQ(ReadString(Hive::LocalMachine, L"Software\\Maker\\General", L"Language"), L"EN");
}

}  // namespace
}  // namespace platform::registry
