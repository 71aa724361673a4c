// What the recorder's programs that run beside the host library share at their start: the host
// library bound by name from the program's own folder (its watchdog registration is all they call),
// the watchdog program started beside them, and the crash-dump filter installed with a report path in
// the installation's exception folder.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "platform/proc/proc.h"

namespace hostaid_client {

// The names a program binds, in their order; the last two are not exported and stay null.
inline constexpr std::array<const char*, 27> kHostaidExportNames = {"IsCloudMode",
                                                                    "GetCloudAccountId",
                                                                    "GetCloudAccount",
                                                                    "GetBaseDirectory",
                                                                    "GetFKDirectory",
                                                                    "GetDatabaseDirectory",
                                                                    "GetImageDirectory",
                                                                    "GetPhotoDirectory",
                                                                    "GetMapDirectory",
                                                                    "GetBackupDirectory",
                                                                    "GetExportDirectory",
                                                                    "GetErrorLogDirectory",
                                                                    "GetFKCtrlListenPort",
                                                                    "GetDoorwardPort",
                                                                    "GetVyrWebServerHttpPort",
                                                                    "GetVyrWebServerHttpsPort",
                                                                    "GetVyrFingerPort",
                                                                    "RegisterWatchDog",
                                                                    "UnRegisterWatchDog",
                                                                    "RegisterServiceWatchDog",
                                                                    "UnRegisterServiceWatchDog",
                                                                    "IsServiceMode",
                                                                    "IsDoorwardServiceRunning",
                                                                    "StartDoorwardService",
                                                                    "StopDoorwardService",
                                                                    "CreateMutexW",
                                                                    "CreateEventW"};

// The host library's file beside the program.
std::string HostaidLibraryPath();

class HostaidBinding {
  public:
    // Loads the library once and looks up every name; a name not found leaves its entry null. True
    // when the library is loaded (it stays loaded as long as this object).
    bool Bind(const std::string& libraryPath);
    bool IsBound() const { return library_.IsLoaded(); }
    // The bound address of kHostaidExportNames[index], or null.
    void* Export(size_t index) const { return index < exports_.size() ? exports_[index] : nullptr; }
    // Registers (true) or removes (false) the program with the watchdog under `group`, when the library
    // beside the program can be bound and has the function; the result is not used.
    void UpdateWatchDogRegistration(bool registerIt, const wchar_t* group);

  private:
    platform::SharedLibrary library_;
    std::array<void*, kHostaidExportNames.size()> exports_{};
};

// Starts the watchdog program beside this one with " /Session <group>"; a failure is ignored.
void StartWatchdogProcess(const char* group);

// Installs the crash-dump filter beside the program (loaded into `library`) with a report path
// "<folder>/LPR/Exception/<prefix><local time %Y%m%d%H%M%S>.dmp"; the folder is created. Null when
// the executable's path cannot be read or the filter is missing or refuses.
void* InstallCrashDumpFilter(platform::SharedLibrary& library, const char* reportPrefix);
// Removes the filter `handle` (when not null) and clears it.
void RemoveCrashDumpFilter(platform::SharedLibrary& library, void*& handle);

}  // namespace hostaid_client
