// Paths and folders: the running executable's folder, the folder of the shared library that holds a
// given function, folder creation, existence checks, free space and wildcard listing. Paths that the
// system builds with backslashes are turned into '/' paths by NativePath.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

std::filesystem::path ExecutablePath();
std::filesystem::path ExecutableFolder();
// Tests only: ExecutableFolder answers `folder` from now on (empty: the program's own folder again),
// so that what a program keeps beside itself lands in the test's sandbox instead of the build tree.
void SetExecutableFolderForTesting(const std::filesystem::path& folder);
// The folder of the loaded module (program or shared library) that contains `address`.
std::filesystem::path ModuleFolderOf(const void* address);
std::filesystem::path ModulePathOf(const void* address);

// "C:\a\b" style separators become '/'; every other character is kept.
std::filesystem::path NativePath(std::wstring_view path);
std::filesystem::path NativePath(std::string_view path);

// Creates the folder and its parents; true when it exists afterwards.
bool CreateFolders(const std::filesystem::path& folder);
bool FileExists(const std::filesystem::path& file);
bool FolderExists(const std::filesystem::path& folder);

// Entries of `folder` whose names match `pattern` ('*' and '?', case-insensitive), in name order.
// filesOnly skips folders.
std::vector<std::filesystem::path> ListMatching(const std::filesystem::path& folder,
                                                std::wstring_view pattern, bool filesOnly = true);
bool WildcardMatch(std::wstring_view pattern, std::wstring_view name);

// Folders the system asks for by meaning: the machine-wide data folder (LPR_MACHINE_DATA, else "data"
// below the state root) and the account's own data folder (XDG_DATA_HOME, else ~/.local/share).
// Nothing when the folder is unknown or its path is longer than 260 bytes, the longest path the
// callers' buffers hold.
enum class KnownFolder { MachineData, UserData };
std::optional<std::filesystem::path> KnownFolderPath(KnownFolder folder);

}  // namespace platform
