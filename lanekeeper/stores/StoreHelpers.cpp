// Settings-file, schedule-text, drive and text-conversion helpers of Lanekeeper. Everything here is
// stateless except the drive table.
#include "lanekeeper/stores/StoreHelpers.h"

#include <cstring>
#include <cwchar>

#include "platform/base/debug.h"
#include "platform/base/diskspace.h"
#include "platform/base/paths.h"
#include "platform/base/text.h"

namespace lanekeeper {

std::wstring GetCoreIniPath(const std::wstring& exeDir) {
    const std::wstring facePath = exeDir + L"LPR/LanefaceCore.ini";
    return platform::IsLocalSetting(facePath) ? facePath : exeDir + L"LPR/Lanekeeper.ini";
}

// The reference parameter binds only to an array of exactly 144 bytes; a bare pointer or a shorter
// buffer does not compile.
std::wstring ScheduleBytesToHexText(const uint8_t (&bytes)[kScheduleDayBytes]) {
    return BytesToHexText(bytes, kScheduleDayBytes);
}

void HexTextToScheduleBytes(std::wstring_view text, uint8_t (&bytes)[kScheduleDayBytes]) {
    HexTextToBytes(text, bytes, kScheduleDayBytes);
}

const std::array<std::wstring, 26>& DriveTable() {
    // A function-local static is initialized once, even when several threads call first, and the
    // returned reference stays valid until the program exits.
    static const std::array<std::wstring, 26> table = [] {
        std::array<std::wstring, 26> t;
        for (int i = 0; i < 26; ++i) {
            std::wstring letter(1, wchar_t(L'A' + i));
            t[i] = platform::FormatW(L"%ls%ls%ls", letter.c_str(), L":", L"\\");
        }
        return t;
    }();
    return table;
}

int GetDriveIndexOfPath(std::wstring_view path, std::wstring& drive, int& index) {
    // The table holds capital letters, so "d:\pics" matches only after upper-casing.
    std::wstring upper = platform::ToUpper(path);
    const auto& table = DriveTable();
    for (int i = 0; i < 26; ++i) {
        // The table's order decides, not the position in the path: "D:\X\A:\Y" gives "A:\" and
        // index 0. Without a match, drive and index keep the caller's values.
        if (upper.find(table[i]) != std::wstring::npos) {
            drive = table[i];
            index = i;
            return 1;
        }
    }
    return 0;
}

int GetFreeDiskSpaceGB(std::wstring_view path, std::wstring& drive, float& freeGB) {
    freeGB = 0;
    if (path.empty()) return 0;
    int index = -1;
    // This also rejects a '/' path with a drive text inside, such as "/data/C:\x". The drive
    // output then already holds that letter although the result is 0.
    if (GetDriveIndexOfPath(path, drive, index)) return 0;  // no drive letters on this system
    // Calling front() on an empty view is undefined, so the empty test above has to stay ahead of
    // this line.
    if (path.front() != L'/') return 0;
    platform::DiskSpaceInfo space;
    if (!platform::QueryDiskSpace(platform::NativePath(path), space)) return 0;
    // Converting into a local leaves drive unchanged if the mount point is not valid UTF-8.
    std::wstring mount;
    if (!platform::Utf8ToWide(space.mountPoint.string(), mount)) return 0;
    drive = mount;
    // The division runs in double and narrows to float only at the end; 1610612736 bytes give 1.5.
    freeGB = static_cast<float>(double(space.availableBytes) / 1024.0 / 1024.0 / 1024.0);
    return 1;
}

int CProcStringConvert::Utf8ToUnicode(const char* utf8, std::wstring& out) {
    out.clear();
    if (!utf8) {
        platform::DebugOutput(
            std::string_view("\n TORVA CProcStringConvert:Utf8ToUnicode bufUtf8 length = 0\n"));
        return 0;
    }
    if (!platform::Utf8ToWide(utf8, out)) {
        platform::DebugOutput(std::string_view("\n TORVA CProcStringConvert:Utf8ToUnicode invalid UTF-8\n"));
        // Drops whatever a failed conversion may have left, so the caller sees an empty text.
        out.clear();
        return 0;
    }
    return 1;
}

int CProcStringConvert::UnicodeToUtf8(std::string& out, std::wstring_view text) {
    out.clear();
    if (!platform::WideToUtf8(text, out)) {
        platform::DebugOutput(std::string_view("\n TORVA CProcStringConvert:UnicodeToUtf8 invalid text\n"));
        out.clear();
        return 0;
    }
    return 1;
}

int CProcStringConvert::UnicodeToUtf8(std::string& out, const wchar_t* text) {
    // Building a wstring_view from a null pointer is undefined, so null is handled before the view
    // is made.
    if (!text) {
        out.clear();
        platform::DebugOutput(
            std::string_view("\n TORVA CProcStringConvert:UnicodeToUtf8 bufUnicode length = 0\n"));
        return 0;
    }
    // The explicit view selects the other overload; passing the bare pointer would call this one
    // again without end.
    return UnicodeToUtf8(out, std::wstring_view(text));
}

int CProcStringConvert::Utf8ToUnicode(const char* utf8, wchar_t* buf, size_t capacity) {
    if (!buf || capacity == 0) {
        platform::DebugOutput(
            std::string_view("\n TORVA CProcStringConvert:Utf8ToUnicode bufUnicode length = 0\n"));
        return 0;
    }
    // Terminated before converting, so each later failure leaves an empty text; this needs the
    // capacity of at least 1 checked above.
    buf[0] = 0;
    std::wstring out;
    if (!Utf8ToUnicode(utf8, out)) return 0;
    // Nothing is truncated: with capacity 520, 519 characters fit and 520 fail.
    if (out.size() + 1 > capacity) {
        platform::DebugOutput(
            std::string_view("\n TORVA CProcStringConvert:Utf8ToUnicode bufUnicode too small\n"));
        return 0;
    }
    std::wmemcpy(buf, out.c_str(), out.size() + 1);
    return 1;
}

int CProcStringConvert::UnicodeToUtf8(char* buf, const wchar_t* text, size_t capacity) {
    if (!buf || capacity == 0) {
        platform::DebugOutput(
            std::string_view("\n TORVA CProcStringConvert:UnicodeToUtf8 bufUtf8 length = 0\n"));
        return 0;
    }
    buf[0] = 0;
    std::string out;
    if (!UnicodeToUtf8(out, text)) return 0;
    // The size counts UTF-8 bytes, not characters: a single '京' takes three bytes and needs a
    // capacity of 4.
    if (out.size() + 1 > capacity) {
        platform::DebugOutput(
            std::string_view("\n TORVA CProcStringConvert:UnicodeToUtf8 bufUtf8 too small\n"));
        return 0;
    }
    std::memcpy(buf, out.c_str(), out.size() + 1);
    return 1;
}

}  // namespace lanekeeper
