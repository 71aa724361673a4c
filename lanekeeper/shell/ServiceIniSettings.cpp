// The service settings file's switches.
#include "lanekeeper/shell/ServiceIniSettings.h"

#include "lanekeeper/stores/StoreHelpers.h"
#include "platform/base/ini.h"
#include "platform/base/paths.h"

namespace lanekeeper {

namespace {
constexpr wchar_t kMissing[] = L"Ori_Empty";
constexpr size_t kValueChars = 260;
}  // namespace

ServiceIniSettings::ServiceIniSettings() : exeDir(GetExeDirectory()), iniPath(exeDir + L"LPRService.ini") {
    LoadWatchDogSwitch();
}

void ServiceIniSettings::LoadWatchDogSwitch() {
    const auto file = platform::NativePath(iniPath);
    wchar_t buf[kValueChars] = {};
    platform::IniReadString(file, L"General", L"DisableWatchDog", kMissing, buf, kValueChars);
    std::wstring value(buf);
    if (value == kMissing) platform::IniWriteString(file, L"General", L"DisableWatchDog", L"");
    watchDogEnabled = (value == L"yes") ? 0 : 1;
}

}  // namespace lanekeeper
