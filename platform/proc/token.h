// Accounts, tokens and sessions as the programs expect them of their platform. A token is what a
// process runs as: user, primary group, supplementary groups and the session it belongs to. Elevation
// follows the account: euid 0 is a full administrator; a member of the administrators' group (the
// setting LPR_ADMIN_GROUP) who is not root runs limited and has root as its linked token; everyone else
// is a standard user.
//
// Sessions come from a provider: the file named by LPR_SESSIONS_FILE (lines "<id> <active|inactive>
// <user>"), else one active session (id 1) of the calling account. The logon process and the shell of
// a session are found by program name: "WINLOGON" and "EXPLORER" unless LPR_LOGON_PROCESS and
// LPR_SHELL_PROCESS name others. The shell is a process of the session's user; the logon process is
// root's (the session's user supplies no token for what runs as the system). Under a sandbox root only
// processes of the same sandbox root count, as a machine of its own.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace platform {

struct AccessToken {
    uid_t uid = 0;
    gid_t gid = 0;
    std::vector<gid_t> groups;  // supplementary groups, the primary one included
    uint32_t session = 0;
    std::string userName;
    std::string home;
};

enum class ElevationType : uint32_t { Default = 1, Full = 2, Limited = 3 };

// This process's token (effective ids) in the provider's active session.
AccessToken CurrentProcessToken();
// A token for a named account (its groups from the group database) in the given session.
std::optional<AccessToken> TokenForAccount(const std::string& userName, uint32_t session);

ElevationType ElevationOf(const AccessToken& token);
// The elevated partner of a limited token (root, same session); nothing for other types.
std::optional<AccessToken> LinkedTokenOf(const AccessToken& token);
// True for root and for members of the administrators' group.
bool IsAdministratorToken(const AccessToken& token);
// Privileges (process and account management) belong to euid 0 only.
bool CallerHoldsPrivileges();

struct SessionInfo {
    uint32_t id = 0;
    bool active = false;
    std::string userName;
};

std::vector<SessionInfo> EnumerateSessions();
// The session that owns the console: the first active one; nothing when none is.
std::optional<uint32_t> ActiveConsoleSession();

enum class SessionProcess { Logon, Shell };
// The program name that stands for a session's logon process or shell.
std::string SessionProcessName(SessionProcess which);
// A running process of that name: for the shell one of the session's user, for the logon process one
// of root (in a session whose user is known); 0 when none runs.
int FindSessionProcess(uint32_t session, SessionProcess which);

// The token a running process runs with (its effective ids and groups), placed in `session`; nothing
// when the process is gone.
std::optional<AccessToken> TokenOfProcess(int pid, uint32_t session);

// What the platform reports of its version, for the launch code's version table. By default a
// current 64-bit workstation release (10.0, product type 1, architecture 9), which the table maps to
// code 21; LPR_OS_VERSION ("<major>.<minor>/<product type>/<architecture>/<suite mask>") reports
// another, for tests of the table.
struct VersionReport {
    uint32_t major = 10;
    uint32_t minor = 0;
    uint32_t productType = 1;   // 1 workstation, 2 domain controller, 3 server
    uint32_t architecture = 9;  // 9 x64, 0 x86
    uint32_t suiteMask = 0;
    bool ntFamily = true;
};
VersionReport PlatformVersion();

}  // namespace platform
