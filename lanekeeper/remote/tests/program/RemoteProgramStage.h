// The fixture of the remote clients' tests across real processes: each test runs against the program
// Lanekeeper as a site runs it (RemoteSite.h).
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "lanekeeper/remote/tests/program/RemoteSite.h"
#include "platform/testing/flood_threads.h"
#include "platform/testing/wait_until.h"

namespace lanekeeper::remote::programstage {

// Threads that connect to service 126 at full speed and never speak, from 127.0.0.1 or (with
// `addresses` above 0) from that many crowd addresses in turn; each keeps its newest few hundred
// connections open. They stop when the flood ends, and at most `span` after it began.
class ConnectFlood {
  public:
    ConnectFlood(uint16_t port, int threads, std::chrono::milliseconds span, int addresses = 0);
    long Connects() const { return flood_.Made(); }
    // False once its span has passed: it makes no more connections.
    bool Going() const { return flood_.Going(); }
    // How long it goes on at most (nothing once its span has passed).
    std::chrono::milliseconds Left() const { return flood_.Left(); }

  private:
    platform::testing::FloodThreads flood_;
};

class RemoteProgram : public ::testing::Test, public RemoteSite {
  protected:
    void SetUp() override;
    void TearDown() override;

    // Beside a connect flood, valid SDK log-ons from 127.0.0.2 one after the other: kFloodLogOns of
    // them, and more until the flood has made `connects` connections. Each must succeed while the flood
    // goes on: its connect and its answer are waited for until they come, as long as the flood lasts
    // (how soon they come on a busy machine is not what is judged; the flood matrix, bench/remote,
    // measures it). A flood beside them lasts until they are done, at most kFloodSpan, a cap as long as
    // kFloodLogOns log-ons at a minute and a half each. A failure says why and how long its connect and
    // log-on took.
    static constexpr int kFloodLogOns = 8;
    static constexpr std::chrono::milliseconds kFloodLogOnWait{60000};
    static constexpr std::chrono::milliseconds kFloodSpan =
        platform::testing::CrowdSpan({}, kFloodLogOns, kConnectWait + kFloodLogOnWait);
    void LogOnsBeside(const ConnectFlood& flood, long connects);
};

}  // namespace lanekeeper::remote::programstage
