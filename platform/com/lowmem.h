// Buffers that a host places below 4 GB, so that their address fits a 32-bit field of a record that
// an in-process control reads back as a pointer (a raw frame's pixel address). On x86-64 the kernel
// places them (MAP_32BIT); elsewhere a mapping is asked for at a low address and kept only when it
// lies wholly below 4 GB. When no room is left there, the allocation fails cleanly.
#pragma once

#include <cstddef>
#include <cstdint>

namespace platform::com {

class LowBuffer {
  public:
    LowBuffer() = default;
    // Zero-filled; empty (Data() null, errno ENOMEM) when no room below 4 GB is left.
    explicit LowBuffer(size_t bytes);
    ~LowBuffer();
    LowBuffer(LowBuffer&& o) noexcept : data_(o.data_), size_(o.size_) {
        o.data_ = nullptr;
        o.size_ = 0;
    }
    LowBuffer& operator=(LowBuffer&& o) noexcept;
    LowBuffer(const LowBuffer&) = delete;
    LowBuffer& operator=(const LowBuffer&) = delete;

    uint8_t* Data() const { return data_; }
    size_t Size() const { return size_; }
    // The address as a 32-bit field carries it.
    uint32_t Address32() const { return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(data_)); }

  private:
    uint8_t* data_ = nullptr;
    size_t size_ = 0;
};

// The pointer that a 32-bit address field names (the reverse of LowBuffer::Address32).
inline void* PointerFrom32(uint32_t address) {
    return reinterpret_cast<void*>(static_cast<uintptr_t>(address));
}

}  // namespace platform::com
