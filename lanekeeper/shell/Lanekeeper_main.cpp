// Lanekeeper: the licence-plate recognition program of the recorder's lanes.
#include "lanekeeper/shell/LanekeeperApp.h"
#include "platform/base/program_options.h"

// Answers the standard options first; otherwise one stack object carries the whole run, so its
// destructor calls DeleteCoreProc after ExitInstance has removed the crash-dump filter.
int main(int argc, char** argv) {
    if (const auto end = platform::AnswerStandardOptions(
            argc, argv, "Lanekeeper",
            "usage: Lanekeeper [/Service] [ZN_Start_Lanekeeper|RunAPMode:2]\n"
            "The licence-plate recognition program of the recorder's lanes. Started without \"/Service\", "
            "it\n"
            "hands itself to the start-up agent, which starts it again with \"/Service\"; with\n"
            "\"ZN_Start_Lanekeeper|RunAPMode:2\" it shows only the export settings.\n"))
        return *end;
    lanekeeper::CLanekeeperApp app;
    // The result is always false and changes nothing: ExitInstance follows either way.
    app.InitInstance();
    return app.ExitInstance();
}
