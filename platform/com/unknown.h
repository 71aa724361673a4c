// The component-object model's core as our modules speak it across a library boundary: GUIDs, status
// codes, and the interfaces a host and an in-process control exchange (IUnknown, IDispatch, the class
// factory, the picture and the control-window interface). An object is reached only through
// QueryInterface by interface id, never by a C++ cast, so a host and a control built apart agree on it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/com/bstr.h"

namespace platform::com {

using HRESULT = int32_t;
using DISPID = int32_t;
using VARTYPE = uint16_t;

struct GUID {
    uint32_t data1 = 0;
    uint16_t data2 = 0;
    uint16_t data3 = 0;
    uint8_t data4[8] = {};
    bool operator==(const GUID&) const = default;
};
using IID = GUID;
using CLSID = GUID;

// "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}", upper-case hex, as the registry keeps class ids.
std::wstring GuidToString(const GUID& guid);
// Accepts the form above in any case, braces required; nothing for anything else.
std::optional<GUID> GuidFromString(std::wstring_view text);

constexpr bool Succeeded(HRESULT hr) { return hr >= 0; }
constexpr bool Failed(HRESULT hr) { return hr < 0; }
constexpr HRESULT Code(uint32_t v) { return static_cast<HRESULT>(v); }

inline constexpr HRESULT S_OK = 0, S_FALSE = 1;
inline constexpr HRESULT E_NOTIMPL = Code(0x80004001), E_NOINTERFACE = Code(0x80004002),
                         E_POINTER = Code(0x80004003), E_FAIL = Code(0x80004005),
                         E_UNEXPECTED = Code(0x8000FFFF), E_OUTOFMEMORY = Code(0x8007000E),
                         E_INVALIDARG = Code(0x80070057), E_ACCESSDENIED = Code(0x80070005);
inline constexpr HRESULT CLASS_E_NOAGGREGATION = Code(0x80040110),
                         CLASS_E_CLASSNOTAVAILABLE = Code(0x80040111), REGDB_E_CLASSNOTREG = Code(0x80040154),
                         CO_E_CLASSSTRING = Code(0x800401F3), CO_E_DLLNOTFOUND = Code(0x8004015F),
                         CO_E_ERRORINDLL = Code(0x800401F9);
inline constexpr HRESULT DISP_E_UNKNOWNINTERFACE = Code(0x80020001), DISP_E_MEMBERNOTFOUND = Code(0x80020003),
                         DISP_E_PARAMNOTFOUND = Code(0x80020004), DISP_E_TYPEMISMATCH = Code(0x80020005),
                         DISP_E_UNKNOWNNAME = Code(0x80020006), DISP_E_NONAMEDARGS = Code(0x80020007),
                         DISP_E_BADVARTYPE = Code(0x80020008), DISP_E_EXCEPTION = Code(0x80020009),
                         DISP_E_OVERFLOW = Code(0x8002000A), DISP_E_BADPARAMCOUNT = Code(0x8002000E),
                         DISP_E_PARAMNOTOPTIONAL = Code(0x8002000F);
inline constexpr HRESULT SELFREG_E_TYPELIB = Code(0x80040200), SELFREG_E_CLASS = Code(0x80040201);

inline constexpr DISPID DISPID_UNKNOWN = -1;
inline constexpr uint16_t DISPATCH_METHOD = 0x1, DISPATCH_PROPERTYGET = 0x2, DISPATCH_PROPERTYPUT = 0x4;

struct VARIANT;

class IUnknown {
  public:
    virtual HRESULT QueryInterface(const IID& iid, void** out) = 0;
    virtual uint32_t AddRef() = 0;
    virtual uint32_t Release() = 0;

