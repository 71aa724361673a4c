// Text conversions between wide text (UTF-32), UTF-8 and UTF-16LE, written out by hand so that every
// malformed sequence, lone surrogate or code point beyond U+10FFFF is reported instead of being passed
// on. Case mapping goes through the C library's UTF-8 locale, with a small table when none is present.
#include "platform/base/text.h"

#include <locale.h>
#include <wctype.h>

#include <cstdarg>
#include <cstdio>
#include <cwchar>
#include <limits>
#include <vector>

namespace platform {
namespace {

// Converts text one code point at a time: the input is decoded or checked, then the value is
// appended in the target form. The decoders move the caller's position on success alone, and the
// encoders append without checking, so validity is settled before they are called. At the first
// bad unit a conversion empties its output and returns false, which the fixed-buffer and
// convenience forms build on. Case mapping and printf-style formatting share one lazily made UTF-8
// locale, and integer reading is one template used for both character widths.
constexpr char32_t kMaxCodePoint = 0x10FFFF;

bool IsSurrogate(char32_t c) { return c >= 0xD800 && c <= 0xDFFF; }
bool IsScalar(char32_t c) { return c <= kMaxCodePoint && !IsSurrogate(c); }

// Decodes one UTF-8 sequence at `pos`; returns false for malformed, overlong or out-of-range input.
bool DecodeUtf8(std::string_view in, size_t& pos, char32_t& cp) {
    const auto b0 = static_cast<unsigned char>(in[pos]);
    if (b0 < 0x80) {
        cp = b0;
        ++pos;
        return true;
    }
    size_t extra;
    // Smallest code point that needs this sequence length. A lower result is an overlong form: C0
    // 80 decodes to 0, below 0x80, and is refused.
    char32_t min;
    if ((b0 & 0xE0) == 0xC0) {
        extra = 1;
        cp = b0 & 0x1F;
        min = 0x80;
    } else if ((b0 & 0xF0) == 0xE0) {
        extra = 2;
        cp = b0 & 0x0F;
        min = 0x800;
    } else if ((b0 & 0xF8) == 0xF0) {
        extra = 3;
        cp = b0 & 0x07;
        min = 0x10000;
    } else {
        return false;
    }
    // The lead byte and all `extra` bytes must be present: a three-byte sequence with two bytes
    // left gives 2 <= 2 and fails before anything past the end is read.
    if (in.size() - pos <= extra) return false;
    for (size_t i = 1; i <= extra; ++i) {
        const auto b = static_cast<unsigned char>(in[pos + i]);
        if ((b & 0xC0) != 0x80) return false;
        // Each continuation byte adds six bits. E2 82 AC goes from 0x2 to 0x82 to 0x20AC.
        cp = (cp << 6) | (b & 0x3F);
    }
    if (cp < min || !IsScalar(cp)) return false;
    pos += extra + 1;
    return true;
}

// Expects a scalar value, since nothing is checked here. The lead byte carries the top bits and
// each following byte six more, so U+20AC becomes E2 82 AC.
void EncodeUtf8(char32_t c, std::string& out) {
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

void EncodeUtf16(char32_t c, std::u16string& out) {
    if (c < 0x10000) {
        out += static_cast<char16_t>(c);
    } else {
        // The 20 bits left after the subtraction are split in halves. U+1F600 leaves 0xF600, whose
        // upper ten bits 0x3D give D83D and lower ten bits 0x200 give DE00.
        c -= 0x10000;
        out += static_cast<char16_t>(0xD800 | (c >> 10));
        out += static_cast<char16_t>(0xDC00 | (c & 0x3FF));
    }
}

// Reads one character at `pos`, which must be inside `in`, and joins a surrogate pair into one
// code point. `pos` stays put on failure.
bool DecodeUtf16(std::u16string_view in, size_t& pos, char32_t& cp) {
    const char16_t u = in[pos];
    if (u < 0xD800 || u > 0xDFFF) {
        cp = u;
        ++pos;
        return true;
    }
    // A low surrogate cannot come first, and a high one needs a unit after it.
    if (u >= 0xDC00 || pos + 1 >= in.size()) return false;
    const char16_t lo = in[pos + 1];
    if (lo < 0xDC00 || lo > 0xDFFF) return false;
    cp = 0x10000 + ((static_cast<char32_t>(u) - 0xD800) << 10) + (lo - 0xDC00);
    pos += 2;
    return true;
}

// Lets a conversion drop its partial output and report failure in one return statement.
template <class Out>
bool Fail(Out& out) {
    out.clear();
    return false;
}

// The locale used for case mapping; null when no UTF-8 locale is installed.
locale_t CaseLocale() {
    // Built once, on first use, and kept for the life of the process. A null result is kept too,
    // so the names are not tried again for each character.
    static const locale_t loc = [] {
        for (const char* name : {"C.UTF-8", "C.utf8", "en_US.UTF-8"}) {
            locale_t l = newlocale(LC_CTYPE_MASK, name, static_cast<locale_t>(nullptr));
            if (l) return l;
        }
        return static_cast<locale_t>(nullptr);
    }();
    return loc;
}

// Latin-1, basic Greek and basic Cyrillic when no locale can help.
wchar_t TableUpper(wchar_t c) {
    if (c >= L'a' && c <= L'z') return c - 32;
    // The gaps are characters with no partner 32 places away: U+00F7 is the division sign, and
    // final sigma U+03C2 would land on an unassigned code point.
    if ((c >= 0xE0 && c <= 0xFE && c != 0xF7) || (c >= 0x3B1 && c <= 0x3CB && c != 0x3C2) ||
        (c >= 0x430 && c <= 0x44F))
        return c - 32;
    // This Cyrillic row lies 80 places from its capitals, not 32: U+0451 maps to U+0401.
    if (c >= 0x450 && c <= 0x45F) return c - 80;
    return c;
}

wchar_t TableLower(wchar_t c) {
    if (c >= L'A' && c <= L'Z') return c + 32;
    if ((c >= 0xC0 && c <= 0xDE && c != 0xD7) || (c >= 0x391 && c <= 0x3AB && c != 0x3A2) ||
        (c >= 0x410 && c <= 0x42F))
        return c + 32;
    if (c >= 0x400 && c <= 0x40F) return c + 80;
    return c;
}

// Switches the calling thread to the UTF-8 character type while formatting, so that "%ls" in narrow
// formats and "%s" in wide formats convert through UTF-8 whatever the program's locale.
class Utf8Formatting {
  public:
    // uselocale affects the calling thread alone and returns the locale it replaces, which the
    // destructor puts back. Without a UTF-8 locale nothing is switched and `previous_` stays null,
    // so nothing is restored either.
    Utf8Formatting() : previous_(CaseLocale() ? uselocale(CaseLocale()) : static_cast<locale_t>(nullptr)) {}
    ~Utf8Formatting() {
        if (previous_) uselocale(previous_);
    }
    // A copy would restore the previous locale a second time, possibly in the middle of another
    // formatting call.
    Utf8Formatting(const Utf8Formatting&) = delete;
    Utf8Formatting& operator=(const Utf8Formatting&) = delete;

  private:
    locale_t previous_;
};

wchar_t Upper(wchar_t c) {
    // ASCII is settled without the locale, so it maps the same way on every system.
    if (c < 0x80) return (c >= L'a' && c <= L'z') ? c - 32 : c;
    if (locale_t l = CaseLocale()) return static_cast<wchar_t>(towupper_l(static_cast<wint_t>(c), l));
    return TableUpper(c);
}

wchar_t Lower(wchar_t c) {
    if (c < 0x80) return (c >= L'A' && c <= L'Z') ? c + 32 : c;
    if (locale_t l = CaseLocale()) return static_cast<wchar_t>(towlower_l(static_cast<wint_t>(c), l));
    return TableLower(c);
}

// Simple case folding: two characters are equal when their upper-case forms (or lower-case forms,
// for the few letters whose upper-case form is shared) are equal.
bool SameNoCase(wchar_t a, wchar_t b) { return a == b || Upper(a) == Upper(b) || Lower(a) == Lower(b); }

// Reads the leading integer for both ParseLeadingInt overloads. Text after the digits is ignored,
// so "  -12abc" gives -12, while "- 5" gives the fallback because a digit must follow the sign
// directly.
template <class Char>
long long ParseLeading(std::basic_string_view<Char> text, long long fallback) {
    size_t i = 0;
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t' || text[i] == '\r' || text[i] == '\n' ||
                               text[i] == '\v' || text[i] == '\f'))
        ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
    if (i >= text.size() || text[i] < '0' || text[i] > '9') return fallback;
    // Accumulated as a negative number so that the smallest value fits; saturates on overflow.
    long long value = 0;
    constexpr long long kMin = std::numeric_limits<long long>::min();
    bool overflow = false;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
        const int d = static_cast<int>(text[i] - '0');
        // Tests whether value * 10 - d would pass kMin before computing it, as signed overflow is
        // undefined. With value at -922337203685477580, the digit 8 still fits and gives exactly
        // kMin, while 9 sets the flag.
        if (value < (kMin + d) / 10) {
            overflow = true;
        } else {
            value = value * 10 - d;
        }
    }
    if (overflow) return negative ? kMin : std::numeric_limits<long long>::max();
    // The digits 9223372036854775808 without a minus reach kMin with no overflow flagged, but kMin
    // has no positive counterpart, so the result is capped at the maximum.
    if (!negative) return value == kMin ? std::numeric_limits<long long>::max() : -value;
    return value;
}

}  // namespace

