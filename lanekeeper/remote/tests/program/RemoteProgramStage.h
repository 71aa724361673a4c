// The program Lanekeeper as a site runs it, for the remote clients' tests across real processes: the
// simulated recorder, the suite's hand-over daemon, the program in service mode with its remote-server
// control, users in the user library, and clients written against the wire's description alone.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "platform/proc/proc.h"
#include "suite/ZnServer/zn_client.h"
#include "tools/corerun/core_run.h"
#include "tools/corerun/recorder_run.h"

namespace lanekeeper::remote::programstage {

inline constexpr char kManagerUser[] = "gatehouse";
inline constexpr char kSdkUser[] = "sdkreader";
inline constexpr char kPassword[] = "Plates-2026-stay";

// The i-th of a crowd's source addresses: 127.1.0.1, 127.1.0.2, ... 250 to a third byte.
std::string CrowdAddress(int i);

// Threads that connect to service 126 at full speed and never speak, from 127.0.0.1 or (with
// `addresses` above 0) from that many crowd addresses in turn; each keeps its newest few hundred
// connections open. They stop when the flood ends, and at most three minutes after it began.
class ConnectFlood {
  public:
    ConnectFlood(uint16_t port, int threads, int addresses = 0);
    ~ConnectFlood();
    long Connects() const { return connects_; }

  private:
    std::atomic<bool> stop_{false};
    std::atomic<long> connects_{0};
    std::vector<std::thread> threads_;
};

class RemoteProgram : public ::testing::Test {
  protected:
    void SetUp() override;
    void TearDown() override;

    // The program still runs.
    bool Running() { return program_ && !program_.Wait(0).has_value(); }
    // A client whose TLS handshake with service 126 finished, from the given local address.
    znclient::Status Connect(znclient::Client& client, const std::string& from = {}) const;
    // Sends the log-on and returns the answer's result; -1 when no answer came within the wait. `key`
    // (when given) gets the key the answer carries for the picture service.
    static int LogOn(znclient::Client& client, const std::string& user, const std::string& password,
                     const std::string& role, int waitMs = 60000, std::string* key = nullptr);
    std::string Output() const;

    corerun::CoreRunOptions options_;
    corerun::RecorderRun recorder_;
    platform::ChildProcess program_;
    std::filesystem::path out_;
    uint16_t port_ = 0;
    std::string certificate_;
};

}  // namespace lanekeeper::remote::programstage
