// The type library read from the module's resource (see type_library.h). The resource is JSON:
// library name, identifier, "major.minor" version, help file and text, the interfaces with their
// methods (id, name, the type library's own name where it differs, help text, result and arguments)
// and the coclass.
#include "carglyph/control/type_library.h"

#include <json/json.h>

#include <cstdio>
#include <memory>
#include <mutex>
#include <string>

#include "platform/base/debug.h"
#include "platform/base/resources.h"
#include "platform/base/text.h"

namespace carglyph {
namespace {

using namespace platform::com;

// A missing key reads as a JSON null, whose string form is empty, so optional fields such as help
// texts may be left out and come back as empty strings.
std::wstring WideField(const Json::Value& v, const char* key) {
    std::wstring out;
    platform::Utf8ToWide(v[key].asString(), out);
    return out;
}

// The match is exact and case-sensitive: "BOOL" is known, "bool" is not. On an unknown name `out`
// keeps its former value, so callers must test the result.
bool TypeOf(const std::string& name, VARTYPE& out) {
    struct Entry {
        const char* name;
        VARTYPE type;
    };
    static const Entry kTypes[] = {
        {"long", VT_I4},         {"short", VT_I2},
        {"BOOL", VT_BOOL},       {"BSTR", VT_BSTR},
        {"DATE", VT_DATE},       {"IDispatch*", VT_DISPATCH},
        {"VARIANT", VT_VARIANT}, {"VARIANT*", VT_BYREF | VT_VARIANT},
    };
    for (const Entry& e : kTypes)
        if (name == e.name) {
            out = e.type;
            return true;
        }
    return false;
}

// Writes `out` only when the text parses as an identifier; otherwise it returns false and leaves
// the target as it was.
bool GuidField(const Json::Value& v, const char* key, GUID& out) {
    const std::optional<GUID> g = GuidFromString(WideField(v, key));
    if (g) out = *g;
    return g.has_value();
}

// Builds the whole description or none: the first bad identifier, version or type name returns
// null, and the partly filled library is freed with its unique_ptr. The caller gets the reason in
// `error`.
std::unique_ptr<TypeLibDesc> Parse(const platform::ResourceData& res, std::string& error) {
    Json::Value root;
    Json::CharReaderBuilder builder;
    const std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    const char* begin = reinterpret_cast<const char*>(res.data);
    // The end is passed explicitly, so the resource needs no terminating zero. A root that is not
    // an object is refused here because the lookups by key below require one.
    if (!reader->parse(begin, begin + res.size, &root, &error) || !root.isObject()) return nullptr;
    auto lib = std::make_unique<TypeLibDesc>();
    lib->name = WideField(root, "name");
    unsigned major = 0, minor = 0;
    // Both numbers must be present: "1.0" gives 1 and 0, while "1" converts only one value and is
    // refused.
    if (!GuidField(root, "libid", lib->libid) ||
        std::sscanf(root["version"].asCString(), "%u.%u", &major, &minor) != 2) {
        error = "library identifier or version";
        return nullptr;
    }
    lib->majorVersion = static_cast<uint16_t>(major);
    lib->minorVersion = static_cast<uint16_t>(minor);
    lib->helpFile = WideField(root, "helpFile");
    lib->helpString = WideField(root, "helpString");
    // If the key is missing the loop runs zero times, which gives a library without interfaces
    // rather than an error.
    for (const Json::Value& i : root["interfaces"]) {
        InterfaceDesc desc;
        desc.name = WideField(i, "name");
        desc.helpString = WideField(i, "helpString");
        desc.events = i["events"].asBool();
        if (!GuidField(i, "iid", desc.iid)) {
            error = "interface identifier";
            return nullptr;
        }
        for (const Json::Value& m : i["methods"]) {
            MethodDesc method;
            method.id = m["id"].asInt();
            method.name = WideField(m, "name");
            // Stays empty when the resource gives no second name for the method.
            method.otherName = WideField(m, "typeLibName");
            method.helpString = WideField(m, "helpString");
            // A missing result also fails, since the empty name is not in the type table. Each
            // method must therefore name one of the listed types.
            if (!TypeOf(m["result"].asString(), method.result)) {
                error = "result type of " + m["name"].asString();
                return nullptr;
            }
            for (const Json::Value& p : m["params"]) {
                ParamDesc param;
                param.name = WideField(p, "name");
                if (!TypeOf(p["type"].asString(), param.type)) {
                    error = "argument type of " + m["name"].asString();
                    return nullptr;
                }
                method.params.push_back(param);
            }
            desc.methods.push_back(std::move(method));
        }
        lib->interfaces.push_back(std::move(desc));
    }
    // Exactly one class is read. Its identifier is required; the names and help text may be empty.
    const Json::Value& c = root["coclass"];
    CoclassDesc coclass;
    coclass.name = WideField(c, "name");
    coclass.helpString = WideField(c, "helpString");
    coclass.defaultInterface = WideField(c, "defaultInterface");
    coclass.defaultSource = WideField(c, "defaultSource");
    if (!GuidField(c, "clsid", coclass.clsid)) {
        error = "class identifier";
        return nullptr;
    }
    lib->coclasses.push_back(coclass);
    return lib;
}

}  // namespace

// Parses on the first call; threads arriving meanwhile wait for it. A failed parse is remembered
// too, so later calls return null without trying again. The pointer belongs to the static, and
// callers must not delete it.
const TypeLibDesc* CarglyphTypeLib() {
    static std::once_flag once;
    static std::unique_ptr<TypeLibDesc> lib;
    std::call_once(once, [] {
        const platform::ResourceData res =
            platform::FindModuleResource(kTypeLibResourceType, kTypeLibResourceId);
        // This text is what the debug message shows if the resource is not found, as Parse then
        // never runs to replace it.
        std::string error = "missing";
        if (res) lib = Parse(res, error);
        if (!lib) platform::DebugPrintf("Carglyph: type library resource unreadable (%s)\n", error.c_str());
    });
    return lib.get();
}

// Returns a reference in every case, so callers need no null check. If the library could not be
// read or lacks this interface, they get a static description with a zero identifier and no
// methods.
const InterfaceDesc& CarglyphDispatchDesc() {
    static const InterfaceDesc empty{L"_DCarglyph", IID{}, L"", false, {}};
    const TypeLibDesc* lib = CarglyphTypeLib();
    const InterfaceDesc* desc = lib ? lib->FindInterface(L"_DCarglyph") : nullptr;
    return desc ? *desc : empty;
}

}  // namespace carglyph