  protected:
    ~IUnknown() = default;
};

// Arguments of a dispatch call: `args` holds them in reverse order (the last argument first).
struct DISPPARAMS {
    VARIANT* args = nullptr;
    DISPID* namedArgIds = nullptr;
    uint32_t argCount = 0;
    uint32_t namedArgCount = 0;
};

// What a method that failed with DISP_E_EXCEPTION tells its caller. The caller frees the strings.
struct EXCEPINFO {
    uint16_t code = 0;
    BSTR source = nullptr;
    BSTR description = nullptr;
    BSTR helpFile = nullptr;
    uint32_t helpContext = 0;
    HRESULT scode = S_OK;
};

class IDispatch : public IUnknown {
  public:
    // Names[0] is the member, the others its argument names (their ids are argument positions).
    // DISP_E_UNKNOWNNAME when any name is unknown; those get DISPID_UNKNOWN.
    virtual HRESULT GetIDsOfNames(const char16_t* const* names, uint32_t count, DISPID* ids) = 0;
    // `argError`, when given, receives the index into params->args of an argument that was refused.
    virtual HRESULT Invoke(DISPID id, uint16_t flags, DISPPARAMS* params, VARIANT* result,
                           EXCEPINFO* exception, uint32_t* argError) = 0;

  protected:
    ~IDispatch() = default;
};

class IClassFactory : public IUnknown {
  public:
    virtual HRESULT CreateInstance(IUnknown* outer, const IID& iid, void** out) = 0;
    virtual HRESULT LockServer(bool lock) = 0;

  protected:
    ~IClassFactory() = default;
};

// A bitmap as a picture object holds it: rows of `widthBytes` bytes (a multiple of 2), bottom row
// first as the device-independent layout keeps them.
struct BITMAP {
    int32_t type = 0;
    int32_t width = 0;
    int32_t height = 0;
    int32_t widthBytes = 0;
    uint16_t planes = 1;
    uint16_t bitsPixel = 0;
    void* bits = nullptr;
};

inline constexpr int16_t PICTYPE_UNINITIALIZED = -1, PICTYPE_NONE = 0, PICTYPE_BITMAP = 1;

class IPicture : public IUnknown {
  public:
    virtual HRESULT GetType(int16_t* type) = 0;
    // The bitmap stays the picture's; the pointer lives as long as the picture does.
    virtual HRESULT GetBitmap(const BITMAP** bitmap) = 0;

  protected:
    ~IPicture() = default;
};

// Interface ids of the model's own interfaces (fixed values of this system).
inline constexpr IID IID_IUnknown{0x00000000, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
inline constexpr IID IID_IDispatch{0x00020400, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
inline constexpr IID IID_IClassFactory{0x00000001, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
inline constexpr IID IID_IPicture{
    0x7BF80980, 0xBF32, 0x101A, {0x8B, 0xBB, 0x00, 0xAA, 0x00, 0x30, 0x0C, 0xAB}};
// The proxy class that the registry names for every dispatch interface.
inline constexpr CLSID CLSID_PSDispatch{0x00020420, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};

// Holds one reference; QueryInterface through As().
template <class T>
class ComPtr {
  public:
    ComPtr() = default;
    // Takes over a reference the caller already holds.
    static ComPtr Adopt(T* p) {
        ComPtr c;
        c.p_ = p;
        return c;
    }
    ComPtr(const ComPtr& o) : p_(o.p_) {
        if (p_) p_->AddRef();
    }
    ComPtr(ComPtr&& o) noexcept : p_(o.p_) { o.p_ = nullptr; }
    ComPtr& operator=(ComPtr o) noexcept {
        std::swap(p_, o.p_);
        return *this;
    }
    ~ComPtr() { Reset(); }
    void Reset() {
        if (p_) p_->Release();
        p_ = nullptr;
    }
    T* Get() const { return p_; }
    T* operator->() const { return p_; }
    explicit operator bool() const { return p_ != nullptr; }
    // For calls that hand out a new reference.
    void** Out() {
        Reset();
        return reinterpret_cast<void**>(&p_);
    }
    T* Detach() {
        T* p = p_;
        p_ = nullptr;
        return p;
    }

  private:
    T* p_ = nullptr;
};

}  // namespace platform::com
