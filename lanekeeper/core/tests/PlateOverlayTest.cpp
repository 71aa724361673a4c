// The plate overlay through the recorder's video-analytics plug-in: the cameras chosen by the lane's
// overlay mask, the text, the queue of commands waiting for the plug-in's reply, refused commands, and
// a plug-in that lacks one of its functions.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "lanekeeper/core/VCoreProc.h"
#include "lanekeeper/core/tests/support/CoreFixture.h"
#include "lanekeeper/stores/DailyLog.h"
#include "platform/base/paths.h"
#include "platform/base/text.h"
#include "suite/recsim/tests/recsim_fixture.h"

namespace lanekeeper::testing {
namespace {

using recsim::testing::WaitUntil;

// MakeCore puts a plug-in where the core looks for it. What was sent is then read back from the
// simulator's records, and what went wrong from the daily log.
class PlateOverlayTest : public CoreFixture {
  protected:
    // The ini file is written before InitLogAndConfig, so the Log setting is in place when the
    // configuration is set up. The tests below search that log.
    void SetUp() override {
        CoreFixture::SetUp();
        WriteIni("LPR/LPRConfig.ini", {{L"Debug", L"Log", L"1"}});
        InitLogAndConfig();
    }
    // The core goes while the fixture's surroundings still exist. The variable belongs to the
    // whole process, so leaving it set would make the plug-in refuse commands in later tests too.
    void TearDown() override {
        core_.reset();
        unsetenv("LPR_ZNVA_REFUSE");
        CoreFixture::TearDown();
    }
    // The link has to exist before the core is constructed. Creating it throws if the name is
    // taken, so a test calls this once.
    void MakeCore(const char* plugin) {
        std::filesystem::create_symlink(plugin, Path("libZnVideoAnalytics.so"));
        core_ = std::make_unique<CVCoreProc>();
        core_->InitLaneArrays();
    }
    Recognition_Log Record(int lane) {
        Recognition_Log log;
        log.LaneID = lane;
        SetRecordText(log.MatchPlateID, L"ABC123");
        log.RecogEventLocalTime = platform::SystemTime{2024, 5, 3, 1, 7, 8, 9, 0};
        return log;
    }
    // The pairs keep the order of the record file, which lets a test check the sending order as
    // well as the cameras.
    static std::vector<std::pair<int, std::string>> Overlays() {
        std::vector<std::pair<int, std::string>> out;
        for (const auto& r : recsim::ReadRecords())
            if (r["record"].asString() == "overlay")
                out.push_back({r["camera"].asInt(), r["text"].asString()});
        return out;
    }
    // The log is UTF-16 with the low byte first: the bytes 41 00 become 'A'. A log that cannot be
    // opened gives an empty string, and an odd last byte is dropped by the division.
    std::wstring DailyLogText() {
        std::ifstream in(platform::NativePath(GetDailyLogPath(platform::NowUtc())), std::ios::binary);
        const std::string bytes((std::istreambuf_iterator<char>(in)), {});
        std::u16string units(bytes.size() / 2, u'\0');
        // char may be signed; without the casts a byte of 0x80 or more would be sign-extended and
        // spoil the other half of the unit.
        for (size_t i = 0; i < units.size(); ++i)
            units[i] = char16_t(uint8_t(bytes[2 * i]) | (uint8_t(bytes[2 * i + 1]) << 8));
        return platform::FromUtf16(units);
    }

