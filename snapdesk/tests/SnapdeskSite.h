// Snapdesk as a site runs it, for the program tests and the flood benchmark: an installation of the
// program with its libraries in the sandbox, the socket hand-over daemon serving service 129 on
// loopback, and clients speaking the picture-request protocol (PictureClient.h). Root runs it: the
// service table and the watchdog need it.
#pragma once

#include <cstdlib>
#include <cstring>
#include <deque>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "platform/base/ini.h"
#include "platform/base/sandbox.h"
#include "platform/proc/proc.h"
#include "platform/proc/process_sweep.h"
#include "platform/testing/wait_until.h"
#include "snapdesk/tests/PictureClient.h"
#include "suite/Usergate/UserStore.h"

namespace snapdesk::testing {

inline constexpr char kRegisteredLine[] = "[RegisterService] [Success]";

inline std::string ReadText(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A picture came back: the reply's header for the asked camera.
inline bool IsReply(const ClientResult& r) {
    if (r.after.size() < sizeof(PictureReplyHeader)) return false;
    PictureReplyHeader header;
    std::memcpy(&header, r.after.data(), sizeof header);
    return header.nCmd == kPictureRequestCommand && header.nCam == kCamera;
}

class SnapdeskSite {
  public:
    // `built`: the folder of the built program and libraries; the daemon and the key tool as built.
    SnapdeskSite(std::filesystem::path built, std::string daemon, std::string keyTool)
        : built_(std::move(built)), daemonExe_(std::move(daemon)), keyTool_(std::move(keyTool)) {}

    // The sandbox's folders, the TLS material, the user "op15" (group 15, password "pw15") and "op1"
    // (group 1, password "pw1"), whose group may not ask for pictures.
    bool Prepare() {
        setenv("LPR_DEBUG_OUTPUT", "stderr", 1);
        // The daemon, a root process of this sandbox, stands for the session's logon process through
        // which the program starts the central server.
        setenv("LPR_LOGON_PROCESS", "ZnServerDaemon", 1);
        folder_ = std::filesystem::path(platform::RuntimeRoot()) / "snapdesk";
        installation_ = folder_ / "host";
        // A run before this one in the same sandbox (a benchmark run again) left its installation and
        // key material: the site starts from none.
        std::error_code ignored;
        std::filesystem::remove_all(folder_, ignored);
        std::filesystem::create_directories(installation_ / "LPR");
        return MakeTlsMaterial(keyTool_.c_str(), installation_) &&
               usergate::AddUser(usergate::UserFilePath(), "op15", 15, "pw15") &&
               usergate::AddUser(usergate::UserFilePath(), "op1", 1, "pw1");
    }
    // Ends what was started: the programs, what they started in the installation, the daemon.
    void Stop() {
        for (platform::ChildProcess& p : programs_)
            if (p && !p.Wait(0).has_value()) p.Terminate();
        // The watchdog may start the program again while they go: looked at until none is left.
        platform::EndProcessesOfFolder(folder_.string(), 60000);
        if (daemon_) {
            daemon_.Terminate();
            daemon_.Wait(120000);
        }
    }

    // The installation: the program and its libraries, the recorded-video library, the central
    // monitoring server, the crash filter and, when wanted, the host library with the watchdog.
    bool Install(bool withHostaid) {
        std::vector<std::string> files = {"Snapdesk",          "libSSL.so",         "libUsergate.so",
                                          "libZnServerDll.so", "libplatform_ui.so", "libplatform_clock.so",
                                          "libCrashkeep.so",   "libPlaytape.so",    "Centrex"};
        if (withHostaid) files.insert(files.end(), {"libHostaid.so", "libplatform_olestr.so", "Vigilor"});
        for (const std::string& name : files)
            if (!PlaceBuilt(name)) return false;
        return true;
    }

    // The hand-over daemon with service 129 on a free port; true once its port is known.
    bool StartDaemon() {
        const std::string settings = (folder_ / "ZnServer.ini").string();
        // A free port of the loopback address: one free on every address can be missing while flood
        // connections from many addresses hold ports.
        platform::IniWriteString(settings, L"Service129", L"Address", L"127.0.0.1");
        platform::IniWriteInt(settings, L"Service129", L"Port", 0);
        platform::SpawnOptions options(daemonExe_, platform::JoinCommandLine({daemonExe_, settings}));
        options.endWithParent = true;
        daemon_ = platform::SpawnProcess(options);
        return daemon_ && platform::testing::WaitUntil([&] { return Port() != 0; });
    }
    uint16_t Port() const {
        return static_cast<uint16_t>(
            platform::IniReadInt(platform::RuntimePath("znserver/services.ini"), L"Service129", L"Port", 0));
    }

    // Starts the program with the arguments; its output goes to out<n>.txt.
    platform::ChildProcess& StartProgram(const std::string& arguments) {
        const std::string program = (installation_ / "Snapdesk").string();
        const std::filesystem::path out = folder_ / ("out" + std::to_string(outs_.size()) + ".txt");
        outs_.push_back(out);
        platform::SpawnOptions spawn(
            "/bin/sh",
            platform::JoinCommandLine(
                {"/bin/sh", "-c", "exec '" + program + "' " + arguments + " > '" + out.string() + "' 2>&1"}),
            installation_.string());
        spawn.endWithParent = true;
        programs_.push_back(platform::SpawnProcess(spawn));
        return programs_.back();
    }
    std::string Out(size_t n) const { return ReadText(outs_[n]); }
    bool Registered(size_t n) const { return Out(n).find(kRegisteredLine) != std::string::npos; }

    ClientResult Ask(ClientScript script = {}) const {
        script.certificate = (installation_ / "ZnServer.cer").string();
        return RunClient(Port(), script);
    }
    std::vector<int> Processes(const std::string& name) const {
        std::vector<int> pids;
        const std::string path = (installation_ / name).string();
        for (const platform::ProcessInfo& p : platform::EnumerateProcesses())
            if (p.exePath == path) pids.push_back(p.pid);
        return pids;
    }

    std::filesystem::path folder_;
    std::filesystem::path installation_;
    platform::ChildProcess daemon_;
    std::deque<platform::ChildProcess> programs_;  // references stay valid
    std::vector<std::filesystem::path> outs_;

  private:
    // Places a built file into the installation: a hard link where the file system allows, else a copy.
    bool PlaceBuilt(const std::string& name) const {
        std::error_code ec;
        const std::filesystem::path from = built_ / name;
        std::filesystem::create_hard_link(from, installation_ / name, ec);
        if (ec)
            std::filesystem::copy_file(from, installation_ / name,
                                       std::filesystem::copy_options::overwrite_existing, ec);
        return !ec;
    }

    std::filesystem::path built_;
    std::string daemonExe_;
    std::string keyTool_;
};

}  // namespace snapdesk::testing
