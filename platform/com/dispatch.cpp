// Name lookup and Invoke for the dispatch tables of our in-process objects (see dispatch.h).
#include "platform/com/dispatch.h"

#include <algorithm>
#include <new>

#include "platform/base/text.h"

namespace platform::com {
namespace {

// Answers name lookups and runs calls by id against a static interface description.
// DispatchTable::Invoke checks the id, flags and argument count, has Coerce bring each argument to
// its declared type, runs the handler, and hands its result to the caller. The argument vector and
// its ownership flags run in parallel, so cleanup frees converted strings and leaves borrowed ones
// alone. InvokeMethod is the calling side: it reverses declared-order arguments into the order
// Invoke expects.
std::wstring WideOf(const char16_t* s) {
    std::wstring w;
    if (s) Utf16ToWide(std::u16string_view(s), w);
    return w;
}

// The argument as the method declared it: into `out`, which the call then owns when `owned` is set.
HRESULT Coerce(VARIANT& in, VARTYPE declared, VARIANT& out, bool& owned) {
    owned = false;
    if (declared == (VT_BYREF | VT_VARIANT)) {
        if (in.vt == (VT_BYREF | VT_VARIANT)) {
            if (!in.pvarVal) return DISP_E_TYPEMISMATCH;
            out = in;
            return S_OK;
        }
        // A plain value for a reference argument: the method sees it, the caller keeps its own.
        out = MakeByRef(&in);
        return S_OK;
    }
    if (declared == VT_VARIANT) {
        // One level of reference is unwrapped, so the method sees the value itself. The copy is
        // shallow and `owned` stays false: a string inside still belongs to the caller.
        out = in.vt == (VT_BYREF | VT_VARIANT) && in.pvarVal ? *in.pvarVal : in;
        return S_OK;
    }
    if (declared == VT_DISPATCH) {
        // Handed on exactly as it came: no reference taken, no query, no release.
        if (in.vt == VT_DISPATCH) {
            out = MakeDispatch(in.pdispVal);
            return S_OK;
        }
        if (in.vt == (VT_BYREF | VT_DISPATCH) && in.byref) {
            out = MakeDispatch(*static_cast<IDispatch**>(in.byref));
            return S_OK;
        }
        // Empty and null both arrive as a null pointer, so a handler must test Dispatch(i) before
        // using it.
        if (in.vt == VT_EMPTY || in.vt == VT_NULL) {
            out = MakeDispatch(nullptr);
            return S_OK;
        }
        return DISP_E_TYPEMISMATCH;
    }
    if (in.vt == declared) {
        out = in;
        return S_OK;
    }
    // A string by reference is borrowed: the inner pointer is retagged as a plain VT_BSTR, which
    // Str and Wide can read, and nothing is allocated.
    if (declared == VT_BSTR && in.vt == (VT_BYREF | VT_BSTR) && in.pbstrVal) {
        out = in;
        out.vt = VT_BSTR;
        out.bstrVal = *in.pbstrVal;
        return S_OK;
    }
    VariantInit(&out);
    const HRESULT hr = VariantChangeType(&out, &in, declared);
    // Running out of memory keeps its own code; every other conversion failure becomes a type
    // mismatch.
    if (Failed(hr)) return hr == E_OUTOFMEMORY ? hr : DISP_E_TYPEMISMATCH;
    // Of the types converted here only a string brings an allocation; numbers, booleans and dates
    // sit inside the VARIANT.
    owned = declared == VT_BSTR;
    return S_OK;
}

// Frees what a call converted, whatever way it ends.
struct OwnedArgs {
    std::vector<VARIANT>& args;
    std::vector<bool>& owned;
    ~OwnedArgs() {
        // Entries that are not owned must be skipped, because clearing a borrowed string would
        // free it under the caller.
        for (size_t i = 0; i < args.size(); ++i)
            if (owned[i]) VariantClear(&args[i]);
    }
};

}  // namespace

const MethodDesc* InterfaceDesc::Find(DISPID id) const {
    for (const MethodDesc& m : methods)
        if (m.id == id) return &m;
    return nullptr;
}

const InterfaceDesc* TypeLibDesc::FindInterface(std::wstring_view name) const {
    for (const InterfaceDesc& i : interfaces)
        if (EqualsNoCase(i.name, name)) return &i;
    return nullptr;
}

// names[0] is the member and the rest are its argument names, whose ids are their declared
// positions. For a method with parameters (a, b), asking for {method, b} yields {method id, 1}.
HRESULT GetIDsOfNames(const InterfaceDesc& desc, const char16_t* const* names, uint32_t count, DISPID* ids) {
    if (!names || !ids) return E_POINTER;
    if (count == 0) return S_OK;
    // Every id is preset, so entries that are not resolved read DISPID_UNKNOWN even when the
    // lookup fails early.
    for (uint32_t i = 0; i < count; ++i) ids[i] = DISPID_UNKNOWN;
    const std::wstring member = WideOf(names[0]);
    const MethodDesc* found = nullptr;
    for (const MethodDesc& m : desc.methods) {
        if (EqualsNoCase(m.name, member) || (!m.otherName.empty() && EqualsNoCase(m.otherName, member))) {
            found = &m;
            break;
        }
    }
    if (!found) return DISP_E_UNKNOWNNAME;
    ids[0] = found->id;
    HRESULT hr = S_OK;
    for (uint32_t i = 1; i < count; ++i) {
        const std::wstring arg = WideOf(names[i]);
        for (size_t p = 0; p < found->params.size(); ++p)
            if (EqualsNoCase(found->params[p].name, arg)) ids[i] = static_cast<DISPID>(p);
        // One unknown argument name fails the whole call, but the loop goes on so that the other
        // ids are still filled in.
        if (ids[i] == DISPID_UNKNOWN) hr = DISP_E_UNKNOWNNAME;
    }
    return hr;
}

void FillException(EXCEPINFO* info, HRESULT scode, std::wstring_view source, std::wstring_view description) {
    if (!info) return;
    // `info` must be initialised on entry, since the strings it already holds are freed here.
    ClearException(info);
    info->scode = scode;
    info->source = AllocBstr(source);
    info->description = AllocBstr(description);
}

void ClearException(EXCEPINFO* info) {
    if (!info) return;
    FreeBstr(info->source);
    FreeBstr(info->description);
    FreeBstr(info->helpFile);
    *info = EXCEPINFO{};
}

HRESULT DispatchTable::Invoke(DISPID id, uint16_t flags, DISPPARAMS* params, VARIANT* result,
                              EXCEPINFO* exception, uint32_t* argError) const {
    const MethodDesc* method = desc_.Find(id);
    auto handler = handlers_.find(id);
    // A method that is described but has no handler, or the reverse, counts as not found.
    if (!method || handler == handlers_.end()) return DISP_E_MEMBERNOTFOUND;
    if (!(flags & (DISPATCH_METHOD | DISPATCH_PROPERTYGET))) return DISP_E_MEMBERNOTFOUND;
    DISPPARAMS none;
    if (!params) params = &none;
    if (params->namedArgCount > 0) return DISP_E_NONAMEDARGS;
    // The count must match exactly; there are no optional arguments.
    if (params->argCount != method->params.size()) return DISP_E_BADPARAMCOUNT;
    if (params->argCount > 0 && !params->args) return E_POINTER;

    CallArgs call;
    call.args_.resize(params->argCount);
    call.owned_.assign(params->argCount, false);
    // Declared after `call`, so it is destroyed first, while the vectors still exist. It covers
    // every return below, including a conversion that fails halfway: flags not yet set are false.
    OwnedArgs cleanup{call.args_, call.owned_};
    // With three arguments, declared argument 0 is read from slot 2 and argument 2 from slot 0. An
    // error reports the slot, not the declared position.
    for (uint32_t i = 0; i < params->argCount; ++i) {
        // The caller's last argument comes first.
        const uint32_t slot = params->argCount - 1 - i;
        bool owned = false;
        const HRESULT hr = Coerce(params->args[slot], method->params[i].type, call.args_[i], owned);
        call.owned_[i] = owned;
        if (Failed(hr)) {
            if (argError) *argError = slot;
            return hr;
        }
    }
    VARIANT out;
    try {
        handler->second(call, out);
    } catch (const std::bad_alloc&) {
        // The handler may have stored a result before it threw; it is freed because the caller
        // gets none.
        VariantClear(&out);
        FillException(exception, E_OUTOFMEMORY, desc_.name, L"Out of memory");
        return DISP_E_EXCEPTION;
    } catch (...) {
        VariantClear(&out);
        FillException(exception, E_UNEXPECTED, desc_.name, L"Unexpected failure");
        return DISP_E_EXCEPTION;
    }
    if (result) {
        // The caller's old value is cleared first, so it must be initialised. `out` is then not
        // cleared, as its contents now belong to the caller.
        VariantClear(result);
        *result = out;
    } else {
        VariantClear(&out);
    }
    return S_OK;
}

// The vector is a copy, so reversing it leaves the caller's order alone. What the arguments own is
// not freed here, and `argError` refers to the reversed order.
HRESULT InvokeMethod(IDispatch* target, DISPID id, std::vector<VARIANT> args, VARIANT* result,
                     EXCEPINFO* exception, uint32_t* argError) {
    if (!target) return E_POINTER;
    std::reverse(args.begin(), args.end());
    DISPPARAMS params;
    params.args = args.empty() ? nullptr : args.data();
    params.argCount = static_cast<uint32_t>(args.size());
    return target->Invoke(id, DISPATCH_METHOD, &params, result, exception, argError);
}

}  // namespace platform::com
