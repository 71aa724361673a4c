// Component labelling: work size, connectivity, minimum size, the order of reported blobs, the codes
// and the largest-blob search.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "carglyph/engine/blob_labeler.h"
#include "carglyph/engine/tests/mask_util.h"

namespace carglyph {
namespace {

using testing::PackRows;

// A labeller with a buffer of the work size for the given frame.
struct Labeller {
    BlobHandle handle;
    std::vector<uint8_t> buffer;
    explicit Labeller(int32_t width, int32_t height, int64_t size = -1) {
        if (size < 0) BlobLabeler::WorkSize(width, height, 20, &size);
        buffer.resize(size);
        EXPECT_EQ(BlobLabeler::Init(&handle, buffer.data(), size), kLabelDone);
    }
    int32_t Label(const std::vector<std::string>& rows, int32_t minimumSize, int32_t connectivity) {
        const int32_t width = static_cast<int32_t>((rows[0].size() + 31) / 32 * 32);
        const std::vector<uint32_t> mask = PackRows(rows, width);
        return BlobLabeler::Label(&handle, width, static_cast<int32_t>(rows.size()), mask.data(), minimumSize,
                                  connectivity);
    }
    std::vector<BlobInfo> Blobs() {
        int32_t n = 0;
        BlobLabeler::BlobCount(&handle, &n);
        std::vector<BlobInfo> out(n);
        for (int32_t i = 0; i < n; ++i) EXPECT_EQ(BlobLabeler::GetBlob(&handle, &out[i], i), kLabelDone);
        return out;
    }
};

TEST(BlobLabeler, WorkSizeAndIntegerRoot) {
    int64_t size = 0;
    EXPECT_EQ(BlobLabeler::WorkSize(720, 576, 20, &size), kLabelDone);
    EXPECT_EQ(size, 10844996);
    const int32_t roots[][2] = {{3, 2}, {20, 4}, {24, 5}, {1, 1}, {100, 10}};
    for (const auto& r : roots) EXPECT_EQ(IntSqrt(r[0]), r[1]) << r[0];
}

TEST(BlobLabeler, ConnectivityDecidesCornerContacts) {
    const std::vector<std::string> rows = {"#.", ".#"};
    Labeller l(32, 2);
    ASSERT_EQ(l.Label(rows, 1, 0), kLabelDone);
    EXPECT_EQ(l.Blobs().size(), 2u);
    ASSERT_EQ(l.Label(rows, 1, 1), kLabelDone);
    ASSERT_EQ(l.Blobs().size(), 1u);
    EXPECT_EQ(l.Blobs()[0].count, 2);
}

TEST(BlobLabeler, MinimumSizeAndStatistics) {
    // A 19-pixel and a 20-pixel bar: only the second is reported.
    std::vector<std::string> rows = {std::string(19, '#') + "." + std::string(20, '#')};
    Labeller l(64, 64);  // the work size of a frame, not of this one-row mask
    ASSERT_EQ(l.Label(rows, 20, 0), kLabelDone);
    const auto blobs = l.Blobs();
    ASSERT_EQ(blobs.size(), 1u);
    EXPECT_EQ(blobs[0].count, 20);
    EXPECT_EQ(blobs[0].left, 20);
    EXPECT_EQ(blobs[0].right, 39);
    EXPECT_EQ(blobs[0].sumX, (20 + 39) * 20 / 2);
}

TEST(BlobLabeler, RowEndingInInkRunsToTheWidth) {
    Labeller l(32, 2);
    ASSERT_EQ(l.Label({std::string(29, '.') + "###", std::string(29, '.') + "###"}, 1, 0), kLabelDone);
    const auto blobs = l.Blobs();
    ASSERT_EQ(blobs.size(), 1u);
    EXPECT_EQ(blobs[0].left, 29);
    EXPECT_EQ(blobs[0].right, 31);
    EXPECT_EQ(blobs[0].count, 6);
}

TEST(BlobLabeler, ComponentsMeetAtTheRecordMetFirst) {
    // A small blob, then a U whose right arm starts higher than its left arm: the U is reported at
    // the left arm's place (after the small blob), not at the right arm's earlier one.
    const std::vector<std::string> rows = {
        "......#.....##",  // right arm starts in row 0
        "#.....#.....##",  // left arm starts in row 1
        "#.....#.......",
        "#######.......",  // the bottom run meets the left arm first
    };
    Labeller l(32, 4);
    ASSERT_EQ(l.Label(rows, 1, 0), kLabelDone);
    const auto blobs = l.Blobs();
    ASSERT_EQ(blobs.size(), 2u);
    EXPECT_EQ(blobs[0].left, 12);  // the small blob, created first
    EXPECT_EQ(blobs[1].left, 0);   // the U, at its left arm's record
    EXPECT_EQ(blobs[1].top, 0);
    EXPECT_EQ(blobs[1].right, 6);
    EXPECT_EQ(blobs[1].count, 3 + 2 + 7);
}

TEST(BlobLabeler, Codes) {
    Labeller l(32, 2);
    const std::vector<uint32_t> mask(2, 0);
    struct Case {
        int32_t width, height, minimum, connectivity, code;
    } cases[] = {
        {32, 2, 0, 0, kLabelInvalidArgument}, {32, 2, 1, -1, kLabelInvalidArgument},
        {32, 2, 1, 2, kLabelOutOfRange},      {32, 1, 33, 0, kLabelOutOfRange},
        {32, 1, 32, 0, kLabelDone},
    };
    for (const Case& c : cases)
        EXPECT_EQ(BlobLabeler::Label(&l.handle, c.width, c.height, mask.data(), c.minimum, c.connectivity),
                  c.code)
            << c.minimum << "/" << c.connectivity;
    EXPECT_EQ(BlobLabeler::Label(nullptr, 32, 1, mask.data(), 1, 0), kLabelNullPointer);
    EXPECT_EQ(BlobLabeler::Label(&l.handle, 32, 1, nullptr, 1, 0), kLabelNullPointer);

    ASSERT_EQ(l.Label({"###"}, 1, 0), kLabelDone);
    BlobInfo info;
    EXPECT_EQ(BlobLabeler::GetBlob(&l.handle, &info, 0), kLabelDone);
    EXPECT_EQ(BlobLabeler::GetBlob(&l.handle, &info, 1), kLabelBadIndex);
    EXPECT_EQ(BlobLabeler::GetBlob(&l.handle, &info, -1), kLabelBadIndex);
    EXPECT_EQ(BlobLabeler::GetBlob(&l.handle, nullptr, 0), kLabelNullPointer);
    EXPECT_EQ(BlobLabeler::Init(&l.handle, l.buffer.data(), -1), kLabelInvalidArgument);
}

TEST(BlobLabeler, ArenaTooSmallForTheBoundariesKeepsThePreviousResult) {
    // 1,300 bytes: a 32 x 2 mask labels; a 32 x 40 mask needs 2,640 bytes of boundaries and is
    // refused before the arena is reset.
    Labeller l(32, 2, 1300);
    const int32_t code = l.Label({"###", "###"}, 1, 0);
    ASSERT_TRUE(code == kLabelDone || code == kLabelDoneLowMemory) << code;
    ASSERT_EQ(l.Blobs().size(), 1u);
    EXPECT_EQ(l.Label(std::vector<std::string>(40, "#.#.#"), 1, 0), kLabelArenaTooSmall);
    EXPECT_EQ(l.Blobs().size(), 1u);
}

TEST(BlobLabeler, ALabellingThatLeftLittleRoomDoesNotBlockTheNext) {
    // 64 single pixels use most of a 4,500-byte buffer (code 13: under 1,024 bytes left).
    Labeller l(32, 2, 4500);
    const std::string a = "#.#.#.#.#.#.#.#.#.#.#.#.#.#.#.#.", b = ".#.#.#.#.#.#.#.#.#.#.#.#.#.#.#.#";
    ASSERT_EQ(l.Label({a, b}, 1, 0), kLabelDoneLowMemory);
    // The next mask's boundaries need more than that labelling left, but fit the buffer.
    const int64_t left = l.handle.arena.Available();
    const size_t rows = static_cast<size_t>(left / 66 + 1);
    ASSERT_LT(2 * 33 * static_cast<int64_t>(rows), 4500);
    std::vector<std::string> next(rows, "..###");
    const int32_t second = l.Label(next, 1, 0);
    ASSERT_TRUE(second == kLabelDone || second == kLabelDoneLowMemory)
        << second << " with " << left << " left";
    const auto blobs = l.Blobs();
    ASSERT_EQ(blobs.size(), 1u);
    EXPECT_EQ(blobs[0].left, 2);
    EXPECT_EQ(blobs[0].count, 3 * static_cast<int32_t>(rows));
}

TEST(BlobLabeler, ManyRunsGrowTheListsInsideTheArena) {
    // A checkerboard of single pixels: every pixel its own blob with connectivity 0.
    std::vector<std::string> rows;
    for (int y = 0; y < 64; ++y) {
        std::string row;
        for (int x = 0; x < 64; ++x) row += ((x + y) % 2) ? '#' : '.';
        rows.push_back(row);
    }
    // The run lists need 64 bytes per expected blob pair, more than the work size plans for so many.
    Labeller l(64, 64, 400000);
    ASSERT_EQ(l.Label(rows, 1, 0), kLabelDone);
    EXPECT_EQ(l.Blobs().size(), 64u * 32u);
    ASSERT_EQ(l.Label(rows, 1, 1), kLabelDone);
    EXPECT_EQ(l.Blobs().size(), 1u);
}

TEST(LargestBlobBox, KeepsTheLargestComponentOnly) {
    auto scratch = std::make_unique<ComponentScratch>();
    // Two equal 4 x 4 components: the first met wins and is the only ink left.
    auto mask = testing::ByteMask(20, 10, {{1, 1, 4, 4}, {10, 2, 4, 4}});
    CharBox box = LargestBlobBox(mask.data(), *scratch, 20, 10);
    EXPECT_EQ(box.x, 1);
    EXPECT_EQ(box.y, 1);
    EXPECT_EQ(box.width, 4);
    EXPECT_EQ(box.height, 4);
    EXPECT_EQ(mask[2 * 20 + 2], 1);
    EXPECT_EQ(mask[3 * 20 + 11], 0);

    // Components of 10 pixels or fewer: the sentinel, and no ink left.
    mask = testing::ByteMask(20, 10, {{1, 1, 5, 2}, {10, 2, 2, 2}});
    box = LargestBlobBox(mask.data(), *scratch, 20, 10);
    EXPECT_EQ(box.x, 10000);
    EXPECT_EQ(box.y, 10000);
    EXPECT_EQ(box.width, -9999);
    EXPECT_EQ(box.height, -9999);
    for (uint8_t v : mask) EXPECT_EQ(v, 0);
}

TEST(LargestBlobBox, ComponentsBeyondTheCapacityCount3000) {
    auto scratch = std::make_unique<ComponentScratch>();
    auto mask = testing::ByteMask(100, 40, {{0, 0, 100, 40}});  // 4000 pixels
    const CharBox box = LargestBlobBox(mask.data(), *scratch, 100, 40);
    int32_t kept = 0;
    for (uint8_t v : mask) kept += v;
    EXPECT_EQ(kept, 3000);
    EXPECT_EQ(scratch->entries[0].count, 3000);
    EXPECT_EQ(box.x, 0);
    EXPECT_EQ(box.y, 0);
    EXPECT_LE(box.width, 100);
}

}  // namespace
}  // namespace carglyph
