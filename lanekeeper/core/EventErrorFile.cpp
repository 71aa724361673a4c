/*
 * Leaves a one-entry INI file holding a text and its local time; failures to create the directory
 * or remove the old file are ignored.
 */
#include "lanekeeper/core/EventErrorFile.h"

#include "platform/base/clock.h"
#include "platform/base/ini.h"
#include "platform/base/text.h"

namespace lanekeeper {

void WriteEventErrorFile(const std::filesystem::path& exeDir, const char* fileName, const std::wstring& key,
                         const std::wstring& text) {
    const std::filesystem::path file = exeDir / "LPR" / "Event" / fileName;
    std::error_code ec;
    std::filesystem::create_directories(file.parent_path(), ec);
    // The key may differ between calls, so without this removal an entry under another key would
    // survive beside the new one.
    std::filesystem::remove(file, ec);
    const platform::SystemTime now = platform::ClockNowLocal();
    const std::wstring line = text + platform::FormatW(L" [Time = %04d/%02d/%02d %02d:%02d:%02d ]", now.wYear,
                                                       now.wMonth, now.wDay, now.wHour, now.wMinute, now.wSecond);
    platform::IniWriteString(file, L"Log", key.c_str(), line.c_str());
}

}  // namespace lanekeeper
