// How long a valid client's log-on takes while a flood keeps the remote-server control's places full.
// Subject: connect from an address of its own, finish the TLS handshake, send the log-on and get the
// owner's answer, while two threads connect as fast as they can from one address or from twenty and
// stall each connection (silent, the 5-byte head of a TLS record, a whole ClientHello, a whole
// handshake without a log-on), holding more of them than the control keeps. Baseline: the same log-on
// with no flood. Both in the same run, through the hand-over daemon and the control in this process.
// A log-on that fails ends the run with an error: the rule of the bounded places must not lose one.
#include <benchmark/benchmark.h>

#include <atomic>
#include <deque>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "bench/common/ratio.h"
#include "platform/ipc/socket.h"
#include "platform/ipc/tls.h"
#include "platform/proc/proc.h"
#include "suite/ZnServer/tests/flood_fixture.h"
#include "suite/ZnServer/tests/owner_fixture.h"
#include "suite/ZnServer/zn_client.h"

namespace {

using zntest::Stall;

// The client's connection waits its turn behind the flood's in the queues that lead to the control
// (the daemon's, the owner's, the adopting one), and the flood's own handshakes share the machine's
// cores with the client's: a log-on may wait for some of that, never lose its place.
constexpr double kTarget = 50.0;
const bool kTargets = [] {
    for (const char* kind : {"silent", "head", "hello", "handshake"})
        for (const char* from : {"1", "20"})
            lprbench::DeclareTarget(std::string("logon_beside_flood_") + kind + "_" + from, kTarget);
    return true;
}();

// The daemon, the control on its owner's thread (answering every log-on at once) and its TLS material,
// shared by every benchmark of the run.
struct Stage {
    Stage() {
        platform::RaiseOpenFileLimit(16384);
        tls = std::make_unique<zntest::TlsFiles>(zntest::MakeTlsFiles("bench-flood-tls"));
        daemon = std::make_unique<zntest::Daemon>();
        owner = std::make_unique<zntest::Owner>(*tls);
        owner->OnCall([](lanekeeper::remote::CZnServer& s, const std::wstring& name, int32_t id) {
            if (name == L"log-on") s.SendEvent(L"log-on", id);
        });
    }
    std::unique_ptr<zntest::TlsFiles> tls;
    std::unique_ptr<zntest::Daemon> daemon;
    std::unique_ptr<zntest::Owner> owner;
};

Stage& TheStage() {
    static Stage stage;
    return stage;
}

class Flood {
  public:
    Flood(Stall stall, int addresses, const Stage& stage) {
        for (int t = 0; t < 2; ++t) {
            threads_.emplace_back([this, stall, addresses, &stage, t] {
                const platform::TlsContext context = platform::TlsContext::Client(stage.tls->certificate);
                std::deque<zntest::FloodConnection> held;
                for (int i = t; !stop_; i += 2) {
                    held.push_back(zntest::Stalled(stall, "127.7.0." + std::to_string(i % addresses + 1),
                                                   stage.daemon->Port(), stage.tls->certificate, context));
                    if (held.size() > 1500) held.pop_front();
                }
            });
        }
    }
    ~Flood() {
        stop_ = true;
        for (std::thread& t : threads_) t.join();
    }

  private:
    std::atomic<bool> stop_{false};
    std::vector<std::thread> threads_;
};

void LogOns(benchmark::State& state, const Stage& stage) {
    for (auto _ : state) {
        znclient::Client client;
        if (client.Connect("127.0.0.1", stage.daemon->Port(), stage.tls->certificate, 60000, "127.0.0.2") !=
            znclient::Status::Ok) {
            state.SkipWithError(("the client's connection failed: " + client.ConnectError()).c_str());
            break;
        }
        znwire::Message answer;
        if (client.Call("log-on") != znclient::Status::Ok ||
            client.WaitEvent("log-on", answer, 60000) != znclient::Status::Ok) {
            state.SkipWithError("the client's log-on was not answered");
            break;
        }
        client.Close();
    }
}

void BesideFlood(benchmark::State& state, Stall stall, int addresses) {
    const Stage& stage = TheStage();
    if (!stage.owner->Registered()) {
        state.SkipWithError("the control did not register service 126");
        return;
    }
    Flood flood(stall, addresses, stage);
    LogOns(state, stage);
}

void Alone(benchmark::State& state) {
    const Stage& stage = TheStage();
    if (!stage.owner->Registered()) {
        state.SkipWithError("the control did not register service 126");
        return;
    }
    LogOns(state, stage);
}

const bool kRegistered = [] {
    const std::pair<const char*, Stall> kinds[] = {{"silent", Stall::Silent},
                                                   {"head", Stall::Head},
                                                   {"hello", Stall::Hello},
                                                   {"handshake", Stall::Handshake}};
    for (const auto& [name, stall] : kinds) {
        for (int addresses : {1, 20}) {
            const std::string group =
                std::string("logon_beside_flood_") + name + "_" + std::to_string(addresses);
            benchmark::RegisterBenchmark((group + "/subject").c_str(), BesideFlood, stall, addresses)
                ->UseRealTime()
                ->Iterations(20);
            benchmark::RegisterBenchmark((group + "/baseline").c_str(), Alone)->UseRealTime()->Iterations(20);
        }
    }
    return true;
}();

}  // namespace
