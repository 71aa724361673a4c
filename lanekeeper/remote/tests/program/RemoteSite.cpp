// Lanekeeper as a site runs it (see RemoteSite.h).
#include "lanekeeper/remote/tests/program/RemoteSite.h"

#include <sys/resource.h>

#include <chrono>
#include <fstream>

#include "lanekeeper/remote/CGeneralSvrProcDlg.h"
#include "lanekeeper/remote/RemoteSockets.h"
#include "platform/base/ini.h"
#include "platform/base/sandbox.h"
#include "platform/base/secrets.h"
#include "platform/ipc/socket.h"
#include "platform/testing/wait_until.h"
#include "suite/Usergate/UserStore.h"
#include "suite/ZnServerDll/handover_wire.h"

namespace lanekeeper::remote::programstage {

namespace fs = std::filesystem;
using platform::testing::WaitUntil;

std::string CrowdAddress(int i) {
    return "127.1." + std::to_string(i / 250) + "." + std::to_string(i % 250 + 1);
}

bool RemoteSite::Start(const fs::path& builtFolder, const std::string& recsimExe, std::string* error) {
    const auto fail = [&](const std::string& why) {
        *error = why;
        return false;
    };
    // Every attacking connection of a test is a descriptor of this process too.
    platform::RaiseOpenFileLimit(8192);
    // Set before all else: the recorder starts from these options, and the output file and
    // certificate paths are built on their folder.
    options_ = corerun::LanekeeperTestRun(builtFolder, fs::path(platform::RuntimeRoot()) / "remote");
    if (!recorder_.Start(options_, recsimExe, error)) return false;
    const corerun::CoreRun& run = recorder_.Run();
    // The watchdog is not this run's: a stand-in that ends at once.
    const fs::path vigilor = run.installation / "Vigilor";
    // The temporary stream closes at the end of this statement, so the script is completely
    // written before it is made executable.
    std::ofstream(vigilor) << "#!/bin/sh\nexit 0\n";
    fs::permissions(vigilor, fs::perms::owner_all);
    // Users with the library's full-cost hashes, as a site keeps them.
    const fs::path users = usergate::UserFilePath();
    fs::create_directories(users.parent_path());
    // The users are added before the program is spawned, and the probe log-on below needs kSdkUser
    // among them.
    if (!usergate::AddUser(users, kManagerUser, 15, kPassword) ||
        !usergate::AddUser(users, kSdkUser, 7, kPassword) ||
        !usergate::AddUser(users, kViewerUser, 1, kPassword))
        return fail("the users could not be added");

    out_ = options_.folder / "program.txt";
    // The program starts with the descriptor table a service unit's default gives (1024).
    rlimit own{};
    if (::getrlimit(RLIMIT_NOFILE, &own) != 0) return fail("no descriptor limit");
    // A child inherits its parent's limits, so this process lowers its own around the spawn. Only
    // the soft limit changes; the hard limit stays, which lets the old value be set again
    // afterwards.
    rlimit unit = own;
    unit.rlim_cur = 1024;
    if (::setrlimit(RLIMIT_NOFILE, &unit) != 0) return fail("the descriptor limit could not be set");
    program_ = corerun::SpawnWithOutput(run.installation / "Lanekeeper", "/Service", out_, run.installation);
    // The restore stands first in the condition so that it also runs when the spawn failed.
    if (::setrlimit(RLIMIT_NOFILE, &own) != 0 || !program_) return fail("the program did not start");
    // Read once and kept: after a restart of the hand-over daemon port_ must be read again, as the
    // restart test does.
    port_ = ServicePort(126);
    if (port_ == 0) return fail("service 126 has no port");
    certificate_ = (options_.folder / "tls" / "ZnServer.cer").string();
    // Service 126 serves once the main dialog registered the control: a log-on is answered.
    const bool answered = WaitUntil(
        [&] {
            // A program that has ended cannot answer any more, so the wait stops at once; the
            // Running check after it turns this into a failure.
            if (!Running()) return true;
            znclient::Client probe;
            return Connect(probe) == znclient::Status::Ok &&
                   LogOn(probe, kSdkUser, kPassword, "SDK", 10000) == 0;
        },
        180000);
    if (!answered || !Running()) return fail("service 126 did not answer a log-on:\n" + Output());
    return true;
}

// The program is ended before the recorder it works with. It gets up to two minutes to finish, and
// without a running program only the recorder is stopped.
void RemoteSite::Stop() {
    if (Running()) {
        program_.Terminate();
        program_.Wait(120000);
    }
    recorder_.Stop();
}

// Needs the port and certificate path that Start sets.
znclient::Status RemoteSite::Connect(znclient::Client& client, const std::string& from) const {
    return client.Connect("127.0.0.1", port_, certificate_, static_cast<int>(kConnectWait.count()), from);
}

int RemoteSite::LogOn(znclient::Client& client, const std::string& user, const std::string& password,
                      const std::string& role, int waitMs, std::string* key, std::string* why) {
    // The time starts before the request is sent, so sending counts towards waitMs.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMs);
    return LogOnWhile(
        client, user, password, role, [deadline] { return std::chrono::steady_clock::now() < deadline; }, key,
        why);
}

int RemoteSite::LogOnWhile(znclient::Client& client, const std::string& user, const std::string& password,
                           const std::string& role, const std::function<bool()>& waiting, std::string* key,
                           std::string* why) {
    // Every failure of the log-on itself gives -1, and the reason is stored only if the caller
    // asked for it.
    const auto say = [why](const char* what) {
        if (why) *why = what;
        return -1;
    };
    client.SetText("_IPCField_Doorwardname", "Gate house");
    client.SetText("_IPCField_Username", user);
    client.SetText("_IPCField_Password", password);
    client.SetText("_IPCField_Role", role);
    client.SetText("_IPCField_Version", "5.0.0.0");
    if (client.Call("_IPCEventName_LOG_ON") != znclient::Status::Ok)
        return say("the log-on could not be sent");
    znwire::Message answer;
    for (;;) {
        // Waiting in slices of 100 ms lets `waiting` be asked in between. It is asked only after a
        // slice without an answer, so an answer that is already there counts even when the time is
        // up.
        const znclient::Status st = client.WaitEvent("_IPCEventName_LOG_ON", answer, 100);
        if (st == znclient::Status::Ok) break;
        if (st != znclient::Status::Timeout) return say("the connection ended before the answer");
        if (!waiting()) return say("no answer came while it was waited for");
    }
    // The key is taken from whatever answer carries one, before the result is looked at; callers
    // must go by the result, not by a filled key.
    if (const znwire::Field* guid = answer.Find("_IPCField_GUID"); key && guid) *key = guid->text;
    const znwire::Field* result = answer.Find("_IPCField_Result");
    return result ? result->intValue : say("an answer without a result");
}

// The state is read anew at each call, so a port changed by a daemon restart is seen.
uint16_t RemoteSite::ServicePort(int service) {
    return static_cast<uint16_t>(platform::IniReadInt(platform::RuntimePath(znserver::kServiceStateName),
                                                      L"Service" + std::to_wstring(service), L"Port", 0));
}

bool RemoteSite::PictureServiceAnswers(const std::string& key, const std::string& from, int waitMs) {
    platform::UniqueFd fd = platform::TcpConnect("127.0.0.1", ServicePort(kPictureServiceId), waitMs, from);
    std::string request = key;
    // Padded or cut to the fixed key length, so the fields behind it start at the same offset
    // whatever key is given. They are appended one by one because a struct could bring padding
    // bytes along.
    request.resize(kClientKeyLength, ' ');
    const int32_t command = kRecogPhotoCommand;
    const double date = 45000.5;
    const uint16_t ms = 0;
    request.append(reinterpret_cast<const char*>(&command), sizeof command);
    request.append(reinterpret_cast<const char*>(&date), sizeof date);
    request.append(reinterpret_cast<const char*>(&ms), sizeof ms);
    char head[kPhotoReplyHeadSize];
    // Connect and reply each have their own waitMs, so a call can last about twice that. Only the
    // reply's head is read; the descriptor closes on return.
    return fd && platform::SendAll(fd.Get(), request.data(), request.size()) == platform::IoStatus::Ok &&
           platform::ReceiveExact(fd.Get(), head, sizeof head, waitMs) == platform::IoStatus::Ok;
}

std::string RemoteSite::Output() const { return corerun::ReadWholeFile(out_); }

}  // namespace lanekeeper::remote::programstage
