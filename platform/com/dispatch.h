// Dispatch by id for our in-process objects: a static description of a type library (library,
// version, help file and texts, dispatch and event interfaces, the coclass, methods with their ids,
// names and argument names) answers name lookups, and a table of handlers by dispatch id runs Invoke.
// Invoke takes the arguments in reverse order, converts each to its declared type, and reports a
// wrong count or type with the DISP_E_ codes; a handler that runs out of memory reaches the caller as
// DISP_E_EXCEPTION with E_OUTOFMEMORY. No C++ exception leaves Invoke.
#pragma once

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "platform/com/unknown.h"
#include "platform/com/variant.h"

namespace platform::com {

// Declared argument types: VT_I2, VT_I4, VT_BOOL, VT_DATE, VT_BSTR, VT_DISPATCH, VT_VARIANT (by value)
// and VT_BYREF | VT_VARIANT (a VARIANT* the method may change).
struct ParamDesc {
    std::wstring name;
    VARTYPE type = VT_I4;
};

struct MethodDesc {
    DISPID id = 0;
    std::wstring name;       // the name the dispatch map gives
    std::wstring otherName;  // a second name of the same id (the type library's), or empty
    std::wstring helpString;
    VARTYPE result = VT_EMPTY;
    std::vector<ParamDesc> params;
};

struct InterfaceDesc {
    std::wstring name;
    IID iid;
    std::wstring helpString;
    bool events = false;  // a source interface: the object calls it on its host
    std::vector<MethodDesc> methods;

    const MethodDesc* Find(DISPID id) const;
};

struct CoclassDesc {
    std::wstring name;
    CLSID clsid;
    std::wstring helpString;
    std::wstring defaultInterface;
    std::wstring defaultSource;
};

struct TypeLibDesc {
    std::wstring name;
    GUID libid;
    uint16_t majorVersion = 1;
    uint16_t minorVersion = 0;
    std::wstring helpFile;
    std::wstring helpString;
    std::vector<InterfaceDesc> interfaces;
    std::vector<CoclassDesc> coclasses;

    const InterfaceDesc* FindInterface(std::wstring_view name) const;
};

// Name lookup against one interface, case-insensitive, by either name of a method.
HRESULT GetIDsOfNames(const InterfaceDesc& desc, const char16_t* const* names, uint32_t count, DISPID* ids);

// The arguments of one call, converted to their declared types and in declared order. Strings are
// borrowed from the caller or owned by the call; a dispatch pointer is the caller's, untouched.
class CallArgs {
  public:
    int16_t Short(size_t i) const { return args_[i].iVal; }
    int32_t Long(size_t i) const { return args_[i].lVal; }
    bool Bool(size_t i) const { return args_[i].boolVal != VARIANT_FALSE; }
    double Date(size_t i) const { return args_[i].date; }
    const char16_t* Str(size_t i) const { return args_[i].bstrVal; }
    std::wstring Wide(size_t i) const { return BstrToWide(args_[i].bstrVal); }
    IDispatch* Dispatch(size_t i) const { return args_[i].pdispVal; }
    // VT_VARIANT: the value; VT_BYREF | VT_VARIANT: the caller's VARIANT itself.
    VARIANT* Var(size_t i) { return args_[i].vt == (VT_BYREF | VT_VARIANT) ? args_[i].pvarVal : &args_[i]; }
    size_t Count() const { return args_.size(); }

  private:
    friend class DispatchTable;
    std::vector<VARIANT> args_;
    std::vector<bool> owned_;
};

// A method body: reads its arguments, writes the result (a VARIANT of the method's result type; the
// caller owns what is in it). It may throw std::bad_alloc.
using MethodHandler = std::function<void(CallArgs& args, VARIANT& result)>;

class DispatchTable {
  public:
    explicit DispatchTable(const InterfaceDesc& desc) : desc_(desc) {}
    void On(DISPID id, MethodHandler handler) { handlers_[id] = std::move(handler); }

    HRESULT GetIDsOfNames(const char16_t* const* names, uint32_t count, DISPID* ids) const {
        return platform::com::GetIDsOfNames(desc_, names, count, ids);
    }
    HRESULT Invoke(DISPID id, uint16_t flags, DISPPARAMS* params, VARIANT* result, EXCEPINFO* exception,
                   uint32_t* argError) const;
    const InterfaceDesc& Desc() const { return desc_; }

  private:
    const InterfaceDesc& desc_;
    std::map<DISPID, MethodHandler> handlers_;
};

// Fills `info` for a failure the caller should see as DISP_E_EXCEPTION (strings allocated when they
// can be; an EXCEPINFO that cannot get them still carries the code).
void FillException(EXCEPINFO* info, HRESULT scode, std::wstring_view source, std::wstring_view description);
// Frees the strings of an EXCEPINFO and resets it.
void ClearException(EXCEPINFO* info);

// For callers: one call by id with arguments in declared order (reversed for the callee here).
HRESULT InvokeMethod(IDispatch* target, DISPID id, std::vector<VARIANT> args, VARIANT* result,
                     EXCEPINFO* exception = nullptr, uint32_t* argError = nullptr);

}  // namespace platform::com
