// A file name as one line of a log or a report: whatever bytes another account put in a name (a line
// break, a control character, bytes that are not UTF-8) are shown escaped, so that a name can never
// split a line or pass for a second one. Header-only, so that the self-contained programs of the tests
// (the walk through the roots) show names exactly as the programs' lines do.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace platform {

// Printable ASCII and well-formed UTF-8 characters from U+00A0 up stay as they are; a backslash
// becomes "\\", a line break "\n", a tab "\t", a carriage return "\r", and every other byte (the other
// control characters, DEL, C1 controls, bytes of no well-formed character) "\ooo" in three octal
// digits. A name without such bytes comes out unchanged.
inline std::string PrintableName(std::string_view name) {
    std::string out;
    out.reserve(name.size());
    const auto octal = [&out](unsigned char c) {
        out += '\\';
        out += static_cast<char>('0' + (c >> 6));
        out += static_cast<char>('0' + ((c >> 3) & 7));
        out += static_cast<char>('0' + (c & 7));
    };
    for (size_t i = 0; i < name.size();) {
        const unsigned char c = static_cast<unsigned char>(name[i]);
        if (c == '\\') {
            out += "\\\\";
        } else if (c == '\n') {
            out += "\\n";
        } else if (c == '\t') {
            out += "\\t";
        } else if (c == '\r') {
            out += "\\r";
        } else if (c >= 0x20 && c < 0x7f) {
            out += static_cast<char>(c);
        } else if (c >= 0xc2 && c <= 0xf4) {
            // A well-formed UTF-8 sequence of a character from U+00A0 up is kept whole.
            const size_t length = c < 0xe0 ? 2 : c < 0xf0 ? 3 : 4;
            char32_t code = c & (length == 2 ? 0x1f : length == 3 ? 0x0f : 0x07);
            bool whole = i + length <= name.size();
            for (size_t k = 1; whole && k < length; ++k) {
                const unsigned char next = static_cast<unsigned char>(name[i + k]);
                whole = (next & 0xc0) == 0x80;
                code = (code << 6) | (next & 0x3f);
            }
            const char32_t least = length == 2 ? 0xa0 : length == 3 ? 0x800 : 0x10000;
            if (whole && code >= least && code <= 0x10ffff && !(code >= 0xd800 && code <= 0xdfff)) {
                out.append(name.substr(i, length));
                i += length;
                continue;
            }
            octal(c);
        } else {
            octal(c);
        }
        ++i;
    }
    return out;
}

}  // namespace platform
