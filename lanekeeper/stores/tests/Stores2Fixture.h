// A fresh executable folder per test below the process's sandbox root (the stores keep their files
// there), quiet debugger output, and small helpers to read files as raw bytes.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "lanekeeper/stores/StoreHelpers.h"
#include "platform/base/debug.h"

namespace lanekeeper::testing {

// Gives each test an empty executable folder named after its suite and test, and points the stores
// at it. Set-up redirects the executable directory and drops the image root kept by the process,
// because both outlive a single test; tear-down undoes both but leaves the files in place. The
// static helpers move whole files as bytes and pick integers out of them.
class Stores2Fixture : public ::testing::Test {
  protected:
    void SetUp() override {
        platform::SetDebugSink(platform::DebugSink::None);
        const char* root = std::getenv("LPR_SANDBOX_ROOT");
        std::filesystem::path base = (root && *root) ? root : std::filesystem::temp_directory_path();
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        folder_ = base / "stores2" / (std::string(info->test_suite_name()) + "." + info->name());
        // Files from an earlier run are still there, since tear-down does not delete them.
        std::filesystem::remove_all(folder_);
        std::filesystem::create_directories(folder_ / "LPR");
        SetExeDirectoryOverride(folder_.wstring());
        ResetImageDataPathForTesting();
    }
    void TearDown() override {
        SetExeDirectoryOverride(L"");
        ResetImageDataPathForTesting();
    }
    std::filesystem::path Path(const std::string& relative) const { return folder_ / relative; }

    static std::vector<uint8_t> ReadBytes(const std::filesystem::path& file) {
        // Opening at the end makes tellg return the file size, so the position must go back to 0
        // before reading. A file that cannot be opened looks the same as an empty one.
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
    static int32_t I32(const std::vector<uint8_t>& b, size_t at) {
        int32_t v;
        // Copying avoids an unaligned read. The value is in the machine's byte order, and four
        // bytes must exist from the given position.
        std::memcpy(&v, &b[at], 4);
        return v;
    }
    static uint16_t U16(const std::vector<uint8_t>& b, size_t at) {
        return static_cast<uint16_t>(b[at] | b[at + 1] << 8);
    }

    std::filesystem::path folder_;
};

}  // namespace lanekeeper::testing
