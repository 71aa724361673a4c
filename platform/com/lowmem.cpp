// Mappings below 4 GB for buffers whose address crosses a 32-bit field (see lowmem.h).
#include "platform/com/lowmem.h"

#include <sys/mman.h>

#include <cerrno>

namespace platform::com {
namespace {

constexpr uint64_t kLimit = uint64_t{1} << 32;

bool BelowLimit(const void* p, size_t bytes) {
    const auto start = static_cast<uint64_t>(reinterpret_cast<uintptr_t>(p));
    return start < kLimit && bytes <= kLimit - start;
}

void* MapLow(size_t bytes) {
    if (bytes == 0 || bytes > kLimit) return nullptr;
    if constexpr (sizeof(void*) == 4) {
        void* p = ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        return p == MAP_FAILED ? nullptr : p;
    }
#if defined(__x86_64__) && defined(MAP_32BIT)
    void* p = ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_32BIT, -1, 0);
    if (p != MAP_FAILED && BelowLimit(p, bytes)) return p;
    if (p != MAP_FAILED) ::munmap(p, bytes);
    return nullptr;
#else
    // A hint is only a hint: try a few low places and keep a mapping only when it lies below 4 GB.
    for (uint64_t hint = uint64_t{1} << 28; hint + bytes <= kLimit; hint += uint64_t{1} << 28) {
        void* p = ::mmap(reinterpret_cast<void*>(static_cast<uintptr_t>(hint)), bytes, PROT_READ | PROT_WRITE,
                         MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (p == MAP_FAILED) continue;
        if (BelowLimit(p, bytes)) return p;
        ::munmap(p, bytes);
    }
    return nullptr;
#endif
}

}  // namespace

LowBuffer::LowBuffer(size_t bytes) {
    void* p = MapLow(bytes);
    if (!p) {
        errno = ENOMEM;
        return;
    }
    data_ = static_cast<uint8_t*>(p);
    size_ = bytes;
}

LowBuffer::~LowBuffer() {
    if (data_) ::munmap(data_, size_);
}

LowBuffer& LowBuffer::operator=(LowBuffer&& o) noexcept {
    if (this != &o) {
        if (data_) ::munmap(data_, size_);
        data_ = o.data_;
        size_ = o.size_;
        o.data_ = nullptr;
        o.size_ = 0;
    }
    return *this;
}

}  // namespace platform::com
