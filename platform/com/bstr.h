// Length-prefixed UTF-16 strings handed across the library's C interface: the caller frees what a
// function returns. The 32-bit byte length sits just before the characters, which end with a NUL.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace platform::com {

using BSTR = char16_t*;

BSTR AllocBstr(std::u16string_view text);
BSTR AllocBstr(std::wstring_view text);
// Null when `text` is null.
BSTR AllocBstrFrom(const char16_t* text);
void FreeBstr(BSTR s);
// Characters (UTF-16 units); 0 for null.
uint32_t BstrLength(const char16_t* s);
std::wstring BstrToWide(const char16_t* s);

// Owns one BSTR.
class Bstr {
  public:
    Bstr() = default;
    explicit Bstr(BSTR s) : s_(s) {}
    explicit Bstr(std::wstring_view text) : s_(AllocBstr(text)) {}
    ~Bstr() { FreeBstr(s_); }
    Bstr(Bstr&& o) noexcept : s_(o.Release()) {}
    Bstr& operator=(Bstr&& o) noexcept {
        if (this != &o) {
            FreeBstr(s_);
            s_ = o.Release();
        }
        return *this;
    }
    Bstr(const Bstr&) = delete;
    Bstr& operator=(const Bstr&) = delete;
    BSTR Get() const { return s_; }
    BSTR Release() {
        BSTR s = s_;
        s_ = nullptr;
        return s;
    }
    std::wstring Wide() const { return BstrToWide(s_); }

  private:
    BSTR s_ = nullptr;
};

}  // namespace platform::com
