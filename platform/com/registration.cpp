// Class and type-library keys below the classes root (see registration.h).
#include "platform/com/registration.h"

#include <unistd.h>

#include "platform/base/text.h"

namespace platform::com {
namespace {

using registry::Hive;

// Gives a path without a hive, so the same text serves writing in one hive and searching in both.
// "TypeLib" becomes "Software\Classes\TypeLib".
std::wstring Key(std::wstring_view rest) {
    std::wstring key(kClassesKey);
    key += L'\\';
    key += rest;
    return key;
}

// Both numbers are plain decimal without padding, so 1 and 10 give "1.10". Registration and
// removal both build the key name here and so reach the same key.
std::wstring Version(uint16_t major, uint16_t minor) { return FormatW(L"%u.%u", major, minor); }

}  // namespace

registry::Hive HiveOf(ClassesRoot root) {
    return root == ClassesRoot::Machine ? Hive::LocalMachine : Hive::CurrentUser;
}

// The effective user is what counts, since the system checks that one when files are written.
ClassesRoot DefaultClassesRoot() { return ::geteuid() == 0 ? ClassesRoot::Machine : ClassesRoot::User; }

// Each write depends on `ok`, so the first failure skips the ones after it and the result is
// false. Keys written before the failure stay in place.
bool RegisterClassKeys(ClassesRoot root, const ClassRegistration& reg, const std::filesystem::path& module) {
    const Hive hive = HiveOf(root);
    const std::wstring clsid = GuidToString(reg.clsid);
    const std::wstring classKey = Key(L"CLSID\\" + clsid);
    std::wstring modulePath;
    // Converted ahead of the first write, so a path that cannot be converted leaves the registry
    // as it was.
    if (!Utf8ToWide(module.string(), modulePath)) return false;
    bool ok = registry::WriteString(hive, classKey, L"", reg.typeName);
    // The link runs both ways: the class key names the ProgID, and the ProgID key names the class,
    // which is the value ClsidFromProgId reads.
    if (!reg.progId.empty()) {
        ok = ok && registry::WriteString(hive, classKey + L"\\ProgID", L"", reg.progId);
        ok = ok && registry::WriteString(hive, Key(reg.progId), L"", reg.typeName);
        ok = ok && registry::WriteString(hive, Key(reg.progId + L"\\CLSID"), L"", clsid);
    }
    // InprocServerOf reads this default value to find the module.
    ok = ok && registry::WriteString(hive, classKey + L"\\InprocServer32", L"", modulePath);
    if (!reg.threadingModel.empty())
        ok = ok && registry::WriteString(hive, classKey + L"\\InprocServer32", L"ThreadingModel",
                                         reg.threadingModel);
    if (reg.miscStatus != 0) {
        // The parent key gets a fixed 0 and the real flags go below it in subkey 1, as decimal
        // text: 0x20091 is stored as "131217".
        ok = ok && registry::WriteString(hive, classKey + L"\\MiscStatus", L"", L"0");
        ok = ok &&
             registry::WriteString(hive, classKey + L"\\MiscStatus\\1", L"", std::to_wstring(reg.miscStatus));
    }
    if (reg.toolboxBitmap != 0)
        ok = ok && registry::WriteString(hive, classKey + L"\\ToolboxBitmap32", L"",
                                         modulePath + L", " + std::to_wstring(reg.toolboxBitmap));
    if (reg.typeLib)
        ok = ok && registry::WriteString(hive, classKey + L"\\TypeLib", L"", GuidToString(*reg.typeLib));
    if (!reg.version.empty())
        ok = ok && registry::WriteString(hive, classKey + L"\\Version", L"", reg.version);
    return ok;
}

bool UnregisterClassKeys(ClassesRoot root, const CLSID& clsid, std::wstring_view progId) {
    const Hive hive = HiveOf(root);
    bool ok = true;
    // An empty ProgID is turned into an empty key and skipped. Key would make the classes root
    // itself out of it, and the tree removal would then be aimed at everything registered there.
    for (const std::wstring& key :
         {Key(L"CLSID\\" + GuidToString(clsid)), progId.empty() ? std::wstring() : Key(progId)}) {
        if (key.empty()) continue;
        // A key that is already gone counts as removed. Any other error is remembered while the
        // loop goes on, so a failure on the class key does not keep the ProgID key.
        if (!registry::DeleteKeyTree(hive, key) && errno != ENOENT) ok = false;
    }
    return ok;
}

bool RegisterTypeLibKeys(ClassesRoot root, const TypeLibDesc& lib, const std::filesystem::path& module) {
    const Hive hive = HiveOf(root);
    const std::wstring libid = GuidToString(lib.libid);
    const std::wstring version = Version(lib.majorVersion, lib.minorVersion);
    const std::wstring libKey = Key(L"TypeLib\\" + libid + L"\\" + version);
    std::wstring modulePath, folder;
    // Both conversions come before the first write, so a failure here writes nothing.
    if (!Utf8ToWide(module.string(), modulePath) || !Utf8ToWide(module.parent_path().string(), folder))
        return false;
    bool ok = registry::WriteString(hive, libKey, L"", lib.helpString);
    ok = ok && registry::WriteString(hive, libKey + L"\\0\\win32", L"", modulePath);
    ok = ok && registry::WriteString(hive, libKey + L"\\FLAGS", L"", L"0");
    ok = ok && registry::WriteString(hive, libKey + L"\\HELPDIR", L"", folder);
    // These keys are found by interface id alone and lie outside the library's version key.
    // Registering another version with the same ids therefore overwrites the name and version kept
    // here.
    for (const InterfaceDesc& i : lib.interfaces) {
        const std::wstring key = Key(L"Interface\\" + GuidToString(i.iid));
        ok = ok && registry::WriteString(hive, key, L"", i.name);
        ok = ok &&
             registry::WriteString(hive, key + L"\\ProxyStubClsid32", L"", GuidToString(CLSID_PSDispatch));
        ok = ok && registry::WriteString(hive, key + L"\\TypeLib", L"", libid);
        ok = ok && registry::WriteString(hive, key + L"\\TypeLib", L"Version", version);
    }
    return ok;
}

bool UnregisterTypeLibKeys(ClassesRoot root, const TypeLibDesc& lib) {
    const Hive hive = HiveOf(root);
    const std::wstring libid = GuidToString(lib.libid);
    bool ok = true;
    // Same rule as for classes: a missing key is no error, and a real error makes the result false
    // without stopping the later removals.
    auto remove = [&](const std::wstring& key) {
        if (!registry::DeleteKeyTree(hive, key) && errno != ENOENT) ok = false;
    };
    for (const InterfaceDesc& i : lib.interfaces) remove(Key(L"Interface\\" + GuidToString(i.iid)));
    // Has to come before the check for remaining versions, which would otherwise still find this
    // one.
    remove(Key(L"TypeLib\\" + libid + L"\\" + Version(lib.majorVersion, lib.minorVersion)));
    // The library's key goes when no other version is left in it.
    if (registry::EnumSubkeys(hive, Key(L"TypeLib\\" + libid)).empty()) remove(Key(L"TypeLib\\" + libid));
    return ok;
}

// The first hive that holds a value decides. If its text is no GUID the answer is empty, and the
// machine's hive is not asked.
std::optional<CLSID> ClsidFromProgId(std::wstring_view progId) {
    if (progId.empty()) return std::nullopt;
    for (Hive hive : {Hive::CurrentUser, Hive::LocalMachine}) {
        std::optional<std::wstring> text =
            registry::ReadString(hive, Key(std::wstring(progId) + L"\\CLSID"), L"");
        if (text) return GuidFromString(*text);
    }
    return std::nullopt;
}

std::optional<std::filesystem::path> InprocServerOf(const CLSID& clsid) {
    const std::wstring key = Key(L"CLSID\\" + GuidToString(clsid) + L"\\InprocServer32");
    for (Hive hive : {Hive::CurrentUser, Hive::LocalMachine}) {
        std::optional<std::wstring> path = registry::ReadString(hive, key, L"");
        // An empty path is passed over like a missing one, so the machine's entry can still
        // answer.
        if (!path || path->empty()) continue;
        std::string utf8;
        // A path that cannot be converted ends the search instead of moving on to the next hive.
        if (!WideToUtf8(*path, utf8)) return std::nullopt;
        return std::filesystem::path(utf8);
    }
    return std::nullopt;
}

}  // namespace platform::com
