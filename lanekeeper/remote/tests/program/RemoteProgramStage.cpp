// The program tests' fixture on the site of RemoteSite.h, and the connect flood some of them run.
#include "lanekeeper/remote/tests/program/RemoteProgramStage.h"

#include <chrono>

#include "platform/ipc/socket.h"

namespace lanekeeper::remote::programstage {

ConnectFlood::ConnectFlood(uint16_t port, int threads, int addresses) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::minutes(3);
    for (int t = 0; t < threads; ++t) {
        threads_.emplace_back([this, port, threads, addresses, t, end] {
            std::deque<platform::UniqueFd> held;
            for (int i = t; !stop_ && std::chrono::steady_clock::now() < end; i += threads) {
                platform::UniqueFd fd = platform::TcpConnect(
                    "127.0.0.1", port, 10000, addresses > 0 ? CrowdAddress(i % addresses) : "");
                if (!fd) continue;
                ++connects_;
                held.push_back(std::move(fd));
                if (held.size() > 300) held.pop_front();
            }
        });
    }
}

ConnectFlood::~ConnectFlood() {
    stop_ = true;
    for (std::thread& t : threads_) t.join();
}

void RemoteProgram::SetUp() {
    std::string error;
    ASSERT_TRUE(Start(LANEKEEPER_BUILT_FOLDER, RECSIM_EXE, &error)) << error;
}

void RemoteProgram::TearDown() { Stop(); }

}  // namespace lanekeeper::remote::programstage
