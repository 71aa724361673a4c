// Free space of the file system that holds a path, and where that file system is mounted. Callers
// that warn about a full disk go through QueryDiskSpace, so a test can put in free space of its own
// choosing with ScopedDiskSpaceQuery instead of filling a disk.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>

namespace platform {

struct DiskSpaceInfo {
    uint64_t availableBytes = 0;  // free bytes an unprivileged caller may still use
    std::filesystem::path mountPoint;
};

// Measures the file system of the nearest existing folder along `path` (a folder not yet created is
// measured where it will be created). False, with `out` cleared, when nothing along it can be measured.
using DiskSpaceQuery = std::function<bool(const std::filesystem::path& path, DiskSpaceInfo& out)>;

bool QueryDiskSpace(const std::filesystem::path& path, DiskSpaceInfo& out);

// The query of the system itself, whatever query is in force.
bool SystemDiskSpaceQuery(const std::filesystem::path& path, DiskSpaceInfo& out);

// Puts `query` in force for the life of the object and the previous one back afterwards.
class ScopedDiskSpaceQuery {
  public:
    explicit ScopedDiskSpaceQuery(DiskSpaceQuery query);
    ~ScopedDiskSpaceQuery();
    ScopedDiskSpaceQuery(const ScopedDiskSpaceQuery&) = delete;
    ScopedDiskSpaceQuery& operator=(const ScopedDiskSpaceQuery&) = delete;

  private:
    DiskSpaceQuery previous_;
};

}  // namespace platform
