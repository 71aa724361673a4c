// Small helpers used all over Lanekeeper: the executable's folder and the picture root, folder creation
// open to all local users, integer settings, the fixed date-and-time texts that name pictures and
// records, hex texts of schedule blocks, GUID texts, the daylight-saving test, drive lookups with the
// free-space query, and the UTF-8 / wide-text conversions (CProcStringConvert).
//
// Paths are '/' paths: the executable folder and the picture root end with exactly one '/'.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/base/host_helpers.h"
#include "platform/base/time.h"

namespace lanekeeper {

using SYSTEMTIME = platform::SystemTime;

// The executable folder (with its test override), folders for all users and the fixed time text are
// shared with the snapshot server (platform/base/host_helpers.h).
using platform::CreateDirectoryForUsers;
using platform::CreateFullPath;
using platform::FormatSystemTimeText;
using platform::GetExeDirectory;
using platform::SetExeDirectoryOverride;

// The picture root, with exactly one trailing '/'. The first call reads `key` of `section` in the
// settings file `settingsFile` (relative to the executable folder; callers pass "LPR/Lanekeeper.ini",
// "General", "ImageDataPath"), defaulting to the executable folder; the value is then kept for the life
// of the process. Backslashes of a value written in the other path form are read as '/'.
std::wstring GetImageDataPath(std::wstring_view settingsFile, std::wstring_view section,
                              std::wstring_view key);
void ResetImageDataPathForTesting();

// 1 when a file or folder of that name exists; a trailing separator is tried again without it.
int IsPathExist(std::wstring_view path);
// The key's text (the default printed with "%d" when missing, at most 260 characters) as a decimal
// integer; a text that is not a number gives 0.
int ReadIniInt(std::wstring_view section, std::wstring_view key, int defaultValue, std::wstring_view file);
// The core's settings file in the executable folder `exeDir` (with its trailing '/'):
// LPR/LanefaceCore.ini when its [Common] LocalSetting is on, else LPR/Lanekeeper.ini.
std::wstring GetCoreIniPath(const std::wstring& exeDir);

// Accepts the 23-character text and the 19-character form without milliseconds (milliseconds 0); the
// separators are not examined and the day of week is left alone. 0 (nothing changed) for other lengths.
int ParseSystemTimeText(std::wstring_view text, SYSTEMTIME& st);

// Hex text of a byte block: "%02x" per byte, no separators. Reading takes two characters per byte; a
// pair reads as the value of its leading hex digits (0 when none); missing characters give 0.
std::wstring BytesToHexText(const uint8_t* bytes, size_t count);
void HexTextToBytes(std::wstring_view text, uint8_t* bytes, size_t count);

// A day of authentication modes or any 144-byte day block: one nibble per 5-minute step.
inline constexpr size_t kScheduleDayBytes = 144;
std::wstring ScheduleBytesToHexText(const uint8_t (&bytes)[kScheduleDayBytes]);
void HexTextToScheduleBytes(std::wstring_view text, uint8_t (&bytes)[kScheduleDayBytes]);

// A new random GUID, "%08lX-%04X-%04x-%02X%02X-%02X%02X%02X%02X%02X%02X" (the third group lower case),
// from the kernel's random bytes; empty when the kernel cannot supply them.
std::wstring FormatGuidText();

// Result of a time-zone query that failed.
inline constexpr uint32_t kTimeZoneIdInvalid = 0xFFFFFFFFu;
// 1 when the local-minus-UTC offset of the pair differs from the zone's standard offset (-bias).
int IsInDaylightSaving(const SYSTEMTIME& utc, const SYSTEMTIME& local, const platform::TimeZoneInfo& tz,
                       uint32_t timeZoneQueryResult);

// "A:\" .. "Z:\", built on first use.
const std::array<std::wstring, 26>& DriveTable();
// 1 with the first drive text (A to Z) found anywhere in the upper-cased path and its index 0..25.
int GetDriveIndexOfPath(std::wstring_view path, std::wstring& drive, int& index);
// Free space available to the caller, in GB (bytes / 2^30). A path in drive form names a drive this
// system does not have, so it gives 0; an absolute '/' path is measured on its file system (the
// nearest existing folder along it), and the drive text is where that file system is mounted.
// 0 with 0 in every failing case.
int GetFreeDiskSpaceGB(std::wstring_view path, std::wstring& drive, float& freeGB);

// Conversions between UTF-8 and wide text. Every form reports failure (0) for an absent argument,
// invalid input or, in the buffer forms, an output that does not fit; it then writes an empty text and
// sends a debug line.
class CProcStringConvert {
  public:
    static int Utf8ToUnicode(const char* utf8, std::wstring& out);
    static int UnicodeToUtf8(std::string& out, const wchar_t* text);
    static int UnicodeToUtf8(std::string& out, std::wstring_view text);
    // Buffer forms: `capacity` counts the terminator (wide characters or bytes).
    static constexpr size_t kUnicodeBufferChars = 520;
    static int Utf8ToUnicode(const char* utf8, wchar_t* buf, size_t capacity = kUnicodeBufferChars);
    static int UnicodeToUtf8(char* buf, const wchar_t* text, size_t capacity);
};

}  // namespace lanekeeper
