// Command-line strings: splitting and joining by the Windows rules that the system's programs and the
// command lines of its watchdog registrations follow.
#include <string>
#include <vector>

#include "platform/proc/proc.h"

namespace platform {
namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

bool NeedsQuotes(std::string_view arg) {
    if (arg.empty()) return true;
    for (char c : arg)
        if (IsBlank(c) || c == '"' || c == '\n' || c == '\v') return true;
    return false;
}

}  // namespace

std::vector<std::string> SplitCommandLine(std::string_view line) {
    std::vector<std::string> args;
    size_t i = 0;
    const size_t n = line.size();
    while (i < n && IsBlank(line[i])) ++i;
    if (i >= n) return args;

    // The program: up to the closing quote or the next blank, no escapes.
    std::string first;
    if (line[i] == '"') {
        ++i;
        while (i < n && line[i] != '"') first += line[i++];
        if (i < n) ++i;
    } else {
        while (i < n && !IsBlank(line[i])) first += line[i++];
    }
    args.push_back(std::move(first));

    for (;;) {
        while (i < n && IsBlank(line[i])) ++i;
        if (i >= n) break;
        std::string arg;
        bool quoted = false;
        while (i < n && (quoted || !IsBlank(line[i]))) {
            if (line[i] == '\\') {
                size_t slashes = 0;
                while (i < n && line[i] == '\\') {
                    ++slashes;
                    ++i;
                }
                if (i < n && line[i] == '"') {
                    arg.append(slashes / 2, '\\');
                    if (slashes % 2) {
                        arg += '"';
                        ++i;
                    }
                } else {
                    arg.append(slashes, '\\');
                }
            } else if (line[i] == '"') {
                if (quoted && i + 1 < n && line[i + 1] == '"') {
                    arg += '"';
                    i += 2;
                } else {
                    quoted = !quoted;
                    ++i;
                }
            } else {
                arg += line[i++];
            }
        }
        args.push_back(std::move(arg));
    }
    return args;
}

std::string JoinCommandLine(const std::vector<std::string>& args) {
    std::string line;
    for (size_t a = 0; a < args.size(); ++a) {
        const std::string& arg = args[a];
        if (a > 0) line += ' ';
        if (!NeedsQuotes(arg)) {
            line += arg;
            continue;
        }
        line += '"';
        if (a == 0) {
            // The program takes no escapes; a quote inside it cannot be written and is dropped.
            for (char c : arg)
                if (c != '"') line += c;
        } else {
            size_t slashes = 0;
            for (char c : arg) {
                if (c == '\\') {
                    ++slashes;
                    continue;
                }
                // Backslashes before a quote are doubled, and the quote escaped.
                line.append(c == '"' ? slashes * 2 + 1 : slashes, '\\');
                slashes = 0;
                line += c;
            }
            line.append(slashes * 2, '\\');  // before the closing quote
        }
        line += '"';
    }
    return line;
}

}  // namespace platform
