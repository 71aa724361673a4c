// What the viewer's tests share: Lanekeeper's side of its pipe, pictures sent over the viewer's pipe,
// and a fixture that runs the dialog with a script once the viewer's pipe serves.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "lanekeeper/remote/viewerpipe/ViewerPipe.h"
#include "platescope/CPlatescopeDlg.h"
#include "platform/imaging/bitmap_info.h"
#include "platform/ipc/pipe.h"
#include "platform/testing/wait_until.h"
#include "platform/ui/controls.h"
#include "platform/ui/driver.h"
#include "suite/VyrDDrawV2/VyrDDrawV2.h"

namespace platescope::testing {

namespace remote = lanekeeper::remote;
using platform::ui::testing::DialogUser;

// How long a test waits for what it expects (a window up, a pipe open, a text come); only a failing
// test waits it out. A loaded machine may take many seconds to start a program and show its window.
inline constexpr auto kDeadline = std::chrono::seconds(120);

// Lanekeeper's side of its pipe: every text it received.
class LanekeeperSide : public remote::LPRViewIPCParam {
  public:
    void OnPipeMessage(const char* text, const unsigned char*, int) override {
        std::lock_guard<std::mutex> lock(mutex_);
        texts_.push_back(text ? text : "");
        cv_.notify_all();
    }
    std::vector<std::string> WaitFor(size_t count) {
        std::unique_lock<std::mutex> lock(mutex_);
        cv_.wait_for(lock, kDeadline, [&] { return texts_.size() >= count; });
        return texts_;
    }

  private:
    std::mutex mutex_;
    std::condition_variable cv_;
    std::vector<std::string> texts_;
};

// True once the pipe's server accepts writers.
inline bool PipeUp(const std::wstring& name) {
    return platform::LocalConnect(platform::PipePath(name)).IsValid();
}

inline bool PollUntil(const std::function<bool()>& done) {
    return platform::testing::WaitUntil(done, std::chrono::milliseconds(kDeadline).count());
}

// Runs the dialog's loop until the condition holds (a timer keeps the loop turning for conditions that
// other threads change); false when it did not within the deadline.
inline bool Until(DialogUser& user, const std::function<bool()>& done) {
    const auto end = std::chrono::steady_clock::now() + kDeadline;
    const auto hwnd = user.Dialog().m_hWnd;
    platform::ui::SetTimer(hwnd, 77, 2);
    user.PumpUntil([&] { return done() || std::chrono::steady_clock::now() > end; });
    platform::ui::KillTimer(hwnd, 77);
    return done();
}

// A picture payload: the 40-byte header and w x h pixels of one colour (Y U Y V bytes).
inline std::vector<unsigned char> Picture(int w, int h, size_t pixelBytes = SIZE_MAX) {
    platform::imaging::BitmapInfoHeader header;
    header.width = w;
    header.height = h;
    header.bitCount = 16;
    header.sizeImage = static_cast<uint32_t>(2u * w * h);
    std::vector<unsigned char> out(sizeof header);
    std::memcpy(out.data(), &header, sizeof header);
    const size_t bytes = pixelBytes == SIZE_MAX ? 2u * static_cast<size_t>(w) * h : pixelBytes;
    const unsigned char yuyv[4] = {150, 90, 150, 200};
    for (size_t i = 0; i < bytes; ++i) out.push_back(yuyv[i % 4]);
    return out;
}

inline uint32_t ExpectedColour() {
    const unsigned char yuyv[4] = {150, 90, 150, 200};
    unsigned char bgr[6] = {};
    IZN_Color* c = ZNColor_Create(kZNColorFormatYuv422);
    c->ToBgr24(yuyv, bgr, 2, 1);
    ZNColor_Release(c, kZNColorFormatYuv422);
    return bgr[0] | (bgr[1] << 8) | (bgr[2] << 16);
}

inline bool SendPicture(const std::string& text, const std::vector<unsigned char>& payload) {
    return remote::SendToPipe(remote::kPlatescopePipeName, text.c_str(), payload.data(),
                              static_cast<uint32_t>(payload.size()), 200);
}

class PlatescopeTest : public ::testing::Test {
  protected:
    void SetUp() override { platform::ui::testing::EnableDriver(true); }
    void TearDown() override {
        platform::ui::testing::ClearScripts();
        remote::StopPipeServer(lanekeeper_);
    }
    void ServeLanekeeper() {
        remote::StartPipeServer(lanekeeper_, remote::kLanekeeperPipeName, &lanekeeperSide_);
        ASSERT_TRUE(PollUntil([] { return PipeUp(remote::kLanekeeperPipeName); }));
    }
    // Runs the dialog with `script` acting once the viewer's pipe serves.
    void Run(const std::function<void(CPlatescopeDlg&, DialogUser&)>& script) {
        CPlatescopeDlg dialog;
        platform::ui::testing::SetScriptForClass<CPlatescopeDlg>([&](DialogUser& user) {
            ASSERT_TRUE(Until(user, [] { return PipeUp(remote::kPlatescopePipeName); }));
            script(dialog, user);
        });
        dialog.DoModal();
    }
    std::wstring Text(DialogUser& user, UINT id) { return platform::ui::GetWindowText(user.Item(id)); }

    LanekeeperSide lanekeeperSide_;
    remote::ViewerPipeServerParams lanekeeper_;
};

}  // namespace platescope::testing
