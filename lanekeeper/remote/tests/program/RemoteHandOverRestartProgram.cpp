// The suite's hand-over daemon killed while the program runs (as a crash ends it) and started again
// (as its unit starts it): the program's services serve again through the new daemon without the
// program restarting. 126 logs a user on through the remote-server control, 127 answers a picture
// request with the key of that log-on, and 130 hands out the settings file.
#include <signal.h>

#include <memory>
#include <string>

#include "lanekeeper/remote/CGeneralSvrProcDlg.h"
#include "lanekeeper/remote/RemoteSockets.h"
#include "lanekeeper/remote/tests/program/RemoteProgramStage.h"
#include "platform/base/ini.h"
#include "platform/base/sandbox.h"
#include "platform/ipc/socket.h"
#include "platform/testing/wait_until.h"
#include "suite/ZnServerDll/handover_wire.h"

namespace lanekeeper::remote::programstage {
namespace {

using platform::IoStatus;
using platform::testing::WaitUntil;

// The settings-file service's answer to request 1, the file without its size; empty when none came.
std::string SettingsFile() {
    platform::UniqueFd fd = platform::TcpConnect("127.0.0.1", RemoteSite::ServicePort(kCoreIniServiceId));
    const int32_t code = 1;
    uint32_t size = 0;
    if (!fd || platform::SendAll(fd.Get(), &code, sizeof code) != IoStatus::Ok ||
        platform::ReceiveExact(fd.Get(), &size, sizeof size) != IoStatus::Ok || size > (1u << 20))
        return {};
    std::string file(size, '\0');
    return platform::ReceiveExact(fd.Get(), file.data(), size) == IoStatus::Ok ? file : std::string();
}

TEST_F(RemoteProgram, ServicesServeAgainOnceARestartedHandOverDaemonIsBack) {
    const std::string settings =
        corerun::ReadWholeFile(recorder_.Run().installation / "LPR" / "Lanekeeper.ini");
    ASSERT_FALSE(settings.empty());
    ASSERT_TRUE(recorder_.RestartHandOverDaemon(SIGKILL));
    port_ = ServicePort(126);

    // The key is the logged-on client's: it stays connected while the picture service is asked.
    std::unique_ptr<znclient::Client> client;
    std::string key;
    bool pictures = false, settingsFile = false;
    const bool served = WaitUntil(
        [&] {
            if (key.empty()) {
                client = std::make_unique<znclient::Client>();
                if (Connect(*client) != znclient::Status::Ok ||
                    LogOn(*client, kSdkUser, kPassword, "SDK", 10000, &key) != 0) {
                    key.clear();
                    return false;
                }
            }
            pictures = pictures || PictureServiceAnswers(key);
            settingsFile = settingsFile || SettingsFile() == settings;
            return pictures && settingsFile;
        },
        20000);
    EXPECT_TRUE(served) << "126 logged on: " << !key.empty() << ", 127 answered: " << pictures
                        << ", 130 answered: " << settingsFile << "\n"
                        << Output();
    EXPECT_TRUE(Running()) << Output();
}

}  // namespace
}  // namespace lanekeeper::remote::programstage
