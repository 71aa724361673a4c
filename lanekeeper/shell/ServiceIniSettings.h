// The switches of the service settings file LPRService.ini in the executable's folder: whether the
// watchdog watches the program, and whether the maintenance window shows itself.
#pragma once

#include <string>

namespace lanekeeper {

struct ServiceIniSettings {
    // Fills the paths, sets the defaults and reads the watchdog switch.
    ServiceIniSettings();

    // [General] "DisableWatchDog": exactly "yes" turns the watchdog off. A missing key is written
    // with an empty value, so the file shows it.
    void LoadWatchDogSwitch();

    std::wstring exeDir;   // the executable's folder with its trailing separator
    std::wstring iniPath;  // exeDir + "LPRService.ini"
    int mainDlgView = 0;
    int watchDogEnabled = 1;
};

}  // namespace lanekeeper
