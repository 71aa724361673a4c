// The port configuration dialog: unmapped ports and bad names are not found, the hook's answer decides
// the rest, and only a whole record replaces the caller's.
#include "platform/ipc/port_config_dialog.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>

#include "platform/base/sandbox.h"
#include "platform/ui/platform_dialogs.h"

namespace platform {
namespace {

namespace fs = std::filesystem;
using ui::PlatformDialogKind;

// Each test starts from two port links in the sandbox's serial folder, COM7 to an existing plain
// file and COM8 to a missing one, so no real device is needed. Answers are queued in the ui
// testing hook before the call, and what the dialog was asked to show is read back from it
// afterwards. The hook's state is shared by the whole process, so it is reset before and after
// each test.
class PortConfigDialogTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ui::testing::Reset();
        const fs::path folder = fs::path(RuntimeRoot()) / "serial";
        fs::create_directories(folder);
        std::ofstream(fs::path(RuntimeRoot()) / "port7-device") << "";
        // The link may remain from an earlier test, and create_symlink throws when the name
        // exists; remove takes the link, not its target.
        fs::remove(folder / "COM7");
        fs::create_symlink(fs::path(RuntimeRoot()) / "port7-device", folder / "COM7");
        fs::remove(folder / "COM8");
        fs::create_symlink(fs::path(RuntimeRoot()) / "no-device", folder / "COM8");
    }
    void TearDown() override { ui::testing::Reset(); }
    static std::vector<uint8_t> Bytes(const CommConfig& c) {
        std::vector<uint8_t> out(sizeof c);
        std::memcpy(out.data(), &c, sizeof c);
        return out;
    }
};

TEST_F(PortConfigDialogTest, PortsThatAreNotMappedAreNotFoundAndNothingIsShown) {
    for (const wchar_t* name :
         {L"COM8", L"COM250", L"COM 7", L"com7", L"COM07", L"COM", L"COM257", L"LPT1"}) {
        CommConfig config;
        // 4800 differs from the default 9600, so a record reset to defaults would show as well.
        config.dcb.baudRate = 4800;
        EXPECT_EQ(CommConfigDialog(name, nullptr, config), kPortConfigNotFound) << name;
        EXPECT_EQ(config.dcb.baudRate, 4800u) << name;
    }
    EXPECT_TRUE(ui::testing::Shown().empty());
}

// The cancelled case carries a full record with 115200, yet the caller's must stay at 9600.
TEST_F(PortConfigDialogTest, TheAnswerDecidesForAMappedPort) {
    CommConfig chosen;
    chosen.dcb.baudRate = 115200;
    chosen.dcb.parity = CommDcb::kOddParity;
    const struct {
        const char* name;
        std::optional<ui::PlatformDialogAnswer> answer;
        int result;
        uint32_t baud;
    } cases[] = {
        {"confirmed", ui::PlatformDialogAnswer{ui::IDOK, L"", Bytes(chosen)}, kPortConfigDone, 115200},
        {"cancelled", ui::PlatformDialogAnswer{ui::IDCANCEL, L"", Bytes(chosen)}, kPortConfigCancelled, 9600},
        {"nobody answers", std::nullopt, kPortConfigCancelled, 9600},
        {"the dialog fails", ui::PlatformDialogAnswer{ui::IDABORT, L"", {}}, kPortConfigFailed, 9600},
        {"half a record", ui::PlatformDialogAnswer{ui::IDOK, L"", std::vector<uint8_t>(20)},
         kPortConfigFailed, 9600},
    };
    for (const auto& c : cases) {
        // SetUp runs once for all cases; without this, the second case would find two dialogs
        // shown.
        ui::testing::Reset();
        if (c.answer) ui::testing::QueueAnswer(PlatformDialogKind::PortConfig, *c.answer);
        CommConfig config;
        EXPECT_EQ(CommConfigDialog(L"COM7", nullptr, config), c.result) << c.name;
        EXPECT_EQ(config.dcb.baudRate, c.baud) << c.name;
        const auto shown = ui::testing::Shown();
        ASSERT_EQ(shown.size(), 1u) << c.name;
        EXPECT_EQ(shown[0].kind, PlatformDialogKind::PortConfig);
        EXPECT_EQ(shown[0].text, L"COM7");
        // Compared with a fresh record because a confirmed answer has already replaced config.
        EXPECT_EQ(shown[0].record, Bytes(CommConfig{})) << c.name;
    }
}

}  // namespace
}  // namespace platform
