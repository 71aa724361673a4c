// Helpers that the host programs (the lane core's stores and the snapshot server) share: the running
// executable's folder, folder creation open to the installation's users, and the fixed date-and-time
// text that names pictures, records and picture requests.
//
// Paths are '/' paths: the executable folder ends with exactly one '/'.
#pragma once

#include <string>
#include <string_view>

#include "platform/base/time.h"

namespace platform {

// Folder of the running executable with its trailing '/'; empty when it cannot be read. Tests point it
// at a fixture folder with SetExeDirectoryOverride (an empty text removes the override).
std::wstring GetExeDirectory();
void SetExeDirectoryOverride(std::wstring_view folder);

// Creates one folder that every user of the installation may change; 1 when this call created it,
// else 0 (also when it existed).
int CreateDirectoryForUsers(std::wstring_view folder);
// Creates every missing folder along the path, top down (never a drive root); failures are not reported.
void CreateFullPath(std::wstring_view path);

// "2024-01-05 07.08.09.010" (23 characters); the day of week is not used.
std::wstring FormatSystemTimeText(const SystemTime& st);

}  // namespace platform
