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
#include "platform/base/secrets.h"
#include "platform/base/time.h"

namespace lanekeeper {

using SYSTEMTIME = platform::SystemTime;

// The executable folder (with its test override), the picture root, folders for all users, existence
// tests, integer settings, the fixed time texts, hex texts, GUID texts and the daylight-saving test are
// shared with the snapshot server (platform/base/host_helpers.h, platform/base/secrets.h).
using platform::BytesToHexText;
using platform::CreateDirectoryForUsers;
using platform::CreateFullPath;
using platform::FormatGuidText;
using platform::FormatSystemTimeText;
using platform::GetExeDirectory;
using platform::GetImageDataPath;
using platform::HexTextToBytes;
using platform::IsInDaylightSaving;
using platform::IsPathExist;
using platform::kTimeZoneIdInvalid;
using platform::ParseSystemTimeText;
using platform::ReadIniInt;
using platform::ResetImageDataPathForTesting;
using platform::SetExeDirectoryOverride;

// The core's settings file in the executable folder `exeDir` (with its trailing '/'):
// LPR/LanefaceCore.ini when its [Common] LocalSetting is on, else LPR/Lanekeeper.ini.
std::wstring GetCoreIniPath(const std::wstring& exeDir);

// A day of authentication modes or any 144-byte day block: one nibble per 5-minute step.
inline constexpr size_t kScheduleDayBytes = 144;
std::wstring ScheduleBytesToHexText(const uint8_t (&bytes)[kScheduleDayBytes]);
void HexTextToScheduleBytes(std::wstring_view text, uint8_t (&bytes)[kScheduleDayBytes]);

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
