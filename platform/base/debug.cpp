// The debugger-output sink. Each line goes out in one write so that lines from several threads or
// processes do not interleave; live DebugCapture objects get a copy (without the trailing line break).
#include "platform/base/debug.h"

#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>

#include "platform/base/text.h"

namespace platform {
namespace {

DebugSink SinkFromEnvironment() {
    const char* env = std::getenv("LPR_DEBUG_OUTPUT");
    if (!env || !*env || std::strcmp(env, "none") == 0) return DebugSink::None;
    if (std::strcmp(env, "syslog") == 0) return DebugSink::Syslog;
    if (std::strcmp(env, "both") == 0) return DebugSink::Both;
    return DebugSink::Stderr;
}

std::atomic<DebugSink>& Sink() {
    static std::atomic<DebugSink> sink{SinkFromEnvironment()};
    return sink;
}

std::atomic<SyslogWriter> g_syslogWriter{nullptr};
// Live captures; while there are none and the sink is off, a debug line is not even formatted.
std::atomic<int> g_captureCount{0};

// True when stderr is the journal's stream (JOURNAL_STREAM names its device and inode), so that each
// line may carry a "<N>" priority prefix that the journal takes as the line's priority.
bool StderrIsJournal() {
    static const bool journal = [] {
        const char* env = std::getenv("JOURNAL_STREAM");
        unsigned long long dev = 0, ino = 0;
        struct stat st {};
        if (!env || std::sscanf(env, "%llu:%llu", &dev, &ino) != 2 || fstat(STDERR_FILENO, &st) != 0)
            return false;
        return static_cast<unsigned long long>(st.st_dev) == dev &&
               static_cast<unsigned long long>(st.st_ino) == ino;
    }();
    return journal;
}

struct Captures {
    std::mutex mutex;
    std::map<const DebugCapture*, std::vector<std::string>> lines;
};

Captures& AllCaptures() {
    static Captures* captures = new Captures;  // lives on past static destruction for late lines
    return *captures;
}

// The program name that syslog(3) puts in front of a line is process-wide; a line written under
// another name switches it for that one line, so every syslog call holds this lock.
std::mutex& SyslogLock() {
    static std::mutex* lock = new std::mutex;  // lives on past static destruction for late lines
    return *lock;
}

void OpenSyslog() {
    static std::once_flag once;
    std::call_once(once, [] { openlog(nullptr, LOG_PID, LOG_USER); });
}

// Wide text to UTF-8, with characters that have no encoding shown as U+FFFD.
std::string LossyUtf8(std::wstring_view line) {
    std::wstring clean(line);
    for (wchar_t& w : clean) {
        const auto c = static_cast<char32_t>(w);
        if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) w = L'\xFFFD';
    }
    return ToUtf8(clean);
}

std::string_view Body(std::string_view line) {
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
    return line;
}

void WriteStderr(std::string_view body, int priority) {
    std::string out = StderrIsJournal() ? "<" + std::to_string(priority) + ">" : std::string();
    out.append(body);
    out += '\n';
    size_t done = 0;
    while (done < out.size()) {
        const ssize_t n = ::write(STDERR_FILENO, out.data() + done, out.size() - done);
        if (n <= 0) break;
        done += static_cast<size_t>(n);
    }
}

void WriteSyslog(std::string_view body, int priority) {
    if (SyslogWriter writer = g_syslogWriter.load()) {
        writer(priority, body);
        return;
    }
    std::lock_guard<std::mutex> guard(SyslogLock());
    OpenSyslog();
    syslog(priority, "%.*s", static_cast<int>(std::min<size_t>(body.size(), 65536)), body.data());
}

void ToCaptures(std::string_view body) {
    if (g_captureCount.load() == 0) return;
    Captures& captures = AllCaptures();
    std::lock_guard<std::mutex> guard(captures.mutex);
    for (auto& [owner, lines] : captures.lines) lines.emplace_back(body);
}

bool DebugWanted() { return Sink().load() != DebugSink::None || g_captureCount.load() > 0; }

}  // namespace

void DebugOutput(std::string_view line) {
    const std::string_view body = Body(line);
    const DebugSink sink = Sink().load();
    if (sink == DebugSink::Stderr || sink == DebugSink::Both) WriteStderr(body, LOG_DEBUG);
    if (sink == DebugSink::Syslog || sink == DebugSink::Both) WriteSyslog(body, LOG_DEBUG);
    ToCaptures(body);
}

void DebugOutput(std::wstring_view line) {
    if (DebugWanted()) DebugOutput(std::string_view(LossyUtf8(line)));
}

void DebugPrintf(const char* fmt, ...) {
    if (!DebugWanted()) return;
    va_list args;
    va_start(args, fmt);
    const std::string line = FormatV(fmt, args);
    va_end(args);
    DebugOutput(std::string_view(line));
}

void ErrorOutput(std::string_view line) {
    const std::string_view body = Body(line);
    const DebugSink sink = Sink().load();
    if (sink == DebugSink::Stderr || sink == DebugSink::Both) WriteStderr(body, LOG_ERR);
    WriteSyslog(body, LOG_ERR);
    ToCaptures(body);
}

void ErrorOutput(std::wstring_view line) { ErrorOutput(std::string_view(LossyUtf8(line))); }

void ErrorPrintf(const char* fmt, ...) {
    va_list args;
    va_start(args, fmt);
    const std::string line = FormatV(fmt, args);
    va_end(args);
    ErrorOutput(std::string_view(line));
}

void SyslogAs(const std::string& ident, int priority, std::string_view line) {
    const std::string_view body = Body(line);
    if (SyslogWriter writer = g_syslogWriter.load()) {
        writer(priority, body);
        return;
    }
    std::lock_guard<std::mutex> guard(SyslogLock());
    OpenSyslog();
    openlog(ident.c_str(), LOG_PID, LOG_USER);
    syslog(priority, "%.*s", static_cast<int>(std::min<size_t>(body.size(), 65536)), body.data());
    openlog(nullptr, LOG_PID, LOG_USER);
}

void SetDebugSink(DebugSink sink) { Sink().store(sink); }

void SetSyslogWriterForTesting(SyslogWriter writer) { g_syslogWriter.store(writer); }

DebugCapture::DebugCapture() {
    Captures& captures = AllCaptures();
    std::lock_guard<std::mutex> guard(captures.mutex);
    captures.lines[this];
    ++g_captureCount;
}

DebugCapture::~DebugCapture() {
    Captures& captures = AllCaptures();
    std::lock_guard<std::mutex> guard(captures.mutex);
    captures.lines.erase(this);
    --g_captureCount;
}

std::vector<std::string> DebugCapture::Lines() const {
    Captures& captures = AllCaptures();
    std::lock_guard<std::mutex> guard(captures.mutex);
    auto it = captures.lines.find(this);
    return it == captures.lines.end() ? std::vector<std::string>() : it->second;
}

bool DebugCapture::Contains(std::string_view fragment) const {
    for (const auto& line : Lines())
        if (line.find(fragment) != std::string::npos) return true;
    return false;
}

}  // namespace platform
