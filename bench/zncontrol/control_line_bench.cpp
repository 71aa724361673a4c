// How long the log-on of a client that logged on a moment before waits in the remote-server control's
// line before it is handed on to the owner, behind a first wave of one log-on each of 1,000 addresses
// (control_known_beside_crowd_1000). The control's network thread runs here, fed by a listener of
// this process, with real TLS; a stand-in owner answers what it is handed one at a time, 5 ms each (a
// check), refusing the crowd and ending each refused client. Subject: the client connects, sends its
// log-on and is handed on, with the crowd's first wave in line (64 of it handed on, the rest waiting)
// and the owner answering. Baseline: the same with nobody else in line. Both in the same run. The
// client's address goes first in the line (as in the owner's own checks), so it waits for about one
// answer; taken in the crowd's order it would wait for some 900.
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <fstream>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "bench/common/ratio.h"
#include "platform/ipc/socket.h"
#include "platform/ipc/tls.h"
#include "platform/proc/proc.h"
#include "suite/ZnServer/tests/owner_fixture.h"
#include "suite/ZnServer/zn_client.h"
#include "suite/ZnServer/zn_network.h"

namespace {

constexpr int kCrowd = 1000;
constexpr auto kCheck = std::chrono::milliseconds(5);
constexpr const char* kClientAddress = "127.0.0.2";
// The owner's answer that comes when the client is handed on, and one check's time, against a
// connection and a log-on alone.
const bool kTarget = lprbench::DeclareTarget("control_known_beside_crowd_1000", 10);

const zntest::TlsFiles& Tls() {
    static const zntest::TlsFiles files = zntest::MakeTlsFiles("bench-control-line-tls");
    return files;
}

// The control's network with a listener feeding it and an owner that answers one log-on at a time.
class Line {
  public:
    Line() {
        platform::TlsServerSettings server;
        server.certificate = Tls().certificate;
        server.privateKey = Tls().key;
        std::getline(std::ifstream(Tls().passFile), server.passPhrase);
        zncontrol::NetworkCallbacks callbacks;
        callbacks.message = [this](int32_t id, znwire::Message) {
            std::lock_guard lock(mutex_);
            handedOn_.push_back(id);
            seen_.insert(id);
            changed_.notify_all();
        };
        network_ = std::make_unique<zncontrol::Network>(platform::TlsContext::Server(server),
                                                        zncontrol::NetworkLimits{}, callbacks, nextId_);
        listener_ = platform::TcpListen("127.0.0.1", 0, 1024);
        port_ = platform::LocalPort(listener_.Get());
        owner_ = std::thread([this] { Answer(); });
    }
    ~Line() {
        {
            std::lock_guard lock(mutex_);
            stop_ = true;
            changed_.notify_all();
        }
        owner_.join();
        clients_.clear();
        network_.reset();
    }
    bool Valid() const { return network_ && listener_; }

