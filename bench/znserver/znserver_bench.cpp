// One client connection from connect to the owner's one-byte answer. Subject: through the hand-over
// daemon, the library and a message loop of this process (service 127). Baseline: the same connect
// and answer on a loopback listener that this process accepts itself. Both in the same run.
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "bench/common/handover_daemon.h"
#include "bench/common/ratio.h"
#include "platform/base/ini.h"
#include "platform/base/sandbox.h"
#include "platform/ipc/socket.h"
#include "platform/proc/proc.h"
#include "suite/ZnServerDll/ZnServerDll.h"
#include "suite/ZnServerDll/handover_wire.h"
#include "suite/ZnServerDll/tests/test_message_loop.h"

namespace {

// Both benchmarks use AnswerArrives as the client and Answer as the owner's side, so they differ
// in how the accepted socket reaches Answer: handed over by the daemon to a message loop, or
// accepted by a thread here. Each iteration opens a new connection and closes it again.
const bool kTarget = lprbench::DeclareTarget("socket_handover", 3.0);

bool AnswerArrives(uint16_t port) {
    platform::UniqueFd client = platform::TcpConnect("127.0.0.1", port);
    char c = 0;
    return client && platform::ReceiveExact(client.Get(), &c, 1, 10000) == platform::IoStatus::Ok && c == 'a';
}

// Takes over the descriptor and closes it on return, so a caller must have given up its own hold
// on it.
void Answer(int fd) {
    platform::UniqueFd socket(fd);
    platform::SendAll(fd, "a", 1);
}

void ThroughDaemon(benchmark::State& state) {
    platform::ChildProcess daemon;
    const uint16_t port = lprbench::StartHandOverDaemon(ZNSERVER_DAEMON, daemon);
    if (port == 0) {
        state.SkipWithError("the socket service did not start");
        return;
    }
    {
        // The inner block ends the service and then the loop before the daemon is terminated, so
        // the daemon is there for as long as the service is registered.
        znserver::testing::TestMessageLoop loop([](uintptr_t wParam) {
            // A negative descriptor means no socket was taken, and there is nothing to answer or
            // close.
            int fd = TakeHandedSocket(127, wParam);
            if (fd >= 0) Answer(fd);
        });
        if (!RegisterService(127, 1)) {
            state.SkipWithError("cannot register service 127");
        } else {
            for (auto _ : state) {
                if (!AnswerArrives(port)) {
                    state.SkipWithError("no answer through the socket service");
                    break;
                }
            }
            UnregisterService(127);
        }
    }
    daemon.Terminate();
    daemon.Wait(0xFFFFFFFF);
}

void DirectAccept(benchmark::State& state) {
    platform::UniqueFd listener = platform::TcpListen("127.0.0.1", 0);
    const uint16_t port = platform::LocalPort(listener.Get());
    std::atomic<bool> stop{false};
    std::thread acceptor([&] {
        while (!stop) {
            // The wait is cut into slices of 100 so that the thread looks at stop again even when
            // nobody connects; a plain Accept could block for good and the join below with it.
            if (!platform::WaitReadable(listener.Get(), 100)) continue;
            platform::UniqueFd conn = platform::Accept(listener.Get());
            // Release hands the descriptor to Answer, which closes it. With Get, both would close
            // the same number.
            if (conn) Answer(conn.Release());
        }
    });
    for (auto _ : state) {
        if (!AnswerArrives(port)) {
            state.SkipWithError("no answer from the listener");
            break;
        }
    }
    stop = true;
    acceptor.join();
}

}  // namespace

BENCHMARK(ThroughDaemon)->Name("socket_handover/subject")->UseRealTime();
BENCHMARK(DirectAccept)->Name("socket_handover/baseline")->UseRealTime();
