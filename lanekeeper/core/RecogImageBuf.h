// A picture buffer of the callback list and the IO callback buffer: used flag, size in bytes, and the
// buffer (16-byte aligned, as operator new[] aligns on this platform).
#pragma once

#include <cstdint>
#include <memory>

namespace lanekeeper {

struct tagRecogImageBuf {
    int32_t bUsed = 0;
    int32_t nSize = 0;
    std::unique_ptr<uint8_t[]> pBuf;
};

}  // namespace lanekeeper
