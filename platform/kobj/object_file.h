// The file behind one named object and the locking rules that give it Windows object lifetime: who
// has it open, whether it exists, and when an opener starts it afresh. Shared by the synchronisation
// objects and the shared-memory blocks; see kobj.h for the picture as a whole.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

#include "platform/kobj/kobj.h"

namespace platform::kobj_detail {

enum class Kind { Event, Mutex, Memory };

// The byte of an object file whose exclusive open-file-description lock (the guard) is held while the
// object is opened, closed, tested or repaired; far beyond any content. Every wait for it has a limit.
inline constexpr off_t kGuardByte = off_t(1) << 50;

// The object's name without its "Global\" or "Local\" prefix; empty for an unnamed object.
std::string_view StripNamespace(std::string_view name);

// The file that stands for a (non-empty) name of a kind, in memory: below RuntimeRoot()/kobj/ when the
// runtime root is a memory file system, else below a folder of the runtime root's own in /dev/shm.
// Empty (errno EACCES) when the runtime root or that folder is refused.
std::string ObjectPath(Kind kind, std::string_view name);

// The folder of the object files of a runtime root: root + "/kobj" when the root is on a memory file
// system (or /dev/shm is not one), else "/dev/shm/" + the root's object namespace.
std::string ObjectFolderOf(const std::string& root);

struct OpenRequest {
    Kind kind = Kind::Event;
    std::string_view name;  // as the caller gave it, prefix included
    bool create = false;    // false: open only an object that some process has open
    size_t size = 0;        // bytes the object needs (create), at least
    // create: who may open the new object; also, OwnerOnly takes only an object of this account's own
    // (a root process sets another's aside and makes its own). Open-only: OwnerOnly opens only this
    // account's own object, AllUsers any.
    ObjectAccess access = ObjectAccess::AllUsers;
    // With OwnerOnly: the object's file must also be one that no other account can open (no right of the
    // group or of others), as a run guard's is; another file of this account's own is taken like another
    // account's.
    bool closedFileOnly = false;
};

struct OpenedFile {
    int fd = -1;
    std::string path;      // the object's file, for CloseObjectFile
    bool existed = false;  // the object was live before this open
    size_t size = 0;       // file size after the open
};

// Opens the object's file and registers this holder. Runs `prepare(fd, fresh)` under the guard lock,
// after the file has its size: fresh is true when this open (re)created the object, so prepare writes
// its initial state; otherwise prepare checks the state and may refuse (false). On failure the result
// has fd -1 and errno says why (ENOENT: open-only and nobody has it open).
OpenedFile OpenObjectFile(const OpenRequest& req, const std::function<bool(int fd, bool fresh)>& prepare);

// Drops this holder; the last holder empties and removes the file at `path`, which ends the object.
void CloseObjectFile(int fd, const std::string& path);

// Tests: `observer` is told, with the file's path, each time a root process has found another account's
// file in the place of an owner-only object it creates and is about to set the file aside (on the
// opening thread, before the step; it may open the name itself), until another replaces it; an empty one
// ends the watch.
void SetAsideObserverForTesting(std::function<void(const std::string& path)> observer);

// Removes the file of an object that no live process holds (its last holders ended without closing
// it, say when they were killed); true when it was removed.
bool RemoveUnheldObject(Kind kind, std::string_view name);

// Runs `work` under the guard of the open object file `fd`; false (work not run) when the guard was
// not had within its limit, which a log line tells, `without` saying what becomes of the step.
bool UnderGuard(int fd, const char* without, const std::function<void()>& work);

// True while some live holder has the object open.
bool ObjectInUse(Kind kind, std::string_view name);

}  // namespace platform::kobj_detail
