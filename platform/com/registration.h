// Self-registration of in-process classes and type libraries: the keys below the classes root
// ("Software\Classes" of the local machine, or of the current user for a caller that may not write
// the machine's hive) that a host reads to find a class by ProgID and load its module. Removal takes
// the same keys away with everything below them.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "platform/com/dispatch.h"
#include "platform/com/unknown.h"
#include "platform/registry/registry.h"

namespace platform::com {

enum class ClassesRoot { Machine, User };

inline constexpr std::wstring_view kClassesKey = L"Software\\Classes";
registry::Hive HiveOf(ClassesRoot root);
// The machine's root for root, the user's for everyone else.
ClassesRoot DefaultClassesRoot();

// What a class factory registers. Empty texts and a zero misc-status leave their keys out.
struct ClassRegistration {
    CLSID clsid;
    std::wstring progId;
    std::wstring typeName;
    std::wstring threadingModel = L"Apartment";
    uint32_t miscStatus = 0;
    int toolboxBitmap = 0;  // resource id of the toolbox picture; 0: none
    std::optional<GUID> typeLib;
    std::wstring version;  // "1.0"
};

// Writes CLSID\{clsid} (type name; ProgID; InprocServer32 with the module path and threading model;
// MiscStatus; ToolboxBitmap32; TypeLib; Version) and {ProgID} (type name; CLSID).
bool RegisterClassKeys(ClassesRoot root, const ClassRegistration& reg, const std::filesystem::path& module);
// Removes both keys; a class that was not registered is no failure.
bool UnregisterClassKeys(ClassesRoot root, const CLSID& clsid, std::wstring_view progId);

// Writes TypeLib\{libid}\<major.minor> (help text; "0\win32" the module; FLAGS; HELPDIR) and an
// Interface\{iid} key for each of its interfaces (name, proxy class, TypeLib with its version).
bool RegisterTypeLibKeys(ClassesRoot root, const TypeLibDesc& lib, const std::filesystem::path& module);
bool UnregisterTypeLibKeys(ClassesRoot root, const TypeLibDesc& lib);

// Host side: the class of a ProgID and the module of a class, from the user's root first, then the
// machine's.
std::optional<CLSID> ClsidFromProgId(std::wstring_view progId);
std::optional<std::filesystem::path> InprocServerOf(const CLSID& clsid);

}  // namespace platform::com
