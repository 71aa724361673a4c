// Test support for the lane core.
#include "lanekeeper/core/tests/support/CoreFixture.h"

#include <chrono>
#include <cstdlib>

#include "platform/base/ini.h"

namespace lanekeeper::testing {

void CoreFixture::SetUp() {
    const char* root = std::getenv("LPR_SANDBOX_ROOT");
    std::filesystem::path base = (root && *root) ? root : std::filesystem::temp_directory_path();
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string name = std::string(info->test_suite_name()) + "." + info->name();
    for (char& c : name) {
        if (c == '/') c = '_';
    }
    folder_ = base / "core" / name;
    std::filesystem::remove_all(folder_);
    std::filesystem::create_directories(folder_ / "LPR");
    SetExeDirectoryOverride(folder_.wstring());
    ResetImageDataPathForTesting();
}

void CoreFixture::TearDown() {
    SetExeDirectoryOverride(L"");
    ResetImageDataPathForTesting();
}

void CoreFixture::WriteIni(const std::string& relative, const std::vector<IniLine>& lines) const {
    platform::IniBatch batch(Path(relative));
    for (const auto& line : lines) batch.Write(line.section, line.key, line.value);
    ASSERT_TRUE(batch.Commit());
}

std::wstring CoreFixture::ReadIni(const std::string& relative, const wchar_t* section,
                                  const wchar_t* key) const {
    return platform::IniReadString(Path(relative), section, key, L"<missing>");
}

void LoadLaneSections(CVCoreProc& core) {
    core.LoadLaneBasicWorkInfo();
    core.LoadLaneSrcInfo();
    core.LoadRelatedLPRCamInfo();
    core.LoadLaneOViewCam();
    core.LoadLaneCardReaderInfo();
    core.LoadLaneRecogFlowParam();
    core.LoadLaneAuthSchedule();
}

bool RecordingWindow::PostMessage(uint32_t msg, uintptr_t wParam, intptr_t lParam) {
    {
        std::lock_guard<std::mutex> hold(mutex_);
        messages_.push_back({msg, wParam, lParam});
    }
    cv_.notify_all();
    return true;
}

bool RecordingWindow::WaitForCount(size_t count) {
    std::unique_lock<std::mutex> hold(mutex_);
    return cv_.wait_for(hold, std::chrono::seconds(30), [&] { return messages_.size() >= count; });
}

std::vector<RecordingWindow::Msg> RecordingWindow::Messages() {
    std::lock_guard<std::mutex> hold(mutex_);
    return messages_;
}

void ReleaseRecorderSide(CVCoreProc& core) {
    core.m_pLPRIPC->StopCamVideoSyncRequestProc();
    core.m_pCodecCtrl->AllDecompressEnd();
    core.m_pCodecCtrl->CloseAllCodec();
    core.m_pLPRIPC->ReleaseDAZEZ();
}

}  // namespace lanekeeper::testing
