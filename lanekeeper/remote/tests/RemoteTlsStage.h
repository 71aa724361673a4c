// What the remote-client tests across processes share: users in the user library, the control over
// TLS behind the hand-over daemon, clients that log on through the client library, and the picture-key
// dialog on a thread of its own.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "lanekeeper/remote/RemoteClientSide.h"
#include "platform/ui/window.h"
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

// The executable folder of the installed control (below the sandbox root) as the core's, with the image
// path read again; both are put back at the end.
class ExeFolder {
  public:
    ExeFolder();
    ~ExeFolder();
    // Ends with '/'.
    const std::string& Path() const { return path_; }

  private:
    std::string path_;
};

// The main window that hosts the control, on a UI thread of its own.
class ControlWindowThread {
  public:
    using Make = std::function<std::unique_ptr<platform::ui::CWnd>()>;
    using Open = std::function<bool(platform::ui::CWnd&)>;
    using Close = std::function<void(platform::ui::CWnd&)>;
    ~ControlWindowThread() { Stop(); }
    // Makes and creates the window on the thread; `open` runs there next (it places the control, and
    // its answer is Start's). After the message loop ends, the side's control goes, then `close` runs,
    // then the window goes.
    bool Start(RemoteClientSide& side, Make make, Open open, Close close = {});
    // Ends the message loop and joins the thread.
    void Stop();
    // Runs fn on the window's thread and waits for it.
    void Run(const std::function<void()>& fn);
    platform::ui::HWND Hwnd() const { return hwnd_; }

  private:
    std::thread thread_;
    std::atomic<platform::ui::HWND> hwnd_{nullptr};
};

}  // namespace lanekeeper::remote::tlsstage