    std::unique_ptr<CVCoreProc> core_;
};

TEST_F(PlateOverlayTest, OneCommandPerDistinctCameraInAscendingOrder) {
    MakeCore(ZNVA_LIB);
    ASSERT_NE(core_->m_ZnVA.handle, 0u);
    // 0x11 sets bits 0 and 4. Bit 0 picks the first recognition camera and bit 4 the first
    // overview camera; both are camera 5, so a single command goes out.
    core_->m_LaneCamInfo[0].TextOverlayMask = 0x11;
    core_->m_LaneCamInfo[0].RecogCamArray[0] = 5;
    core_->m_LaneOViewCams[0].CamIDs[0] = 5;
    core_->m_LaneCamInfo[1].TextOverlayMask = 0x3 | 0x400;  // bits above 9 are ignored
    core_->m_LaneCamInfo[1].RecogCamArray[0] = 7;
    core_->m_LaneCamInfo[1].RecogCamArray[1] = 3;
    core_->m_LaneCamInfo[2].TextOverlayMask = 0;
    core_->m_LaneCamInfo[2].RecogCamArray[0] = 9;

    core_->SendTextOverlay(Record(0));
    core_->SendTextOverlay(Record(1));
    core_->SendTextOverlay(Record(2));
    core_->SendTextOverlay(Record(16));
    const std::string text = "2024/05/01 07:08:09  ABC123";
    // The plug-in gets the camera id less one: 5 becomes 4, and lane 1's 7 and 3 go out as 2 and
    // then 6. Lane 2 has a camera but an empty mask, and neither it nor lane 16 adds an entry.
    EXPECT_EQ(Overlays(), (std::vector<std::pair<int, std::string>>{{4, text}, {2, text}, {6, text}}));
    // Replies arrive in their own time after SendTextOverlay has returned, so the count is polled.
    EXPECT_TRUE(WaitUntil([&] { return core_->PendingOverlayCmdCount() == 0; }))
        << "every reply empties the queue";
    EXPECT_NE(DailyLogText().find(L"ZnVideoAnalytics: Textoverlay to ZIZOZ_Execute: Cam: 4, " +
                                  platform::FromUtf8(text)),
              std::wstring::npos);
}

TEST_F(PlateOverlayTest, OnlyOverlayRepliesLeaveTheQueue) {
    MakeCore(ZNVA_LIB);
    auto command = std::make_shared<ZIZOZ_SetLPRDoorwardInfo_GC>();
    // The address of the embedded cmd is what identifies a queued command. The local shared
    // pointer keeps it valid after the queue lets go, so it can be replied to again below.
    ZN_CMD* raw = &command->cmd;
    core_->PushPendingOverlayCmd(command);
    raw->nCmdID = 24;
    // The result is 1 whether or not a command leaves the queue, so the count has to be checked
    // separately.
    EXPECT_EQ(core_->m_ZnVACallback.OnZnCmdCallback(raw), 1);
    EXPECT_EQ(core_->PendingOverlayCmdCount(), 1u);
    raw->nCmdID = kZnCmdTextOverlay;
    EXPECT_EQ(core_->m_ZnVACallback.OnZnCmdCallback(raw), 1);
    EXPECT_EQ(core_->PendingOverlayCmdCount(), 0u);
    EXPECT_EQ(core_->m_ZnVACallback.OnZnCmdCallback(raw), 1) << "a reply for a command no longer queued";

    // The queue keeps the newest 201 commands.
    std::vector<std::shared_ptr<ZIZOZ_SetLPRDoorwardInfo_GC>> commands;
    // 203 pushes into 201 places drop commands 0 and 1, leaving 2 as the oldest. The vector keeps
    // them all alive, so the address of a dropped one can still be passed in.
    for (int i = 0; i < 203; ++i) {
        commands.push_back(std::make_shared<ZIZOZ_SetLPRDoorwardInfo_GC>());
        core_->PushPendingOverlayCmd(commands.back());
    }
    EXPECT_EQ(core_->PendingOverlayCmdCount(), 201u);
    core_->RemovePendingOverlayCmd(&commands[1]->cmd);
    EXPECT_EQ(core_->PendingOverlayCmdCount(), 201u) << "the second oldest was dropped already";
    core_->RemovePendingOverlayCmd(&commands[2]->cmd);
    EXPECT_EQ(core_->PendingOverlayCmdCount(), 200u);
}

TEST_F(PlateOverlayTest, RefusedCommandIsReleasedAndLogged) {
    MakeCore(ZNVA_LIB);
    // Set after the plug-in is loaded but before the send.
    setenv("LPR_ZNVA_REFUSE", "1", 1);
    core_->m_LaneCamInfo[0].TextOverlayMask = 0x3;
    core_->m_LaneCamInfo[0].RecogCamArray[0] = 2;
    core_->m_LaneCamInfo[0].RecogCamArray[1] = 1;
    core_->SendTextOverlay(Record(0));
    // A refused command gets no reply that could take it off the queue, so the sender has to
    // remove it itself.
    EXPECT_EQ(core_->PendingOverlayCmdCount(), 0u);
    EXPECT_TRUE(Overlays().empty());
    const std::wstring log = DailyLogText();
    const size_t first = log.find(L"ZnVideoAnalytics: Failed to ZIZOZ_Execute");
    ASSERT_NE(first, std::wstring::npos);
    // The search restarts one character past the first hit: two cameras, so two failure lines.
    EXPECT_NE(log.find(L"ZnVideoAnalytics: Failed to ZIZOZ_Execute", first + 1), std::wstring::npos)
        << "the other camera is still tried";
}

TEST_F(PlateOverlayTest, PlugInLackingAFunctionIsNotBound) {
    MakeCore(ZNVA_PARTIAL_LIB);
    EXPECT_FALSE(core_->m_ZnVA.module.IsLoaded());
    // Binding is all or nothing. Even a function name that belongs to the plug-in's interface
    // stays null when another cannot be found.
    EXPECT_EQ(core_->m_ZnVA.ZIZOZ_Init, nullptr);
    EXPECT_EQ(core_->m_ZnVA.handle, 0u);
    EXPECT_NE(DailyLogText().find(L"Failed to load ZnVideoAnalytics.dll"), std::wstring::npos);
    // The lane does have a camera chosen, so the empty queue comes from the unbound plug-in and
    // not from an empty mask.
    core_->m_LaneCamInfo[0].TextOverlayMask = 0x1;
    core_->m_LaneCamInfo[0].RecogCamArray[0] = 2;
    core_->SendTextOverlay(Record(0));
    EXPECT_EQ(core_->PendingOverlayCmdCount(), 0u);
}

}  // namespace
}  // namespace lanekeeper::testing
