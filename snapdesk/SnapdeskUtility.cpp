// The JPEG converter, the snapshot key and the unit's further helpers. The converter writes its picture
// top-down (the source's last row first) and encodes it with the platform's JPEG coder.
#include "snapdesk/SnapdeskUtility.h"

#include <algorithm>
#include <cstdarg>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <new>
#include <vector>

#include "platform/base/debug.h"
#include "platform/base/fileio.h"
#include "platform/base/paths.h"
#include "platform/base/text.h"
#include "platform/imaging/jpeg.h"
#include "platform/ui/platform_dialogs.h"

namespace snapdesk {

// Pairs with the new[] in CImgae_ToJPG_Buf. The record is reset after the delete, so a second call
// on the same record deletes a null pointer, which does nothing.
void FreeJpegBuffer(JpegBuffer& buffer) {
    delete[] buffer.pData;
    buffer = JpegBuffer{};
}

std::wstring MakeSnapshotKey(int camera, const SYSTEMTIME& time) {
    return platform::FormatW(L"%d_%ls", camera, FormatSystemTimeText(time).c_str());
}

int CJPGTrans::RGB_ToJPG_Buf(const uint8_t* pixels, int width, int height, JpegBuffer& out) {
    // Overwrites the record without freeing it, so a caller that reuses one must call
    // FreeJpegBuffer first or its old bytes are lost.
    out = JpegBuffer{};
    if (!pixels || width <= 0 || height <= 0) {
        platform::DebugPrintf(
            "\n !!!! [Snapdesk] [RGB_ToJPG_Buf] [Fail] [pOVImg_RGB = %x] [nImgW = %d] [nImgH = %d]!!!! \n",
            static_cast<unsigned>(reinterpret_cast<uintptr_t>(pixels)), width, height);
        return 1;
    }
    // picture_ is shared by the calls on this converter, so the lock is held from Create to
    // Destroy. CImgae_ToJPG_Buf takes no lock of its own; std::mutex is not recursive, so locking
    // there as well would block this call.
    std::lock_guard<std::mutex> lock(lock_);
    if (!picture_.Create(width, height)) {
        platform::DebugPrintf("\n !!!! [Snapdesk] [RGB_ToJPG_Buf] [Fail] [Create imagePtr == NULL] !!!! \n");
        picture_.Destroy();
        return 1;
    }
    // Widened before multiplying, so that a large width does not overflow int.
    const size_t sourceStride = static_cast<size_t>(width) * 3;
    // Turns the bottom-up source over: with height 3, source row 0 goes to picture row 2, row 1
    // stays in the middle and row 2 goes to row 0.
    for (int i = 0; i < height; ++i)
        std::memcpy(picture_.Row(height - 1 - i), pixels + static_cast<size_t>(i) * sourceStride,
                    sourceStride);
    const int result = CImgae_ToJPG_Buf(picture_, out);
    // Runs whether or not the encoding succeeded, so the bitmap is not kept between conversions.
    picture_.Destroy();
    return result;
}

int CJPGTrans::CImgae_ToJPG_Buf(const platform::imaging::Bitmap24& picture, JpegBuffer& out) {
    out = JpegBuffer{};
    std::vector<uint8_t> stream;
    if (!platform::imaging::EncodeJpeg(picture, kQuality, stream)) {
        platform::DebugPrintf("\n !!!! [Snapdesk] [CImgae_ToJPG_Buf] [Fail] [CImage Save == Fail] !!!! \n");
        return 1;
    }
    const uint64_t size = stream.size();
    // The size must fit in LowPart alone, because HighPart is set to 0 below.
    if ((size >> 32) != 0) {
        platform::DebugPrintf("\n !!!! [Snapdesk] [CImgae_ToJPG_Buf] [Fail] [HighPart>0] !!!! \n");
        return 1;
    }
    if (size == 0) {
        platform::DebugPrintf("\n !!!! [Snapdesk] [CImgae_ToJPG_Buf] [Fail] [LowPart<=0] !!!! \n");
        return 1;
    }
    // The bytes are copied out because the vector frees its storage on return, while the caller
    // keeps the picture. The nothrow form turns a lack of memory into the result 1 instead of an
    // exception.
    uint8_t* bytes = new (std::nothrow) uint8_t[size];
    if (!bytes) return 1;
    std::memcpy(bytes, stream.data(), size);
    // The record is filled after the last step that can fail, so each failure above leaves it
    // empty.
    out.LowPart = static_cast<uint32_t>(size);
    out.HighPart = 0;
    out.pData = bytes;
    return 0;
}

namespace {

constexpr size_t kMaxErrorBoxChars = 1023;
// Offset of 1970-01-01 in file time (100-ns units since 1601-01-01).
constexpr uint64_t kUnixEpochFileTime = 116444736000000000ull;
constexpr uint64_t kFileTimePerSecond = 10000000ull;
constexpr uint64_t kFileTimePerMillisecond = 10000ull;

int HasAnyOf(std::wstring_view text, std::wstring_view set) {
    return text.find_first_of(set) != std::wstring_view::npos ? 1 : 0;
}

void SetPixel16(uint8_t* pixels, int width, int height, int x, int y) {
    // This test does the clipping for DrawFrame16, which may pass coordinates outside the picture.
    if (x < 0 || y < 0 || x >= width || y >= height) return;
    // Two bytes a pixel, rows without padding: x = 3, y = 2 in a picture 10 wide gives (2 * 10 +
    // 3) * 2 = byte 46.
    uint8_t* p = pixels + (static_cast<size_t>(y) * static_cast<size_t>(width) + static_cast<size_t>(x)) * 2;
    p[0] = 255;
    p[1] = 255;
}

}  // namespace

void ShowErrorBox(const wchar_t* format, ...) {
    if (!format) return;
    va_list args;
    va_start(args, format);
    std::wstring text = platform::FormatWV(format, args);
    va_end(args);
    if (text.size() > kMaxErrorBoxChars) text.resize(kMaxErrorBoxChars);
    platform::ui::MessageBox(nullptr, text, L"Error..", platform::ui::MB_OK | platform::ui::MB_ICONWARNING);
}

std::wstring FormatDateTimeText(double dateTime) {
    SYSTEMTIME t;
    if (!platform::OleDateToSystemTime(dateTime, t)) return std::wstring();
    return platform::FormatLocaleDateTime(t);
}

void DebugDateTime(double dateTime) { platform::DebugOutput(FormatDateTimeText(dateTime) + L"\n"); }

SYSTEMTIME GetCurrentLocalTime() { return platform::NowLocal(); }

void CopySystemTime(SYSTEMTIME& to, const SYSTEMTIME& from) { to = from; }

int IsSameSystemTime(const SYSTEMTIME& a, const SYSTEMTIME& b) { return a == b ? 1 : 0; }

int DateTimeToSystemTime(double dateTime, SYSTEMTIME& out) {
    SYSTEMTIME t;
    // Converts into a local record, so that `out` keeps its old value when the date is outside the
    // calendar.
    if (!platform::OleDateToSystemTime(dateTime, t)) return 0;
    t.wMilliseconds = 0;
    out = t;
    return 1;
}

int CompareSystemTime(const SYSTEMTIME& a, const SYSTEMTIME& b) {
    platform::FileTime fa = 0, fb = 0;
    // The result 2 is not an order: a caller that tests for "greater than 0" would take an invalid
    // time for a later one.
    if (!platform::SystemTimeToFileTime(a, fa) || !platform::SystemTimeToFileTime(b, fb)) return 2;
    return fa < fb ? -1 : (fa > fb ? 1 : 0);
}

int IsTimeClose(const SYSTEMTIME& a, const SYSTEMTIME& b, uint32_t milliseconds) {
    platform::FileTime fa = 0, fb = 0;
    if (!platform::SystemTimeToFileTime(a, fa) || !platform::SystemTimeToFileTime(b, fb)) return 0;
    // File times are unsigned, so the smaller is taken from the larger; the other way round would
    // wrap to a huge distance.
    const uint64_t apart = fa > fb ? fa - fb : fb - fa;
    // The comparison is strict: with 500 ms the limit is 5,000,000 units, and times exactly that
    // far apart are not close. With 0 even equal times give 0.
    return apart < static_cast<uint64_t>(milliseconds) * kFileTimePerMillisecond ? 1 : 0;
}

int UnixTimeToSystemTime(uint32_t seconds, SYSTEMTIME& out) {
    // The 64-bit factor widens the product, so no 32-bit count of seconds overflows. 86400 seconds
    // become 864,000,000,000 units past the epoch offset, which is 1970-01-02 00:00.
    return platform::FileTimeToSystemTime(seconds * kFileTimePerSecond + kUnixEpochFileTime, out) ? 1 : 0;
}

int HasFileNameSpecialChar(std::wstring_view text) { return HasAnyOf(text, L"/*?\"<>|:\\"); }

// Unlike the file name test, this lets the colon and backslash through, since a path may hold a
// drive and separators.
int HasPathSpecialChar(std::wstring_view text) { return HasAnyOf(text, L"/*?\"<>|"); }

int IsFileReadable(std::wstring_view path) {
    if (path.empty()) return 0;
    const auto native = platform::NativePath(path);
    std::error_code ec;
    // The error_code form reports a missing or unreachable path as false instead of throwing.
    if (!std::filesystem::is_regular_file(native, ec)) return 0;  // a folder opens here, but is no file
    std::ifstream file(native, std::ios::binary);
    return file.is_open() ? 1 : 0;
}

// A path that ends in a separator gives the empty text: "a/b/" has nothing after its last slash.
std::wstring GetFileNameOfPath(std::wstring_view path) {
    const size_t last = path.find_last_of(L"/\\");
    return std::wstring(last == std::wstring_view::npos ? path : path.substr(last + 1));
}

int WriteBmpFile(std::wstring_view path, const uint8_t* pixels, int width, int height) {
    if (!pixels || width <= 0 || height <= 0) return 0;
    platform::imaging::BmpImage image = platform::imaging::BmpImage::Make(width, height, 24, true);
    if (image.rows.empty()) return 0;
    const size_t rowBytes = static_cast<size_t>(width) * 3;
    for (int i = 0; i < height; ++i)  // stored order: the first source row is the bottom row
        std::memcpy(image.rows.data() + static_cast<size_t>(i) * image.Stride(),
                    pixels + static_cast<size_t>(i) * rowBytes, rowBytes);
    std::vector<uint8_t> bytes;
    // The length test also keeps the fill of bytes 38 to 45 below inside the vector.
    if (!platform::imaging::EncodeBmp(image, bytes) || bytes.size() < platform::imaging::BmpHeaders::kBytes)
        return 0;
    std::fill(bytes.begin() + 38, bytes.begin() + 46, 0);  // no resolution
    const auto file = platform::NativePath(path);
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    // A failed open or write leaves the stream in a failed state, so this one test after flushing
    // covers them all.
    return out.flush() ? 1 : 0;
}

// `headers` may already be filled when the result is 0, because the size checks come after the
// parsing.
int ReadBmpFile(std::wstring_view path, platform::imaging::BmpHeaders& headers) {
    std::ifstream file(platform::NativePath(path), std::ios::binary);
    if (!file.is_open()) return 0;
    uint8_t head[platform::imaging::BmpHeaders::kBytes];
    file.read(reinterpret_cast<char*>(head), sizeof head);
    if (file.gcount() != static_cast<std::streamsize>(sizeof head) ||
        !platform::imaging::ParseBmpHeaders(head, sizeof head, headers))
        return 0;
    file.seekg(0, std::ios::end);
    // tellg gives -1 on failure; taken as 0, it cannot match the expected length.
    const uint64_t length = static_cast<uint64_t>(std::max<std::streamoff>(file.tellg(), 0));
    const platform::imaging::BitmapInfoHeader& info = headers.info;
    platform::DebugPrintf(
        "\n ~~~~~~~~ Utility ReadBmpFile() : BMP File size = %d,BMP Width = %d,BMP Height %d ,Image Size = "
        "%d "
        "~~~~~~~~ \n",
        static_cast<int>(headers.fileSize), info.width, info.height, static_cast<int>(info.sizeImage));
    // Must come before the size calculation, where a negative height cast to unsigned would become
    // huge. Bitmaps stored top-down, which have a negative height, are therefore refused.
    if (info.width <= 0 || info.height <= 0) return 0;
    // For 5 x 2 pixels, a row of 15 bytes is padded to 16, so the file must be 16 * 2 + 54 = 86
    // bytes long.
    const uint64_t expected =
        platform::imaging::BmpImage::StrideFor(info.width, 24) * static_cast<uint64_t>(info.height) +
        platform::imaging::BmpHeaders::kBytes;
    return length == headers.fileSize && length == expected ? 1 : 0;
}

// The smaller number picks the bit, counted from 1: a = 5, b = 3 sets bit 2, which adds 4 to the
// mask. Bits already set stay set.
int SetMaskBit(uint32_t& mask, int a, int b) {
    if (a < 1 || a > 32 || b < 0 || b > 32) return 0;
    // min(a, b) is 0 when b is 0: that wraps round to the top bit rather than shifting by -1.
    const int bit = ((std::min(a, b) - 1) % 32 + 32) % 32;
    mask |= uint32_t{1} << bit;
    return 1;
}

void DrawFrame16(uint8_t* pixels, int width, int height, const FrameRect& rect, int thickness) {
    if (!pixels || width <= 0 || height <= 0 || rect.right <= rect.left || rect.bottom <= rect.top) return;
    // Thickness 0 still draws one pixel, and 2 draws three; a negative value counts as 0.
    const int band = std::clamp(thickness, 0, 10) + 1;
    // Only the loop ranges are cut to the picture. The sides below are placed from the uncut
    // rectangle, so a side outside the picture is dropped, not moved to its edge: with rect.left =
    // -2 and thickness 2, columns -2 and -1 vanish and column 0 is drawn.
    const int left = std::max(rect.left, 0), right = std::min(rect.right, width);
    const int top = std::max(rect.top, 0), bottom = std::min(rect.bottom, height);
    for (int k = 0; k < band; ++k) {
        for (int x = left; x < right; ++x) {
            // Keeps a thick side from running past the opposite one: with top 10, bottom 12 and k
            // = 2, row 12 is skipped here and row 9 in the next test.
            if (rect.top + k < rect.bottom) SetPixel16(pixels, width, height, x, rect.top + k);
            if (rect.bottom - 1 - k >= rect.top) SetPixel16(pixels, width, height, x, rect.bottom - 1 - k);
        }
        // Corner pixels are set by both loops, which does no harm because the value written is the
        // same.
        for (int y = top; y < bottom; ++y) {
            if (rect.left + k < rect.right) SetPixel16(pixels, width, height, rect.left + k, y);
            if (rect.right - 1 - k >= rect.left) SetPixel16(pixels, width, height, rect.right - 1 - k, y);
        }
    }
}

}  // namespace snapdesk
