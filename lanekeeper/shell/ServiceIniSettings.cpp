// The service settings file's switches.
#include "lanekeeper/shell/ServiceIniSettings.h"

#include "lanekeeper/stores/StoreHelpers.h"
#include "platform/base/clock.h"
#include "platform/base/ini.h"
#include "platform/base/paths.h"
#include "platform/base/secrets.h"
#include "platform/base/text.h"

namespace lanekeeper {

namespace {
// Default for the read of DisableWatchDog, which tells a missing key from one that is there but
// empty.
constexpr wchar_t kMissing[] = L"Ori_Empty";
constexpr size_t kValueChars = 260;
}  // namespace

// iniPath is built from exeDir, so exeDir must stay declared before it in the struct: members are
// initialised in declaration order.
ServiceIniSettings::ServiceIniSettings() : exeDir(GetExeDirectory()), iniPath(exeDir + L"LPRService.ini") {
    LoadWatchDogSwitch();
}

void ServiceIniSettings::LoadWatchDogSwitch() {
    const auto file = platform::NativePath(iniPath);
    wchar_t buf[kValueChars] = {};
    platform::IniReadString(file, L"General", L"DisableWatchDog", kMissing, buf, kValueChars);
    std::wstring value(buf);
    if (value == kMissing) platform::IniWriteString(file, L"General", L"DisableWatchDog", L"");
    // The comparison is exact, so "Yes", an empty value and the missing-key default all leave the
    // watchdog on.
    watchDogEnabled = (value == L"yes") ? 0 : 1;
}

std::wstring ServiceIniSettings::AccessWordPath() const { return exeDir + kMaintenanceAccessFile; }

bool IsMaintenanceAccessWord(std::string_view word) {
    if (word.size() != 6) return false;
    for (char c : word)
        if (c < 'a' || c > 'z') return false;
    return true;
}

void ServiceIniSettings::LoadMaintenanceSwitches(int dayOfMonth) {
    if (dayOfMonth <= 0) dayOfMonth = platform::ClockNowLocal().wDay;
    const auto file = platform::NativePath(iniPath);
    const auto wordFile = platform::NativePath(AccessWordPath());
    // Read once for all three switches. Without an entry the check below fails for each of them.
    const auto stored = platform::ReadPasswordEntry(wordFile, kMaintenanceAccessName);
    struct Switch {
        const wchar_t* name;
        int* outcome;
    };
    const Switch switches[] = {
        {L"MainDlgView", &mainDlgView}, {L"CmdLineCheck", &cmdLineCheck}, {L"SysCfgDlgView", &sysCfgDlgView}};
    for (const Switch& s : switches) {
        const std::wstring key1 = std::wstring(L"Key1_") + s.name;
        const std::wstring key2 = std::wstring(L"Key2_") + s.name;
        wchar_t buf[kValueChars] = {};
        platform::IniReadString(file, L"General", key1, L"", buf, kValueChars);
        // Copied out here because the next read reuses buf.
        const std::string word = platform::ToUtf8(buf);
        platform::IniReadString(file, L"General", key2, L"", buf, kValueChars);
        const std::wstring day = buf;
        bool on = false;
        // The hash is checked only when there is both an entry and a word, so an empty word can
        // never turn a switch on.
        if (stored && !word.empty() && platform::VerifyPassword(word, *stored)) {
            // The leading decimal digits, 0 when there are none.
            long value = 0;
            // Reading stops at the first character that is no digit, so "17abc" gives 17. The
            // bound ends the loop once the value reaches 1000, which keeps long digit strings from
            // overflowing.
            for (const wchar_t* p = day.c_str(); *p >= L'0' && *p <= L'9' && value < 1000; ++p)
                value = value * 10 + (*p - L'0');
            // On the 16th the number must be 17. There is no wrap at the end of a month: on the
            // 31st it is 32.
            on = value == dayOfMonth + 1;
        }
        *s.outcome = on ? 1 : 0;
        // A key that was read empty is not written: a technician may be setting the switch while this
        // start reads it, and an empty value written back would take the new switch away unseen.
        if (!on && !word.empty()) platform::IniWriteString(file, L"General", key1, L"");
        // The number is cleared on its own condition, so a switch that stays off loses its number
        // even when its word was empty.
        if (!on && !day.empty()) platform::IniWriteString(file, L"General", key2, L"");
    }
}

}  // namespace lanekeeper
