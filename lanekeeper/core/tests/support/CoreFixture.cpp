// Test support for the lane core.
#include "lanekeeper/core/tests/support/CoreFixture.h"

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iterator>

#include "lanekeeper/stores/DailyLog.h"
#include "platform/base/ini.h"
#include "platform/base/paths.h"
#include "platform/base/text.h"

namespace lanekeeper::testing {

// Gives each test a directory of its own, points the core's executable folder at it, and supplies
// helpers that run threads, load lane settings and observe what the core posts or logs. SetUp
// builds folder_, and Path, WriteIni and ReadIni resolve against it, so they need SetUp to have
// run. The override lives outside the fixture object, so TearDown has to clear it. RecordingWindow
// and TestThread are used from several threads and rely on a mutex and an atomic flag
// respectively.
void CoreFixture::SetUp() {
    const char* root = std::getenv("LPR_SANDBOX_ROOT");
    std::filesystem::path base = (root && *root) ? root : std::filesystem::temp_directory_path();
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string name = std::string(info->test_suite_name()) + "." + info->name();
    // Parameterised tests have slashes in their names; "Sizes/Lane.Open/0" becomes
    // "Sizes_Lane.Open_0", which keeps the folder one level deep.
    for (char& c : name) {
        if (c == '/') c = '_';
    }
    folder_ = base / "core" / name;
    // TearDown deletes nothing, so leftovers of an earlier run are removed here.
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
    // A failed ASSERT returns from this helper only; the calling test carries on.
    ASSERT_TRUE(batch.Commit());
}

std::wstring CoreFixture::ReadIni(const std::string& relative, const wchar_t* section,
                                  const wchar_t* key) const {
    return platform::IniReadString(Path(relative), section, key, L"<missing>");
}

std::wstring DailyLogsText() {
    std::wstring text;
    std::error_code ec;
    // With ec, a folder that cannot be opened yields no entries and so an empty text. The order of
    // the files is unspecified.
    for (const auto& file : std::filesystem::directory_iterator(platform::NativePath(GetLogFolder()), ec)) {
        std::ifstream in(file.path(), std::ios::binary);
        const std::string bytes((std::istreambuf_iterator<char>(in)), {});
        std::u16string units(bytes.size() / 2, u'\0');
        // Joins byte pairs low byte first: 41 00 becomes 0x0041. An odd last byte is dropped.
        for (size_t i = 0; i < units.size(); ++i)
            units[i] = char16_t(uint8_t(bytes[2 * i]) | (uint8_t(bytes[2 * i + 1]) << 8));
        text += platform::FromUtf16(units);
    }
    return text;
}

TestThread::TestThread(std::function<void()> body, std::function<void()> finish)
    : finish_(std::move(finish)), thread_([this, body = std::move(body)] {
          body();
          done_ = true;
      }) {}

void TestThread::Join() {
    // A second call returns here, so the destructor may follow an explicit Join.
    if (!thread_.joinable()) return;
    while (!done_) {
        if (finish_) finish_();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    thread_.join();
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
    // The predicate is tested before waiting, so messages that came earlier count too.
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
