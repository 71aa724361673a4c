// The access-control manager's central service program as a stand-in. "/servicemode" runs it as the
// service: it holds the service-running mutex until SIGTERM. "/usermode" publishes its hidden window
// (class "Doorward_Service_Class", title "Doorward_Service_Window_<account>") and ends when the window
// gets WM_CLOSE (or on SIGTERM). "/ignoreterm" makes it ignore SIGTERM, as a service that does not
// react. When DOORWARD_SERVICE_RECORD names a file, its command line is written there once it is up
// (holding the mutex, its window published, ready for SIGTERM).
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <memory>
#include <string>

#include "hostaid/hostaid.h"
#include "platform/base/fileio.h"
#include "platform/base/program_options.h"
#include "platform/base/text.h"
#include "platform/com/bstr.h"
#include "platform/proc/proc.h"
#include "platform/ui/published_window.h"
#include "platform/ui/signal_bridge.h"
#include "platform/ui/window.h"

namespace {

namespace ui = platform::ui;

bool HasSwitch(const std::vector<std::string>& args, const char* name) {
    for (size_t i = 1; i < args.size(); ++i)
        if (args[i] == name) return true;
    return false;
}

void RecordCommandLine() {
    const char* file = std::getenv("DOORWARD_SERVICE_RECORD");
    if (!file || !*file) return;
    const std::string& line = platform::CurrentCommandLine();
    platform::ReplaceFileAtomically(file, line.data(), line.size());
}

std::wstring AccountName() {
    platform::com::Bstr name(GetCloudAccount());
    return name.Wide();
}

class ServiceWindow : public ui::CWnd {
  public:
    void OnClose() override {
        DestroyWindow();
        ui::PostQuitMessage(0);
    }
};

int RunUserMode(bool ignoreTerm) {
    ServiceWindow window;
    if (!window.CreateEx(ui::WindowKind::Frame, L"Doorward_Service_Window_" + AccountName(), 0, ui::RECT{},
                         nullptr, 0))
        return 1;
    auto publication = ui::WindowPublication::Publish(window.m_hWnd, L"Doorward_Service_Class");
    if (!publication) return 1;
    if (!ignoreTerm) ui::CloseWindowOnTerminate(window.m_hWnd);
    RecordCommandLine();
    const int code = ui::RunMessageLoop();
    if (!ignoreTerm) ui::CloseWindowOnTerminate(nullptr);
    return code;
}

int g_termPipe[2] = {-1, -1};

void OnTerminate(int) {
    const char byte = 1;
    [[maybe_unused]] const ssize_t n = write(g_termPipe[1], &byte, 1);
}

// Runs until SIGTERM (whichever thread the signal reaches), or for ever when told to ignore it.
int RunServiceMode(bool ignoreTerm) {
    if (ignoreTerm) {
        RecordCommandLine();
        for (;;) pause();
    }
    if (pipe(g_termPipe) != 0) return 1;
    signal(SIGTERM, OnTerminate);
    RecordCommandLine();
    char byte = 0;
    while (read(g_termPipe[0], &byte, 1) < 0 && errno == EINTR) {
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (const auto end = platform::AnswerStandardOptions(
            argc, argv, "DoorwardService",
            "usage: DoorwardService /servicemode | /usermode [/ignoreterm]\n"
            "The access-control manager's central service program as a stand-in: \"/servicemode\" holds the\n"
            "service-running mutex until SIGTERM, \"/usermode\" publishes its hidden window until it is\n"
            "closed.\n"))
        return *end;
    const std::vector<std::string> args = platform::SplitCommandLine(platform::CurrentCommandLine());
    const bool ignoreTerm = HasSwitch(args, "/ignoreterm");
    if (ignoreTerm) signal(SIGTERM, SIG_IGN);
    // Held while the program runs; the account's decoration makes its full name, as the library
    // computes it for every process of the account.
    HOSTAID_HANDLE running =
        CreateMutex2(nullptr, 0, (L"Global\\DoorwardService Init xox oxo" + AccountName()).c_str());
    if (!running || WaitForHostaidObject(running, 0) == kHostaidWaitTimeout) return 1;
    int code = 2;
    if (HasSwitch(args, "/servicemode"))
        code = RunServiceMode(ignoreTerm);
    else if (HasSwitch(args, "/usermode"))
        code = RunUserMode(ignoreTerm);
    ReleaseHostaidMutex(running);
    CloseHostaidHandle(running);
    return code;
}
