// Snapdesk: the recorder's server of pictures from recorded video, reached through the socket service.
#include "platform/base/program_options.h"
#include "snapdesk/CSnapdeskApp.h"

int main(int argc, char** argv) {
    if (const auto end = platform::AnswerStandardOptions(
            argc, argv, "Snapdesk",
            "usage: Snapdesk [/Service]\n"
            "The recorder's server of pictures from recorded video, reached through the socket service.\n"
            "Started without \"/Service\", it hands itself to the start-up agent, which starts it again "
            "with\n"
            "\"/Service\".\n"))
        return *end;
    snapdesk::CSnapdeskApp app;
    app.InitInstance();
    return app.ExitInstance();
}
