// Daily log files and the logging settings of Lanekeeper. Each file line costs one open, append and
// close under one process-wide lock; nothing is buffered and no handle is kept between lines.
#include "lanekeeper/stores/DailyLog.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cwchar>
#include <filesystem>
#include <mutex>
#include <vector>

#include "lanekeeper/stores/StoreHelpers.h"
#include "platform/base/debug.h"
#include "platform/base/fileio.h"
#include "platform/base/ini.h"
#include "platform/base/paths.h"
#include "platform/base/text.h"

namespace lanekeeper {
namespace {

constexpr wchar_t kNamePrefix[] = L"FKLPR";
constexpr uint32_t kLogLockWaitMs = 3000;

struct LogState {
    std::mutex valuesMutex;  // guards the texts below against a re-run of InitLogAndConfig
    std::wstring exeFolder, logFolder, fileStem, configPath;
    std::atomic<bool> debugView{false};
    std::atomic<bool> fileLog{false};
    std::timed_mutex fileLock;  // serialises the appends of this process
};

LogState& State() {
    static LogState state;
    return state;
}

struct ConfigKey {
    const wchar_t* section;
    const wchar_t* key;
    const wchar_t* value;
};
// [General] session is read but never written.
constexpr ConfigKey kConfigKeys[] = {
    {L"General", L"AuthTimeSec", L"10"},
    {L"General", L"FreqTimeMilliSecs", L"1000"},
    {L"General", L"FreqTimeout", L"5"},
    {L"General", L"FilterSecsForOrMode", L"5"},
    {L"General", L"IORepeatRecogNoFilterLog", L"0"},
    {L"General", L"IORepeatRecogInterval", L"2000"},
    {L"Debug", L"DebugView", L"0"},
    {L"Debug", L"Log", L"0"},
    {L"Debug", L"LogFiles", L"500"},
};

// UTF-16LE bytes of a wide text; characters that UTF-16 cannot carry become U+FFFD.
std::string Utf16LeBytes(std::wstring_view text) {
    std::string out;
    out.reserve(text.size() * 2);
    auto unit = [&out](uint32_t u) {
        out += static_cast<char>(u & 0xFF);
        out += static_cast<char>((u >> 8) & 0xFF);
    };
    for (wchar_t wc : text) {
        uint32_t c = static_cast<uint32_t>(wc);
        if ((c >= 0xD800 && c <= 0xDFFF) || c > 0x10FFFF) c = 0xFFFD;
        if (c < 0x10000) {
            unit(c);
        } else {
            c -= 0x10000;
            unit(0xD800 + (c >> 10));
            unit(0xDC00 + (c & 0x3FF));
        }
    }
    return out;
}

// Appends one line to today's (UTC) file; any failure drops the whole line silently.
void AppendToDailyFile(std::wstring_view line) {
    LogState& s = State();
    std::wstring path = GetDailyLogPath(platform::NowUtc());
    if (path.empty()) return;
    std::unique_lock<std::timed_mutex> lock(s.fileLock, std::defer_lock);
    if (!lock.try_lock_for(std::chrono::milliseconds(kLogLockWaitMs))) return;
    std::filesystem::path native = platform::NativePath(path);
    // Exclusive access: a file that another process is writing drops this line.
    const int fd = platform::OpenExclusiveNoWait(native, O_RDWR | O_CREAT | O_NOFOLLOW, 0666);
    if (fd < 0) return;
    // A line goes in whole or not at all: the next line never starts inside a part of this one.
    const std::string bytes = Utf16LeBytes(line);
    platform::AppendWhole(fd, bytes.data(), bytes.size());
    ::close(fd);
}

// A settings file that reads as empty leaves the program without its settings: the log names it.
void LogRefusedSettingsFile(const std::filesystem::path& file, const std::string& reason) {
    LogPrint(L"Settings file %ls is %ls; it reads as empty", platform::FromUtf8(file.string()).c_str(),
             platform::FromUtf8(reason).c_str());
}

std::wstring FormatMessage(const wchar_t* format, va_list args) {
    std::wstring fmt = UnescapeLogText(format ? std::wstring_view(format) : std::wstring_view());
    std::vector<wchar_t> buf(512);
    // vswprintf reports a too-small buffer and a formatting error alike; grow up to a sane limit and
    // fall back to the format text itself.
    while (buf.size() <= (1u << 20)) {
        va_list copy;
        va_copy(copy, args);
        int n = std::vswprintf(buf.data(), buf.size(), fmt.c_str(), copy);
        va_end(copy);
        if (n >= 0) return std::wstring(buf.data(), size_t(n));
        buf.resize(buf.size() * 4);
    }
    return fmt;
}

}  // namespace

void InitLogAndConfig() {
    LogState& s = State();
    std::wstring exe = GetExeDirectory();
    while (!exe.empty() && exe.back() == L'/') exe.pop_back();
    std::wstring lprFolder = platform::FormatW(L"%ls/LPR", exe.c_str());
    std::wstring logFolder = platform::FormatW(L"%ls/LPR/ErrorLog", exe.c_str());
    std::wstring config = platform::FormatW(L"%ls/LPR/LPRConfig.ini", exe.c_str());
    std::wstring stem = platform::FormatW(L"%ls/%ls-", logFolder.c_str(), kNamePrefix);
    {
        std::lock_guard<std::mutex> lock(s.valuesMutex);
        s.exeFolder = exe;
        s.logFolder = logFolder;
        s.configPath = config;
        s.fileStem = stem;
    }

    // The folders only; their parents are not created.
    for (const std::wstring& folder : {lprFolder, logFolder}) {
        if (!platform::FolderExists(platform::NativePath(folder))) CreateDirectoryForUsers(folder);
    }

    // A key holding -1 counts as missing, like one that is absent.
    std::filesystem::path configFile = platform::NativePath(config);
    platform::IniBatch batch(configFile);
    bool anyMissing = false;
    for (const ConfigKey& k : kConfigKeys) {
        if (platform::IniReadInt(configFile, k.section, k.key, -1) == -1) {
            batch.Write(k.section, k.key, k.value);
            anyMissing = true;
        }
    }
    if (anyMissing) batch.Commit();

    s.debugView = platform::IniReadInt(configFile, L"Debug", L"DebugView", 0) != 0;
    s.fileLog = platform::IniReadInt(configFile, L"Debug", L"Log", 0) != 0;
    platform::SetIniRefusalSink(&LogRefusedSettingsFile);

    // Prune the oldest daily files; the date in the names makes name order oldest first.
    std::vector<std::filesystem::path> found =
        platform::ListMatching(platform::NativePath(logFolder), std::wstring(kNamePrefix) + L"-*.log");
    std::vector<std::wstring> names;
    for (const auto& p : found) names.push_back(p.filename().wstring());
    std::sort(names.begin(), names.end());
    int keep = platform::IniReadInt(configFile, L"Debug", L"LogFiles", 500);
    if (keep >= 0 && names.size() > size_t(keep)) {
        size_t excess = names.size() - size_t(keep);
        for (size_t i = 0; i < excess; ++i) {
            std::error_code ec;
            std::filesystem::remove(
                platform::NativePath(platform::FormatW(L"%ls/%ls", logFolder.c_str(), names[i].c_str())), ec);
        }
    }
}

std::wstring UnescapeLogText(std::wstring_view text) {
    std::wstring out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        wchar_t c = text[i];
        if (c != L'\\' || i + 1 == text.size()) {
            out += c;
            continue;
        }
        wchar_t next = text[++i];
        switch (next) {
            case L'\\':
                out += L'\\';
                break;
            case L'n':
                out += L'\n';
                break;
            case L'r':
                out += L'\r';
                break;
            case L't':
                out += L'\t';
                break;
            default:
                out += L'\\';
                out += next;
        }
    }
    return out;
}

