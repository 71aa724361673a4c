// Error trace files of the registered-vehicle list and its binary file.
#include "lanekeeper/stores/StoreErrorFile.h"

#include <filesystem>
#include <system_error>

#include "platform/base/ini.h"
#include "platform/base/paths.h"
#include "platform/base/text.h"
#include "platform/base/time.h"

namespace lanekeeper {

// The key has one-second resolution, so two errors within the same second get the same key. Zero
// padding keeps every field at a fixed width, so the keys sort as text in time order.
std::wstring ErrorFileTimeKey() {
    const platform::SystemTime t = platform::NowLocal();
    return platform::FormatW(L"%04d/%02d/%02d %02d:%02d:%02d", t.wYear, t.wMonth, t.wDay, t.wHour, t.wMinute,
                             t.wSecond);
}

void WriteErrorFileEntry(const std::wstring& file, const std::wstring& key, const std::wstring& value) {
    const std::filesystem::path path = platform::NativePath(file);
    platform::CreateFolders(path.parent_path());
    platform::IniWriteString(path, L"RegInfoAccess", key, value.c_str());
}

void DeleteErrorFile(const std::wstring& file) {
    // With an error_code argument, remove reports a failure there instead of throwing. The code is
    // not read, so a file that does not exist or cannot be deleted passes silently.
    std::error_code ec;
    std::filesystem::remove(platform::NativePath(file), ec);
}

}  // namespace lanekeeper