// `in` must not view the storage of `out`, which is cleared before the input is read. This holds
// for the other conversions that fill an `out` string as well.
bool WideToUtf8(std::wstring_view in, std::string& out) {
    out.clear();
    out.reserve(in.size());
    for (wchar_t w : in) {
        const auto c = static_cast<char32_t>(w);
        if (!IsScalar(c)) return Fail(out);
        EncodeUtf8(c, out);
    }
    return true;
}

bool Utf8ToWide(std::string_view in, std::wstring& out) {
    out.clear();
    // One wide character needs at least one input byte, so this reservation is enough for the
    // whole result.
    out.reserve(in.size());
    for (size_t pos = 0; pos < in.size();) {
        char32_t c;
        if (!DecodeUtf8(in, pos, c)) return Fail(out);
        out += static_cast<wchar_t>(c);
    }
    return true;
}

bool WideToUtf16(std::wstring_view in, std::u16string& out) {
    // A lower bound: characters above U+FFFF take two units, and the string grows for them.
    out.clear();
    out.reserve(in.size());
    for (wchar_t w : in) {
        const auto c = static_cast<char32_t>(w);
        if (!IsScalar(c)) return Fail(out);
        EncodeUtf16(c, out);
    }
    return true;
}

bool Utf16ToWide(std::u16string_view in, std::wstring& out) {
    out.clear();
    out.reserve(in.size());
    for (size_t pos = 0; pos < in.size();) {
        char32_t c;
        if (!DecodeUtf16(in, pos, c)) return Fail(out);
        out += static_cast<wchar_t>(c);
    }
    return true;
}