    // A client from `from` that has sent its log-on; its id, else 0.
    int32_t LogOn(const std::string& from) {
        clients_.push_back(std::make_unique<znclient::Client>());
        znclient::Client& client = *clients_.back();
        std::thread adopt([&] {
            if (platform::WaitReadable(listener_.Get(), 30000))
                network_->Adopt(platform::Accept(listener_.Get()));
        });
        const bool connected =
            client.Connect("127.0.0.1", port_, Tls().certificate, 60000, from) == znclient::Status::Ok;
        adopt.join();
        const int32_t id = nextId_ - 1;
        client.SetText("_IPCField_Username", "user");
        client.SetText("_IPCField_Password", "password");
        return connected && client.Call("_IPCEventName_LOG_ON") == znclient::Status::Ok ? id : 0;
    }
    // Whether the last client's log-on was answered.
    bool LastAnswered() {
        znwire::Message answer;
        return clients_.back()->WaitEvent("_IPCEventName_LOG_ON", answer, 60000) == znclient::Status::Ok;
    }
    // Waits until the client's log-on has been handed on to the owner.
    bool HandedOn(int32_t id) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, std::chrono::minutes(5), [&] { return seen_.count(id) != 0; });
    }
    // Waits until this many log-ons wait in the control for their turn.
    bool Waiting(size_t count) {
        for (auto end = std::chrono::steady_clock::now() + std::chrono::minutes(2);
             std::chrono::steady_clock::now() < end;) {
            if (network_->LogOnsWaiting() >= count) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return false;
    }
    // The owner answers what it is handed (the client's address: a right password) while `on`.
    void Answering(bool on) {
        std::lock_guard lock(mutex_);
        answering_ = on;
        changed_.notify_all();
    }
    // The owner finds the password of the next connection's log-on right.
    void RightNext() {
        std::lock_guard lock(mutex_);
        right_.insert(nextId_);
    }

  private:
    void Answer() {
        std::unique_lock lock(mutex_);
        for (;;) {
            changed_.wait(lock, [&] { return stop_ || (answering_ && !handedOn_.empty()); });
            if (stop_) return;
            const int32_t id = handedOn_.front();
            handedOn_.pop_front();
            const bool right = right_.count(id) != 0;
            lock.unlock();
            std::this_thread::sleep_for(kCheck);
            network_->Accept(id, true);
            znwire::Message answer;
            answer.name = "_IPCEventName_LOG_ON";
            answer.Set(znwire::Field::Int("_IPCField_Result", right ? 0 : 1));
            network_->Send(id, znwire::Encode(answer));
            if (!right) network_->Close(id);
            lock.lock();
        }
    }

    std::atomic<int32_t> nextId_{1};
    std::unique_ptr<zncontrol::Network> network_;
    platform::UniqueFd listener_;
    uint16_t port_ = 0;
    std::vector<std::unique_ptr<znclient::Client>> clients_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<int32_t> handedOn_;  // not yet answered, in the order handed on
    std::set<int32_t> seen_;        // handed on (what the owner's own line does with them is not measured)
    std::set<int32_t> right_;
    bool answering_ = true;
    bool stop_ = false;
    std::thread owner_;
};

void Measure(benchmark::State& state, int crowd) {
    platform::RaiseOpenFileLimit(16384);  // both ends of every connection are this process's
    for (auto _ : state) {
        state.PauseTiming();
        auto line = std::make_unique<Line>();
        // The client logged on a moment before.
        line->RightNext();
        const int32_t before = line->LogOn(kClientAddress);
        if (!line->Valid() || before == 0 || !line->LastAnswered()) {
            state.SkipWithError("the client's first log-on was not answered");
            return;
        }
        // The crowd's first wave: the owner holds 64 of it, the rest waits in the control.
        line->Answering(false);
        for (int i = 0; i < crowd; ++i) {
            if (line->LogOn("127.1." + std::to_string(i / 250) + "." + std::to_string(i % 250 + 1)) == 0) {
                state.SkipWithError("a log-on of the crowd failed");
                return;
            }
        }
        const size_t waiting = crowd > 64 ? static_cast<size_t>(crowd - 64) : 0;
        if (!line->Waiting(waiting)) {
            state.SkipWithError("the crowd's log-ons did not come to wait in line");
            return;
        }
        state.ResumeTiming();
        line->Answering(true);
        const int32_t client = line->LogOn(kClientAddress);
        if (client == 0 || !line->HandedOn(client)) {
            state.SkipWithError("the client's log-on was not handed on");
            return;
        }
        state.PauseTiming();
        line.reset();
        state.ResumeTiming();
    }
}

void BesideCrowd(benchmark::State& state) { Measure(state, kCrowd); }
void Alone(benchmark::State& state) { Measure(state, 0); }

}  // namespace

BENCHMARK(BesideCrowd)->Name("control_known_beside_crowd_1000/subject")->UseRealTime()->Iterations(1);
BENCHMARK(Alone)->Name("control_known_beside_crowd_1000/baseline")->UseRealTime()->Iterations(5);
