// A library folder made by the tests: Readmill.dat with two countries, their defaults files, and an
// executable folder for the process log. The application object is started on it per test.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "platform/base/ini.h"
#include "platform/base/sandbox.h"
#include "readmill/params/readmill_app.h"

namespace readmill::testing {

namespace fs = std::filesystem;

inline fs::path FreshFolder(const std::string& name) {
    fs::path folder = fs::path(platform::RuntimeRoot()) / name;
    fs::remove_all(folder);
    fs::create_directories(folder);
    return folder;
}

inline void WriteFile(const fs::path& file, const std::string& text) {
    fs::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary) << text;
}

inline std::string ReadFile(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

constexpr const char* kDefaults =
    "[Lane1]\nRecognitionLoop=12\nMaxCharNo=10\nMinCharNo=4\nMinSlopeAngle=-25\n"
    "[Rule]\n1=AAADDD\n";

// Copies the built recognition library into `folder` with the libraries it finds beside itself, as an
// installation holds them.
inline void CopyLibraryWithNeighbours(const fs::path& built, const fs::path& folder) {
    fs::copy_file(built, folder / "libReadmill.so");
    for (const char* neighbour : {"libVyrDDrawV2.so", "libJfifkit.so", "libplatform_olestr.so",
                                  "libplatform_ui.so", "libplatform_clock.so"})
        fs::copy_file(built.parent_path() / neighbour, folder / neighbour);
}

class LibraryFixture : public ::testing::Test {
  protected:
    void SetUp() override {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        base = FreshFolder(std::string(info->test_suite_name()) + "." + info->name());
        lib = base / "lib";
        exe = base / "exe";
        fs::create_directories(exe);
        WriteFile(lib / "Readmill.dat", "[Engine]\n0=Alpha\n1=Beta\n[EngineVer]\nAlpha=5000\nBeta=2000\n");
        WriteFile(lib / "Library/Alpha/VyrKPEConfig.dft", kDefaults);
        WriteFile(lib / "Library/Beta/VyrKPEConfig.dft", "[Lane1]\nMaxCharNo=7\n");
        WriteFile(lib / "Readmill.ini", "[Engine]\nCountry=Alpha\n");
        Prepare();
    }
    void TearDown() override { StopReadmillApp(); }

    // Tests change the fixture here before the start.
    virtual void Prepare() {}

    CReadmillApp& Start() {
        EXPECT_TRUE(StartReadmillApp(lib, exe));
        return *TheApp();
    }

    std::wstring Ini(const fs::path& file, const wchar_t* section, const wchar_t* key) {
        return platform::IniReadString(file, section, key, L"<none>");
    }

    fs::path base, lib, exe;
};

}  // namespace readmill::testing
