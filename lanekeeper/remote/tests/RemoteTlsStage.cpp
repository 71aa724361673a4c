/*
 * Sets up and tears down what a remote-client test needs: stored users, an installed control
 * behind a daemon, TLS clients, and two helpers that each run a window on its own thread. A test
 * writes users and builds the TLS control first, then connects and logs on. The thread helpers
 * block in Start until their window is usable, and join in Stop.
 */
#include "lanekeeper/remote/tests/RemoteTlsStage.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <future>

#include "lanekeeper/remote/CGeneralSvrProcDlg.h"
#include "lanekeeper/stores/StoreHelpers.h"
#include "platform/base/sandbox.h"
#include "platform/base/secrets.h"
#include "platform/base/text.h"
#include "platform/testing/wait_until.h"
#include "platform/ui/window.h"
#include "suite/Usergate/UserStore.h"

namespace lanekeeper::remote::tlsstage {

void AddUser(const std::string& name, int group, const std::string& password) {
    const std::filesystem::path file = usergate::UserFilePath();
    std::filesystem::create_directories(file.parent_path());
    // The stored value is the group, a colon and the hash, so group 2 gives "2:" plus the hash. A
    // failed ASSERT leaves only this function; the calling test runs on.
    ASSERT_TRUE(platform::WriteAccountEntry(
        file, name, std::to_string(group) + ":" + platform::HashPassword(password, 1000)));
}

TlsControl::TlsControl() : files_(zntest::MakeTlsFiles("tls")) {
    zntest::InstallControl(files_);
    daemon_ = std::make_unique<zntest::Daemon>();
    EXPECT_NE(daemon_->Port(), 0);
}

TlsControl::~TlsControl() = default;

uint16_t TlsControl::Port() const { return daemon_->Port(); }

znclient::Client TlsControl::Connect() const {
    znclient::Client client;
    EXPECT_EQ(client.Connect("127.0.0.1", Port(), files_.certificate), znclient::Status::Ok);
    return client;
}

znwire::Message LogOn(znclient::Client& client, const std::string& user, const std::string& password,
                      const std::string& role, const std::string& version, const std::string& name) {
    client.SetText("_IPCField_Doorwardname", name);
    client.SetText("_IPCField_Username", user);
    client.SetText("_IPCField_Password", password);
    client.SetText("_IPCField_Role", role);
    client.SetText("_IPCField_Version", version);
    // Call's status covers only the request; the answer arrives as a separate event of the same
    // name.
    EXPECT_EQ(client.Call("_IPCEventName_LOG_ON"), znclient::Status::Ok);
    znwire::Message answer;
    EXPECT_EQ(client.WaitEvent("_IPCEventName_LOG_ON", answer), znclient::Status::Ok);
    return answer;
}

int LogOnResult(const znwire::Message& answer) {
    const znwire::Field* f = answer.Find("_IPCField_Result");
    return f ? f->intValue : -1;
}

void GeneralSvrDialog::Start(RemoteClientSide& side, bool registered) {
    // The thread keeps a reference to side, so side must outlive Stop.
    thread_ = std::thread([&side] { side.ThFunc2_GeneralSvrProc(); });
    ASSERT_TRUE(platform::testing::WaitUntil([&] {
        CGeneralSvrProcDlg* dialog = side.GeneralSvrProcDlg();
        return dialog && dialog->m_hWnd && (!registered || dialog->IsRegistered() == 1);
    }));
}

void GeneralSvrDialog::Stop() {
    if (!thread_.joinable()) return;
    platform::ui::PostMessage(platform::ui::FindWindowByCaption(kGeneralSvrProcCaption),
                              platform::ui::WM_CLOSE);
    thread_.join();
}

ExeFolder::ExeFolder() : path_(platform::RuntimePath("control") + "/") {
    std::filesystem::create_directories(path_ + "LPR");
    SetExeDirectoryOverride(platform::FromUtf8(path_));
    // The override must be set first, or the image path could be derived from the previous folder
    // again.
    ResetImageDataPathForTesting();
}

ExeFolder::~ExeFolder() {
    SetExeDirectoryOverride(L"");
    ResetImageDataPathForTesting();
}

bool ControlWindowThread::Start(RemoteClientSide& side, Make make, Open open, Close close) {
    std::promise<bool> ready;
    auto started = ready.get_future();
    thread_ = std::thread([this, &side, &ready, make, open, close] {
        std::unique_ptr<platform::ui::CWnd> window = make();
        window->CreateEx(platform::ui::WindowKind::Frame, L"main", 0, {}, nullptr, 0);
        // Stored before the promise is set, so Run and Hwnd have a window once Start returns. Even
        // when open answers false the loop runs, and Stop is still needed.
        hwnd_ = window->m_hWnd;
        ready.set_value(open(*window));
        platform::ui::RunMessageLoop();
        side.DestoryZNServer();
        if (close) close(*window);
        hwnd_ = nullptr;
        window->DestroyWindow();
    });
    return started.get();
}

void ControlWindowThread::Stop() {
    if (!thread_.joinable()) return;
    // PostQuitMessage acts on the calling thread's queue, so it has to run on the window's thread.
    Run([] { platform::ui::PostQuitMessage(0); });
    thread_.join();
}

void ControlWindowThread::Run(const std::function<void()>& fn) {
    std::promise<void> done;
    // Capturing locals by reference relies on the wait below. Calling Run from the window's own
    // thread would block the loop that must execute fn.
    platform::ui::PostCall(hwnd_, [&] {
        fn();
        done.set_value();
    });
    done.get_future().wait();
}

}  // namespace lanekeeper::remote::tlsstage