bool Utf8ToUtf16(std::string_view in, std::u16string& out) {
    out.clear();
    out.reserve(in.size());
    for (size_t pos = 0; pos < in.size();) {
        char32_t c;
        if (!DecodeUtf8(in, pos, c)) return Fail(out);
        EncodeUtf16(c, out);
    }
    return true;
}

bool Utf16ToUtf8(std::u16string_view in, std::string& out) {
    out.clear();
    // Also a lower bound, since one UTF-16 unit can become three bytes.
    out.reserve(in.size());
    for (size_t pos = 0; pos < in.size();) {
        char32_t c;
        if (!DecodeUtf16(in, pos, c)) return Fail(out);
        EncodeUtf8(c, out);
    }
    return true;
}

bool WideToLatin1(std::wstring_view in, std::string& out) {
    out.clear();
    out.reserve(in.size());
    for (wchar_t w : in) {
        // The unsigned cast turns a negative wchar_t into a large value, so it is refused along
        // with characters above U+00FF.
        if (static_cast<char32_t>(w) > 0xFF) return Fail(out);
        out += static_cast<char>(w);
    }
    return true;
}

void Latin1ToWide(std::string_view in, std::wstring& out) {
    out.clear();
    out.reserve(in.size());
    // Going through unsigned char keeps bytes from 0x80 up from being sign-extended where char is
    // signed: E9 must become U+00E9.
    for (char c : in) out += static_cast<wchar_t>(static_cast<unsigned char>(c));
}

