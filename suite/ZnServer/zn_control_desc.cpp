// The static type-library description of the remote-server control.
#include "suite/ZnServer/zn_control_desc.h"

#include "platform/base/text.h"

namespace zncontrol {

using namespace platform::com;

namespace {

// The library, dispatch interface, class (kControlClsid in the header) and event interface share
// one GUID pattern and differ only in the last digit of the first group: E0, E1, E2 and E3.
constexpr GUID kLibId{0x3A7C51E0, 0x9B04, 0x4E6D, {0xA1, 0x5F, 0x72, 0x0C, 0xD8, 0x36, 0x4B, 0x91}};
constexpr IID kDispatchIid{0x3A7C51E1, 0x9B04, 0x4E6D, {0xA1, 0x5F, 0x72, 0x0C, 0xD8, 0x36, 0x4B, 0x91}};
constexpr IID kEventsIid{0x3A7C51E3, 0x9B04, 0x4E6D, {0xA1, 0x5F, 0x72, 0x0C, 0xD8, 0x36, 0x4B, 0x91}};

// Each entry gives the dispatch id, the name, the result type and the parameters in call order.
// The handlers fetch arguments by that position: SendEvent reads EventName as argument 0 and
// ClientID as argument 1, so reordering parameters here means changing the handlers too.
std::vector<MethodDesc> Methods() {
    return {
        {kRegisterService, L"RegisterService", L"", L"", VT_BOOL, {{L"nServiceID", VT_I2}}},
        {kUnregisterService, L"UnregisterService", L"", L"", VT_BOOL, {}},
        {kSendEvent, L"SendEvent", L"", L"", VT_BOOL, {{L"EventName", VT_BSTR}, {L"ClientID", VT_I4}}},
        {kBroadcastEvent, L"BroadcastEvent", L"", L"", VT_BOOL, {{L"EventName", VT_BSTR}}},
        {kCloseClient, L"CloseClient", L"", L"", VT_BOOL, {{L"ClientID", VT_I4}}},
        {kGetFieldInt, L"GetFieldInt", L"", L"", VT_I4, {{L"FieldName", VT_BSTR}}},
        {kGetFieldDate, L"GetFieldDate", L"", L"", VT_DATE, {{L"FieldName", VT_BSTR}}},
        {kGetFieldString, L"GetFieldString", L"", L"", VT_BSTR, {{L"FieldName", VT_BSTR}}},
        {kSetFieldInt, L"SetFieldInt", L"", L"", VT_BOOL, {{L"FieldName", VT_BSTR}, {L"Value", VT_I4}}},
        {kSetFieldDate, L"SetFieldDate", L"", L"", VT_BOOL, {{L"FieldName", VT_BSTR}, {L"Value", VT_DATE}}},
        {kSetFieldString,
         L"SetFieldString",
         L"",
         L"",
         VT_BOOL,
         {{L"FieldName", VT_BSTR}, {L"Value", VT_BSTR}}},
        {kGetLocalAddress, L"GetLocalAddress", L"", L"", VT_BSTR, {{L"ClientID", VT_I4}}},
        {kGetLocalPort, L"GetLocalPort", L"", L"", VT_I4, {{L"ClientID", VT_I4}}},
        {kGetRemoteAddress, L"GetRemoteAddress", L"", L"", VT_BSTR, {{L"ClientID", VT_I4}}},
        {kGetRemotePort, L"GetRemotePort", L"", L"", VT_I4, {{L"ClientID", VT_I4}}},
    };
}

// Events return nothing. The host answers a ConnectionRequest by writing to the variant that
// Accept points to, and whoever fires an event must pass its arguments in the order listed here.
std::vector<MethodDesc> Events() {
    return {
        {kConnectionRequest,
         L"ConnectionRequest",
         L"",
         L"",
         VT_EMPTY,
         {{L"ClientID", VT_I4}, {L"Accept", VT_BYREF | VT_VARIANT}}},
        {kMethodCall, L"MethodCall", L"", L"", VT_EMPTY, {{L"EventName", VT_BSTR}, {L"ClientID", VT_I4}}},
        {kClose, L"Close", L"", L"", VT_EMPTY, {{L"ClientID", VT_I4}}},
    };
}

}  // namespace

// The description is built on the first call and lives until the program ends, so references into
// it stay valid. The class entry refers to its two interfaces by name, and those names must match
// the entries above it.
const TypeLibDesc& Library() {
    static const TypeLibDesc lib{
        L"ZNSERVERLib",
        kLibId,
        1,
        0,
        L"ZnServer.hlp",
        L"ZnServer ActiveX Control module",
        {InterfaceDesc{L"_DZnServer", kDispatchIid, L"Dispatch interface for ZnServer Control", false,
                       Methods()},
         InterfaceDesc{L"_DZnServerEvents", kEventsIid, L"Event interface for ZnServer Control", true,
                       Events()}},
        {CoclassDesc{L"ZnServer", kControlClsid, L"ZnServer Control", L"_DZnServer", L"_DZnServerEvents"}},
    };
    return lib;
}

// The lookup result is dereferenced without a check, so this name must stay equal to the one used
// in Library().
const InterfaceDesc& DispatchInterface() { return *Library().FindInterface(L"_DZnServer"); }

// The length comes from BstrLength instead of a search for a terminator, so a text that is not
// null must be a real BSTR, not a plain literal. Null gives an empty string.
std::string ToWireText(const char16_t* text) {
    std::string out;
    platform::Utf16ToUtf8(std::u16string_view(text ? text : u"", text ? BstrLength(text) : 0), out);
    return out;
}

namespace {

// Looks the field up by its UTF-8 name, then tries a direct hand-over, then a conversion, then the
// empty value. A null message, as between MethodCall events, goes straight to the empty value. A
// string result is newly allocated and passes to the caller.
VARIANT ReadField(const znwire::Message* current, const char16_t* name, VARTYPE type) {
    const znwire::Field* f = current ? current->Find(ToWireText(name)) : nullptr;
    VARIANT out{};
    if (f) {
        // A field of the asked type is handed over as it is; any other goes through the variant rules.
        std::u16string units;
        // Text that Utf8ToUtf16 rejects fails this condition and goes on to the last branch, where
        // FromUtf8 is used instead.
        if (type == VT_BSTR && f->type == znwire::FieldType::Text && platform::Utf8ToUtf16(f->text, units)) {
            out.vt = VT_BSTR;
            out.bstrVal = AllocBstr(std::u16string_view(units));
            // When the allocation fails, out is abandoned and the fallback below is returned.
            if (out.bstrVal) return out;
        } else if (type == VT_I4 && f->type == znwire::FieldType::Int) {
            return MakeI4(f->intValue);
        } else if (type == VT_DATE && f->type == znwire::FieldType::Date) {
            out.vt = VT_DATE;
            out.date = f->dateValue;
            return out;
        } else {
            Variant value;
            switch (f->type) {
                case znwire::FieldType::Int:
                    value.Get() = MakeI4(f->intValue);
                    break;
                case znwire::FieldType::Date:
                    value.Get().vt = VT_DATE;
                    value.Get().date = f->dateValue;
                    break;
                case znwire::FieldType::Text:
                    value.Get() = MakeBstr(platform::FromUtf8(f->text));
                    break;
            }
            // A Text field "42" asked for as VT_I4 reads 42, while "abc" fails to convert and
            // falls through to 0.
            if (!Failed(VariantChangeType(&out, &value.Get(), type))) return out;
        }
    }
    // A missing field, or one that does not convert, reads as the type's empty value.
    VARIANT fallback{};
    if (type == VT_BSTR) fallback = MakeBstr(L"");
    if (type == VT_I4) fallback = MakeI4(0);
    // The variant starts zeroed, so setting the type alone gives the date 0.0.
    if (type == VT_DATE) fallback.vt = VT_DATE;
    return fallback;
}

}  // namespace

// Each handler keeps its own copy of current or stage, so whatever those functions refer to must
// live as long as the table. current is called anew on every read, which lets the answer follow
// the message being handled.
void AddFieldMethods(DispatchTable& table, std::function<const znwire::Message*()> current,
                     std::function<void(znwire::Field)> stage) {
    table.On(kGetFieldInt, [current](CallArgs& a, VARIANT& r) { r = ReadField(current(), a.Str(0), VT_I4); });
    table.On(kGetFieldDate,
             [current](CallArgs& a, VARIANT& r) { r = ReadField(current(), a.Str(0), VT_DATE); });
    table.On(kGetFieldString,
             [current](CallArgs& a, VARIANT& r) { r = ReadField(current(), a.Str(0), VT_BSTR); });
    table.On(kSetFieldInt, [stage](CallArgs& a, VARIANT& r) {
        stage(znwire::Field::Int(ToWireText(a.Str(0)), a.Long(1)));
        // stage returns nothing, so the answer is TRUE whatever it does with the field.
        r = MakeBool(true);
    });
    table.On(kSetFieldDate, [stage](CallArgs& a, VARIANT& r) {
        stage(znwire::Field::Date(ToWireText(a.Str(0)), a.Date(1)));
        r = MakeBool(true);
    });
    table.On(kSetFieldString, [stage](CallArgs& a, VARIANT& r) {
        stage(znwire::Field::Text(ToWireText(a.Str(0)), ToWireText(a.Str(1))));
        r = MakeBool(true);
    });
}

}  // namespace zncontrol
