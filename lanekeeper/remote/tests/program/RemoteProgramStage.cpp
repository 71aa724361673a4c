// The program tests' fixture on the site of RemoteSite.h, the connect flood some of them run and the
// valid log-ons they make beside it.
#include "lanekeeper/remote/tests/program/RemoteProgramStage.h"

#include "platform/ipc/socket.h"

namespace lanekeeper::remote::programstage {

using SteadyClock = std::chrono::steady_clock;

// Each call of the lambda makes one connection, and the shared pointer it returns owns the
// descriptor, so the connection stays open until its last holder lets go. With 500 addresses,
// connection 750 comes from CrowdAddress(250), which is 127.1.1.1.
ConnectFlood::ConnectFlood(uint16_t port, int threads, std::chrono::milliseconds span, int addresses)
    : flood_(threads, 300, span, [port, addresses](long i) -> std::shared_ptr<void> {
          platform::UniqueFd fd = platform::TcpConnect(
              "127.0.0.1", port, 10000, addresses > 0 ? CrowdAddress(static_cast<int>(i % addresses)) : "");
          if (!fd) return nullptr;
          return std::make_shared<platform::UniqueFd>(std::move(fd));
      }) {}

void RemoteProgram::SetUp() {
    std::string error;
    // A fatal failure here skips the test body, but TearDown still runs, so Stop has to cope with
    // a site that started only in part.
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
    // Checking Going keeps a flood that ended short of `connects` from holding the loop forever.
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
        // An ASSERT leaves only this method; the calling test goes on unless it checks for a fatal
        // failure.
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