std::string ToUtf8(std::wstring_view in) {
    std::string out;
    // The result can be ignored because a failed conversion leaves `out` empty. Callers cannot
    // tell invalid input from empty input here.
    WideToUtf8(in, out);
    return out;
}

std::wstring FromUtf8(std::string_view in) {
    std::wstring out;
    Utf8ToWide(in, out);
    return out;
}

std::u16string ToUtf16(std::wstring_view in) {
    std::u16string out;
    WideToUtf16(in, out);
    return out;
}

std::wstring FromUtf16(std::u16string_view in) {
    std::wstring out;
    Utf16ToWide(in, out);
    return out;
}

// Matches the length WideToUtf16 produces for valid text. Nothing is validated: a lone surrogate
// counts as one unit although the conversion would refuse it.
size_t Utf16Length(std::wstring_view in) {
    size_t n = 0;
    for (wchar_t w : in) n += static_cast<char32_t>(w) > 0xFFFF ? 2 : 1;
    return n;
}

// Converts into a temporary first, so the buffer receives the whole text or just a terminator. A
// null buffer or zero size fails with nothing written.
bool WideToUtf8Buffer(std::wstring_view in, char* buf, size_t size) {
    if (!buf || size == 0) return false;
    std::string s;
    // Equality fails too, because the terminator needs a place: four bytes hold at most three
    // bytes of text.
    if (!WideToUtf8(in, s) || s.size() >= size) {
        buf[0] = '\0';
        return false;
    }
    s.copy(buf, s.size());
    buf[s.size()] = '\0';
    return true;
}

bool WideToUtf16Buffer(std::wstring_view in, char16_t* buf, size_t units) {
    if (!buf || units == 0) return false;
    std::u16string s;
    if (!WideToUtf16(in, s) || s.size() >= units) {
        buf[0] = u'\0';
        return false;
    }
    s.copy(buf, s.size());
    buf[s.size()] = u'\0';
    return true;
}

size_t CopyBounded(wchar_t* dst, size_t size, std::wstring_view src) {
    if (!dst || size == 0) return 0;
    // One place is kept for the terminator; the zero-size check above keeps size - 1 from wrapping
    // round.
    const size_t n = std::min(src.size(), size - 1);
    src.copy(dst, n);
    dst[n] = L'\0';
    return n;
}

// Counts bytes, not characters. A caller that must keep UTF-8 characters whole shortens the text
// with Utf8Prefix first.
size_t CopyBounded(char* dst, size_t size, std::string_view src) {
    if (!dst || size == 0) return 0;
    const size_t n = std::min(src.size(), size - 1);
    src.copy(dst, n);
    dst[n] = '\0';
    return n;
}

std::string_view Utf8Prefix(std::string_view text, size_t maxBytes) {
    if (text.size() <= maxBytes) return text;
    // text[end] is the first byte left out, and it exists because the text is longer than
    // maxBytes. For 61 E2 82 AC and a limit of 3, `end` moves from 3 to 1 and only 61 remains.
    size_t end = maxBytes;
    // Step back over continuation bytes to the start of the character that would be cut.
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
    return text.substr(0, end);
}

// Returns a view into the field, so the field must outlive it. A field without a terminator gives
// its full size, and a null field an empty view.
std::string_view FixedFieldText(const char* field, size_t size) {
    if (!field) return {};
    size_t n = 0;
    while (n < size && field[n] != '\0') ++n;
    return {field, n};
}

std::u16string_view FixedFieldText(const char16_t* field, size_t units) {
    if (!field) return {};
    size_t n = 0;
    while (n < units && field[n] != u'\0') ++n;
    return {field, n};
}

// Compares character by character, so strings of different length never match; one letter is not
// folded into two.
bool EqualsNoCase(std::wstring_view a, std::wstring_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (!SameNoCase(a[i], b[i])) return false;
    return true;
}

