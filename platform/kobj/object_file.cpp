// Object files and their lock bytes. Three single-byte open-file-description locks far beyond any
// content: the guard (exclusive, held only while opening, closing or testing), the holder byte (shared,
// held by every open of the object) and the creator byte (shared, held by create-opens of a block).
// OFD locks belong to the open file, so two opens in one process count as two holders, and the kernel
// releases them when the process dies; descriptors are close-on-exec, so children do not inherit them.
#include "platform/kobj/object_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <vector>

#include "platform/base/access.h"
#include "platform/base/sandbox.h"

namespace platform::kobj_detail {
namespace {

constexpr off_t kGuardByte = off_t(1) << 50;
constexpr off_t kHolderByte = kGuardByte + 1;
constexpr off_t kCreatorByte = kGuardByte + 2;

bool SetLock(int fd, short type, off_t at, bool wait) {
    struct flock fl {};
    fl.l_type = type;
    fl.l_whence = SEEK_SET;
    fl.l_start = at;
    fl.l_len = 1;
    for (;;) {
        if (fcntl(fd, wait ? F_OFD_SETLKW : F_OFD_SETLK, &fl) == 0) return true;
        if (errno != EINTR) return false;
    }
}

// True when another open file holds a lock on the byte that a write lock would conflict with.
bool OthersHold(int fd, off_t at) {
    struct flock fl {};
    fl.l_type = F_WRLCK;
    fl.l_whence = SEEK_SET;
    fl.l_start = at;
    fl.l_len = 1;
    if (fcntl(fd, F_OFD_GETLK, &fl) != 0) return true;  // when in doubt, treat the object as live
    return fl.l_type != F_UNLCK;
}

class Guard {
  public:
    explicit Guard(int fd) : fd_(fd), held_(SetLock(fd, F_WRLCK, kGuardByte, true)) {}
    ~Guard() {
        if (held_) SetLock(fd_, F_UNLCK, kGuardByte, false);
    }
    bool held() const { return held_; }

  private:
    int fd_;
    bool held_;
};

const char* KindFolder(Kind kind) {
    switch (kind) {
        case Kind::Event:
            return "event";
        case Kind::Mutex:
            return "mutex";
        case Kind::Memory:
            return "shm";
    }
    return "other";
}

bool StartsWith(std::string_view s, std::string_view prefix) {
    if (s.size() < prefix.size()) return false;
    for (size_t i = 0; i < prefix.size(); ++i) {
        char a = s[i], b = prefix[i];
        if (a >= 'A' && a <= 'Z') a = static_cast<char>(a - 'A' + 'a');
        if (b >= 'A' && b <= 'Z') b = static_cast<char>(b - 'A' + 'a');
        if (a != b) return false;
    }
    return true;
}

// Clears a live block that lost all its creators: holes read as zeros and keep the size, so mappings
// of the remaining open-only users stay valid.
bool ZeroContents(int fd, size_t size) {
    if (size == 0) return true;
    if (fallocate(fd, FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE, 0, static_cast<off_t>(size)) == 0)
        return true;
    std::vector<char> zeros(1 << 20, 0);
    for (size_t done = 0; done < size;) {
        size_t n = std::min(zeros.size(), size - done);
        ssize_t w = pwrite(fd, zeros.data(), n, static_cast<off_t>(done));
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) return false;
        done += static_cast<size_t>(w);
    }
    return true;
}

}  // namespace

std::string_view StripNamespace(std::string_view name) {
    if (StartsWith(name, "Global\\")) return name.substr(7);
    if (StartsWith(name, "Local\\")) return name.substr(6);
    return name;
}

