// Text conversions between the three forms the system meets: wide text in memory (wchar_t, UTF-32 on
// Linux), UTF-8 (also the "ANSI" code page here) and UTF-16LE (char16_t) for fixed byte layouts.
// Every conversion reports failure (invalid input, a character that does not fit the target, a buffer
// too small) instead of writing a cut or stale result; on failure the output is left empty.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace platform {

bool WideToUtf8(std::wstring_view in, std::string& out);
bool Utf8ToWide(std::string_view in, std::wstring& out);
bool WideToUtf16(std::wstring_view in, std::u16string& out);
bool Utf16ToWide(std::u16string_view in, std::wstring& out);
bool Utf8ToUtf16(std::string_view in, std::u16string& out);
bool Utf16ToUtf8(std::u16string_view in, std::string& out);
// One byte per character (ISO-8859-1): fails for any character above U+00FF.
bool WideToLatin1(std::wstring_view in, std::string& out);
void Latin1ToWide(std::string_view in, std::wstring& out);

// Appends one character as UTF-8; a value that is no Unicode scalar (surrogate, above U+10FFFF)
// is written as U+FFFD.
void AppendUtf8(std::string& out, char32_t c);

// Convenience forms for text known to be valid; invalid input gives an empty result.
std::string ToUtf8(std::wstring_view in);
std::wstring FromUtf8(std::string_view in);
std::u16string ToUtf16(std::wstring_view in);
std::wstring FromUtf16(std::u16string_view in);

// Number of UTF-16 units the text needs (characters above U+FFFF count two); limits in the system's
// file and block layouts are counted this way.
size_t Utf16Length(std::wstring_view in);

// Converts into a caller's fixed buffer of `size` bytes/units including the terminator. Fails (and
// writes an empty string) when the converted text does not fit.
bool WideToUtf8Buffer(std::wstring_view in, char* buf, size_t size);
bool WideToUtf16Buffer(std::wstring_view in, char16_t* buf, size_t units);

// Bounded copies that always terminate: copy at most size-1 units and return how many were copied.
size_t CopyBounded(wchar_t* dst, size_t size, std::wstring_view src);
size_t CopyBounded(char* dst, size_t size, std::string_view src);

// The longest prefix of a UTF-8 text of at most maxBytes bytes that ends on a character boundary.
std::string_view Utf8Prefix(std::string_view text, size_t maxBytes);
// Reads a NUL-terminated text from a fixed field of `size` bytes without reading past it.
std::string_view FixedFieldText(const char* field, size_t size);
std::u16string_view FixedFieldText(const char16_t* field, size_t units);

// Case-insensitive comparison (simple case folding of each character), as INI names are compared.
bool EqualsNoCase(std::wstring_view a, std::wstring_view b);
bool EqualsNoCase(std::string_view a, std::string_view b);
std::wstring ToUpper(std::wstring_view in);
std::wstring ToLower(std::wstring_view in);

// printf-style formatting into a growable string ("%ls" for wide strings in wide formats).
std::string Format(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
std::wstring FormatW(const wchar_t* fmt, ...);
// The same for callers that take their own variable arguments (FormatV consumes the list, FormatWV
// leaves it to the caller).
std::string FormatV(const char* fmt, va_list args) __attribute__((format(printf, 1, 0)));
std::wstring FormatWV(const wchar_t* fmt, va_list args);

// Integer reading with the private-profile rule: optional leading white space, an optional sign and
// the leading decimal digits; anything else (or no digit) gives `fallback`.
long long ParseLeadingInt(std::wstring_view text, long long fallback);
long long ParseLeadingInt(std::string_view text, long long fallback);

}  // namespace platform
