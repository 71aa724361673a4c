// One picture request for a 1-MB file, from connect to the end of the reply. Subject: through the
// hand-over daemon, the picture service's hidden dialog and its work item (service 127). Baseline: the
// same request on a loopback listener of this process that answers with the head and a bare sendfile
// of the same file. Both in the same run.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "bench/common/handover_daemon.h"
#include "bench/common/ratio.h"
#include "lanekeeper/remote/RemoteServiceSide.h"
#include "lanekeeper/remote/RemoteSockets.h"
#include "lanekeeper/stores/StoreHelpers.h"
#include "platform/base/ini.h"
#include "platform/base/sandbox.h"
#include "platform/base/text.h"
#include "platform/ipc/socket.h"
#include "platform/proc/proc.h"
#include "platform/ui/window.h"
#include "suite/ZnServerDll/handover_wire.h"

namespace {

using namespace lanekeeper;
using namespace lanekeeper::remote;

// Times a full request for a 1 MiB picture over a fresh TCP connection, once through the daemon
// with the service side run in this process and once against a plain loopback thread. Both
// benchmarks share one lazily built fixture, which writes the picture file and packs the request
// bytes, and both use the same client routine, so only the serving side differs. The client judges
// a reply by its length and not by its content, and it needs the server to close the connection to
// know that the reply has ended.
const bool kTarget = lprbench::DeclareTarget("picture_request", 2.0);
constexpr size_t kPictureSize = 1 << 20;
constexpr const char* kKey = "0123ABCD-4567-89ef-0123-456789ABCDEF";

struct Fixture {
    std::string picture;
    std::string request;
    double oleDate = 0;

    Fixture() {
        const std::string exeDir = platform::RuntimePath("bench-exe/");
        std::filesystem::create_directories(exeDir);
        SetExeDirectoryOverride(platform::FromUtf8(exeDir));
        ResetImageDataPathForTesting();
        platform::SystemTime t{2024, 3, 2, 5, 7, 8, 9, 45};
        platform::SystemTimeToOleDate(t, oleDate);
        picture = platform::ToUtf8(GetImageDataPath(L"LPR/Lanekeeper.ini", L"General", L"ImageDataPath") +
                                   L"LPR/BKRecogImg/" + FormatSystemTimeText(t) + L".jpg");
        std::filesystem::create_directories(std::filesystem::path(picture).parent_path());
        std::ofstream(picture, std::ios::binary) << std::string(kPictureSize, 'j');
        // The request is packed without padding: 36 bytes of key, 4 of command, 8 of date and 2 of
        // milliseconds, 50 in all. The baseline listener reads exactly that many, so a change of
        // layout must be made there too.
        request = kKey;
        const int32_t command = 2;
        // Must equal the last field of t above, since the picture's file name is formed from t.
        const uint16_t ms = 45;
        request.append(reinterpret_cast<const char*>(&command), 4);
        request.append(reinterpret_cast<const char*>(&oleDate), 8);
        request.append(reinterpret_cast<const char*>(&ms), 2);
    }
};

Fixture& TheFixture() {
    static Fixture f;
    return f;
}

// Sends the request and reads the reply to its end; true when all of it came.
bool RequestPicture(uint16_t port) {
    platform::UniqueFd client = platform::TcpConnect("127.0.0.1", port);
    if (!client) return false;
    const std::string& request = TheFixture().request;
    if (platform::SendAll(client.Get(), request.data(), request.size()) != platform::IoStatus::Ok)
        return false;
    // Kept between calls, so that the 1 MiB allocation is not paid for on every request.
    static thread_local std::string buffer(1 << 20, '\0');
    size_t total = 0;
    for (;;) {
        // The 10 s limit applies to each wait for data, not to the whole reply.
        if (!platform::WaitReadable(client.Get(), 10000)) return false;
        ssize_t n = ::recv(client.Get(), buffer.data(), buffer.size(), 0);
        // Both an orderly close (0) and an error (-1) end the loop; the total below tells a full
        // reply from one cut short.
        if (n <= 0) break;
        total += static_cast<size_t>(n);
    }
    // 18 bytes of head plus 1048576 of picture, 1048594 in all.
    return total == 18 + kPictureSize;
}

void ThroughService(benchmark::State& state) {
    // Builds the fixture here, so that writing the picture is not part of the first timed request.
    TheFixture();
    platform::ChildProcess daemon;
    const uint16_t port = lprbench::StartHandOverDaemon(ZNSERVER_DAEMON, daemon);
    if (port == 0) {
        state.SkipWithError("the socket service did not start");
        return;
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    {
        RemoteServiceSide side;
        std::thread dialog([&] { side.ThFunc2_GeneralSvrProc(); });
        // If the deadline passes first, the run goes on and an unanswered request then reports the
        // error.
        while (!(side.GeneralSvrProcDlg() && side.GeneralSvrProcDlg()->IsRegistered()) &&
               std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        side.AddClientKey(1, kKey);
        for (auto _ : state) {
            if (!RequestPicture(port)) {
                state.SkipWithError("no picture through the service");
                // Leaves only the loop, so the dialog and the daemon are still shut down below.
                break;
            }
        }
        platform::ui::PostMessage(platform::ui::FindWindowByCaption(kGeneralSvrProcCaption),
                                  platform::ui::WM_CLOSE);
        // The thread uses side by reference, so it has to end before side leaves this block.
        dialog.join();
        while (ServedConnections() != 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    daemon.Terminate();
    daemon.Wait(0xFFFFFFFF);
}

void BareSendfile(benchmark::State& state) {
    TheFixture();
    platform::UniqueFd listener = platform::TcpListen("127.0.0.1", 0);
    const uint16_t port = platform::LocalPort(listener.Get());
    std::atomic<bool> stop{false};
    std::thread server([&] {
        while (!stop) {
            // The short wait lets the thread see stop within about 100 ms when no client connects.
            if (!platform::WaitReadable(listener.Get(), 100)) continue;
            platform::UniqueFd conn = platform::Accept(listener.Get());
            if (!conn) continue;
            char request[50];
            // The whole request is taken before replying: closing a TCP socket with unread input
            // can reset the connection and lose the end of the reply.
            if (platform::ReceiveExact(conn.Get(), request, sizeof request) != platform::IoStatus::Ok)
                continue;
            platform::UniqueFd file(::open(TheFixture().picture.c_str(), O_RDONLY | O_CLOEXEC));
            char head[18] = {};
            platform::SendAll(conn.Get(), head, sizeof head);
            platform::SendFileAll(conn.Get(), file.Get(), kPictureSize);
            // The close is what ends the client's receive loop.
            platform::ShutdownAndClose(conn);
        }
    });
    for (auto _ : state) {
        if (!RequestPicture(port)) {
            state.SkipWithError("no picture from the listener");
            break;
        }
    }
    stop = true;
    server.join();
}

}  // namespace

// Wall time is used because the serving is done by other threads and processes, which the calling
// thread's CPU time would not show.
BENCHMARK(ThroughService)->Name("picture_request/subject")->UseRealTime();
BENCHMARK(BareSendfile)->Name("picture_request/baseline")->UseRealTime();
