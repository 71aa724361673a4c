// GoogleTest entry point for every test executable: gives the process a sandbox of its own below the
// root that CTest hands in, so test cases running in parallel never share named objects or files. A
// screen test registered for one of the desktop's text sizes is told which (--desktop-text-scale).
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

namespace {

constexpr char kTextScaleFlag[] = "--desktop-text-scale=";

// The text size a screen test was registered for, taken out of the arguments ("" when none was given).
std::string TakeTextScale(int& argc, char** argv) {
    std::string scale;
    int kept = 1;
    for (int i = 1; i < argc; ++i) {
        if (std::strncmp(argv[i], kTextScaleFlag, sizeof kTextScaleFlag - 1) == 0)
            scale = argv[i] + sizeof kTextScaleFlag - 1;
        else
            argv[kept++] = argv[i];
    }
    argc = kept;
    argv[argc] = nullptr;
    return scale;
}

// Whether the desktop has the text size the test was registered for: the toolkit takes it from
// GDK_DPI_SCALE, unset at the usual size ("1"). A registration that lost the size on its way would
// otherwise run the larger sizes' tests at the usual one and pass for them.
bool DesktopHasTextScale(const std::string& scale) {
    const char* set = std::getenv("GDK_DPI_SCALE");
    const std::string desktop = set ? set : "";
    if (scale == "1" ? !set : desktop == scale) {
        std::printf("desktop text size: GDK_DPI_SCALE=%s\n", set ? set : "(unset)");
        return true;
    }
    std::fprintf(stderr, "registered for the desktop text size %s, but GDK_DPI_SCALE is %s\n", scale.c_str(),
                 set ? set : "unset");
    return false;
}

}  // namespace

int main(int argc, char** argv) {
    const std::string scale = TakeTextScale(argc, argv);
    if (!scale.empty() && !DesktopHasTextScale(scale)) return 2;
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
