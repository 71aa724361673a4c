// The owner side of the control tests: throwaway TLS material from znkey, the hand-over daemon as a
// process, and a UI thread with a main window on which the control is created by class id as child
// 1047 through the core's wrapper. Events land in a record the test waits on.
#pragma once

#include <condition_variable>
#include <functional>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "lanekeeper/remote/CZnServer.h"
#include "platform/proc/proc.h"
#include "platform/ui/window.h"

namespace zntest {

struct TlsFiles {
    std::string certificate, key, passFile;
};
// Makes a key set in the folder (below the runtime root) with znkey.
TlsFiles MakeTlsFiles(const std::string& folder);

struct Event {
    enum Kind { Connection, Call, Close } kind;
    int32_t client = 0;
    std::wstring name;
};

// The hand-over daemon serving service 126 on a free loopback port.
class Daemon {
  public:
    Daemon();
    ~Daemon();
    uint16_t Port() const { return port_; }

  private:
    platform::ChildProcess process_;
    uint16_t port_ = 0;
};

struct ControlSettings {
    int handshakeTimeoutMs = 10000;
    int sendQueueBytes = 16 * 1024 * 1024;
    int maxWaitingForLogOn = 0;    // 0: the control's default
    std::string passFileOverride;  // a pass-phrase file other than the key set's
};

// Installs the control library with its neighbours and its settings (the key set, the limits) in a
// folder of its own below the runtime root, as an installation holds it; the library's path.
std::string InstallControl(const TlsFiles& tls, const ControlSettings& settings = {});

class Owner {
  public:
    // Installs the control library with its settings in a folder of its own, registers it, creates
    // it on a new UI thread and registers service 126.
    Owner(const TlsFiles& tls, const ControlSettings& settings = {});
    ~Owner();

    bool Registered() const { return registered_; }
    // Runs fn on the UI thread and waits for it.
    void Run(const std::function<void(lanekeeper::remote::CZnServer&)>& fn);
    // Runs when a MethodCall arrives, inside the event (fields readable).
    void OnCall(std::function<void(lanekeeper::remote::CZnServer&, const std::wstring&, int32_t)> fn);
    void RefuseConnections(bool refuse);

    std::vector<Event> Events() const;
    size_t Count(Event::Kind kind, int32_t client = 0) const;
    // Waits until the record holds `count` events of the kind (for the client, 0: any).
    bool WaitCount(Event::Kind kind, size_t count, int32_t client = 0, int timeoutMs = 10000) const;
    // Results of CloseClient called inside each Close event.
    std::vector<bool> CloseInsideClose() const;

  private:
    void Loop(std::promise<bool>& ready, const std::string& module);

    std::thread thread_;
    platform::ui::HWND window_ = nullptr;
    lanekeeper::remote::CZnServer* server_ = nullptr;
    bool registered_ = false;
    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    std::vector<Event> events_;
    std::vector<bool> closeInsideClose_;
    std::function<void(lanekeeper::remote::CZnServer&, const std::wstring&, int32_t)> onCall_;
    bool refuse_ = false;
};

}  // namespace zntest
