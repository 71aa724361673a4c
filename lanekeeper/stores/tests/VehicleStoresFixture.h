// The stores fixture for the backup log, picture backup and registered-vehicle stores: the "LPR"
// folder made, quiet debugger output, and small helpers to read files as raw bytes.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "lanekeeper/stores/tests/StoresFixture.h"
#include "platform/base/debug.h"

namespace lanekeeper::testing {

// Lets a test plant exact file contents, read a whole file back and pick integers out of it at
// byte offsets. The helpers are static and keep no state, so a test combines them freely with the
// paths of the parent fixture.
class VehicleStoresFixture : public StoresFixture {
  protected:
    // The parent's setup has to run before the folder is made, because it assigns folder_.
    void SetUp() override {
        platform::SetDebugSink(platform::DebugSink::None);
        StoresFixture::SetUp();
        std::filesystem::create_directories(folder_ / "LPR");
    }

    // Opening at the end makes tellg the file size. A file that cannot be opened gives an empty
    // vector, the same as an empty file.
    static std::vector<uint8_t> ReadBytes(const std::filesystem::path& file) {
        std::ifstream in(file, std::ios::binary | std::ios::ate);
        if (!in) return {};
        std::vector<uint8_t> bytes(static_cast<size_t>(in.tellg()));
        in.seekg(0);
        in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        return bytes;
    }
    static void WriteBytes(const std::filesystem::path& file, const std::vector<uint8_t>& bytes) {
        std::ofstream out(file, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    }
    // Copies in the machine's own byte order, from unaligned offsets too; at + 3 must lie inside
    // b.
    static int32_t I32(const std::vector<uint8_t>& b, size_t at) {
        int32_t v;
        std::memcpy(&v, &b[at], 4);
        return v;
    }
    // Low byte first: 0x34, 0x12 gives 0x1234.
    static uint16_t U16(const std::vector<uint8_t>& b, size_t at) {
        return static_cast<uint16_t>(b[at] | b[at + 1] << 8);
    }
};

}  // namespace lanekeeper::testing
