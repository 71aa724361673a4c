// The fixture of the remote clients' tests across real processes: each test runs against the program
// Lanekeeper as a site runs it (RemoteSite.h).
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <deque>
#include <string>
#include <thread>
#include <vector>

#include "lanekeeper/remote/tests/program/RemoteSite.h"

namespace lanekeeper::remote::programstage {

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

class RemoteProgram : public ::testing::Test, public RemoteSite {
  protected:
    void SetUp() override;
    void TearDown() override;
};

}  // namespace lanekeeper::remote::programstage
