// The Debian package as `cpack -G DEB` in the build folder makes it, for the tests that install it with
// dpkg into a throw-away root.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <string>

namespace package_testing {

// Makes the package of the build folder into `out`, cpack's output going to `log`; the package's path,
// or empty when none was made.
inline std::filesystem::path MakeDebPackage(const std::string& buildFolder, const std::filesystem::path& out,
                                            const std::filesystem::path& log) {
    const std::string line = "cpack -G DEB --config '" + buildFolder + "/CPackConfig.cmake' -B '" +
                             out.string() + "' >'" + log.string() + "' 2>&1";
    if (std::system(line.c_str()) != 0) return {};
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(out, ec))
        if (entry.path().extension() == ".deb") return entry.path();
    return {};
}

}  // namespace package_testing
