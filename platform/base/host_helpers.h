// Helpers that the host programs (the lane core's stores and the snapshot server) share: the running
// executable's folder and the picture root, folder creation open to the installation's users,
// existence tests, integer settings, the fixed date-and-time texts that name pictures, records and
// picture requests, hex texts of byte blocks and the daylight-saving test.
//
// Paths are '/' paths: the executable folder and the picture root end with exactly one '/'.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/base/time.h"

namespace platform {

// Folder of the running executable with its trailing '/'; empty when it cannot be read. Tests point it
// at a fixture folder with SetExeDirectoryOverride (an empty text removes the override).
std::wstring GetExeDirectory();
void SetExeDirectoryOverride(std::wstring_view folder);

// Creates one folder that every user of the installation may change; 1 when this call created it,
// else 0 (also when it existed).
int CreateDirectoryForUsers(std::wstring_view folder);
// Creates every missing folder along the path, top down (never a drive root); failures are not reported.
void CreateFullPath(std::wstring_view path);

// "2024-01-05 07.08.09.010" (23 characters); the day of week is not used.
std::wstring FormatSystemTimeText(const SystemTime& st);

// The picture root, with exactly one trailing '/'. The first call reads `key` of `section` in the
// settings file `settingsFile` (relative to the executable folder), defaulting to the executable folder;
// the value is then kept for the life of the process. Backslashes of a value written in the other path
// form are read as '/'.
std::wstring GetImageDataPath(std::wstring_view settingsFile, std::wstring_view section,
                              std::wstring_view key);
void ResetImageDataPathForTesting();

// 1 when a file or folder of that name exists; a trailing separator is tried again without it.
int IsPathExist(std::wstring_view path);
// The key's text (the default printed with "%d" when missing, at most 260 characters) as a decimal
// integer; a text that is not a number gives 0.
int ReadIniInt(std::wstring_view section, std::wstring_view key, int defaultValue, std::wstring_view file);
// 1 when [Common] "LocalSetting" of the settings file is not 0, else 0.
int IsLocalSetting(std::wstring_view file);

// Accepts the 23-character text and the 19-character form without milliseconds (milliseconds 0); the
// separators are not examined and the day of week is left alone. 0 (nothing changed) for other lengths.
int ParseSystemTimeText(std::wstring_view text, SystemTime& st);
// The compact forms YYYYMMDDhhmmss (14 characters) and YYYYMMDDhhmmssmmm (17 characters, else
// milliseconds 0), by fixed positions like ParseSystemTimeText; 0 (nothing changed) for other lengths.
int ParseCompactTimeText(std::wstring_view text, SystemTime& st);

// Hex text of a byte block: "%02x" per byte, no separators. Reading takes two characters per byte; a
// pair reads as the value of its leading hex digits (0 when none); missing characters give 0.
std::wstring BytesToHexText(const uint8_t* bytes, size_t count);
void HexTextToBytes(std::wstring_view text, uint8_t* bytes, size_t count);

// Result of a time-zone query that failed.
inline constexpr uint32_t kTimeZoneIdInvalid = 0xFFFFFFFFu;
// 1 when the local-minus-UTC offset of the pair, in whole minutes, differs from the zone's standard
// offset (-bias); 0 when the time-zone query failed.
int IsInDaylightSaving(const SystemTime& utc, const SystemTime& local, const TimeZoneInfo& tz,
                       uint32_t timeZoneQueryResult);

}  // namespace platform
