// The request file in its folder, as the launch library and the agent both use it. Every account of the
// installation's group queues requests there and the agent (root) takes them out, so the folder is
// sticky and every use of the file goes through a descriptor of the folder: nothing is opened through a
// link, and no account renames or removes another's file. Its locks are taken as RequestLocks says.
#pragma once

#include <cstddef>
#include <memory>
#include <string>

#include "platform/base/sandbox.h"
#include "platform/kobj/kobj.h"

namespace startagent {

// The request file's locks, as a writer of the file (the launch library or the agent) takes them, held
// while the object lives. Root first takes a lock of root's own (platform::RootLock), on which root's
// writers wait only for each other; then the group's request mutex, which any account of the group may
// take: another account waits for it at most kRequestLockWaitMs and is refused past that; root waits for
// it at most kRootRequestLockWaitMs and goes on without it, with a line naming `who`. So a member's hold
// never stalls nor fails a root writer; a member's write in place that meets root's then lands in the
// file that root replaces, and is lost to its writer, who asks again.
class RequestLocks {
  public:
    RequestLocks(const platform::NamedMutex& mutex, const std::string& who);
    ~RequestLocks();
    RequestLocks(const RequestLocks&) = delete;
    RequestLocks& operator=(const RequestLocks&) = delete;
    // The writer may go on: root's own lock (and the group's mutex, or a line that it went on without),
    // or for another account the group's mutex.
    bool Held() const { return held_; }

  private:
    std::unique_ptr<platform::RootLock> own_;
    const platform::NamedMutex& mutex_;
    bool mutexHeld_ = false;
    bool held_ = false;
};

// The largest request file that is read; a larger one is refused whole.
inline constexpr size_t kMaxRequestBytes = 64 * 1024;

// Opens the machine's request folder ("<machine data folder>/Sentrivon"), made when missing: shared with
// the installation's group and sticky. It is reached without following a link that another account
// could have put on the way. A root process takes only a folder of its own: another account's folder,
// or a link, in its place is set aside and a new one made, and its own folder is made sticky when it is
// not. A path descriptor to close, or -1 (errno).
int OpenRequestFolder();

// The request file's path, for log lines.
std::string RequestFileShown();

enum class RequestRead { Read, Missing, Refused };
// The request file's bytes, opened in the folder without following a link: only a regular file with a
// single name and at most `maxBytes` is read. Refused, with the reason in `why`, otherwise.
RequestRead ReadRequestFileAt(int folder, size_t maxBytes, std::string* content, std::string* why);

// Renames a refused request file to "<name>.refused" in the folder (replacing an older one; a folder or
// another account's entry that keeps the name is set aside first, with a line); false when it could not
// be moved.
bool SetRequestFileAside(int folder);

// Puts `bytes` in place as the request file. Root writes a new file, open to the group, and renames it
// into place in the folder; another account cannot replace a file of root's in the sticky folder and
// writes the file itself, never through a link. False, with errno, when the file was not written.
bool WriteRequestFileAt(int folder, const std::string& bytes);

}  // namespace startagent
