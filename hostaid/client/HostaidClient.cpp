// The host library's client side shared by the recorder's programs.
#include "hostaid/client/HostaidClient.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string_view>

#include "platform/base/paths.h"
#include "platform/base/text.h"
#include "platform/base/time.h"
#include "suite/Crashkeep/Crashkeep.h"

namespace hostaid_client {

namespace {

// Gives a program its start-up links to the host installation: a late-bound host library, a
// watchdog process and a crash-dump filter. UpdateWatchDogRegistration binds on first use, then
// calls one of two exports picked by their position in kHostaidExportNames. The crash filter works
// as a pair: the library object and the handle from InstallCrashDumpFilter go back to
// RemoveCrashDumpFilter.
constexpr size_t kRegisterWatchDogIndex = 17;
constexpr size_t kUnRegisterWatchDogIndex = 18;
// The calls go through untyped pointers found by index, so a name inserted earlier in the table
// would silently call another function; these checks stop the build instead.
static_assert(std::string_view(kHostaidExportNames[kRegisterWatchDogIndex]) == "RegisterWatchDog");
static_assert(std::string_view(kHostaidExportNames[kUnRegisterWatchDogIndex]) == "UnRegisterWatchDog");

using WatchDogFn = int32_t (*)(const wchar_t*);

}  // namespace

std::string HostaidLibraryPath() { return (platform::ExecutableFolder() / "libHostaid.so").string(); }

bool HostaidBinding::Bind(const std::string& libraryPath) {
    // Once a library is loaded, later calls succeed without looking at libraryPath, so the first
    // successful path wins.
    if (library_.IsLoaded()) return true;
    library_ = platform::SharedLibrary::Load(libraryPath);
    if (!library_.IsLoaded()) return false;
    for (size_t i = 0; i < kHostaidExportNames.size(); ++i)
        exports_[i] = reinterpret_cast<void*>(library_.Function<void()>(kHostaidExportNames[i]));
    return true;
}

void HostaidBinding::UpdateWatchDogRegistration(bool registerIt, const wchar_t* group) {
    if (!Bind(HostaidLibraryPath())) return;
    auto fn =
        reinterpret_cast<WatchDogFn>(Export(registerIt ? kRegisterWatchDogIndex : kUnRegisterWatchDogIndex));
    if (fn) fn(group);
}

void StartWatchdogProcess(const char* group) {
    const std::string program = (platform::ExecutableFolder() / "Vigilor").string();
    // The handle is dropped at once; the watchdog lives on by itself.
    platform::SpawnOptions options(program, std::string(" /Session ") + group);
    options.programFirst = true;  // listed under its own path, not "/Session"
    platform::SpawnProcess(options);
}

void* InstallCrashDumpFilter(platform::SharedLibrary& library, const char* reportPrefix) {
    std::error_code ec;
    const std::filesystem::path exe = platform::ExecutablePath();
    if (exe.empty()) return nullptr;
    const std::string folder = exe.parent_path().string();
    // The error code overload keeps a failure from throwing, and the filter is still registered
    // with this path.
    std::filesystem::create_directories(folder + "/LPR/Exception", ec);
    if (!library.IsLoaded()) library = platform::SharedLibrary::Load(folder + "/libCrashkeep.so");
    auto reg = library.Function<void*(const CrashDumpFilterInfo*)>("RegisterExceptionFilter");
    if (!reg) return nullptr;
    const platform::SystemTime now = platform::NowLocal();
    char stamp[40];
    // Fixed-width fields make names sort by time: 7 March, 09:05:02 ends in 0307090502 after the
    // year.
    std::snprintf(stamp, sizeof stamp, "%04u%02u%02u%02u%02u%02u", now.wYear, now.wMonth, now.wDay, now.wHour,
                  now.wMinute, now.wSecond);
    std::u16string path;
    if (!platform::Utf8ToUtf16(folder + "/LPR/Exception/" + reportPrefix + stamp + ".dmp", path))
        return nullptr;
    CrashDumpFilterInfo info{};
    info.reserved = 0;
    info.flags = 0x0100;                              // bytes 4 and 5: 0 and 1
    // A path of 300 units keeps its first 260 and so loses its ".dmp" ending.
    path.resize(std::min<size_t>(path.size(), 260));  // its terminating 0 fits the field
    std::copy(path.begin(), path.end(), info.dumpPath);
    return reg(&info);
}

void RemoveCrashDumpFilter(platform::SharedLibrary& library, void*& handle) {
    if (!handle) return;
    if (auto unreg = library.Function<void(void*)>("UnregisterExceptionFilter")) unreg(handle);
    // Cleared even when the library has no unregister function, so a second call does nothing.
    handle = nullptr;
}

}  // namespace hostaid_client
