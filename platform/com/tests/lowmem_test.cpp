// Buffers below 4 GB: their address survives a 32-bit field, and a request larger than the space
// below 4 GB fails cleanly.
#include "platform/com/lowmem.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>

namespace platform::com {
namespace {

// A record as a host hands one to a control: the pixel address in a 32-bit field.
struct Record {
    int32_t width;
    int32_t height;
    uint32_t pixels;
};

TEST(LowBuffer, AddressRoundTripsThroughA32BitField) {
    LowBuffer buffer(1 << 20);
    ASSERT_NE(buffer.Data(), nullptr);
    EXPECT_LT(reinterpret_cast<uintptr_t>(buffer.Data()) + buffer.Size(), uintptr_t{1} << 32);
    EXPECT_EQ(buffer.Data()[0], 0);  // zero-filled
    for (size_t i = 0; i < buffer.Size(); ++i) buffer.Data()[i] = static_cast<uint8_t>(i * 7);
    Record record{16, 8, buffer.Address32()};
    const auto* read = static_cast<const uint8_t*>(PointerFrom32(record.pixels));
    EXPECT_EQ(read, buffer.Data());
    EXPECT_EQ(std::memcmp(read, buffer.Data(), buffer.Size()), 0);

    LowBuffer moved = std::move(buffer);
    EXPECT_EQ(buffer.Data(), nullptr);
    EXPECT_EQ(moved.Address32(), record.pixels);
}

TEST(LowBuffer, RequestPastTheSpaceBelow4GbFails) {
    errno = 0;
    LowBuffer tooBig((uint64_t{5} << 30));
    EXPECT_EQ(tooBig.Data(), nullptr);
    EXPECT_EQ(tooBig.Size(), 0u);
    EXPECT_EQ(errno, ENOMEM);
    LowBuffer none(0);
    EXPECT_EQ(none.Data(), nullptr);
}

}  // namespace
}  // namespace platform::com
