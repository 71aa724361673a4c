// One MethodCall -> acknowledgement round trip. Subject: a client of the remote-server control (TLS,
// hand-over daemon, network thread, event on the owner's window thread, SendEvent back). Baseline: the
// same frame echoed by a bare TLS server thread of this process over loopback. Both in the same run.
#include <benchmark/benchmark.h>

#include <atomic>
#include <fstream>
#include <thread>

#include "bench/common/ratio.h"
#include "platform/ipc/socket.h"
#include "platform/ipc/tls.h"
#include "suite/ZnServer/tests/owner_fixture.h"
#include "suite/ZnServer/zn_client.h"
#include "suite/ZnServer/zn_wire.h"

namespace {

// Both benchmarks send the frame that CallFrame encodes and wait for the whole answer before the
// next send, so one call is under way at a time and the timings are of latency. Connecting, the
// TLS handshake and encoding the frame come before the timed loop in each. ThroughControl gets its
// answer from the handler set on the owner, while BareTlsEcho runs its own server thread, which it
// has to end and join before it returns.
const bool kTarget = lprbench::DeclareTarget("remote_control_call", 3.0);

std::string CallFrame() {
    znwire::Message m;
    m.name = "_IPCEventName_CheckAlive";
    m.Set(znwire::Field::Int("_IPCField_NeedAck", 1));
    return znwire::Encode(m);
}

// Daemon, owner, handler and client are set up in that order, so the service is registered and its
// handler in place before the first connection. Locals are destroyed in reverse, the client first
// and the daemon after the owner.
void ThroughControl(benchmark::State& state) {
    const zntest::TlsFiles tls = zntest::MakeTlsFiles("bench-tls");
    zntest::Daemon daemon;
    zntest::Owner owner(tls);
    if (!owner.Registered()) {
        state.SkipWithError("the control did not register service 126");
        return;
    }
    // The handler answers only a call whose NeedAck field is not 0. CallFrame sets it to 1;
    // without it the loop below would wait for an event that is not sent.
    owner.OnCall([](lanekeeper::remote::CZnServer& s, const std::wstring&, int32_t id) {
        if (s.GetFieldInt(L"_IPCField_NeedAck") != 0) s.SendEvent(L"_IPCEventName_ACK", id);
    });
    znclient::Client client;
    if (client.Connect("127.0.0.1", daemon.Port(), tls.certificate) != znclient::Status::Ok) {
        state.SkipWithError("no TLS connection to the control");
        return;
    }
    const std::string frame = CallFrame();
    znwire::Message ack;
    for (auto _ : state) {
        if (client.SendRaw(frame) != znclient::Status::Ok ||
            client.WaitEvent("_IPCEventName_ACK", ack) != znclient::Status::Ok) {
            state.SkipWithError("no acknowledgement");
            break;
        }
    }
    client.Close();
}

void BareTlsEcho(benchmark::State& state) {
    const zntest::TlsFiles tls = zntest::MakeTlsFiles("bench-tls");
    platform::TlsServerSettings settings{tls.certificate, tls.key, {}, false};
    {
        std::ifstream in(tls.passFile);
        std::getline(in, settings.passPhrase);
    }
    platform::TlsContext serverContext = platform::TlsContext::Server(settings);
    // Port 0 lets the system choose a free port, which LocalPort then reads back. The socket
    // listens before the thread starts, so the connect below may come before the thread reaches
    // Accept.
    platform::UniqueFd listener = platform::TcpListen("127.0.0.1", 0);
    const uint16_t port = platform::LocalPort(listener.Get());
    std::thread server([&] {
        platform::UniqueFd accepted = platform::Accept(listener.Get());
        platform::SetNoDelay(accepted.Get());  // as the control does for its clients
        platform::TlsConnection conn(serverContext, std::move(accepted), true);
        if (!conn.HandshakeWithin(10000)) return;
        char buffer[4096];
        for (;;) {
            size_t got = 0;
            // TLS carries a stream without frame borders, so the thread returns whatever piece has
            // come. Any status but Ok, such as after the client's close, ends the loop.
            if (conn.ReceiveSome(buffer, sizeof buffer, &got, 10000) != platform::IoStatus::Ok) break;
            if (conn.SendAll(buffer, got) != platform::IoStatus::Ok) break;
        }
        conn.Close();
    });
    platform::TlsContext clientContext = platform::TlsContext::Client(tls.certificate);
    platform::UniqueFd socket = platform::TcpConnect("127.0.0.1", port);
    platform::SetNoDelay(socket.Get());  // as the client library does
    platform::TlsConnection client(clientContext, std::move(socket), false);
    if (!client.HandshakeWithin(10000)) {
        state.SkipWithError("no bare TLS connection");
    } else {
        const std::string frame = CallFrame();
        std::string back(frame.size(), '\0');
        for (auto _ : state) {
            size_t have = 0;
            bool ok = client.SendAll(frame.data(), frame.size()) == platform::IoStatus::Ok;
            // The echo may come back in pieces: of a 60-byte frame, 40 bytes and then 20. The loop
            // adds them up until the whole frame is back.
            while (ok && have < back.size()) {
                size_t got = 0;
                ok = client.ReceiveSome(back.data() + have, back.size() - have, &got) ==
                     platform::IoStatus::Ok;
                have += got;
            }
            if (!ok) {
                state.SkipWithError("the echo stopped");
                break;
            }
        }
    }
    // Closing comes before the join, because the server thread may be waiting in ReceiveSome. The
    // join in turn comes before the listener and the server context, which the thread uses by
    // reference, are destroyed.
    client.Close();
    server.join();
}

}  // namespace

BENCHMARK(ThroughControl)->Name("remote_control_call/subject")->UseRealTime();
BENCHMARK(BareTlsEcho)->Name("remote_control_call/baseline")->UseRealTime();
