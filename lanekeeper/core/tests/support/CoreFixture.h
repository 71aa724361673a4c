// Test support for the lane core: a fresh executable folder per test below the process's sandbox
// root (the core reads and writes its settings there), INI fixtures written from tables, and a main
// window that records what the core posts to it.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "lanekeeper/core/MainWindow.h"
#include "lanekeeper/core/VCoreProc.h"
#include "lanekeeper/stores/StoreHelpers.h"

namespace lanekeeper::testing {

struct IniLine {
    const wchar_t* section;
    const wchar_t* key;
    std::wstring value;
};

class CoreFixture : public ::testing::Test {
  protected:
    void SetUp() override;
    void TearDown() override;

    std::filesystem::path Path(const std::string& relative) const { return folder_ / relative; }
    std::wstring Exe() const { return folder_.wstring() + L"/"; }
    // Writes the lines into the file (relative to the executable folder), creating it.
    void WriteIni(const std::string& relative, const std::vector<IniLine>& lines) const;
    std::wstring ReadIni(const std::string& relative, const wchar_t* section, const wchar_t* key) const;

    std::filesystem::path folder_;
};

// Every daily log file of the core's folder, as text.
std::wstring DailyLogsText();

// A thread of a test that is ended and joined however the test leaves its scope, a failed ASSERT
// included, so that a failure fails the one test instead of ending the test process. `finish` brings
// the thread's work to its end (sets its stop event, moves a fake clock on); it is called over and
// over until the thread is done.
class TestThread {
  public:
    TestThread(std::function<void()> body, std::function<void()> finish = {});
    ~TestThread() { Join(); }
    TestThread(const TestThread&) = delete;
    TestThread& operator=(const TestThread&) = delete;
    bool Done() const { return done_.load(); }
    void Join();

  private:
    std::function<void()> finish_;
    std::atomic<bool> done_{false};
    std::thread thread_;
};

// The lane-section loaders, in their order of the full load, without the registered vehicles,
// schedules and export settings that follow them there.
void LoadLaneSections(CVCoreProc& core);

// Ends what a core started against the recorder (video requests, decompression, codecs, the
// recorder link) before the core itself goes.
void ReleaseRecorderSide(CVCoreProc& core);

// A main window that keeps every posted message; tests wait for messages, never for time.
class RecordingWindow : public CoreMainWindow {
  public:
    struct Msg {
        uint32_t msg;
        uintptr_t wParam;
        intptr_t lParam;
        bool operator==(const Msg&) const = default;
    };
    bool PostMessage(uint32_t msg, uintptr_t wParam, intptr_t lParam) override;
    // Waits until at least `count` messages arrived (false after a generous limit meant for hangs).
    bool WaitForCount(size_t count);
    std::vector<Msg> Messages();

  private:
    std::mutex mutex_;
    std::condition_variable cv_;
    std::vector<Msg> messages_;
};

}  // namespace lanekeeper::testing
