#include "lanekeeper/remote/tests/program/RemoteProgramStage.h"

#include <sys/resource.h>

#include <chrono>
#include <fstream>

#include "platform/base/ini.h"
#include "platform/base/sandbox.h"
#include "platform/base/secrets.h"
#include "platform/ipc/socket.h"
#include "platform/testing/wait_until.h"
#include "suite/Usergate/UserStore.h"
#include "suite/ZnServerDll/handover_wire.h"

namespace lanekeeper::remote::programstage {

std::string CrowdAddress(int i) {
    return "127.1." + std::to_string(i / 250) + "." + std::to_string(i % 250 + 1);
}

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

namespace fs = std::filesystem;
using platform::testing::WaitUntil;

void RemoteProgram::SetUp() {
    // Every attacking connection of a test is a descriptor of this process too.
    platform::RaiseOpenFileLimit(8192);
    options_ =
        corerun::LanekeeperTestRun(LANEKEEPER_BUILT_FOLDER, fs::path(platform::RuntimeRoot()) / "remote");
    std::string error;
    ASSERT_TRUE(recorder_.Start(options_, RECSIM_EXE, &error)) << error;
    const corerun::CoreRun& run = recorder_.Run();
    // The watchdog is not this test's: a stand-in that ends at once.
    const fs::path vigilor = run.installation / "Vigilor";
    std::ofstream(vigilor) << "#!/bin/sh\nexit 0\n";
    fs::permissions(vigilor, fs::perms::owner_all);
    // Users with the library's full-cost hashes, as a site keeps them.
    const fs::path users = usergate::UserFilePath();
    fs::create_directories(users.parent_path());
    ASSERT_TRUE(usergate::AddUser(users, kManagerUser, 15, kPassword));
    ASSERT_TRUE(usergate::AddUser(users, kSdkUser, 7, kPassword));

    out_ = options_.folder / "program.txt";
    // The program starts with the descriptor table a service unit's default gives (1024).
    rlimit own{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &own), 0);
    rlimit unit = own;
    unit.rlim_cur = 1024;
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &unit), 0);
    program_ = corerun::SpawnWithOutput(run.installation / "Lanekeeper", "/Service", out_, run.installation);
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &own), 0);
    ASSERT_TRUE(program_);
    const std::string state = platform::RuntimePath(znserver::kServiceStateName);
    port_ = static_cast<uint16_t>(platform::IniReadInt(state, L"Service126", L"Port", 0));
    ASSERT_NE(port_, 0);
    certificate_ = (options_.folder / "tls" / "ZnServer.cer").string();
    // Service 126 serves once the main dialog registered the control: a log-on is answered.
    ASSERT_TRUE(WaitUntil(
        [&] {
            if (!Running()) return true;
            znclient::Client probe;
            return Connect(probe) == znclient::Status::Ok &&
                   LogOn(probe, kSdkUser, kPassword, "SDK", 10000) == 0;
        },
        180000))
        << Output();
    ASSERT_TRUE(Running()) << Output();
}

void RemoteProgram::TearDown() {
    if (Running()) {
        program_.Terminate();
        program_.Wait(120000);
    }
    recorder_.Stop();
}

znclient::Status RemoteProgram::Connect(znclient::Client& client, const std::string& from) const {
    return client.Connect("127.0.0.1", port_, certificate_, 30000, from);
}

int RemoteProgram::LogOn(znclient::Client& client, const std::string& user, const std::string& password,
                         const std::string& role, int waitMs, std::string* key) {
    client.SetText("_IPCField_Doorwardname", "Gate house");
    client.SetText("_IPCField_Username", user);
    client.SetText("_IPCField_Password", password);
    client.SetText("_IPCField_Role", role);
    client.SetText("_IPCField_Version", "5.0.0.0");
    if (client.Call("_IPCEventName_LOG_ON") != znclient::Status::Ok) return -1;
    znwire::Message answer;
    if (client.WaitEvent("_IPCEventName_LOG_ON", answer, waitMs) != znclient::Status::Ok) return -1;
    if (const znwire::Field* guid = answer.Find("_IPCField_GUID"); key && guid) *key = guid->text;
    const znwire::Field* result = answer.Find("_IPCField_Result");
    return result ? result->intValue : -1;
}

std::string RemoteProgram::Output() const { return corerun::ReadWholeFile(out_); }

}  // namespace lanekeeper::remote::programstage
