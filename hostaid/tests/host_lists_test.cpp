// The host-list files of the access-control clients, byte for byte, their old name and format, damaged
// files, the locks against a save in another process, and the web-server ports of the remote hosts.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <thread>

#include "hostaid/hostaid.h"
#include "platform/base/sandbox.h"
#include "platform/base/text.h"
#include "platform/com/bstr.h"
#include "platform/proc/proc.h"
#include "platform/registry/registry.h"
#include "platform/testing/accounts.h"
#include "platform/testing/wait_until.h"

namespace {

namespace fs = std::filesystem;
namespace reg = platform::registry;

// Writes each number as eight bytes, lowest first, whatever the byte order of the machine. The
// unsigned cast gives negatives their two's complement form: 6000 (0x1770) starts 70 17, and -2
// becomes FE followed by seven FF.
std::string Bytes(std::initializer_list<int64_t> numbers) {
    std::string out;
    for (int64_t n : numbers)
        for (int i = 0; i < 8; ++i)
            out.push_back(static_cast<char>((static_cast<uint64_t>(n) >> (8 * i)) & 0xFF));
    return out;
}

// Low byte first, closed by a two-byte NUL, so "gate" takes 10 bytes and an empty text takes 2.
std::string Utf16(const std::u16string& text) {
    std::string out;
    for (char16_t c : text) {
        out.push_back(static_cast<char>(c & 0xFF));
        out.push_back(static_cast<char>(c >> 8));
    }
    return out.append(2, '\0');
}

class HostLists : public ::testing::Test {
  protected:
    void SetUp() override {
        // A skip in SetUp also keeps the test body from running, so no test goes on without its
        // folder.
        if (!lpr_testing::RunningAsRoot()) GTEST_SKIP() << "the clients' settings are root's";
        // The trailing slash matters: Write and Read append the file name directly.
        folder_ = platform::RuntimeRoot() + "/hosts/";
        fs::create_directories(folder_);
        // Both products point at the same folder, so their files are told apart by name alone.
        for (const wchar_t* product : {L"RADizevo", L"FKCenter"})
            ASSERT_TRUE(reg::WriteString(reg::Hive::LocalMachine,
                                         std::wstring(L"software\\Sentrivon\\") + product + L"\\General",
                                         L"BaseDirectory", platform::FromUtf8(folder_)));
    }
    void Write(const std::string& name, const std::string& bytes) {
        std::ofstream(folder_ + name, std::ios::binary) << bytes;
    }
    // A missing file reads as an empty string, so a comparison fails instead of the helper.
    std::string Read(const std::string& name) {
        std::ifstream in(folder_ + name, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    std::string folder_;
};

TEST_F(HostLists, SaveWritesTheLayoutAndLoadReadsItBack) {
    HostRecord records[2] = {};
    records[0].id = 1;
    records[1].id = -2;
    records[1].number = 9;
    HostList list{2, records};
    ASSERT_EQ(RADizevo_SaveHostData(&list), 1);
    // The header is 16 bytes, version 6000 and the count. Each record is an 8-byte id, four texts
    // and an 8-byte number; four empty texts are four NULs of 2 bytes, here written as 8 zero
    // bytes. Two records of 24 bytes and the header make 64.
    EXPECT_EQ(Read("RADizevoHosts"), Bytes({6000, 2, 1}) + std::string(8, '\0') + Bytes({0}) + Bytes({-2}) +
                                         std::string(8, '\0') + Bytes({9}));
    EXPECT_EQ(Read("RADizevoHosts").size(), 64u);

    records[0].text1 = platform::com::AllocBstr(std::u16string(u"gate"));
    records[0].text2 = platform::com::AllocBstr(std::u16string(u"b"));
    records[0].text4 = platform::com::AllocBstr(std::u16string(u"\u00e9"));
    ASSERT_EQ(FKCenter_SaveHostData(&list), 1);
    // Skips the 16-byte header and compares the first record up to its number: 8 for the id, then
    // 10, 4, 2 and 4 for the texts. The texts do not follow the field numbers: text4 is stored
    // before text2.
    EXPECT_EQ(Read("FKCenterHosts").substr(16, 8 + 10 + 4 + 2 + 4),
              Bytes({1}) + Utf16(u"gate") + Utf16(u"\u00e9") + Utf16(u"") + Utf16(u"b"));
    // Saving leaves the texts with the caller, so the test frees what it allocated.
    for (char16_t* t : {records[0].text1, records[0].text2, records[0].text4}) platform::com::FreeBstr(t);

    HostList loaded{0, nullptr};
    ASSERT_EQ(FKCenter_LoadHostData(&loaded), 1);
    ASSERT_EQ(loaded.count, 2);
    EXPECT_EQ(platform::com::BstrToWide(loaded.records[0].text1), L"gate");
    EXPECT_EQ(platform::com::BstrToWide(loaded.records[0].text4), L"\u00e9");
    EXPECT_EQ(loaded.records[0].text5, nullptr) << "an empty text stays null";
    EXPECT_EQ(platform::com::BstrToWide(loaded.records[0].text2), L"b");
    EXPECT_EQ(loaded.records[1].id, -2);
    EXPECT_EQ(loaded.records[1].number, 9);
    // Records filled by a load belong to the library and go back through its delete call, which
    // also resets the list so that no stale pointer remains.
    FKCenter_DeleteHostData(&loaded);
    EXPECT_EQ(loaded.count, 0);
    EXPECT_EQ(loaded.records, nullptr);
}

TEST_F(HostLists, OldNameAndFormat) {
    HostList list{0, nullptr};
    // Starts at a value that is neither answer, which shows that the flag is written even when the
    // load fails.
    int32_t old = 7;
    EXPECT_EQ(RADizevo_LoadHostData(&list, &old), 0) << "no file";
    EXPECT_EQ(old, 1);

    // One record: id 5, then a 0 whose eight zero bytes read as four empty texts, then number 3.
    // The version is current, so the flag set below comes from the file name alone.
    Write("FKClientHosts", Bytes({6000, 1, 5, 0, 3}));
    ASSERT_EQ(RADizevo_LoadHostData(&list, &old), 1);
    EXPECT_EQ(old, 1);
    ASSERT_EQ(list.count, 1);
    EXPECT_EQ(list.records[0].id, 5);
    EXPECT_EQ(list.records[0].number, 3);
    ASSERT_EQ(RADizevo_SaveHostData(&list), 1);
    EXPECT_TRUE(fs::exists(folder_ + "RADizevoHosts")) << "the next save writes the current name";
    RADizevo_DeleteHostData(&list);

    Write("RADizevoHosts", Bytes({5000, 1, 5, 0, 3}));
    ASSERT_EQ(RADizevo_LoadHostData(&list, &old), 1);
    EXPECT_EQ(old, 1) << "an older version";
    RADizevo_DeleteHostData(&list);
    // The test leaves FKClientHosts in place, so a flag of 0 here also shows that the current name
    // is preferred to the old one.
    Write("RADizevoHosts", Bytes({6000, 1, 5, 0, 3}));
    ASSERT_EQ(RADizevo_LoadHostData(&list, &old), 1);
    EXPECT_EQ(old, 0);
    RADizevo_DeleteHostData(&list);
}

TEST_F(HostLists, CountsAndDamagedFiles) {
    HostRecord kept[1] = {};
    kept[0].id = 42;
    struct Case {
        const char* what;
        std::string bytes;
        int32_t result;
    };
    // A count of zero or less loads as an empty list. 1 << 32 has a low half of 0 and so counts as
    // zero. The largest count comes with only 48 bytes, room for two minimal records, and must be
    // refused. The text case stops after one and a half UTF-16 units without a NUL, and the last
    // case holds 4 of the number's 8 bytes.
    const Case cases[] = {
        {"count 0", Bytes({6000, 0}), 1},
        {"negative count", Bytes({6000, -3}), 1},
        {"only the low half counts", Bytes({6000, int64_t{1} << 32}), 1},
        {"short header", Bytes({6000}), 0},
        {"count beyond the file", Bytes({6000, 2147483647}) + std::string(48, '\0'), 0},
        {"ends inside a text", Bytes({6000, 1, 5}) + std::string(3, 'a'), 0},
        {"ends before the number", Bytes({6000, 1, 5}) + std::string(8, '\0') + Bytes({0}).substr(0, 4), 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Write("FKCenterHosts", c.bytes);
        // The records are a local array, so a load must replace the pointer without freeing what
        // it pointed to. Callers therefore delete a loaded list before loading into it again.
        HostList list{1, kept};
        ASSERT_EQ(FKCenter_LoadHostData(&list), c.result);
        if (c.result == 1) {
            EXPECT_EQ(list.count, 0);
            EXPECT_EQ(list.records, nullptr);
        } else {
            EXPECT_EQ(list.count, 1) << "the list is untouched";
            EXPECT_EQ(list.records, kept);
        }
    }
    EXPECT_EQ(FKCenter_LoadHostData(nullptr), 0);
    EXPECT_EQ(FKCenter_SaveHostData(nullptr), 0);
    FKCenter_DeleteHostData(nullptr);
}

TEST_F(HostLists, NoLoadOrSaveWhileAnotherProcessSaves) {
    Write("RADizevoHosts", Bytes({6000, 0}));
    const std::string ready = folder_ + "ready", release = folder_ + "release";
    // Another process holds the file as a save does, until told to let go.
    platform::SpawnOptions options("/usr/bin/flock", "flock -x " + folder_ + "RADizevoHosts -c \"touch " +
                                                         ready + "; while [ ! -e " + release +
                                                         " ]; do sleep 0.01; done\"");
    // Keeps the holder from looping on if an assertion below ends the test process before the
    // release file exists.
    options.endWithParent = true;
    platform::ChildProcess holder = platform::SpawnProcess(options);
    ASSERT_TRUE(holder);
    // flock runs its command only once it has the lock, so the ready file proves that the lock is
    // held.
    ASSERT_TRUE(platform::testing::WaitUntil([&] { return fs::exists(ready); }, 20000));

    HostList list{0, nullptr};
    // The release file is made only after these two calls, so they must fail at once; waiting for
    // the lock would hang the test.
    EXPECT_EQ(RADizevo_LoadHostData(&list, nullptr), 0);
    EXPECT_EQ(RADizevo_SaveHostData(&list), 0);
    std::ofstream(release).put('x');
    // The lock is gone once the holder has ended, so the next load cannot race with it.
    EXPECT_EQ(holder.Wait(0xFFFFFFFFu), 0);
    // Also shows that the refused save left the file readable; a file cut short in its header
    // would not load.
    EXPECT_EQ(RADizevo_LoadHostData(&list, nullptr), 1);
}

TEST_F(HostLists, HostPortsShareOneValue) {
    RADizevo_SetHostVyrWebServerPort(7, 8080, 8443);
    // The HTTPS port sits in the high 16 bits and the HTTP port in the low 16: 8443 is 0x20FB and
    // 8080 is 0x1F90. The value is named after the host's id.
    EXPECT_EQ(
        reg::ReadDword(reg::Hive::LocalMachine, L"software\\Sentrivon\\RADizevo\\HostVyrWebServerPort", L"7"),
        0x20FB1F90u);
    EXPECT_EQ(RADizevo_GetHostVyrWebServerHttpPort(7), 8080);
    EXPECT_EQ(RADizevo_GetHostVyrWebServerHttpsPort(7), 8443);
    EXPECT_EQ(RADizevo_GetHostVyrWebServerHttpPort(8), 0);

    // Host id 0 is refused, so no value named "0" may appear.
    RADizevo_SetHostVyrWebServerPort(0, 1, 2);
    EXPECT_FALSE(reg::ReadDword(reg::Hive::LocalMachine,
                                L"software\\Sentrivon\\RADizevo\\HostVyrWebServerPort", L"0"));
    // With nothing stored the two products answer differently: 0 here, but the default 443 from
    // FKCenter.
    EXPECT_EQ(RADizevo_GetVyrWebServerHttpPort(), 0u);
    EXPECT_EQ(FKCenter_GetVyrWebServerHttpsPort(), 443u);
    ASSERT_TRUE(reg::WriteDword(reg::Hive::LocalMachine, L"software\\Sentrivon\\VyrWebServer_Local\\General",
                                L"Port", 8088));
    EXPECT_EQ(RADizevo_GetVyrWebServerHttpPort(), 8088u);
}

}  // namespace
