// The frame copier: every byte arrives, none beyond the target is written, for sizes around the chunk
// size and the size from which helpers join; many threads copy through one copier at once; a copier
// whose helpers sleep ends at once.
#include "inferplate/frame_copier.h"

#include <gtest/gtest.h>

#include <cstring>
#include <thread>
#include <vector>

#include "platform/testing/guarded_buffer.h"

namespace {

using Quillon::FrameCopier;

// Checks the frame copier by filling buffers with a computed pattern, copying through it and
// comparing bytes. The chunk size and the size from which helpers join, 4096 and 12288 bytes, are
// shared by all the tests, so the sizes tried can sit just below, on and above both limits. Each
// test builds its own copier, and the threaded one shares a single copier among eight threads.
constexpr std::size_t kChunk = 4096;
constexpr std::size_t kParallelFrom = 3 * kChunk;

std::vector<unsigned char> Pattern(std::size_t bytes, unsigned seed) {
    std::vector<unsigned char> v(bytes);
    // With seed 1 the first bytes are 7 >> 3 = 0, 138 >> 3 = 17 and 269 >> 3 = 33, so neighbouring
    // bytes differ.
    for (std::size_t i = 0; i < bytes; ++i) v[i] = static_cast<unsigned char>((i * 131u + seed * 7u) >> 3);
    return v;
}

TEST(FrameCopier, CopiesEveryByteAndNothingBeyond) {
    FrameCopier copier(3, kChunk, kParallelFrom);
    for (std::size_t bytes :
         {std::size_t{0}, std::size_t{1}, kChunk - 1, kChunk, kChunk + 1, kParallelFrom - 1, kParallelFrom,
          kParallelFrom + 1, 5 * kChunk - 1, 5 * kChunk + 1, std::size_t{100000}}) {
        const std::vector<unsigned char> source = Pattern(bytes, static_cast<unsigned>(bytes));
        platform::testing::GuardedBuffer target(bytes + 1);  // one byte before: must stay as it was
        ASSERT_NE(target.data(), nullptr);
        std::memset(target.data(), 0xA5, bytes + 1);
        // Starting one byte in makes the copy end exactly on the buffer's last byte; with zero
        // bytes the target is one past the single byte held.
        copier.Copy(target.data() + 1, source.data(), bytes);
        EXPECT_EQ(target.data()[0], 0xA5) << bytes;
        EXPECT_EQ(std::memcmp(target.data() + 1, source.data(), bytes), 0) << bytes;
    }
}

TEST(FrameCopier, AssignLeavesTheTargetEqualWhateverItHeldBefore) {
    FrameCopier copier(2, kChunk, kParallelFrom);
    const std::vector<unsigned char> source = Pattern(10 * kChunk + 3, 9);
    // The targets start empty, shorter, one byte short, equal and one chunk too long, so Assign
    // must both grow and shrink.
    for (std::size_t held :
         {std::size_t{0}, kChunk, source.size() - 1, source.size(), source.size() + kChunk}) {
        std::vector<unsigned char> target(held, 0x5A);
        copier.Assign(target, source);
        EXPECT_EQ(target, source) << held;
    }
}

TEST(FrameCopier, ManyThreadsCopyThroughOneCopierAtOnce) {
    FrameCopier copier(3, kChunk, kParallelFrom);
    std::vector<std::thread> threads;
    // Sized before any thread starts, so each thread writes only its own element and no lock is
    // needed.
    std::vector<int> wrong(8, 0);
    for (unsigned t = 0; t < wrong.size(); ++t) {
        // t is captured by value because the loop changes it; the rest is by reference and
        // outlives the threads, which are joined below.
        threads.emplace_back([&, t] {
            // Lengths run from 13288 to 20295 bytes, all above the parallel size.
            const std::vector<unsigned char> source = Pattern(kParallelFrom + (t + 1) * 1000 + t, t);
            std::vector<unsigned char> target;
            for (int round = 0; round < 200; ++round) {
                // Refilling wipes the previous round's result, which would otherwise let a copy
                // that did nothing pass.
                target.assign(source.size(), static_cast<unsigned char>(round));
                copier.Copy(target.data(), source.data(), source.size());
                if (target != source) ++wrong[t];
            }
        });
    }
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(wrong, std::vector<int>(wrong.size(), 0));
}

TEST(FrameCopier, EndsWithSleepingHelpers) {
    { FrameCopier never(4, kChunk, kParallelFrom); }
    // This copier is destroyed at the end of the test, after a 32768-byte copy; the one above is
    // destroyed without having copied anything.
    FrameCopier used(4, kChunk, kParallelFrom);
    const std::vector<unsigned char> source = Pattern(8 * kChunk, 1);
    std::vector<unsigned char> target(source.size());
    used.Copy(target.data(), source.data(), source.size());
    EXPECT_EQ(target, source);
    EXPECT_EQ(used.Helpers(), 4u);
}

}  // namespace
