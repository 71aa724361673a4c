// A file mapped whole, read-write and shared: what one process writes into the view reaches the file
// and every other view of it. The file gets its full size in real blocks before it is mapped, so a
// write into the view never meets a full disk.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>

namespace platform {

class MappedFile {
  public:
    MappedFile() = default;
    ~MappedFile();
    MappedFile(MappedFile&& other) noexcept;
    MappedFile& operator=(MappedFile&& other) noexcept;
    MappedFile(const MappedFile&) = delete;
    MappedFile& operator=(const MappedFile&) = delete;

    // Opens the file (made with `mode` when missing; a symbolic link is refused), grows it to `size`
    // bytes when it is shorter (reserving the blocks where the file system can, extending it
    // otherwise) and maps its first `size` bytes. The descriptor is closed once the view exists. On
    // failure the result is empty and `error` names the step and errno ("open failed (errno 13)").
    static MappedFile OpenReadWrite(const std::filesystem::path& file, size_t size, std::string& error,
                                    mode_t mode = 0644);

    explicit operator bool() const { return view_ != nullptr; }
    uint8_t* Data() const { return view_; }
    size_t Size() const { return size_; }

  private:
    MappedFile(uint8_t* view, size_t size) : view_(view), size_(size) {}
    void Unmap();
    uint8_t* view_ = nullptr;
    size_t size_ = 0;
};

}  // namespace platform
