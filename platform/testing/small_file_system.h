// A small file system of its own (tmpfs) on a folder while the object lives, which a test fills up as a
// disk fills: writes then fail part-way or with ENOSPC. Mounting needs root; Mounted() tells whether it
// is there, Why() the reason when not. The folder is made first and the file system is taken away again
// at the end (lazily, so that a file a failed test left open cannot keep it).
#pragma once

#include <fcntl.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>

namespace platform::testing {

class SmallFileSystem {
  public:
    SmallFileSystem(std::filesystem::path folder, size_t bytes) : folder_(std::move(folder)) {
        std::error_code ec;
        std::filesystem::create_directories(folder_, ec);
        const std::string options = "size=" + std::to_string(bytes) + ",mode=0755";
        if (::geteuid() != 0)
            why_ = "mounting a file system of its own needs root";
        else if (::mount("lprtest", folder_.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options.c_str()) != 0)
            why_ = std::string("mount tmpfs: ") + std::strerror(errno);
        else
            mounted_ = true;
    }
    ~SmallFileSystem() {
        if (mounted_) ::umount2(folder_.c_str(), MNT_DETACH);
    }
    SmallFileSystem(const SmallFileSystem&) = delete;
    SmallFileSystem& operator=(const SmallFileSystem&) = delete;

    bool Mounted() const { return mounted_; }
    const std::string& Why() const { return why_; }

    // Takes every byte that is left with the file "filler"; true when the file system is then full.
    bool Fill() const {
        const int fd = ::open(Filler().c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
        if (fd < 0) return false;
        static const char block[4096] = {};
        ssize_t n = 0;
        do {
            n = ::write(fd, block, sizeof block);
        } while (n > 0 || (n < 0 && errno == EINTR));
        const bool full = n < 0 && errno == ENOSPC;
        ::close(fd);
        return full;
    }
    // Gives the room of the filler back.
    void Free() const {
        std::error_code ec;
        std::filesystem::remove(Filler(), ec);
    }

  private:
    std::filesystem::path Filler() const { return folder_ / "filler"; }

    std::filesystem::path folder_;
    bool mounted_ = false;
    std::string why_;
};

}  // namespace platform::testing
