// The switches of the service settings file LPRService.ini in the executable's folder: whether the
// watchdog watches the program, and whether the maintenance window shows itself.
#pragma once

#include <string>
#include <string_view>

namespace lanekeeper {

struct ServiceIniSettings {
    // Fills the paths, sets the defaults and reads the watchdog switch.
    ServiceIniSettings();

    // [General] "DisableWatchDog": exactly "yes" turns the watchdog off. A missing key is written
    // with an empty value, so the file shows it.
    void LoadWatchDogSwitch();

    // The maintenance switches MainDlgView, CmdLineCheck and SysCfgDlgView: a switch is on when its
    // [General] "Key1_<name>" is the maintenance access word and the leading number of "Key2_<name>"
    // is the day of the month plus one; otherwise it is off and both keys are cleared (a key read
    // empty is left as it is, so that a switch set while a start reads it stays set). The access
    // word is kept only as a salted hash in the owner-only file AccessWordPath(); without that file
    // every switch is off. `dayOfMonth` 0 takes today's local date.
    void LoadMaintenanceSwitches(int dayOfMonth = 0);

    // The file that holds the access word's hash, beside LPRService.ini.
    std::wstring AccessWordPath() const;

    std::wstring exeDir;   // the executable's folder with its trailing separator
    std::wstring iniPath;  // exeDir + "LPRService.ini"
    int mainDlgView = 0;
    int watchDogEnabled = 1;
    int cmdLineCheck = 0;
    int sysCfgDlgView = 0;
};

// The account name of the access word's entry in its file.
inline constexpr std::string_view kMaintenanceAccessName = "maintenance";
// The file name of the access word's hash.
inline constexpr wchar_t kMaintenanceAccessFile[] = L"LPRMaintenance.key";
// The access word's form: six lowercase letters.
bool IsMaintenanceAccessWord(std::string_view word);

}  // namespace lanekeeper
