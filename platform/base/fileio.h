// Whole-buffer file input and output on descriptors: loops that finish a short write or read, and a
// file replacement that never leaves a half-written file under the target's name.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <filesystem>
#include <functional>
#include <string>

namespace platform {

// Writes all `size` bytes at the current position; false on an error or when nothing more can be
// written (errno is then ENOSPC).
bool WriteFully(int fd, const void* data, size_t size);
// Writes all `size` bytes at `offset`; `written` (when given) receives how many bytes did go out.
bool WriteFullyAt(int fd, const void* data, size_t size, off_t offset, size_t* written = nullptr);
// Writes all `size` bytes at the end of the file, or nothing: a write that fails part-way (a full disk)
// is cut off again, so that the file never ends in a part of it. False, with errno of the failed write.
bool AppendWhole(int fd, const void* data, size_t size);
// Reads `size` bytes at `offset`; bytes past the end of the file read as zeros. False on a read error.
bool ReadPaddedAt(int fd, void* data, size_t size, off_t offset);

// Opens "without sharing": takes an exclusive advisory lock on the open file (flock, not waiting).
// False when another open of the file holds it; errno is then EACCES, the error every caller reports
// for a file or device that someone else has open. The lock ends when the descriptor is closed.
bool LockExclusiveNoWait(int fd);
// Takes an exclusive advisory lock (flock) within `waitMs`, looking again with short pauses; false
// when the time ran out (errno ETIMEDOUT) or the lock cannot be had. Waiters take turns: one that waits
// holds the file's turn (a lock of the open file on its first byte, apart from the flock; only when `fd`
// is open for writing) until it has the lock, and every later taker waits for the turn first. So a
// holder that lets the lock go and takes it again at once, however often, never shuts out a writer that
// was already waiting. `onWait`, when given, is called once when the lock or the turn is found held,
// before the first pause.
bool LockExclusiveWithin(int fd, uint32_t waitMs, const std::function<void()>& onWait = {});
// Opens "sharing reading only": a shared advisory lock (flock, not waiting), refused (EACCES) while
// someone holds the exclusive one.
bool LockSharedNoWait(int fd);
// Opens the file with open(2)'s `flags` (close-on-exec added) and takes the exclusive lock as
// LockExclusiveNoWait does: the descriptor, or -1 when the open fails or another open of the file holds
// the lock (errno EACCES). The caller closes the descriptor, which ends the lock.
int OpenExclusiveNoWait(const std::filesystem::path& file, int flags, mode_t mode = 0);
// The process that holds a lock on the file of that device and inode now, as the kernel lists it
// (/proc/locks, readable by every account): 0 when none does. Tells whether another account's process
// holds a file this account may not open.
pid_t LockHolderOf(dev_t device, ino_t inode);

// Writes the bytes to "<target>.new" (made afresh, never through a link), flushes it to disk and renames
// it over the target; on any failure the new file is removed and the target is left as it was. The
// file gets exactly `mode` without any bits for others; its group bits only with the installation's
// group (else it is the owner's alone). Callers serialise their own replacements of one target.
bool ReplaceFileAtomically(const std::filesystem::path& target, const void* data, size_t size,
                           mode_t mode = 0640);

// Reads a whole file that comes from outside (settings, models, dictionaries) without letting it hang
// or flood the reader: only a regular file is read (a FIFO, device or folder is refused without
// waiting on it), and only when it holds at most `maxBytes`. `info`, when given, receives the status
// of the file that was read.
enum class FileRead { Ok, Missing, NotRegular, TooLarge, Failed };
FileRead ReadRegularFile(const std::filesystem::path& file, size_t maxBytes, std::string& out,
                         struct stat* info = nullptr);
// The same for a descriptor opened for reading (non-blocking), which it closes.
FileRead ReadOpenedRegularFile(int fd, size_t maxBytes, std::string& out, struct stat* info = nullptr);
// "missing", "not a regular file", "too large", "unreadable" (or "read" for Ok), for log lines.
const char* FileReadText(FileRead result);

// One version of a file on disk (identity, size, change times): what a process made from the file stays
// good while the stamp is the same. A stamp is settled when the file last changed more than 0.2 s ago;
// only then is it kept, since a change within one tick of the file system's clock would not show.
struct FileStamp {
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = 0;
    struct timespec modified {};
    struct timespec changed {};
};
FileStamp StampOf(const struct stat& info);
bool SameStamp(const FileStamp& a, const FileStamp& b);
bool IsSettled(const FileStamp& stamp);
// The stamp of a regular file; false for a missing file or anything else.
bool ReadFileStamp(const std::filesystem::path& file, FileStamp& stamp);

}  // namespace platform
