// GoogleTest entry point for every test executable: gives the process a sandbox of its own below the
// root that CTest hands in, so test cases running in parallel never share named objects or files.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

int main(int argc, char** argv) {
    const char* root = std::getenv("LPR_SANDBOX_ROOT");
    std::string base =
        (root && *root) ? root : std::filesystem::temp_directory_path().string() + "/lpr-tests";
    std::string mine = base + "/" + std::to_string(getpid());
    std::filesystem::remove_all(mine);
    std::filesystem::remove_all(mine + ".state");  // the persistent state beside the root
    std::filesystem::create_directories(mine);
    setenv("LPR_SANDBOX_ROOT", mine.c_str(), 1);
    ::testing::InitGoogleTest(&argc, argv);
    int rc = RUN_ALL_TESTS();
    if (rc == 0 && !std::getenv("LPR_KEEP_SANDBOX")) {
        std::error_code ec;
        std::filesystem::remove_all(mine, ec);
        std::filesystem::remove_all(mine + ".state", ec);
    }
    return rc;
}