std::string ObjectPath(Kind kind, std::string_view name) {
    std::string_view bare = StripNamespace(name);
    std::string file;
    for (size_t i = 0; i < bare.size(); ++i) {
        unsigned char c = static_cast<unsigned char>(bare[i]);
        bool keep = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
                    c == '-' || (c == '.' && i > 0) || c >= 0x80;
        if (keep) {
            file += static_cast<char>(c);
        } else {
            char buf[4];
            std::snprintf(buf, sizeof buf, "%%%02X", c);
            file += buf;
        }
    }
    if (file.size() > 200) {
        // File names stop at 255 bytes: keep a readable head and a hash of the whole name.
        uint64_t h = 1469598103934665603ull;
        for (unsigned char c : bare) {
            h ^= c;
            h *= 1099511628211ull;
        }
        char buf[24];
        std::snprintf(buf, sizeof buf, "~%016llx", static_cast<unsigned long long>(h));
        file = file.substr(0, 180) + buf;
    }
    return RuntimePath(std::string("kobj/") + KindFolder(kind) + "/" + file);
}

OpenedFile OpenObjectFile(const OpenRequest& req, const std::function<bool(int fd, bool fresh)>& prepare) {
    OpenedFile out;
    if (StripNamespace(req.name).empty()) {
        errno = EINVAL;
        return out;
    }
    const std::string path = ObjectPath(req.kind, req.name);
    if (path.empty()) return out;  // the runtime root is refused
    const Sharing sharing = req.access == ObjectAccess::AllUsers ? Sharing::Group : Sharing::OwnerOnly;
    int fd = open(path.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW | (req.create ? O_CREAT : 0), 0600);
    if (fd < 0) return out;

    bool ok = false;
    {
        Guard guard(fd);
        struct stat st {};
        if (guard.held() && fstat(fd, &st) == 0) {
            size_t size = static_cast<size_t>(st.st_size);
            bool live = OthersHold(fd, kHolderByte) && size > 0;
            bool fresh = false;
            ok = true;
            if (!live) {
                if (!req.create) {
                    errno = ENOENT;
                    ok = false;
                } else {
                    // Nobody holds it: whatever the file holds was left by processes that are gone.
                    ok = ftruncate(fd, 0) == 0 && ftruncate(fd, static_cast<off_t>(req.size)) == 0;
                    if (ok) {
                        ApplyFileAccess(fd, sharing);  // fails harmlessly on a file of another user
                        size = req.size;
                        fresh = true;
                    }
                }
            } else if (!req.create && size < req.size) {
                // Shorter than its kind needs: mapping it would reach past its end.
                errno = EINVAL;
                ok = false;
            } else if (req.create) {
                if (req.kind == Kind::Memory && !OthersHold(fd, kCreatorByte)) ok = ZeroContents(fd, size);
                if (ok && req.size > size) {
                    ok = ftruncate(fd, static_cast<off_t>(req.size)) == 0;
                    size = req.size;
                }
            }
            if (ok) ok = prepare(fd, fresh);
            if (ok) ok = SetLock(fd, F_RDLCK, kHolderByte, false);
            if (ok && req.create && req.kind == Kind::Memory) ok = SetLock(fd, F_RDLCK, kCreatorByte, false);
            if (ok) {
                out.existed = live;
                out.size = size;
            }
        }
    }
    if (!ok) {
        int err = errno;
        close(fd);
        errno = err;
        return out;
    }
    out.fd = fd;
    return out;
}

void CloseObjectFile(int fd) {
    if (fd < 0) return;
    {
        Guard guard(fd);
        SetLock(fd, F_UNLCK, kCreatorByte, false);
        SetLock(fd, F_UNLCK, kHolderByte, false);
        if (guard.held() && !OthersHold(fd, kHolderByte)) {
            if (ftruncate(fd, 0) != 0) {
                // The next creator resets the file anyway.
            }
        }
    }
    close(fd);
}

bool ObjectInUse(Kind kind, std::string_view name) {
    if (StripNamespace(name).empty()) return false;
    const std::string path = ObjectPath(kind, name);
    if (path.empty()) return false;
    int fd = open(path.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) return false;
    bool live;
    {
        Guard guard(fd);
        live = OthersHold(fd, kHolderByte);
    }
    close(fd);
    return live;
}

}  // namespace platform::kobj_detail
