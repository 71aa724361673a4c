// Who may use what the system keeps on disk and in shared objects. One rule for every facility:
// what is open to all users of the installation is shared through one group (folders setgid and
// group-writable, files 0660); everything else is owner-only (folders 0700, files 0600). The group,
// like the other installation-wide choices, is a setting read from the environment once.
#pragma once

#include <sys/stat.h>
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
// Tests: the shared group for this process from now on, as LPR_SHARED_GROUP would name it (set while no
// other thread asks); an empty name goes back to the setting.
void SetSharedGroupNameForTesting(const std::string& name);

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

// What a folder below a root is for, which gives the mode it is made with:
enum class FolderUse {
    // every account of the group adds entries of its own: setgid, group-writable and sticky (3770), so
    // that none renames or removes another's; owner-only (0700) without a group;
    Shared,
    // its owner's alone, which the group may enter and read: setgid 2750 (0700 without a group).
    Own,
};

// Whose folder, made by whichever account came first, a process may use:
enum class FolderTrust {
    // root's, this account's, or another account's that it shares with the group only;
    Group,
    // the same for an account other than root; root takes only its own (no member of the group may
    // own what root keeps there, such as the named objects of a root process).
    OwnForRoot,
};

// Renames what stands at `name` in the open folder `parent` to "<name>.refused.<pid>.<n>" (a name that
// stands there already is never replaced), with an error line naming it as `shown` ("... was not <what>
// of this installation (<its kind> of <its owner>) ...", every name in it printable, see
// printable_name.h), when this account owns `parent`; refuses it otherwise. False (errno EACCES) when it was
// not set aside. With `found` (what the caller found at `name`), only that entry goes: when the name leads to
// another by now (another process of this account set the entry aside and made its own in its place, or it
// was removed), nothing is renamed and the answer is true, as for an entry set aside: the caller looks at the
// name again.
bool SetEntryAside(int parent, const std::string& name, const std::string& shown, const char* what,
                   const struct stat* found = nullptr);

// Sets aside (as SetEntryAside does, with a line each) every entry directly in the open folder `folder`
// of this account's that another account made, whatever its kind: what a member made in a root that an
// older installation left writable by the group. What was set aside before ("*.refused.*") stays.
// `shown` names the folder in the lines.
void SetAsideOthersEntries(int folder, const std::string& shown);

// Opens the folder `name` inside the open folder `parent`, making it when missing with the mode of its
// `use`, never through a link. A link, a file, or a folder that `trust` does not take (another
// account's that others may write, or for OwnForRoot in a root process any other account's) found
// there is set aside as "<name>.refused.<pid>.<n>", with a log line, when this account owns `parent`,
// and refused otherwise. A folder of this account's is brought to its use: a shared one made before it
// had to be sticky becomes sticky, and an own one that the group or others may write (as an older
// installation made it) is no longer writable by them, with a log line. `shown` names the folder in log
// lines. A descriptor to close, or -1 (errno).
int OpenFolderAt(int parent, const std::string& name, FolderUse use, const std::string& shown,
                 FolderTrust trust = FolderTrust::Group);

// Brings a folder of this account's at `folder` (a root, say) to "its owner's alone": the write bits of
// the group and of others and the sticky bit go, with a log line naming `what` (none when null) when it
// had been writable by them. True when the folder is this account's and nobody else may write it afterwards.
bool MakeOwnersAlone(const std::filesystem::path& folder, const char* what);

// True when a folder may hold the system's shared state for this account: a real folder (no link),
// owned by this account or by root, and not writable by others. errno says why on false.
bool FolderIsTrusted(const std::filesystem::path& folder);

// Why this account cannot keep its shared state in `folder`, in words for a log line or a person:
// missing, a folder on the way it may not enter, not a real folder, another account's, writable by
// everyone, or one it may not write in (a folder of root's alone only one it may not enter or read; with
// owner, group and mode, and a hint when root made it without the shared group). Empty when the folder
// is trusted and this account may use it.
std::string FolderProblem(const std::filesystem::path& folder);

}  // namespace platform
