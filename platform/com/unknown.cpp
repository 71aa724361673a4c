// Class and interface ids as text, in the registry's form.
#include "platform/com/unknown.h"

#include <cwchar>

#include "platform/base/text.h"

namespace platform::com {

// Prints a GUID as 38 characters and reads that shape back. The reader gathers 16 bytes in text
// order, builds the three integers from the first eight and copies the rest, so a printed id reads
// back equal. Any deviation gives nullopt, not a partial id.
std::wstring GuidToString(const GUID& g) {
    return FormatW(L"{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}", g.data1, g.data2, g.data3,
                   g.data4[0], g.data4[1], g.data4[2], g.data4[3], g.data4[4], g.data4[5], g.data4[6],
                   g.data4[7]);
}

std::optional<GUID> GuidFromString(std::wstring_view text) {
    // {8-4-4-4-12}: 38 characters with the braces.
    if (text.size() != 38 || text.front() != L'{' || text.back() != L'}') return std::nullopt;
    uint8_t bytes[16];
    size_t b = 0;
    // Each pass consumes one dash or two digits. The digit groups have even lengths, so a pair
    // cannot straddle a dash, and the last pair sits at 35 and 36.
    for (size_t i = 1; i < 37;) {
        if (i == 9 || i == 14 || i == 19 || i == 24) {
            if (text[i] != L'-') return std::nullopt;
            ++i;
            continue;
        }
        int v = 0;
        for (int k = 0; k < 2; ++k) {
            const wchar_t c = text[i + k];
            int d = -1;
            if (c >= L'0' && c <= L'9') d = c - L'0';
            if (c >= L'a' && c <= L'f') d = c - L'a' + 10;
            if (c >= L'A' && c <= L'F') d = c - L'A' + 10;
            if (d < 0) return std::nullopt;
            v = v * 16 + d;
        }
        // For "8D", v goes from 8 to 8 * 16 + 13 = 141.
        bytes[b++] = static_cast<uint8_t>(v);
        i += 2;
    }
    GUID g;
    g.data1 = (uint32_t(bytes[0]) << 24) | (uint32_t(bytes[1]) << 16) | (uint32_t(bytes[2]) << 8) | bytes[3];
    g.data2 = static_cast<uint16_t>((bytes[4] << 8) | bytes[5]);
    g.data3 = static_cast<uint16_t>((bytes[6] << 8) | bytes[7]);
    for (int i = 0; i < 8; ++i) g.data4[i] = bytes[8 + i];
    return g;
}

}  // namespace platform::com
