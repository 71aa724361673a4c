// A fresh executable folder for each test below the process's sandbox root, so the stores read and
// write their files there.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "lanekeeper/stores/StoreHelpers.h"

namespace lanekeeper::testing {

class StoresFixture : public ::testing::Test {
  protected:
    void SetUp() override {
        const char* root = std::getenv("LPR_SANDBOX_ROOT");
        std::filesystem::path base = (root && *root) ? root : std::filesystem::temp_directory_path();
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        folder_ = base / "stores" / (std::string(info->test_suite_name()) + "." + info->name());
        std::filesystem::remove_all(folder_);
        std::filesystem::create_directories(folder_);
        SetExeDirectoryOverride(folder_.wstring());
        ResetImageDataPathForTesting();
    }
    void TearDown() override {
        SetExeDirectoryOverride(L"");
        ResetImageDataPathForTesting();
    }
    std::filesystem::path Path(const std::string& relative) const { return folder_ / relative; }
    std::wstring Exe() const { return folder_.wstring() + L"/"; }

    std::filesystem::path folder_;
};

}  // namespace lanekeeper::testing
