// What the remote-client tests across processes share: users in the user library, the control over
// TLS behind the hand-over daemon, clients that log on through the client library, and the picture-key
// dialog on a thread of its own.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <thread>

#include "lanekeeper/remote/RemoteClientSide.h"
#include "suite/ZnServer/tests/owner_fixture.h"
#include "suite/ZnServer/zn_client.h"

namespace lanekeeper::remote::tlsstage {

// Adds a user of the given group. A cheap hash keeps the many log-ons of the tests fast; the user
// library reads its cost from the entry.
void AddUser(const std::string& name, int group, const std::string& password);

// Throwaway key material made by the key tool, the control installed with it below the runtime root,
// and the hand-over daemon serving the control's service on a free loopback port.
class TlsControl {
  public:
    TlsControl();
    ~TlsControl();
    uint16_t Port() const;
    const zntest::TlsFiles& Files() const { return files_; }
    // A client whose TLS handshake with the daemon's port succeeded (a failure is a test failure).
    znclient::Client Connect() const;

  private:
    zntest::TlsFiles files_;
    std::unique_ptr<zntest::Daemon> daemon_;
};

// Sends the log-on and returns the control's answer (empty when none came).
znwire::Message LogOn(znclient::Client& client, const std::string& user, const std::string& password,
                      const std::string& role, const std::string& version = "4.1.0.0",
                      const std::string& name = "Gate house");
// The answer's result field; -1 when it has none.
int LogOnResult(const znwire::Message& answer);

// The general-server dialog (it hands out the picture keys of log-ons) on a thread of its own,
// closed by its caption at the end.
class GeneralSvrDialog {
  public:
    ~GeneralSvrDialog() { Stop(); }
    // Starts the dialog and waits until its window exists, and with `registered` until its picture
    // service is registered.
    void Start(RemoteClientSide& side, bool registered);
    void Stop();

  private:
    std::thread thread_;
};

}  // namespace lanekeeper::remote::tlsstage
