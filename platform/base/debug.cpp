// The debugger-output sink. Each line goes out in one write so that lines from several threads or
// processes do not interleave; live DebugCapture objects get a copy (without the trailing line break).
#include "platform/base/debug.h"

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
    if (!env) return DebugSink::Stderr;
    if (std::strcmp(env, "syslog") == 0) return DebugSink::Syslog;
    if (std::strcmp(env, "both") == 0) return DebugSink::Both;
    if (std::strcmp(env, "none") == 0) return DebugSink::None;
    return DebugSink::Stderr;
}

std::atomic<DebugSink>& Sink() {
    static std::atomic<DebugSink> sink{SinkFromEnvironment()};
    return sink;
}

struct Captures {
    std::mutex mutex;
    std::map<const DebugCapture*, std::vector<std::string>> lines;
};

Captures& AllCaptures() {
    static Captures* captures = new Captures;  // lives on past static destruction for late lines
    return *captures;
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

}  // namespace

void DebugOutput(std::string_view line) {
    std::string_view body = line;
    while (!body.empty() && (body.back() == '\n' || body.back() == '\r')) body.remove_suffix(1);
    const DebugSink sink = Sink().load();
    if (sink == DebugSink::Stderr || sink == DebugSink::Both) {
        std::string out(body);
        out += '\n';
        size_t done = 0;
        while (done < out.size()) {
            const ssize_t n = ::write(STDERR_FILENO, out.data() + done, out.size() - done);
            if (n <= 0) break;
            done += static_cast<size_t>(n);
        }
    }
    if (sink == DebugSink::Syslog || sink == DebugSink::Both) {
        OpenSyslog();
        syslog(LOG_DEBUG, "%.*s", static_cast<int>(std::min<size_t>(body.size(), 65536)), body.data());
    }
    Captures& captures = AllCaptures();
    std::lock_guard<std::mutex> guard(captures.mutex);
    for (auto& [owner, lines] : captures.lines) lines.emplace_back(body);
}

void DebugOutput(std::wstring_view line) { DebugOutput(std::string_view(LossyUtf8(line))); }

void DebugPrintf(const char* fmt, ...) {
    va_list args;
    va_start(args, fmt);
    const std::string line = FormatV(fmt, args);
    va_end(args);
    DebugOutput(std::string_view(line));
}

void SetDebugSink(DebugSink sink) { Sink().store(sink); }

DebugCapture::DebugCapture() {
    Captures& captures = AllCaptures();
    std::lock_guard<std::mutex> guard(captures.mutex);
    captures.lines[this];
}

DebugCapture::~DebugCapture() {
    Captures& captures = AllCaptures();
    std::lock_guard<std::mutex> guard(captures.mutex);
    captures.lines.erase(this);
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
