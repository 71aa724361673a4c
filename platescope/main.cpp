// Platescope: the maintenance viewer of recognition pictures. One instance at a time; it runs its
// dialog until the user closes it or the process is asked to end.
#include "platescope/CPlatescopeDlg.h"
#include "platform/base/locks.h"
#include "platform/base/program_options.h"
#include "platform/ui/signal_bridge.h"

int main(int argc, char** argv) {
    if (const auto end = platform::AnswerStandardOptions(
            argc, argv, "Platescope",
            "usage: Platescope\n"
            "The maintenance viewer of recognition pictures; one instance runs at a time.\n"))
        return *end;
    // SIGTERM and SIGINT are held back until the dialog is there to close.
    platform::ui::CloseWindowOnTerminate(nullptr);
    auto running = platform::NamedMutex::CreateOrOpen(lanekeeper::remote::kPlatescopeRunningMutex,
                                                      platform::ObjectAccess::AllUsers);
    if (!running || running.AlreadyExisted()) return 0;
    platescope::CPlatescopeDlg dialog;
    dialog.CloseOnTerminate(true);
    dialog.DoModal();
    // A thread that the dialog's end left running (held in a call that does not return) still uses the
    // dialog: the program ends here, before the dialog goes.
    running.Close();
    platform::EndNowIfThreadsLeftRunning(0);
    return 0;
}
