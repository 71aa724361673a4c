// What the snapshot server's tests share: a fresh executable folder for each test (its settings files,
// the recorded-video library linked in when wanted, the TLS material), and the library's test
// controls, bound from the same loaded copy that the snapshot clients use.
#pragma once

#include <gtest/gtest.h>
#include <sys/socket.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/base/host_helpers.h"
#include "platform/ipc/socket.h"
#include "platform/proc/proc.h"
#include "platform/testing/test_folder.h"
#include "suite/Playtape/Playtape.h"

namespace snapdesk::testing {

class ExeFolder {
  public:
    // A folder without the library has a name of its own: the loader knows a loaded library by its path.
    explicit ExeFolder(bool withPlaytape = true)
        : folder_(platform::testing::FreshTestFolder(withPlaytape ? "snapdesk" : "snapdesk-bare")) {
        if (withPlaytape) std::filesystem::create_symlink(PLAYTAPE_LIBRARY, folder_ / "libPlaytape.so");
        platform::SetExeDirectoryOverride(folder_.wstring());
    }
    ~ExeFolder() { platform::SetExeDirectoryOverride(L""); }
    const std::filesystem::path& Path() const { return folder_; }

  private:
    std::filesystem::path folder_;
};

// The library's test controls.
struct PlaytapeControls {
    platform::SharedLibrary library = platform::SharedLibrary::Load(PLAYTAPE_LIBRARY);
    decltype(&PlaytapeSetAnswer) setAnswer =
        library.Function<decltype(PlaytapeSetAnswer)>("PlaytapeSetAnswer");
    decltype(&PlaytapeReleaseHeld) releaseHeld =
        library.Function<decltype(PlaytapeReleaseHeld)>("PlaytapeReleaseHeld");
    decltype(&PlaytapeAnswerCount) answerCount =
        library.Function<decltype(PlaytapeAnswerCount)>("PlaytapeAnswerCount");
    decltype(&PlaytapeRequestCount) requestCount =
        library.Function<decltype(PlaytapeRequestCount)>("PlaytapeRequestCount");

    void Set(int32_t camera, const PlaytapeAnswer& answer) { setAnswer(camera, &answer); }
};

}  // namespace snapdesk::testing
