// A buffer for tests of code that reads outside input: its bytes end right before a page the process
// may not touch, so a read or write one byte beyond them faults at once instead of passing unseen.
#pragma once

#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>

namespace platform::testing {

class GuardedBuffer {
  public:
    explicit GuardedBuffer(size_t bytes) {
        const size_t page = size_t(sysconf(_SC_PAGESIZE));
        const size_t body = (bytes + page - 1) / page * page;
        total_ = body + 2 * page;
        void* mapped = mmap(nullptr, total_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (mapped == MAP_FAILED) return;
        base_ = static_cast<uint8_t*>(mapped);
        mprotect(base_, page, PROT_NONE);
        mprotect(base_ + page + body, page, PROT_NONE);
        data_ = base_ + page + body - bytes;
    }
    ~GuardedBuffer() {
        if (base_) munmap(base_, total_);
    }
    GuardedBuffer(const GuardedBuffer&) = delete;
    GuardedBuffer& operator=(const GuardedBuffer&) = delete;

    // Null when the buffer could not be made.
    uint8_t* data() { return data_; }

  private:
    uint8_t* base_ = nullptr;
    uint8_t* data_ = nullptr;
    size_t total_ = 0;
};

}  // namespace platform::testing
