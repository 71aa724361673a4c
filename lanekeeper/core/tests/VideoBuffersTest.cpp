// Frame buffers of the core: aligned to 16 bytes, grown when a larger frame needs it, never shrunk.
#include <gtest/gtest.h>

#include <cstdint>

#include "lanekeeper/core/VideoBuffers.h"

namespace lanekeeper::testing {
namespace {

TEST(VideoBuffers, GrowOnlyAndAligned) {
    VideoBuffer buffer;
    struct Step {
        int needed;
        int result;
        int size;  // afterwards
    } steps[] = {{0, 0, 0}, {-5, 0, 0}, {1000, 1, 1000}, {600, 1, 1000}, {1000, 1, 1000}, {4097, 1, 4097}};
    for (const auto& s : steps) {
        SCOPED_TRACE(s.needed);
        EXPECT_EQ(VCoreAllocVideoBuff(buffer, s.needed), s.result);
        EXPECT_EQ(buffer.size(), s.size);
        if (buffer.size() > 0) {
            EXPECT_EQ(reinterpret_cast<uintptr_t>(buffer.data()) % 16, 0u);
        }
    }
    const uint8_t* kept = buffer.data();
    EXPECT_EQ(VCoreAllocLongVideoBuff(buffer, 100), 1);
    EXPECT_EQ(buffer.data(), kept) << "a smaller frame reuses the block";
}

}  // namespace
}  // namespace lanekeeper::testing
