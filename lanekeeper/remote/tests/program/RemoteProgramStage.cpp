// The program tests' fixture on the site of RemoteSite.h, the connect flood some of them run and the
// valid log-ons they make beside it.
#include "lanekeeper/remote/tests/program/RemoteProgramStage.h"

#include "platform/ipc/socket.h"

namespace lanekeeper::remote::programstage {

using SteadyClock = std::chrono::steady_clock;

ConnectFlood::ConnectFlood(uint16_t port, int threads, std::chrono::milliseconds span, int addresses)
    : end_(SteadyClock::now() + span) {
    for (int t = 0; t < threads; ++t) {
        threads_.emplace_back([this, port, threads, addresses, t] {
            std::deque<platform::UniqueFd> held;
            for (int i = t; !stop_ && Going(); i += threads) {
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

void RemoteProgram::LogOnsBeside(const ConnectFlood& flood, long connects) {
    const auto since = [](SteadyClock::time_point from) {
        return std::to_string(
                   std::chrono::duration_cast<std::chrono::milliseconds>(SteadyClock::now() - from).count()) +
               " ms";
    };
    int logOns = 0;
    while (logOns < kFloodLogOns || (flood.Connects() < connects && flood.Going())) {
        znclient::Client valid;
        const auto start = SteadyClock::now();
        ASSERT_EQ(valid.Connect("127.0.0.1", port_, certificate_, static_cast<int>(flood.Left().count()),
                                "127.0.0.2"),
                  znclient::Status::Ok)
            << "log-on " << logOns << ": connect " << since(start) << ", after " << flood.Connects()
            << " flood connects: " << valid.ConnectError();
        const std::string connectTook = since(start);
        const auto sent = SteadyClock::now();
        std::string why;
        ASSERT_EQ(LogOnWhile(
                      valid, kSdkUser, kPassword, "SDK", [&flood] { return flood.Going(); }, nullptr, &why),
                  0)
            << "log-on " << logOns << ": " << why << " (connect " << connectTook << ", log-on " << since(sent)
            << ", after " << flood.Connects() << " flood connects)";
        ++logOns;
        ASSERT_TRUE(Running()) << Output();
    }
    EXPECT_GE(flood.Connects(), connects) << "the flood's span passed before it made as many connections";
}

}  // namespace lanekeeper::remote::programstage
