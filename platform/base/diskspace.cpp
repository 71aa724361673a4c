// Free-space queries on statvfs; the mount point is found by walking up from the measured folder
// until the device changes.
#include "platform/base/diskspace.h"

#include <sys/stat.h>
#include <sys/statvfs.h>

#include <mutex>
#include <system_error>

namespace platform {

namespace {

// QueryDiskSpace copies the query in force out of a mutex-guarded slot and runs the copy unlocked;
// an empty slot means the statvfs measurement of SystemDiskSpaceQuery. ScopedDiskSpaceQuery swaps
// that slot under the same lock, so nested scopes must end in reverse order.
std::mutex& QueryLock() {
    static std::mutex lock;
    return lock;
}

DiskSpaceQuery& QuerySlot() {
    static DiskSpaceQuery query;
    return query;
}

// With a file system mounted at /data, /data/a/b climbs to /data and stops, since / is on another
// device. A folder that cannot be examined is returned unchanged.
std::filesystem::path MountPointOf(const std::filesystem::path& folder) {
    struct stat st {};
    if (::stat(folder.c_str(), &st) != 0) return folder;
    std::filesystem::path current = folder;
    while (current.has_relative_path()) {
        const std::filesystem::path parent = current.parent_path();
        struct stat up {};
        if (::stat(parent.c_str(), &up) != 0 || up.st_dev != st.st_dev) break;
        current = parent;
    }
    return current;
}

}  // namespace

bool SystemDiskSpaceQuery(const std::filesystem::path& path, DiskSpaceInfo& out) {
    out = DiskSpaceInfo{};
    if (path.empty()) return false;
    std::error_code ec;
    std::filesystem::path folder = std::filesystem::absolute(path, ec).lexically_normal();
    if (ec) return false;
    // When only /data exists, /data/new/x is measured at /data; a path to a file is measured at
    // its folder. The root is its own parent, which ends the climb.
    while (!std::filesystem::is_directory(folder, ec)) {
        if (folder == folder.parent_path()) return false;
        folder = folder.parent_path();
    }
    // Links must be resolved before MountPointOf climbs by name, or it would follow the parents of
    // the link instead of those of its target.
    folder = std::filesystem::canonical(folder, ec);
    if (ec) return false;
    struct statvfs fs {};
    if (::statvfs(folder.c_str(), &fs) != 0) return false;
    out.availableBytes = static_cast<uint64_t>(fs.f_bavail) * static_cast<uint64_t>(fs.f_frsize);
    out.mountPoint = MountPointOf(folder);
    return true;
}

bool QueryDiskSpace(const std::filesystem::path& path, DiskSpaceInfo& out) {
    DiskSpaceQuery query;
    {
        std::lock_guard<std::mutex> hold(QueryLock());
        query = QuerySlot();
    }
    if (!query) return SystemDiskSpaceQuery(path, out);
    out = DiskSpaceInfo{};
    return query(path, out);
}

ScopedDiskSpaceQuery::ScopedDiskSpaceQuery(DiskSpaceQuery query) {
    std::lock_guard<std::mutex> hold(QueryLock());
    previous_ = std::move(QuerySlot());
    QuerySlot() = std::move(query);
}

ScopedDiskSpaceQuery::~ScopedDiskSpaceQuery() {
    std::lock_guard<std::mutex> hold(QueryLock());
    QuerySlot() = std::move(previous_);
}

}  // namespace platform
