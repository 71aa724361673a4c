// Lanekeeper: the licence-plate recognition program of the recorder's lanes.
#include "lanekeeper/shell/LanekeeperApp.h"

int main() {
    lanekeeper::CLanekeeperApp app;
    app.InitInstance();
    return app.ExitInstance();
}
