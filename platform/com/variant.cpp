// VARIANT values: clearing, copying and the conversions that dispatch calls apply to their
// arguments (see variant.h).
#include "platform/com/variant.h"

#include <cmath>
#include <cstdlib>
#include <limits>
#include <new>

#include "platform/base/text.h"

namespace platform::com {
namespace {

// The value behind a reference, or the value itself.
const VARIANT* Deref(const VARIANT* src, VARIANT& scratch) {
    // A plain value is handed back as it is; scratch is filled only for references, and the caller
    // must keep it alive as long as the result.
    if (!(src->vt & VT_BYREF)) return src;
    VariantInit(&scratch);
    // Strips the reference flag: VT_BYREF | VT_BSTR is 0x4008 and leaves 8, VT_BSTR.
    const VARTYPE base = src->vt & VT_TYPEMASK;
    if (!src->byref) return nullptr;
    switch (base) {
        case VT_VARIANT:
            // Gives the target itself, not a copy, and follows one level only.
            return src->pvarVal;
        case VT_I2:
            scratch.iVal = *static_cast<int16_t*>(src->byref);
            break;
        case VT_I4:
            scratch.lVal = *static_cast<int32_t*>(src->byref);
            break;
        case VT_BOOL:
            scratch.boolVal = *static_cast<VARIANT_BOOL*>(src->byref);
            break;
        case VT_DATE:
            scratch.date = *static_cast<double*>(src->byref);
            break;
        case VT_BSTR:
            scratch.bstrVal = *src->pbstrVal;
            break;
        case VT_DISPATCH:
            scratch.pdispVal = *static_cast<IDispatch**>(src->byref);
            break;
        case VT_UNKNOWN:
            scratch.punkVal = *static_cast<IUnknown**>(src->byref);
            break;
        default:
            return nullptr;
    }
    scratch.vt = base;
    return &scratch;  // borrowed: owns nothing
}

// A number from the source, when it is one; nothing for other types.
bool AsNumber(const VARIANT& v, double& out, HRESULT& hr) {
    switch (v.vt) {
        case VT_EMPTY:
            out = 0;
            return true;
        case VT_I2:
            out = v.iVal;
            return true;
        case VT_I4:
            out = v.lVal;
            return true;
        case VT_BOOL:
            // Whatever nonzero value the boolean holds, the number is -1, so true converts to the
            // integer -1.
            out = v.boolVal ? -1 : 0;
            return true;
        case VT_DATE:
            out = v.date;
            return true;
        case VT_BSTR: {
            const std::wstring text = BstrToWide(v.bstrVal);
            wchar_t* end = nullptr;
            out = std::wcstod(text.c_str(), &end);
            // The whole text must be consumed: "7" passes, while "7x" stops at the x and is
            // refused. Empty text needs its own test because the parse would end at the terminator
            // and look like a valid 0.
            if (text.empty() || (end && *end != L'\0')) {
                hr = DISP_E_TYPEMISMATCH;
                return false;
            }
            return true;
        }
        default:
            hr = DISP_E_TYPEMISMATCH;
            return false;
    }
}

// Integers round half to even, as automation conversions do.
bool FitInteger(double d, double lo, double hi, int64_t& out) {
    const double r = std::nearbyint(d);
    // The range is tested after rounding, so for a 16-bit target 32767.4 fits as 32767 but 32767.5
    // rounds to 32768 and fails. Written as a negated test, it also refuses NaN, which compares
    // false with both bounds, before the cast.
    if (!(r >= lo && r <= hi)) return false;
    out = static_cast<int64_t>(r);
    return true;
}

}  // namespace

// Overwrites without freeing, so it suits a fresh VARIANT or one whose contents are owned
// elsewhere; use VariantClear for a value that owns something.
void VariantInit(VARIANT* v) { *v = VARIANT{}; }

// Leaves the value VT_EMPTY, so clearing it a second time frees nothing. A null interface pointer
// is allowed.
HRESULT VariantClear(VARIANT* v) {
    if (!v) return E_POINTER;
    if (!(v->vt & VT_BYREF)) {
        if (v->vt == VT_BSTR) FreeBstr(v->bstrVal);
        if ((v->vt == VT_DISPATCH || v->vt == VT_UNKNOWN) && v->punkVal) v->punkVal->Release();
    }
    VariantInit(v);
    return S_OK;
}

HRESULT VariantCopy(VARIANT* dest, const VARIANT* src) {
    if (!dest || !src) return E_POINTER;
    if (dest == src) return S_OK;
    // Starts as a bitwise copy, which is already complete for numbers and references; a reference
    // is copied as a reference, not read through. Only strings and interfaces need more below.
    VARIANT copy = *src;
    if (!(src->vt & VT_BYREF)) {
        if (src->vt == VT_BSTR && src->bstrVal) {
            copy.bstrVal = AllocBstr(std::u16string_view(src->bstrVal, BstrLength(src->bstrVal)));
            if (!copy.bstrVal) return E_OUTOFMEMORY;
        }
        if ((src->vt == VT_DISPATCH || src->vt == VT_UNKNOWN) && src->punkVal) src->punkVal->AddRef();
    }
    // The old value goes only once the copy is complete, so a failed string allocation returns
    // with dest unchanged.
    VariantClear(dest);
    *dest = copy;
    return S_OK;
}

HRESULT VariantChangeType(VARIANT* dest, const VARIANT* src, VARTYPE type) {
    if (!dest || !src) return E_POINTER;
    VARIANT scratch;
    const VARIANT* from = Deref(src, scratch);
    // Reached for a null reference pointer or a referenced type that Deref does not handle.
    if (!from) return DISP_E_BADVARTYPE;
    // The result is built here and dest is touched only at the end, so every failure return leaves
    // dest as it was.
    VARIANT out;
    HRESULT hr = S_OK;
    double number = 0;
    int64_t whole = 0;
    switch (type) {
        case VT_EMPTY:
            break;
        case VT_I2:
        case VT_I4: {
            if (!AsNumber(*from, number, hr)) return hr;
            const bool shortType = type == VT_I2;
            if (!FitInteger(number, shortType ? INT16_MIN : INT32_MIN, shortType ? INT16_MAX : INT32_MAX,
                            whole))
                return DISP_E_OVERFLOW;
            if (shortType)
                out.iVal = static_cast<int16_t>(whole);
            else
                out.lVal = static_cast<int32_t>(whole);
            break;
        }
        case VT_BOOL: {
            // The words are tried first, in any case; other text must parse as a number, so "2"
            // gives true and "yes" is a type mismatch.
            if (from->vt == VT_BSTR) {
                const std::wstring text = BstrToWide(from->bstrVal);
                if (EqualsNoCase(text, L"True")) {
                    out.boolVal = VARIANT_TRUE;
                    break;
                }
                if (EqualsNoCase(text, L"False")) {
                    out.boolVal = VARIANT_FALSE;
                    break;
                }
            }
            if (!AsNumber(*from, number, hr)) return hr;
            // No rounding happens here: the text "0.4" becomes true, although as VT_I4 it would
            // become 0.
            out.boolVal = number != 0 ? VARIANT_TRUE : VARIANT_FALSE;
            break;
        }
        case VT_DATE:
            if (!AsNumber(*from, number, hr)) return hr;
            out.date = number;
            break;
        case VT_BSTR: {
            std::wstring text;
            // An empty source gives an empty string; dates and interface pointers have no text
            // form here and are refused.
            switch (from->vt) {
                case VT_EMPTY:
                    break;
                case VT_I2:
                    text = std::to_wstring(from->iVal);
                    break;
                case VT_I4:
                    text = std::to_wstring(from->lVal);
                    break;
                case VT_BOOL:
                    text = from->boolVal ? L"True" : L"False";
                    break;
                case VT_BSTR:
                    text = BstrToWide(from->bstrVal);
                    break;
                default:
                    return DISP_E_TYPEMISMATCH;
            }
            out.bstrVal = AllocBstr(text);
            if (!out.bstrVal) return E_OUTOFMEMORY;
            break;
        }
        case VT_DISPATCH:
        case VT_UNKNOWN:
            if (from->vt != VT_DISPATCH && from->vt != VT_UNKNOWN) return DISP_E_TYPEMISMATCH;
            // Only this direction needs QueryInterface, which hands out a new reference for the
            // result to own. A null pointer skips the query and stays null.
            if (from->vt == VT_UNKNOWN && type == VT_DISPATCH) {
                IDispatch* d = nullptr;
                if (from->punkVal &&
                    Failed(from->punkVal->QueryInterface(IID_IDispatch, reinterpret_cast<void**>(&d))))
                    return DISP_E_TYPEMISMATCH;
                out.pdispVal = d;
            } else {
                // An IDispatch is already an IUnknown, so the pointer is shared and the result
                // takes its own reference.
                out.punkVal = from->punkVal;
                if (out.punkVal) out.punkVal->AddRef();
            }
            break;
        default:
            return DISP_E_BADVARTYPE;
    }
    out.vt = type;
    if (dest == src) {
        // In place, the old value is set aside and freed after the new one is stored, so its
        // string or reference is released exactly once.
        VARIANT old = *dest;
        *dest = out;
        VariantClear(&old);
    } else {
        VariantClear(dest);
        *dest = out;
    }
    return S_OK;
}

VARIANT MakeI4(int32_t v) {
    VARIANT r;
    r.vt = VT_I4;
    r.lVal = v;
    return r;
}

VARIANT MakeI2(int16_t v) {
    VARIANT r;
    r.vt = VT_I2;
    r.iVal = v;
    return r;
}

VARIANT MakeBool(bool v) {
    VARIANT r;
    r.vt = VT_BOOL;
    r.boolVal = v ? VARIANT_TRUE : VARIANT_FALSE;
    return r;
}

// The result owns its string: wrap it in a Variant or pass it to VariantClear.
VARIANT MakeBstr(std::wstring_view text) {
    VARIANT r;
    r.vt = VT_BSTR;
    r.bstrVal = AllocBstr(text);
    if (!r.bstrVal) throw std::bad_alloc();
    return r;
}

// VariantClear would release p, so a caller that wraps the result in a Variant must have a
// reference to give up.
VARIANT MakeDispatch(IDispatch* p) {
    VARIANT r;
    r.vt = VT_DISPATCH;
    r.pdispVal = p;
    return r;
}

// Borrows target, which must outlive the result; clearing the result leaves target alone.
VARIANT MakeByRef(VARIANT* target) {
    VARIANT r;
    r.vt = VT_BYREF | VT_VARIANT;
    r.pvarVal = target;
    return r;
}

}  // namespace platform::com
