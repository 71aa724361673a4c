// A module's version record found again in its file, and the version number its parts make.
#include "platform/base/file_version.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>

#include "platform/testing/test_folder.h"

namespace platform {
namespace {

// The parts are joined as decimal digits, not weighted: 3, 10, 0, 5 reads "3" "10" "0" "5" and
// gives 31005. Four times 65535 would make a 20-digit number, so the result stops at INT32_MAX.
TEST(FileVersion, PartsJoinIntoOneNumber) {
    const struct {
        ModuleVersion v;
        int32_t number;
    } cases[] = {{{6, 0, 1, 2}, 6012},
                 {{3, 10, 0, 5}, 31005},
                 {{6, 0, 0, 0}, 6000},
                 {{0, 0, 0, 0}, 0},
                 {{65535, 65535, 65535, 65535}, INT32_MAX}};
    for (const auto& c : cases) EXPECT_EQ(VersionNumber(c.v), c.number) << c.number;
}

TEST(FileVersion, RecordReadFromAFile) {
    const auto folder = testing::FreshTestFolder("file_version");
    const VersionBlock block = MakeVersionBlock(3, 10, 0, 5);
    // Writes the first `keep` bytes of a record behind 100 filler bytes, so the reader has to find
    // the record at offset 100; a `keep` below the record's size gives a file that ends inside it.
    auto write = [&](const char* name, const VersionBlock& b, size_t keep) {
        std::vector<uint8_t> bytes(100, 0x5A);  // something before the record
        const auto* p = reinterpret_cast<const uint8_t*>(&b);
        bytes.insert(bytes.end(), p, p + keep);
        // The temporary stream closes at the end of this statement, so the file is complete before
        // its path is returned.
        std::ofstream(folder / name, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
        return folder / name;
    };
    // Each copy differs from the good record in one field. Without its key the record is not found
    // at all; with a zero value length or signature it is found but has no usable fixed part.
    VersionBlock noFixed = block;
    noFixed.valueLength = 0;
    VersionBlock badSignature = block;
    badSignature.fixed.signature = 0;
    VersionBlock noKey = block;
    noKey.key[0] = u'X';
    const struct {
        std::filesystem::path file;
        VersionRead read;
    } cases[] = {
        {write("whole", block, sizeof block), VersionRead::Read},
        {write("no fixed part", noFixed, sizeof noFixed), VersionRead::NoFixedPart},
        {write("bad signature", badSignature, sizeof badSignature), VersionRead::NoFixedPart},
        {write("cut", block, 40), VersionRead::NoFixedPart},
        {write("no key", noKey, sizeof noKey), VersionRead::NoBlock},
        {folder / "missing", VersionRead::NoBlock},
    };
    for (const auto& c : cases) {
        // Made anew for each file, so a failed read cannot pass on the version of the case before;
        // it must leave parts that give 0.
        ModuleVersion v;
        EXPECT_EQ(ReadFileVersion(c.file, v), c.read) << c.file;
        EXPECT_EQ(VersionNumber(v), c.read == VersionRead::Read ? 31005 : 0) << c.file;
    }
}

}  // namespace
}  // namespace platform
