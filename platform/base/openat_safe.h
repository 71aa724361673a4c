// Files below a folder that other accounts may write, used the way a root process must use them: the
// folder is opened once and checked, every file in it is opened relative to that descriptor without
// following a link, checked with fstat, and replaced by a new file renamed into place in the same
// folder. A name that another account swaps after the check changes nothing that was opened.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "platform/base/fileio.h"

namespace platform {

// True when an account other than root may change what the folder holds: another owner, a group other
// than root's that may write it, or everybody. (A sticky folder still lets others add names.)
bool OthersMayWrite(const struct stat& folder);

// Opens the folder at the absolute path `folder` as a path descriptor, one step at a time without
// following a link, except a link that only root can have made (in a folder of root's that nobody
// else may write). A descriptor to close, or -1 (errno; ELOOP for a link that is refused).
int OpenFolderNoFollow(const std::filesystem::path& folder);

// Reads the file `name` of the open folder as ReadRegularFile does, but never through a link (a link
// reads as NotRegular, errno ELOOP). `info` receives the status of what was read.
FileRead ReadRegularFileAt(int folder, const std::string& name, size_t maxBytes, std::string& out,
                           struct stat* info = nullptr);

// Writes `bytes` to a new file of its own in the open folder (given `mode`, else 0666 less the umask,
// and `group` when set and this account may give it), flushes it and renames it over `name` in the same
// folder. Nothing follows a link; what stood at `name` (a link included) is replaced, not written through. On
// failure the new file is removed and `name` is left as it was: false with errno.
bool ReplaceFileAt(int folder, const std::string& name, std::string_view bytes, std::optional<mode_t> mode,
                   std::optional<gid_t> group);

// Opens the file `name` of the open folder for appending as this account's own: made with `mode` when
// missing, never through a link. What stands there otherwise (a link, not a plain file, another
// account's file) is set aside as "<name>.refused.<pid>.<n>" with a log line naming `shown` when this
// account owns the folder, and refused otherwise: nobody else's file is ever appended to. (A second name
// of the file, which only this account can have made, is kept: a reader may keep a record that way.)
// A descriptor to close, or -1 (errno).
int OpenOwnFileForAppendAt(int folder, const std::string& name, mode_t mode, const std::string& shown);

// Appends `bytes` in one write to the own file `name` of the open folder (OpenOwnFileForAppendAt), so
// that lines of several processes never interleave; false (errno) when nothing was written.
bool AppendToOwnFileAt(int folder, const std::string& name, std::string_view bytes, mode_t mode,
                       const std::string& shown);

// Reads the file `name` of the open folder as ReadRegularFileAt does, but only as this account's own
// plain file with one name: another account's file (or one with a second name) reads as NotRegular
// (errno EPERM) and, when this account owns the folder, is set aside as OpenOwnFileForAppendAt does.
FileRead ReadOwnFileAt(int folder, const std::string& name, size_t maxBytes, std::string& out,
                       const std::string& shown);

}  // namespace platform
