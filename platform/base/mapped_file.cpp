// Whole-file shared mappings: open, grow with real blocks, map, and unmap when the owner goes.
#include "platform/base/mapped_file.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "platform/base/text.h"

namespace platform {

MappedFile::~MappedFile() { Unmap(); }

// The source is left null and zero, so its destructor unmaps nothing and the view has one owner.
MappedFile::MappedFile(MappedFile&& other) noexcept
    : view_(std::exchange(other.view_, nullptr)), size_(std::exchange(other.size_, 0)) {}

MappedFile& MappedFile::operator=(MappedFile&& other) noexcept {
    // Without this test a self-move would unmap the view and end up empty.
    if (this != &other) {
        Unmap();
        view_ = std::exchange(other.view_, nullptr);
        size_ = std::exchange(other.size_, 0);
    }
    return *this;
}

// Clearing both members makes a repeated call harmless.
void MappedFile::Unmap() {
    if (view_) ::munmap(view_, size_);
    view_ = nullptr;
    size_ = 0;
}

MappedFile MappedFile::OpenReadWrite(const std::filesystem::path& file, size_t size, std::string& error,
                                     mode_t mode) {
    const int fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, mode);
    if (fd < 0) {
        error = Format("open failed (errno %d)", errno);
        return {};
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        error = Format("stat failed (errno %d)", errno);
        ::close(fd);
        return {};
    }
    // A longer file is never cut; its bytes past the requested size just stay outside the view.
    if (static_cast<size_t>(st.st_size) < size) {
        int rc = ::fallocate(fd, 0, 0, static_cast<off_t>(size));
        // The fallback sets only the length and reserves no blocks; if it fails too, the errno
        // reported below is its own.
        if (rc != 0 && (errno == EOPNOTSUPP || errno == ENOSYS))
            rc = ::ftruncate(fd, static_cast<off_t>(size));
        if (rc != 0) {
            error = Format("growing to %zu bytes failed (errno %d)", size, errno);
            ::close(fd);
            return {};
        }
    }
    // A size of 0 gets this far but mmap refuses it, so the caller gets an empty result with the
    // mapping error.
    void* view = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    // Saved first because close may overwrite errno; the mapping itself outlives the descriptor.
    const int mapErrno = errno;
    ::close(fd);
    if (view == MAP_FAILED) {
        error = Format("mapping failed (errno %d)", mapErrno);
        return {};
    }
    return MappedFile(static_cast<uint8_t*>(view), size);
}

}  // namespace platform
