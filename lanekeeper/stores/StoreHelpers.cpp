// Path, time, text and disk helpers of Lanekeeper. Everything here is stateless except the picture
// root, which is read once per process, the drive table and the executable-folder override of tests.
#include "lanekeeper/stores/StoreHelpers.h"

#include <sys/stat.h>

#include <climits>
#include <cmath>
#include <cstring>
#include <cwchar>
#include <filesystem>
#include <mutex>

#include "platform/base/access.h"
#include "platform/base/debug.h"
#include "platform/base/diskspace.h"
#include "platform/base/ini.h"
#include "platform/base/paths.h"
#include "platform/base/secrets.h"
#include "platform/base/text.h"

namespace lanekeeper {
namespace {

std::mutex g_pathMutex;
std::wstring g_imageRoot;

bool IsSeparator(wchar_t c) { return c == L'/' || c == L'\\'; }

}  // namespace

std::wstring GetImageDataPath(std::wstring_view settingsFile, std::wstring_view section,
                              std::wstring_view key) {
    {
        std::lock_guard<std::mutex> lock(g_pathMutex);
        if (!g_imageRoot.empty()) return g_imageRoot;
    }
    std::wstring exe = GetExeDirectory();
    std::wstring file = exe + std::wstring(settingsFile);
    std::wstring root = platform::IniReadString(platform::NativePath(file), section, key, exe, 259);
    if (root.empty()) root = exe;
    for (wchar_t& c : root)
        if (c == L'\\') c = L'/';
    while (!root.empty() && root.back() == L'/') root.pop_back();
    root += L'/';
    std::lock_guard<std::mutex> lock(g_pathMutex);
    if (g_imageRoot.empty()) g_imageRoot = root;
    return g_imageRoot;
}

void ResetImageDataPathForTesting() {
    std::lock_guard<std::mutex> lock(g_pathMutex);
    g_imageRoot.clear();
}

int IsPathExist(std::wstring_view path) {
    if (path.empty()) return 0;
    std::error_code ec;
    if (std::filesystem::exists(platform::NativePath(path), ec)) return 1;
    if (IsSeparator(path.back()) && path.size() > 1) {
        if (std::filesystem::exists(platform::NativePath(path.substr(0, path.size() - 1)), ec)) return 1;
    }
    return 0;
}

int ReadIniInt(std::wstring_view section, std::wstring_view key, int defaultValue, std::wstring_view file) {
    std::wstring text = platform::IniReadString(platform::NativePath(file), section, key,
                                                platform::FormatW(L"%d", defaultValue), 259);
    long long v = platform::ParseLeadingInt(std::wstring_view(text), 0);
    if (v > INT_MAX) return INT_MAX;
    if (v < INT_MIN) return INT_MIN;
    return static_cast<int>(v);
}

std::wstring GetCoreIniPath(const std::wstring& exeDir) {
    const std::wstring facePath = exeDir + L"LPR/LanefaceCore.ini";
    return ReadIniInt(L"Common", L"LocalSetting", 0, facePath) != 0 ? facePath
                                                                    : exeDir + L"LPR/Lanekeeper.ini";
}

int ParseSystemTimeText(std::wstring_view text, SYSTEMTIME& st) {
    if (text.size() != 19 && text.size() != 23) return 0;
    auto field = [&](size_t pos, size_t len) {
        return static_cast<uint16_t>(platform::ParseLeadingInt(text.substr(pos, len), 0));
    };
    st.wYear = field(0, 4);
    st.wMonth = field(5, 2);
    st.wDay = field(8, 2);
    st.wHour = field(11, 2);
    st.wMinute = field(14, 2);
    st.wSecond = field(17, 2);
    st.wMilliseconds = text.size() == 23 ? field(20, 3) : 0;
    return 1;
}

std::wstring BytesToHexText(const uint8_t* bytes, size_t count) {
    static const wchar_t kHex[] = L"0123456789abcdef";
    std::wstring text;
    text.reserve(count * 2);
    for (size_t i = 0; i < count; ++i) {
        text += kHex[bytes[i] >> 4];
        text += kHex[bytes[i] & 0x0F];
    }
    return text;
}

void HexTextToBytes(std::wstring_view text, uint8_t* bytes, size_t count) {
    auto digit = [](wchar_t c) -> int {
        if (c >= L'0' && c <= L'9') return c - L'0';
        if (c >= L'a' && c <= L'f') return c - L'a' + 10;
        if (c >= L'A' && c <= L'F') return c - L'A' + 10;
        return -1;
    };
    for (size_t i = 0; i < count; ++i) {
        int value = 0;
        for (size_t k = 0; k < 2; ++k) {
            size_t pos = i * 2 + k;
            int d = pos < text.size() ? digit(text[pos]) : -1;
            if (d < 0) break;  // a pair reads as the value of its leading hex digits
            value = value * 16 + d;
        }
        bytes[i] = static_cast<uint8_t>(value);
    }
}

std::wstring ScheduleBytesToHexText(const uint8_t (&bytes)[kScheduleDayBytes]) {
    return BytesToHexText(bytes, kScheduleDayBytes);
}

void HexTextToScheduleBytes(std::wstring_view text, uint8_t (&bytes)[kScheduleDayBytes]) {
    HexTextToBytes(text, bytes, kScheduleDayBytes);
}

std::wstring FormatGuidText() {
    // The text serves as a credential (the picture service's client key): its bytes come from the
    // kernel's random source, and no text is made when that cannot supply them.
    uint8_t b[16];
    if (!platform::RandomBytes(b, sizeof b)) return {};
    b[6] = static_cast<uint8_t>((b[6] & 0x0F) | 0x40);  // version 4 (random)
    b[8] = static_cast<uint8_t>((b[8] & 0x3F) | 0x80);  // standard variant
    unsigned long data1 =
        (unsigned long)b[0] << 24 | (unsigned long)b[1] << 16 | (unsigned long)b[2] << 8 | b[3];
    unsigned data2 = unsigned(b[4]) << 8 | b[5];
    unsigned data3 = unsigned(b[6]) << 8 | b[7];
    return platform::FormatW(L"%08lX-%04X-%04x-%02X%02X-%02X%02X%02X%02X%02X%02X", data1, data2, data3, b[8],
                             b[9], b[10], b[11], b[12], b[13], b[14], b[15]);
}

int IsInDaylightSaving(const SYSTEMTIME& utc, const SYSTEMTIME& local, const platform::TimeZoneInfo& tz,
                       uint32_t timeZoneQueryResult) {
    if (timeZoneQueryResult == kTimeZoneIdInvalid) return 0;
    double u = 0, l = 0;
    if (!platform::SystemTimeToOleDate(utc, u) || !platform::SystemTimeToOleDate(local, l)) return 0;
    double d = u - l;
    d += (d < 0 ? -1.0 : 1.0) / 172800.0;  // half a second away from zero
    int offset = static_cast<int>(std::trunc(d * -1440.0));
    return offset != -tz.bias ? 1 : 0;
}

const std::array<std::wstring, 26>& DriveTable() {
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
    std::wstring upper = platform::ToUpper(path);
    const auto& table = DriveTable();
    for (int i = 0; i < 26; ++i) {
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
    if (GetDriveIndexOfPath(path, drive, index)) return 0;  // no drive letters on this system
    if (path.front() != L'/') return 0;
    platform::DiskSpaceInfo space;
    if (!platform::QueryDiskSpace(platform::NativePath(path), space)) return 0;
    std::wstring mount;
    if (!platform::Utf8ToWide(space.mountPoint.string(), mount)) return 0;
    drive = mount;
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
    if (!text) {
        out.clear();
        platform::DebugOutput(
            std::string_view("\n TORVA CProcStringConvert:UnicodeToUtf8 bufUnicode length = 0\n"));
        return 0;
    }
    return UnicodeToUtf8(out, std::wstring_view(text));
}

int CProcStringConvert::Utf8ToUnicode(const char* utf8, wchar_t* buf, size_t capacity) {
    if (!buf || capacity == 0) {
        platform::DebugOutput(
            std::string_view("\n TORVA CProcStringConvert:Utf8ToUnicode bufUnicode length = 0\n"));
        return 0;
    }
    buf[0] = 0;
    std::wstring out;
    if (!Utf8ToUnicode(utf8, out)) return 0;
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
    if (out.size() + 1 > capacity) {
        platform::DebugOutput(
            std::string_view("\n TORVA CProcStringConvert:UnicodeToUtf8 bufUtf8 too small\n"));
        return 0;
    }
    std::memcpy(buf, out.c_str(), out.size() + 1);
    return 1;
}

}  // namespace lanekeeper
