// The library's module-wide state inside the host services library: the module lock, the account of
// the hosting process (parsed once from its command line), the base-folder cache, the two module-wide
// mutexes and the monthly log's names and last device states.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <string>

#include "hostaid/host_rules.h"
#include "platform/kobj/kobj.h"

namespace hostaid {

struct ModuleState {
    std::mutex lock;  // guards the account parse and the base-folder cache; held only briefly
    AccountArguments account;
    bool parsed = false;
    std::wstring baseDirectory;
};

// The monthly log's state; touched only while the error-log mutex is held.
struct LogState {
    std::wstring appName;
    std::wstring folder;
    // The last code written per id: controllers, LPR units, IO boxes and hosts.
    std::map<int32_t, int32_t> lastCode[4];
};
LogState& Log();

// Held by the access-control service while it runs (invalid when it could not be made).
const platform::NamedMutex& ServiceRunningMutex();
// Serialises the monthly log across the processes of one account.
const platform::NamedMutex& ErrorLogMutex();

ModuleState& Module();
// The account of the hosting process; parses the command line on the first call.
const AccountArguments& Account();

}  // namespace hostaid
