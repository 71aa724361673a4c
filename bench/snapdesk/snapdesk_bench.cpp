// One picture request of a 1920 x 1080 picture. Subject: a client connects on loopback, logs on over
// TLS, asks for the picture and reads the reply, while the server dialog's workers, the snapshot
// client and the reply sender do their part. Baseline: encoding the same picture as JPEG directly.
// Every request does a full TLS handshake and the user check; the client runs on one thread of its
// own for the whole run, so the subject holds no thread start of the harness.
#include <benchmark/benchmark.h>

#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <thread>
#include <vector>

#include "bench/common/ratio.h"
#include "platform/base/host_helpers.h"
#include "platform/base/sandbox.h"
#include "platform/base/text.h"
#include "platform/ipc/socket.h"
#include "platform/proc/proc.h"
#include "platform/ui/window.h"
#include "snapdesk/CSnapdeskDlg.h"
#include "snapdesk/SnapdeskUtility.h"
#include "snapdesk/tests/PictureClient.h"
#include "suite/Playtape/Playtape.h"
#include "suite/Usergate/UserStore.h"

namespace {

const bool kTarget = lprbench::DeclareTarget("snapshot_request", 2.0);
constexpr int kWidth = 1920;
constexpr int kHeight = 1080;

// The executable folder with the library and the TLS material, and a user of group 15.
bool PrepareInstallation() {
    static const bool ready = [] {
        const std::filesystem::path folder = platform::RuntimePath("snapdesk-bench");
        std::error_code ec;
        std::filesystem::remove_all(folder, ec);
        std::filesystem::create_directories(folder, ec);
        std::filesystem::create_symlink(PLAYTAPE_LIBRARY, folder / "libPlaytape.so", ec);
        if (ec || !snapdesk::testing::MakeTlsMaterial(ZNKEY_TOOL, folder)) return false;
        platform::SetExeDirectoryOverride(folder.wstring());
        return usergate::AddUser(usergate::UserFilePath(), "op15", 15, "pw15");
    }();
    return ready;
}

void WholeRequest(benchmark::State& state) {
    if (!PrepareInstallation()) {
        state.SkipWithError("the installation could not be prepared");
        return;
    }
    platform::SharedLibrary playtape = platform::SharedLibrary::Load(PLAYTAPE_LIBRARY);
    auto setAnswer = playtape.Function<decltype(PlaytapeSetAnswer)>("PlaytapeSetAnswer");
    PlaytapeAnswer answer;
    answer.width = kWidth;
    answer.height = kHeight;
    setAnswer(snapdesk::testing::kCamera, &answer);

    snapdesk::CSnapdeskDlg dlg;
    if (!dlg.Create()) {
        state.SkipWithError("the server dialog could not be made");
        return;
    }
    platform::UniqueFd listener = platform::TcpListen("127.0.0.1", 0);
    const uint16_t port = platform::LocalPort(listener.Get());
    std::atomic<bool> stop{false};
    std::thread acceptor([&] {
        while (!stop) {
            if (!platform::WaitReadable(listener.Get(), 20)) continue;
            platform::UniqueFd client = platform::Accept(listener.Get());
            if (client) snapdesk::QueueRequestWorker(dlg.m_hWnd, client.Release());
        }
    });
    snapdesk::testing::ClientScript script;
    script.certificate = platform::ToUtf8(platform::GetExeDirectory()) + "ZnServer.cer";
    // One client thread for the whole run, started before the timing: each round it makes one request
    // while this thread runs the dialog's message loop.
    std::mutex lock;
    std::condition_variable wake;
    int asked = 0;
    std::atomic<int> answered{0};
    snapdesk::testing::ClientResult result;
    std::thread client([&] {
        for (int round = 1;; ++round) {
            {
                std::unique_lock<std::mutex> hold(lock);
                wake.wait(hold, [&] { return asked >= round || stop; });
                if (stop) return;
            }
            result = snapdesk::testing::RunClient(port, script);
            answered = round;
            platform::ui::PostCall(dlg.m_hWnd, [] {});  // wakes the loop below
        }
    });
    for (auto _ : state) {
        int round = 0;
        {
            std::lock_guard<std::mutex> hold(lock);
            round = ++asked;
        }
        wake.notify_one();
        platform::ui::PumpUntil([&] { return answered.load() == round; });
        if (result.after.size() <= sizeof(snapdesk::PictureReplyHeader)) {
            state.SkipWithError("no picture came back");
            break;
        }
    }
    {
        std::lock_guard<std::mutex> hold(lock);
        stop = true;
    }
    wake.notify_one();
    client.join();
    acceptor.join();
}

void EncodeDirectly(benchmark::State& state) {
    std::vector<uint8_t> pixels(static_cast<size_t>(kWidth) * kHeight * 3);
    for (int row = 0; row < kHeight; ++row)
        for (int x = 0; x < kWidth; ++x)
            PlaytapePixel(x, row, kWidth, kHeight, &pixels[(static_cast<size_t>(row) * kWidth + x) * 3]);
    snapdesk::CJPGTrans trans;
    for (auto _ : state) {
        snapdesk::JpegBuffer jpeg;
        if (trans.RGB_ToJPG_Buf(pixels.data(), kWidth, kHeight, jpeg) != 0) {
            state.SkipWithError("the picture could not be encoded");
            break;
        }
        snapdesk::FreeJpegBuffer(jpeg);
    }
}

}  // namespace

BENCHMARK(WholeRequest)->Name("snapshot_request/subject")->UseRealTime();
BENCHMARK(EncodeDirectly)->Name("snapshot_request/baseline")->UseRealTime();
