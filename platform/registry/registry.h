// The registry stand-in: a tree of keys with named values, kept per hive in private-profile files (one
// section per key path, one entry per value, typed by a prefix), so every process of the system sees
// the same settings. Key paths use '\' between levels and are compared case-insensitively, as value
// names are. There is one view: the 64-bit and the default view of a key are the same key.
//
// Where the hives live:
// - persistent keys below the state root (sandbox.h), surviving a reboot: "registry/machine/HKLM.ini"
//   (a folder only root writes, readable by the installation's group) and
//   "registry/user-<uid>/HKCU.ini" (owner-only);
// - volatile keys, made by CreateKey(..., KeyLifetime::Volatile), the same way below the runtime root:
//   they vanish with it. A key is volatile while the volatile hive has it.
// Value names may hold any character; the file keeps them encoded ('%XX' for '%', '=', '[', ']', ';',
// line breaks and blanks at either end, "%" alone for the default value's empty name).
// Only root changes HKEY_LOCAL_MACHINE. A hive file that cannot be read as one is set aside as
// "<file>.damaged-<seconds>", reported on the debug output, and the hive goes on empty.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform::registry {

enum class Hive { LocalMachine, CurrentUser };

// A string value ("REG_SZ"); nothing when the key, the value or its type is missing.
std::optional<std::wstring> ReadString(Hive hive, std::wstring_view key, std::wstring_view name);
// A 32-bit value ("REG_DWORD").
std::optional<uint32_t> ReadDword(Hive hive, std::wstring_view key, std::wstring_view name);

// Writing creates the key; false (errno says why) when the value cannot be stored (a line break in a
// string, a local-machine write by an account other than root).
bool WriteString(Hive hive, std::wstring_view key, std::wstring_view name, std::wstring_view value);
bool WriteDword(Hive hive, std::wstring_view key, std::wstring_view name, uint32_t value);
bool DeleteValue(Hive hive, std::wstring_view key, std::wstring_view name);

enum class KeyLifetime { Persistent, Volatile };

// Creates a key without values (an existing key keeps its lifetime and values).
bool CreateKey(Hive hive, std::wstring_view key, KeyLifetime lifetime);

enum class ValueType : uint32_t { String = 1, Dword = 4 };

enum class EnumStatus { Ok, MoreData, NoMoreItems, NoKey };

// One value found by index. Sizes follow the registry's rules: nameChars counts UTF-16 units without
// the terminator; dataBytes is the stored size (a string's UTF-16 units and its terminator, times 2; 4
// for a DWORD).
struct EnumeratedValue {
    EnumStatus status = EnumStatus::NoKey;
    std::wstring name;
    ValueType type = ValueType::String;
    std::wstring text;
    uint32_t dword = 0;
    uint32_t nameChars = 0;
    uint32_t dataBytes = 0;
};

// The value at `index` (file order) of a key, within the caller's limits: `nameLimit` characters of
// room for the name including its terminator and `dataLimit` bytes for the data. When either is too
// small the status is MoreData, with the sizes set and the name and data left empty.
EnumeratedValue EnumValue(Hive hive, std::wstring_view key, uint32_t index, uint32_t nameLimit,
                          uint32_t dataLimit);

// The names of a key's direct subkeys, each once, in the order the hive files first name them (the
// volatile part, then the persistent one). A key exists for this while it or any key below it does.
std::vector<std::wstring> EnumSubkeys(Hive hive, std::wstring_view key);

// Removes a key with its values and every key below it, in both parts of the hive. False (errno
// ENOENT) when neither the key nor anything below it exists; EACCES as for writing.
bool DeleteKeyTree(Hive hive, std::wstring_view key);

// The damaged hive files this process has set aside since it last asked (their new names; the old name
// when moving it failed), so that a caller whose keys were in them can say what it lost.
std::vector<std::string> TakeDamagedHives();

}  // namespace platform::registry
