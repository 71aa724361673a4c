// The program Lanekeeper as a site runs it, for the program tests and the flood benchmark: the simulated
// recorder, the suite's hand-over daemon, the program in service mode with its remote-server control,
// users in the user library, and clients written against the wire's description alone.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>

#include "platform/proc/proc.h"
#include "suite/ZnServer/zn_client.h"
#include "tools/corerun/core_run.h"
#include "tools/corerun/recorder_run.h"

namespace lanekeeper::remote::programstage {

inline constexpr char kManagerUser[] = "gatehouse";
inline constexpr char kSdkUser[] = "sdkreader";
inline constexpr char kPassword[] = "Plates-2026-stay";
// A user of the library whose group may not log on as a remote client (answered 3), with kPassword.
inline constexpr char kViewerUser[] = "lookout";
// How long a client's connect, TLS handshake included, is waited for.
inline constexpr std::chrono::milliseconds kConnectWait{30000};

// The i-th of a crowd's source addresses: 127.1.0.1, 127.1.0.2, ... 250 to a third byte.
std::string CrowdAddress(int i);

class RemoteSite {
  public:
    // Starts the recorder and the program built in `builtFolder` (with the recorder `recsimExe`) and
    // waits until service 126 answers a log-on; false with the reason in `error` otherwise.
    bool Start(const std::filesystem::path& builtFolder, const std::string& recsimExe, std::string* error);
    void Stop();

    // The program still runs.
    bool Running() { return program_ && !program_.Wait(0).has_value(); }
    // A client whose TLS handshake with service 126 finished, from the given local address.
    znclient::Status Connect(znclient::Client& client, const std::string& from = {}) const;
    // Sends the log-on and returns the answer's result; -1 when no answer came within the wait. `key`
    // (when given) gets the key the answer carries for the picture service; `why` what came instead of
    // an answer.
    static int LogOn(znclient::Client& client, const std::string& user, const std::string& password,
                     const std::string& role, int waitMs = 60000, std::string* key = nullptr,
                     std::string* why = nullptr);
    // The same, waiting for the answer as long as `waiting` holds (asked every 100 ms); -1 without an
    // answer, `why` (when given) then saying what came instead.
    static int LogOnWhile(znclient::Client& client, const std::string& user, const std::string& password,
                          const std::string& role, const std::function<bool()>& waiting,
                          std::string* key = nullptr, std::string* why = nullptr);
    // The port of a service in the hand-over daemon's state; 0 when it has none.
    static uint16_t ServicePort(int service);
    // Asks the picture service (127) for a picture with a log-on's key, from `from` (default: the
    // system's choice): true when a reply head (no such picture) came within `waitMs`.
    static bool PictureServiceAnswers(const std::string& key, const std::string& from = {},
                                      int waitMs = 10000);
    std::string Output() const;

    corerun::CoreRunOptions options_;
    corerun::RecorderRun recorder_;
    platform::ChildProcess program_;
    std::filesystem::path out_;
    uint16_t port_ = 0;
    std::string certificate_;
};

}  // namespace lanekeeper::remote::programstage
