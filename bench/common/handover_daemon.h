// Benchmarks that go through the socket hand-over daemon start it on free ports and wait for its state.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <thread>

#include "platform/base/ini.h"
#include "platform/base/sandbox.h"
#include "platform/proc/proc.h"
#include "suite/ZnServerDll/handover_wire.h"

namespace lprbench {

// Starts the daemon at `daemonPath` with every service on a free port and answers the port of service
// 127 once the daemon has written its state. 0 when it ended first or has not written it within 60 s (a
// loaded machine), and then the daemon is ended, so that no daemon of a failed start outlives the
// benchmark and holds its output open.
inline uint16_t StartHandOverDaemon(const char* daemonPath, platform::ChildProcess& daemon) {
    const std::string settings = platform::RuntimePath("bench/ZnServer.ini");
    // Free ports of the loopback address: one free on every address can be missing while connections
    // from many addresses hold ports.
    for (int id : {126, 127, 129, 130}) {
        platform::IniWriteString(settings, L"Service" + std::to_wstring(id), L"Address", L"127.0.0.1");
        platform::IniWriteInt(settings, L"Service" + std::to_wstring(id), L"Port", 0);
    }
    platform::SpawnOptions options;
    options.commandLine = platform::JoinCommandLine({daemonPath, settings});
    options.endWithParent = true;
    daemon = platform::SpawnProcess(options);
    if (!daemon) return 0;
    const std::string stateFile = platform::RuntimePath(znserver::kServiceStateName);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (platform::IniReadInt(stateFile, L"General", L"Pid", 0) != daemon.Id()) {
        if (std::chrono::steady_clock::now() > deadline || daemon.Wait(0)) {
            daemon.Terminate();
            daemon.Wait(0xFFFFFFFF);
            return 0;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return static_cast<uint16_t>(platform::IniReadInt(stateFile, L"Service127", L"Port", 0));
}

}  // namespace lprbench
