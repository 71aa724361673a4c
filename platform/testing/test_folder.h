// A fresh folder for the running test below the process's sandbox root, "<root>/<area>/<suite>.<test>",
// emptied first: tests that keep files (stores, settings, logs) start from nothing and never share a
// folder, also when their cases run in parallel.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <string_view>

#include "platform/base/sandbox.h"

namespace platform::testing {

inline std::filesystem::path FreshTestFolder(std::string_view area) {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    std::filesystem::path folder = std::filesystem::path(RuntimeRoot()) / area;
    folder /=
        info ? std::string(info->test_suite_name()) + "." + info->name() : std::string("outside-a-test");
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder);
    return folder;
}

}  // namespace platform::testing
