// Snapdesk: the recorder's server of pictures from recorded video, reached through the socket service.
#include "snapdesk/CSnapdeskApp.h"

int main() {
    snapdesk::CSnapdeskApp app;
    app.InitInstance();
    return app.ExitInstance();
}
