// The executable folder (with its test override), the picture root, folders for all users, integer
// settings, the fixed time texts, hex texts and the daylight-saving test. Everything here is stateless
// except the picture root, which is read once per process, and the executable-folder override of tests.
#include "platform/base/host_helpers.h"

#include <sys/stat.h>

#include <climits>
#include <cmath>
#include <filesystem>
#include <mutex>

#include "platform/base/access.h"
#include "platform/base/ini.h"
#include "platform/base/paths.h"
#include "platform/base/text.h"

namespace platform {
namespace {

// Connects the wide-text paths, settings and time texts of the host programs to native file calls
// and plain values. GetImageDataPath builds on GetExeDirectory, so an executable-folder override
// affects the picture root only if it is set before the root is first kept. The two kept texts
// have a mutex each, and the two are not held together: the root's lock is released before the
// executable folder is asked for. CreateFullPath applies CreateDirectoryForUsers to each prefix,
// and both time parsers share ParseTimeFields, differing only in lengths and field positions.
std::mutex g_exeMutex;
// Empty means no override; otherwise the text uses '/' and ends with exactly one.
std::wstring g_exeOverride;

std::mutex g_imageRootMutex;
// Empty means not read yet; a kept root has at least its trailing '/', so the two states cannot be
// confused.
std::wstring g_imageRoot;

bool IsPathSeparator(wchar_t c) { return c == L'/' || c == L'\\'; }

std::wstring TimeField(const wchar_t* fmt, int value) { return FormatW(fmt, value); }

uint16_t DecimalField(std::wstring_view text, size_t pos, size_t len) {
    return static_cast<uint16_t>(ParseLeadingInt(text.substr(pos, len), 0));
}

}  // namespace

std::wstring GetExeDirectory() {
    {
        std::lock_guard<std::mutex> lock(g_exeMutex);
        if (!g_exeOverride.empty()) return g_exeOverride;
    }
    std::filesystem::path folder = ExecutableFolder();
    if (folder.empty()) return std::wstring();
    std::wstring text = folder.wstring();
    while (!text.empty() && text.back() == L'/') text.pop_back();
    // Stripping and then adding the separator gives one form for every folder: "/opt/app" becomes
    // "/opt/app/", and the root "/" is emptied and becomes "/" again.
    return text + L'/';
}

void SetExeDirectoryOverride(std::wstring_view folder) {
    std::lock_guard<std::mutex> lock(g_exeMutex);
    g_exeOverride.assign(folder);
    for (wchar_t& c : g_exeOverride)
        if (c == L'\\') c = L'/';
    while (!g_exeOverride.empty() && g_exeOverride.back() == L'/') g_exeOverride.pop_back();
    // The test is on the argument, not on the stripped text: an override of "/" has been stripped
    // to nothing by now and must still become "/", while an empty argument must stay empty to
    // remove the override.
    if (!folder.empty()) g_exeOverride += L'/';
}

int CreateDirectoryForUsers(std::wstring_view folder) {
    std::filesystem::path path = NativePath(folder);
    // The folder starts with access for its owner alone, so nobody else can enter it before
    // ApplyFolderAccess sets the shared rights. An existing folder makes mkdir fail and keeps the
    // rights it has.
    if (path.empty() || ::mkdir(path.c_str(), 0700) != 0) return 0;
    // Shared with the installation's accounts through its group (setgid, group-writable), as these
    // folders are used by the suite's other programs; nobody else may add or swap files in them.
    ApplyFolderAccess(path, Sharing::Group);
    return 1;
}

void CreateFullPath(std::wstring_view path) {
    size_t start = 0;
    size_t drive = path.find(L":\\");
    if (drive == std::wstring_view::npos) drive = path.find(L":/");
    // In "C:\a\b" the colon is at 1, so the scan starts at 3 and the first separator it meets, at
    // 4, gives the prefix "C:\a".
    if (drive != std::wstring_view::npos) start = drive + 2;  // the drive root is never created
    for (size_t i = start; i < path.size(); ++i) {
        // A separator at position 0 would give an empty prefix, so the root of "/a/b" is skipped
        // and the first folder made is "/a".
        if (!IsPathSeparator(path[i]) || i == 0) continue;
        std::wstring_view prefix = path.substr(0, i);
        // A result of 0 also means that the folder was already there; create_directory then leaves
        // it alone. The error code keeps a real failure from throwing, and the walk goes on to the
        // next level.
        if (!CreateDirectoryForUsers(prefix)) {
            std::error_code ec;
            std::filesystem::create_directory(NativePath(prefix), ec);
        }
    }
    // The loop creates a folder only on reaching the separator after it, so the last folder of a
    // path without a trailing separator is made here.
    if (!path.empty() && !CreateDirectoryForUsers(path)) {
        std::error_code ec;
        std::filesystem::create_directory(NativePath(path), ec);
    }
}

// The padding puts each field where ParseSystemTimeText looks for it. A year above 9999 would
// widen the text to 24 characters, a length the parser refuses.
std::wstring FormatSystemTimeText(const SystemTime& st) {
    std::wstring date = FormatW(L"%ls-%ls-%ls", TimeField(L"%04d", st.wYear).c_str(),
                                TimeField(L"%02d", st.wMonth).c_str(), TimeField(L"%02d", st.wDay).c_str());
    return FormatW(L"%ls %ls.%ls.%ls.%ls", date.c_str(), TimeField(L"%02d", st.wHour).c_str(),
                   TimeField(L"%02d", st.wMinute).c_str(), TimeField(L"%02d", st.wSecond).c_str(),
                   TimeField(L"%03d", st.wMilliseconds).c_str());
}

std::wstring GetImageDataPath(std::wstring_view settingsFile, std::wstring_view section,
                              std::wstring_view key) {
    {
        std::lock_guard<std::mutex> lock(g_imageRootMutex);
        if (!g_imageRoot.empty()) return g_imageRoot;
    }
    std::wstring exe = GetExeDirectory();
    std::wstring file = exe + std::wstring(settingsFile);
    std::wstring root = IniReadString(NativePath(file), section, key, exe, 259);
    if (root.empty()) root = exe;
    for (wchar_t& c : root)
        if (c == L'\\') c = L'/';
    while (!root.empty() && root.back() == L'/') root.pop_back();
    root += L'/';
    std::lock_guard<std::mutex> lock(g_imageRootMutex);
    // The lock was not held while the settings were read, so two first callers may both get here.
    // The first one to store wins and both return its value; later calls get it too, whatever
    // arguments they pass.
    if (g_imageRoot.empty()) g_imageRoot = root;
    return g_imageRoot;
}

void ResetImageDataPathForTesting() {
    std::lock_guard<std::mutex> lock(g_imageRootMutex);
    g_imageRoot.clear();
}

int IsPathExist(std::wstring_view path) {
    if (path.empty()) return 0;
    std::error_code ec;
    if (std::filesystem::exists(NativePath(path), ec)) return 1;
    // A file's name followed by '/' does not resolve, hence the second try without it. The size
    // test keeps a lone "/" from turning into an empty path.
    if (IsPathSeparator(path.back()) && path.size() > 1) {
        if (std::filesystem::exists(NativePath(path.substr(0, path.size() - 1)), ec)) return 1;
    }
    return 0;
}

int ReadIniInt(std::wstring_view section, std::wstring_view key, int defaultValue, std::wstring_view file) {
    std::wstring text = IniReadString(NativePath(file), section, key, FormatW(L"%d", defaultValue), 259);
    // The default passes through the same text conversion as a stored value, and results outside
    // the range of int are clamped to its nearest end instead of wrapping.
    long long v = ParseLeadingInt(std::wstring_view(text), 0);
    if (v > INT_MAX) return INT_MAX;
    if (v < INT_MIN) return INT_MIN;
    return static_cast<int>(v);
}

int IsLocalSetting(std::wstring_view file) {
    return ReadIniInt(L"Common", L"LocalSetting", 0, file) != 0 ? 1 : 0;
}

// Reads a time text whose fields (year, month, day, hour, minute, second, milliseconds) start at
// `at`; the milliseconds are there only in the long form.
static int ParseTimeFields(std::wstring_view text, size_t shortSize, size_t longSize, const size_t (&at)[7],
                           SystemTime& st) {
    // The length check comes before any field is written, which leaves `st` untouched on refusal
    // and keeps every position used below inside the text, as substr throws when it starts past
    // the end.
    if (text.size() != shortSize && text.size() != longSize) return 0;
    st.wYear = DecimalField(text, at[0], 4);
    st.wMonth = DecimalField(text, at[1], 2);
    st.wDay = DecimalField(text, at[2], 2);
    st.wHour = DecimalField(text, at[3], 2);
    st.wMinute = DecimalField(text, at[4], 2);
    st.wSecond = DecimalField(text, at[5], 2);
    st.wMilliseconds = text.size() == longSize ? DecimalField(text, at[6], 3) : 0;
    return 1;
}

int ParseSystemTimeText(std::wstring_view text, SystemTime& st) {
    static constexpr size_t kAt[7] = {0, 5, 8, 11, 14, 17, 20};  // "YYYY-MM-DD hh:mm:ss.mmm"
    return ParseTimeFields(text, 19, 23, kAt, st);
}

int ParseCompactTimeText(std::wstring_view text, SystemTime& st) {
    static constexpr size_t kAt[7] = {0, 4, 6, 8, 10, 12, 14};  // "YYYYMMDDhhmmss" + "mmm"
    return ParseTimeFields(text, 14, 17, kAt, st);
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

// Exactly `count` bytes are written whatever the text holds: "1fA" with a count of 2 gives 1f and
// 0a, while "g4" gives 00 because its first character already ends the pair.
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

int IsInDaylightSaving(const SystemTime& utc, const SystemTime& local, const TimeZoneInfo& tz,
                       uint32_t timeZoneQueryResult) {
    if (timeZoneQueryResult == kTimeZoneIdInvalid) return 0;
    double u = 0, l = 0;
    if (!SystemTimeToOleDate(utc, u) || !SystemTimeToOleDate(local, l)) return 0;
    double d = u - l;
    d += (d < 0 ? -1.0 : 1.0) / 172800.0;  // half a second away from zero
    // The difference is UTC minus local in days, so the factor -1440 turns it into local minus UTC
    // in minutes. Without the half second added above, a two-hour offset computed as 119.9999
    // would be cut to 119.
    int offset = static_cast<int>(std::trunc(d * -1440.0));
    // With UTC 12:00, local 14:00 and a bias of -60, the offset is 120 against a standard 60,
    // which gives 1; local 13:00 gives 60 and so 0.
    return offset != -tz.bias ? 1 : 0;
}

}  // namespace platform