std::wstring FormatLogLine(const platform::SystemTime& t, std::wstring_view text) {
    std::wstring time = platform::FormatW(L"%04d-%02d-%02d %02d:%02d:%02d", t.wYear, t.wMonth, t.wDay,
                                          t.wHour, t.wMinute, t.wSecond);
    std::wstring line;
    line.reserve(text.size() + 24);
    line += L'[';
    line += time;
    line += L"] ";
    line += text;
    line += L"\r\n";
    return line;
}

void WriteLogLine(std::wstring_view message, int mode) {
    LogState& s = State();
    if (s.debugView) {
        std::wstring line =
            platform::FormatW(L"[%ls] ", kNamePrefix) + FormatLogLine(platform::NowLocal(), message);
        platform::DebugOutput(std::wstring_view(line));
    }
    if (mode != 0 || !s.fileLog) return;
    AppendToDailyFile(FormatLogLine(platform::NowLocal(), message));
}

void LogPrintV(const wchar_t* format, va_list args) { WriteLogLine(FormatMessage(format, args), 0); }

void LogPrint(const wchar_t* format, ...) {
    va_list args;
    va_start(args, format);
    std::wstring message = FormatMessage(format, args);
    va_end(args);
    WriteLogLine(message, 0);
}

void LogStoreDamage(const wchar_t* format, ...) {
    va_list args;
    va_start(args, format);
    std::wstring message = FormatMessage(format, args);
    va_end(args);
    WriteLogLine(message, 0);
    platform::ErrorOutput(std::wstring_view(message));
}

void DebugPrint(const wchar_t* format, ...) {
    va_list args;
    va_start(args, format);
    std::wstring message = FormatMessage(format, args);
    va_end(args);
    WriteLogLine(message, 1);
}

void DebugTrace(const char*, ...) {}

void ShowSessionMessage(std::wstring_view title, std::wstring_view text, int timeoutSeconds, int rightToLeft,
                        int wait) {
    std::wstring config = GetLogConfigPath();
    int session = config.empty() ? 0 : ReadIniInt(L"General", L"session", 0, config);
    std::wstring where = session == 0 ? std::wstring(L"console") : platform::FormatW(L"%d", session);
    std::wstring message = platform::FormatW(
        L"[Session Message] [Session %ls] [Title %ls] [Timeout %d s] [RTL %d] [Wait %d] %ls", where.c_str(),
        std::wstring(title).c_str(), timeoutSeconds, rightToLeft ? 1 : 0, wait ? 1 : 0,
        std::wstring(text).c_str());
    std::wstring line = FormatLogLine(platform::NowLocal(), message);
    platform::DebugOutput(std::wstring_view(platform::FormatW(L"[%ls] ", kNamePrefix) + line));
    if (State().fileLog) AppendToDailyFile(line);
}

std::wstring GetLogConfigPath() {
    std::lock_guard<std::mutex> lock(State().valuesMutex);
    return State().configPath;
}

std::wstring GetLogFolder() {
    std::lock_guard<std::mutex> lock(State().valuesMutex);
    return State().logFolder;
}

std::wstring GetDailyLogPath(const platform::SystemTime& d) {
    std::wstring stem;
    {
        std::lock_guard<std::mutex> lock(State().valuesMutex);
        stem = State().fileStem;
    }
    if (stem.empty()) return std::wstring();
    return platform::FormatW(L"%ls%04d.%02d.%02d.log", stem.c_str(), d.wYear, d.wMonth, d.wDay);
}

bool IsDebugViewOn() { return State().debugView; }
bool IsFileLogOn() { return State().fileLog; }

}  // namespace lanekeeper
