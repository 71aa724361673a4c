// The registry stand-in: a tree of keys with named values, kept per hive in a file below the runtime
// root ("registry/<hive>.ini": one section per key path, one entry per value, typed by a prefix), so
// every process of the system sees the same settings and tests move them with the sandbox root.
// Key paths use '\' between levels and are compared case-insensitively, as value names are. There is
// one view: the 64-bit and the default view of a key are the same key.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace platform::registry {

enum class Hive { LocalMachine, CurrentUser };

// A string value ("REG_SZ"); nothing when the key, the value or its type is missing.
std::optional<std::wstring> ReadString(Hive hive, std::wstring_view key, std::wstring_view name);
// A 32-bit value ("REG_DWORD").
std::optional<uint32_t> ReadDword(Hive hive, std::wstring_view key, std::wstring_view name);

// Writing creates the key; false when the value cannot be stored (a line break in it, for one).
bool WriteString(Hive hive, std::wstring_view key, std::wstring_view name, std::wstring_view value);
bool WriteDword(Hive hive, std::wstring_view key, std::wstring_view name, uint32_t value);
bool DeleteValue(Hive hive, std::wstring_view key, std::wstring_view name);

}  // namespace platform::registry
