// Named shared-memory blocks: a memory file (sparse unless its space is reserved), mapped whole. Each handle
// has its own descriptor and mapping, so two handles of one process are two views of the same block.
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/kobj/kobj.h"
#include "platform/kobj/mapping_guard.h"
#include "platform/kobj/object_file.h"

namespace platform {
namespace {

bool MapBlock(kobj_detail::OpenRequest req, bool* existed, int* fdOut, std::string* path, void** data,
              size_t* size, bool reserve = false) {
    kobj_detail::OpenedFile f = kobj_detail::OpenObjectFile(req, [&](int fd, bool) {
        if (!reserve) return true;
        // Allocated under the open's lock, after the file has its size (and a cleared block its holes).
        struct stat st {};
        if (fstat(fd, &st) != 0) return false;
        const int err = posix_fallocate(fd, 0, st.st_size);
        if (err != 0) errno = err;
        return err == 0;
    });
    if (f.fd < 0) return false;
    void* p = mmap(nullptr, f.size, PROT_READ | PROT_WRITE, MAP_SHARED, f.fd, 0);
    if (p == MAP_FAILED) {
        int err = errno;
        kobj_detail::CloseObjectFile(f.fd, f.path);
        errno = err;
        return false;
    }
    // Others may write the block's file: a cut file must not end this process at its next access.
    kobj_detail::GuardMapping(p, f.size, f.fd);
    *existed = f.existed;
    *fdOut = f.fd;
    *path = std::move(f.path);
    *data = p;
    *size = f.size;
    return true;
}

}  // namespace

SharedMemory::~SharedMemory() { Close(); }

SharedMemory::SharedMemory(SharedMemory&& o) noexcept
    : fd_(o.fd_), path_(std::move(o.path_)), data_(o.data_), size_(o.size_), existed_(o.existed_) {
    o.fd_ = -1;
    o.data_ = nullptr;
    o.size_ = 0;
}

SharedMemory& SharedMemory::operator=(SharedMemory&& o) noexcept {
    if (this != &o) {
        Close();
        fd_ = o.fd_;
        path_ = std::move(o.path_);
        data_ = o.data_;
        size_ = o.size_;
        existed_ = o.existed_;
        o.fd_ = -1;
        o.data_ = nullptr;
        o.size_ = 0;
    }
    return *this;
}

SharedMemory SharedMemory::CreateOrOpen(std::string_view name, size_t size, ObjectAccess access,
                                        bool reserve) {
    SharedMemory block;
    if (size == 0) {
        errno = EINVAL;
        return block;
    }
    kobj_detail::OpenRequest req;
    req.kind = kobj_detail::Kind::Memory;
    req.name = name;
    req.create = true;
    req.size = size;
    req.access = access;
    MapBlock(req, &block.existed_, &block.fd_, &block.path_, &block.data_, &block.size_, reserve);
    return block;
}

SharedMemory SharedMemory::Open(std::string_view name, ObjectAccess access) {
    SharedMemory block;
    kobj_detail::OpenRequest req;
    req.kind = kobj_detail::Kind::Memory;
    req.name = name;
    req.access = access;
    MapBlock(req, &block.existed_, &block.fd_, &block.path_, &block.data_, &block.size_);
    return block;
}

bool SharedMemory::RemoveUnused(std::string_view name) {
    return kobj_detail::RemoveUnheldObject(kobj_detail::Kind::Memory, name);
}

void SharedMemory::Clear() {
    if (!data_) return;
    if (madvise(data_, size_, MADV_REMOVE) == 0) return;
    std::memset(data_, 0, size_);
}

void SharedMemory::Close() {
    kobj_detail::UnguardMapping(data_);
    if (data_) munmap(data_, size_);
    kobj_detail::CloseObjectFile(fd_, path_);
    fd_ = -1;
    path_.clear();
    data_ = nullptr;
    size_ = 0;
    existed_ = false;
}

}  // namespace platform
