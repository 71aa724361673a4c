// The automation VARIANT: a tagged value as dispatch calls pass arguments and results, for the types
// that our controls and hosts exchange (empty, 16- and 32-bit integers, the automation boolean -1/0,
// dates, strings, dispatch and unknown pointers, and references to strings and to other VARIANTs).
// Its layout is fixed (16 bytes: the type, three reserved words, the value), as both sides read it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/com/unknown.h"

namespace platform::com {

inline constexpr VARTYPE VT_EMPTY = 0, VT_NULL = 1, VT_I2 = 2, VT_I4 = 3, VT_DATE = 7, VT_BSTR = 8,
                         VT_DISPATCH = 9, VT_ERROR = 10, VT_BOOL = 11, VT_VARIANT = 12, VT_UNKNOWN = 13,
                         VT_BYREF = 0x4000, VT_TYPEMASK = 0x0FFF;

using VARIANT_BOOL = int16_t;
inline constexpr VARIANT_BOOL VARIANT_TRUE = -1, VARIANT_FALSE = 0;

struct VARIANT {
    VARTYPE vt = VT_EMPTY;
    uint16_t reserved1 = 0, reserved2 = 0, reserved3 = 0;
    union {
        int16_t iVal;
        int32_t lVal;
        VARIANT_BOOL boolVal;
        double date;
        BSTR bstrVal;
        IUnknown* punkVal;
        IDispatch* pdispVal;
        BSTR* pbstrVal;  // VT_BYREF | VT_BSTR: the caller's pointer, handed on unread
        VARIANT* pvarVal;
        void* byref;
        int64_t raw_ = 0;
    };
};
static_assert(offsetof(VARIANT, vt) == 0);
static_assert(offsetof(VARIANT, lVal) == 8);
static_assert(sizeof(VARIANT) == 16);

void VariantInit(VARIANT* v);
// Frees what the value owns (a string, a reference on an interface) and leaves it empty. References
// (VT_BYREF) own nothing.
HRESULT VariantClear(VARIANT* v);
// A deep copy: a new string, one more reference on an interface.
HRESULT VariantCopy(VARIANT* dest, const VARIANT* src);
// Converts `src` (a reference is read through) to `type` into `dest`, which is cleared first; `dest`
// may be `src`. DISP_E_TYPEMISMATCH for a conversion that does not exist, DISP_E_OVERFLOW for a
// number that does not fit, E_OUTOFMEMORY when a string cannot be made. Strings convert to numbers
// when they hold one; the boolean reads as -1 or 0.
HRESULT VariantChangeType(VARIANT* dest, const VARIANT* src, VARTYPE type);

// Small builders; the string builders throw std::bad_alloc when the string cannot be allocated.
VARIANT MakeI4(int32_t v);
VARIANT MakeI2(int16_t v);
VARIANT MakeBool(bool v);
VARIANT MakeBstr(std::wstring_view text);
VARIANT MakeDispatch(IDispatch* p);  // takes no reference
VARIANT MakeByRef(VARIANT* target);  // VT_BYREF | VT_VARIANT

// Owns one VARIANT.
class Variant {
  public:
    Variant() = default;
    explicit Variant(const VARIANT& adopt) : v_(adopt) {}
    ~Variant() { VariantClear(&v_); }
    Variant(const Variant&) = delete;
    Variant& operator=(const Variant&) = delete;
    VARIANT* operator&() { return &v_; }
    VARIANT& Get() { return v_; }
    const VARIANT& Get() const { return v_; }

  private:
    VARIANT v_;
};

}  // namespace platform::com
