// A 1920 x 1080 "LiveImage" from the sender's call until the receiver has it. Subject: SendToPipe to a
// running pipe server (writer lock, peer checks, frame, bounded reads, the receiver's call). Baseline:
// the same bytes over a plain Unix-domain connection to a thread that reads them to the end. Both in
// the same run.
#include <benchmark/benchmark.h>
#include <sys/socket.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "bench/common/ratio.h"
#include "lanekeeper/remote/viewerpipe/ViewerPipe.h"
#include "platform/ipc/pipe.h"
#include "platform/ipc/socket.h"

namespace {

using namespace lanekeeper::remote;

const bool kTarget = lprbench::DeclareTarget("viewer_pipe_live_image", 2.0);
constexpr int kWidth = 1920, kHeight = 1080;

// Counts what arrived, so a round ends only when the other side has all of it.
class Arrivals {
  public:
    void Add() {
        std::lock_guard<std::mutex> lock(mutex_);
        ++count_;
        cv_.notify_all();
    }
    bool WaitFor(uint64_t count) {
        std::unique_lock<std::mutex> lock(mutex_);
        return cv_.wait_for(lock, std::chrono::seconds(10), [&] { return count_ >= count; });
    }

  private:
    std::mutex mutex_;
    std::condition_variable cv_;
    uint64_t count_ = 0;
};

class CountingReceiver : public LPRViewIPCParam {
  public:
    explicit CountingReceiver(Arrivals& arrivals) : arrivals_(arrivals) {}
    void OnPipeMessage(const char*, const unsigned char* payload, int) override {
        if (payload) arrivals_.Add();
    }

  private:
    Arrivals& arrivals_;
};

const std::string& Text() {
    static const std::string text = BuildLiveImageText(0, 0);
    return text;
}

const std::vector<unsigned char>& Payload() {
    static const std::vector<unsigned char> payload(40 + 2 * kWidth * kHeight, 0x80);
    return payload;
}

void ThroughPipe(benchmark::State& state) {
    Arrivals arrivals;
    CountingReceiver receiver(arrivals);
    ViewerPipeServerParams server;
    const std::wstring name = L"\\\\.\\pipe\\BenchPipe";
    StartPipeServer(server, name, &receiver);
    while (!platform::LocalConnect(platform::PipePath(name)))
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    // The first send looks up accounts and groups once per process; it is not what is measured.
    uint64_t sent = 1;
    if (!SendToPipe(name, Text().c_str(), Payload().data(), static_cast<uint32_t>(Payload().size()), 200) ||
        !arrivals.WaitFor(sent))
        state.SkipWithError("the picture did not arrive");
    for (auto _ : state) {
        if (!SendToPipe(name, Text().c_str(), Payload().data(), static_cast<uint32_t>(Payload().size()),
                        200) ||
            !arrivals.WaitFor(++sent)) {
            state.SkipWithError("the picture did not arrive");
            break;
        }
    }
    StopPipeServer(server);
}

void PlainSocket(benchmark::State& state) {
    Arrivals arrivals;
    const std::string path = platform::LocalSocketPath("bench/plain");
    platform::UniqueFd listener = platform::LocalListen(path, 0600);
    std::thread reader([&] {
        // Like the pipe's receiver, the reader keeps the whole picture.
        std::vector<char> buffer(Payload().size() + 64);
        for (;;) {
            platform::UniqueFd conn = platform::Accept(listener.Get());
            if (!conn) return;
            size_t total = 0;
            for (;;) {
                ssize_t n = ::recv(conn.Get(), buffer.data() + total, buffer.size() - total, 0);
                if (n <= 0) break;
                total += static_cast<size_t>(n);
                if (total == buffer.size()) total = 0;
            }
            if (total == 0) return;  // the end of the run
            arrivals.Add();
        }
    });
    const std::string header(24, 'h');
    uint64_t sent = 0;
    for (auto _ : state) {
        platform::UniqueFd conn = platform::LocalConnect(path);
        bool ok =
            conn && platform::SendAll(conn.Get(), header.data(), header.size()) == platform::IoStatus::Ok &&
            platform::SendAll(conn.Get(), Text().c_str(), Text().size() + 1) == platform::IoStatus::Ok &&
            platform::SendAll(conn.Get(), Payload().data(), Payload().size()) == platform::IoStatus::Ok;
        conn.Reset();
        if (!ok || !arrivals.WaitFor(++sent)) {
            state.SkipWithError("the picture did not arrive");
            break;
        }
    }
    platform::LocalConnect(path);  // an empty connection ends the reader
    reader.join();
}

}  // namespace

BENCHMARK(ThroughPipe)->Name("viewer_pipe_live_image/subject")->UseRealTime();
BENCHMARK(PlainSocket)->Name("viewer_pipe_live_image/baseline")->UseRealTime();