bool EqualsNoCase(std::string_view a, std::string_view b) {
    std::wstring wa, wb;
    // Lengths are compared after decoding, since the two cases of a letter may take different
    // numbers of UTF-8 bytes.
    if (Utf8ToWide(a, wa) && Utf8ToWide(b, wb)) return EqualsNoCase(wa, wb);
    // Not UTF-8: compare byte by byte, folding ASCII letters only.
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        char x = a[i], y = b[i];
        if (x >= 'a' && x <= 'z') x = static_cast<char>(x - 32);
        if (y >= 'a' && y <= 'z') y = static_cast<char>(y - 32);
        if (x != y) return false;
    }
    return true;
}

// Maps each character to exactly one other, so the length never changes.
std::wstring ToUpper(std::wstring_view in) {
    std::wstring out(in);
    for (wchar_t& c : out) c = Upper(c);
    return out;
}

std::wstring ToLower(std::wstring_view in) {
    std::wstring out(in);
    for (wchar_t& c : out) c = Lower(c);
    return out;
}

// Measures and usually finishes in one pass over a stack buffer; a longer text is written by a
// second pass. A formatting error gives an empty string.
std::string FormatV(const char* fmt, va_list args) {
    Utf8Formatting utf8;
    va_list copy;
    // The first vsnprintf uses up `args`, so the second pass needs its own copy, taken beforehand.
    va_copy(copy, args);
    char small[256];
    const int n = std::vsnprintf(small, sizeof small, fmt, args);
    std::string out;
    if (n >= 0 && static_cast<size_t>(n) < sizeof small) {
        out.assign(small, static_cast<size_t>(n));
    } else if (n >= 0) {
        out.resize(static_cast<size_t>(n));
        // vsnprintf returns the length without the terminator. For 300 characters the string is
        // sized to 300 and 301 bytes are offered, the last one landing on the string's own
        // terminator.
        std::vsnprintf(out.data(), out.size() + 1, fmt, copy);
    }
    va_end(copy);
    return out;
}

std::string Format(const char* fmt, ...) {
    va_list args;
    va_start(args, fmt);
    std::string out = FormatV(fmt, args);
    va_end(args);
    return out;
}

std::wstring FormatWV(const wchar_t* fmt, va_list args) {
    // vswprintf does not say how much room it needs: grow until the text fits (or a limit is
    // reached, which also ends formats that fail for another reason).
    // Most texts are short: the first try uses the stack, so a short text costs no heap block.
    Utf8Formatting utf8;
    wchar_t small[256];
    {
        va_list copy;
        va_copy(copy, args);
        const int n = std::vswprintf(small, std::size(small), fmt, copy);
        va_end(copy);
        if (n >= 0 && static_cast<size_t>(n) < std::size(small))
            return std::wstring(small, static_cast<size_t>(n));
    }
    std::vector<wchar_t> buf(std::size(small) * 4);
    for (;;) {
        // Each try walks the arguments from the start, so each takes a fresh copy and `args`
        // itself is left untouched.
        va_list copy;
        va_copy(copy, args);
        const int n = std::vswprintf(buf.data(), buf.size(), fmt, copy);
        va_end(copy);
        if (n >= 0 && static_cast<size_t>(n) < buf.size())
            return std::wstring(buf.data(), static_cast<size_t>(n));
        // Sizes run from 1024 by fours up to 1048576 characters; a failure at that last size gives
        // an empty string.
        if (buf.size() >= (size_t{1} << 20)) return {};
        buf.resize(buf.size() * 4);
    }
}

std::wstring FormatW(const wchar_t* fmt, ...) {
    va_list args;
    va_start(args, fmt);
    std::wstring out = FormatWV(fmt, args);
    va_end(args);
    return out;
}

long long ParseLeadingInt(std::wstring_view text, long long fallback) { return ParseLeading(text, fallback); }

long long ParseLeadingInt(std::string_view text, long long fallback) { return ParseLeading(text, fallback); }

void AppendUtf8(std::string& out, char32_t c) { EncodeUtf8(IsScalar(c) ? c : U'\uFFFD', out); }

}  // namespace platform
