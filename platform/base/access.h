// Who may use what the system keeps on disk and in shared objects. One rule for every facility:
// what is open to all users of the installation is shared through one group (folders setgid and
// group-writable, files 0660); everything else is owner-only (folders 0700, files 0600). The group,
// like the other installation-wide choices, is a setting read from the environment once.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>

namespace platform {

// Installation settings (environment variables, read at the first call):
//   LPR_SHARED_GROUP    the group that shares all-users objects ("lpr")
//   LPR_ADMIN_GROUP     the group whose members count as administrators ("sudo")
//   LPR_STATE_ROOT      persistent state without a sandbox root ("/var/lib/lpr")
//   LPR_MACHINE_DATA    the machine-wide data folder ("/var/lib/lpr/data")
const std::string& SharedGroupName();
const std::string& AdminGroupName();

// The id of a group by name; nothing when there is no such group.
std::optional<gid_t> GroupIdByName(const std::string& name);
// The shared group's id; nothing when the group does not exist (then everything is owner-only).
std::optional<gid_t> SharedGroupId();

enum class Sharing { OwnerOnly, Group };

// Mode bits of a file or folder made under the rule.
mode_t FileModeFor(Sharing sharing);
mode_t FolderModeFor(Sharing sharing);

// Creates the folder and any missing parents with the rule's mode and the shared group. The parents on
// the way, which hold folders of several accounts, are sticky when shared (one of this account's that
// the group may write becomes sticky); the folder itself and other folders that exist keep their mode.
// True when the folder exists afterwards.
bool CreateFoldersWithAccess(const std::filesystem::path& folder, Sharing sharing);

// Gives a folder that this process just created its rule mode and, when shared, the group.
void ApplyFolderAccess(const std::filesystem::path& folder, Sharing sharing);

// Gives a file that this process just created its rule mode and, when shared, the group (a file made
// in a setgid folder has it already). Harmless on a file of another owner.
void ApplyFileAccess(int fd, Sharing sharing);

// A folder that only `owner` writes (root's readable by the shared group, another account's
// owner-only): created by that owner when missing, and accepted only while it is still a real folder
// of that owner that nobody else may write. What stands there otherwise (a link, a file, another
// account's folder) is set aside as OpenFolderAt does, when the owner calls and also owns the folder
// that holds it, and a new folder is made; otherwise it is refused. True when it may be used.
bool EnsureOwnedFolder(const std::filesystem::path& folder, uid_t owner);

// Whose folder, made by whichever account came first, a process may use:
enum class FolderTrust {
    // root's, this account's, or another account's that it shares with the group only;
    Group,
    // the same for an account other than root; root takes only its own (no member of the group may
    // own what root keeps there, such as the named objects of a root process).
    OwnForRoot,
};

// Opens the folder `name` inside the open folder `parent`, making it when missing (shared with the
// group, and sticky when asked), never through a link. A link, a file, or a folder that `trust` does
// not take (another account's that others may write, or for OwnForRoot in a root process any other
// account's) found there is set aside as "<name>.refused.<pid>.<n>", with a log line, when this
// account owns `parent`, and refused otherwise. `shown` names the folder in log lines.
// A descriptor to close, or -1 (errno).
int OpenFolderAt(int parent, const std::string& name, bool sticky, const std::string& shown,
                 FolderTrust trust = FolderTrust::Group);

// True when a folder may hold the system's shared state for this account: a real folder (no link),
// owned by this account or by root, and not writable by others. errno says why on false.
bool FolderIsTrusted(const std::filesystem::path& folder);

// Why this account cannot keep its shared state in `folder`, in words for a log line or a person:
// missing, a folder on the way it may not enter, not a real folder, another account's, writable by
// everyone, or one it may not write in (with owner, group and mode, and a hint when root made it
// without the shared group). Empty when the folder is trusted and this account may use it.
std::string FolderProblem(const std::filesystem::path& folder);

}  // namespace platform
