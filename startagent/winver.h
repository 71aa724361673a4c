// The small system services that the launch code rests on: the numeric version code of the platform,
// the elevation state of the calling process, the UAC switch, the administrators' membership of a
// token, and named mutexes and events in the Global namespace that every account of the installation
// may open (shared through the installation's group), with a wait that survives an abandoned mutex.
#pragma once

#include <cstdint>

#include "platform/kobj/kobj.h"
#include "platform/proc/token.h"

namespace startagent {

// The version code (0 to 21) of what the platform reports; 13 and above: elevation queries and the
// "runas" verb apply; 12 and below: the console session is session 0.
int GetWindowsVersionCode();
// The table itself, for one version report; `serverR2` stands for the second-release server metric.
int VersionCodeFor(const platform::VersionReport& report, bool serverR2 = false);

// The code computed when the program started, kept for the active console session lookup.
int ModuleVersionCode();
// Recomputes the module-wide code (a program whose version report changes at run time, and tests).
void RefreshModuleVersionCode();

// 1 when the process counts as elevated, else 0; one debugger line on every path.
int IsElevationProcess();
// 1 when both outputs were determined: the elevation type of this process's token and whether its
// account (or, for a limited token, its linked token) is an administrator.
int GetProcessElevationInfo(platform::ElevationType* type, int* isAdmin);
// 1 when the registry's "EnableLUA" switch is set.
int IsUACEnabled();
// 1 when the token belongs to the administrators' group (root counts), else 0 (also for null).
int IsTokenInAdministrators(const platform::AccessToken* token);

// Named objects open to the installation's accounts. With `global` set and a name, an existing
// object of that name is opened unchanged (the initial-owner flag has no effect then); otherwise it is
// created. The result is invalid on failure.
platform::NamedMutex CreateGlobalMutex(bool initialOwner, const char* name, bool global,
                                       platform::ObjectAccess access = platform::ObjectAccess::AllUsers);
platform::NamedEvent CreateGlobalEvent(bool manualReset, bool initialState, const char* name, bool global,
                                       platform::ObjectAccess access = platform::ObjectAccess::AllUsers);

// 1 when the caller owns the mutex afterwards (an abandoned mutex is taken over and owned once), else 0.
int WaitGlobalMutex(const platform::NamedMutex& mutex, uint32_t timeoutMs);
// The result of one release; 0 for an invalid handle.
int ReleaseGlobalMutex(const platform::NamedMutex& mutex);

}  // namespace startagent
