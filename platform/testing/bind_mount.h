// A second mount of a folder (a bind mount) while the object lives, so that a test reaches the same
// files under another name that no link resolves to: as a site that mounts one disk in two places.
// Mounting needs root; Mounted() tells whether it is there, Why() the reason when not. The mount point
// is made first and the mount is taken away again at the end (lazily, so that a file a failed test left
// open cannot keep it).
#pragma once

#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>

namespace platform::testing {

class BindMount {
  public:
    BindMount(const std::filesystem::path& folder, std::filesystem::path at) : at_(std::move(at)) {
        std::error_code ec;
        std::filesystem::create_directories(at_, ec);
        if (::geteuid() != 0)
            why_ = "mounting a folder a second time needs root";
        else if (::mount(folder.c_str(), at_.c_str(), nullptr, MS_BIND, nullptr) != 0)
            why_ = std::string("bind mount: ") + std::strerror(errno);
        else
            mounted_ = true;
    }
    ~BindMount() {
        if (mounted_) ::umount2(at_.c_str(), MNT_DETACH);
    }
    BindMount(const BindMount&) = delete;
    BindMount& operator=(const BindMount&) = delete;

    bool Mounted() const { return mounted_; }
    const std::string& Why() const { return why_; }

  private:
    std::filesystem::path at_;
    bool mounted_ = false;
    std::string why_;
};

}  // namespace platform::testing
