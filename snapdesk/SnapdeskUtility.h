// Snapdesk's picture and text helpers: the JPEG converter that turns the recorded-video library's
// bottom-up 24-bit bitmaps into JPEG files in memory, the JPEG result record, the key text of a
// snapshot (camera and wanted time), and the unit's further path, time, bitmap-file, text and drawing
// helpers. Those shared with the lane core's stores are in platform/base (host_helpers.h, secrets.h).
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>

#include "platform/base/host_helpers.h"
#include "platform/base/secrets.h"
#include "platform/imaging/bitmap.h"
#include "platform/imaging/bmp.h"

namespace snapdesk {

using SYSTEMTIME = platform::SystemTime;
using platform::BytesToHexText;
using platform::CreateDirectoryForUsers;
using platform::CreateFullPath;
using platform::FormatGuidText;
using platform::FormatSystemTimeText;
using platform::GetExeDirectory;
using platform::GetImageDataPath;
using platform::HexTextToBytes;
using platform::IsInDaylightSaving;
using platform::IsLocalSetting;
using platform::IsPathExist;
using platform::kTimeZoneIdInvalid;
using platform::ParseCompactTimeText;
using platform::ParseSystemTimeText;
using platform::ReadIniInt;

// The result of a conversion: the size as two 32-bit halves and the bytes, which whoever holds the
// record owns (free them with FreeJpegBuffer). A failed conversion leaves {0, 0, null}.
struct JpegBuffer {
    uint32_t LowPart = 0;
    uint32_t HighPart = 0;
    uint8_t* pData = nullptr;
};
void FreeJpegBuffer(JpegBuffer& buffer);

// "%d_%s" of the camera and FormatSystemTimeText of the time.
std::wstring MakeSnapshotKey(int camera, const SYSTEMTIME& time);

// Serialises conversions: one at a time per converter.
class CJPGTrans {
  public:
    // Quality of the encoder's defaults.
    static constexpr int kQuality = 75;

    // Bottom-up BGR pixels, rows of exactly width x 3 bytes: 0 with the JPEG in `out`, else 1.
    int RGB_ToJPG_Buf(const uint8_t* pixels, int width, int height, JpegBuffer& out);
    // Encodes a top-down picture: 0 with the JPEG in `out`, else 1.
    int CImgae_ToJPG_Buf(const platform::imaging::Bitmap24& picture, JpegBuffer& out);

  private:
    std::mutex lock_;
    platform::imaging::Bitmap24 picture_;
};

// The unit's further helpers. None of the server's operations calls them.

// Shows the formatted text (at most 1023 characters) in a message box with the caption "Error.." and
// the warning icon.
void ShowErrorBox(const wchar_t* format, ...);
// A date-time value (days since 1899-12-30) in the default format of the user's language, as text and
// as a debug line; the empty text for a value outside the calendar.
std::wstring FormatDateTimeText(double dateTime);
void DebugDateTime(double dateTime);

// The current local time.
SYSTEMTIME GetCurrentLocalTime();
void CopySystemTime(SYSTEMTIME& to, const SYSTEMTIME& from);
// 1 when all eight fields are equal.
int IsSameSystemTime(const SYSTEMTIME& a, const SYSTEMTIME& b);
// Year to second of a date-time value, the day of week included, milliseconds 0; 0 for a value outside
// the calendar (nothing changed).
int DateTimeToSystemTime(double dateTime, SYSTEMTIME& out);
// -1, 0 or 1 as a lies before, at or after b; 2 when either is no valid time.
int CompareSystemTime(const SYSTEMTIME& a, const SYSTEMTIME& b);
// 1 when the two times lie less than `milliseconds` apart; 0 otherwise or when either is no valid time.
int IsTimeClose(const SYSTEMTIME& a, const SYSTEMTIME& b, uint32_t milliseconds);
// Seconds since 1970-01-01 00:00 (UTC) to the broken-down record; 0 when the conversion fails.
int UnixTimeToSystemTime(uint32_t seconds, SYSTEMTIME& out);

// 1 when the text holds any of / * ? " < > | : and backslash (no file name may hold them).
int HasFileNameSpecialChar(std::wstring_view text);
// 1 when the text holds any of / * ? " < > | (no path may hold them).
int HasPathSpecialChar(std::wstring_view text);
// 1 when the file can be opened for reading.
int IsFileReadable(std::wstring_view path);
// The text after the last separator ('/' or backslash) of a path; the whole text when it has none.
std::wstring GetFileNameOfPath(std::wstring_view path);

// Writes a 24-bit bitmap file of bottom-up rows of exactly width x 3 bytes (as the converter takes
// them). Rows are stored padded to 4 bytes as the file format requires; the sizes in the headers count
// the padding, the resolution and palette fields are 0. 1 when written.
int WriteBmpFile(std::wstring_view path, const uint8_t* pixels, int width, int height);
// Reads the two headers of such a file into `headers`; 1 only when the file can be opened, its length
// equals the header's file size and the size of its rows (padded to 4 bytes) plus 54, and width and
// height are positive.
int ReadBmpFile(std::wstring_view path, platform::imaging::BmpHeaders& headers);

// Sets bit ((min(a, b) - 1) modulo 32, counted upwards from 0..31) of the mask and returns 1 when
// 1 <= a <= 32 and 0 <= b <= 32; otherwise leaves it and returns 0.
int SetMaskBit(uint32_t& mask, int a, int b);

// A rectangle in pixels; right and bottom lie just outside it.
struct FrameRect {
    int left = 0;
    int top = 0;
    int right = 0;
    int bottom = 0;
};
// Draws the rectangle's four sides, each thickness + 1 pixels wide inwards (thickness 0 to 10, other
// values taken as the nearer limit), into a picture of 2 bytes per pixel and `width` pixels a row by
// setting both bytes of each pixel to 255; what falls outside the picture is left out.
void DrawFrame16(uint8_t* pixels, int width, int height, const FrameRect& rect, int thickness);

}  // namespace snapdesk
