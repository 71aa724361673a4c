// A fresh executable folder for each test below the process's sandbox root, so the stores read and
// write their files there.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "lanekeeper/stores/StoreHelpers.h"
#include "platform/testing/test_folder.h"

namespace lanekeeper::testing {

class StoresFixture : public ::testing::Test {
  protected:
    void SetUp() override {
        folder_ = platform::testing::FreshTestFolder("stores");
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
