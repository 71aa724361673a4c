// The library's module-wide state inside the host services library: the module lock, the account of
// the hosting process (parsed once from its command line) and the base-folder cache.
#pragma once

#include <mutex>
#include <string>

#include "hostaid/host_rules.h"

namespace hostaid {

struct ModuleState {
    std::mutex lock;  // guards the account parse and the base-folder cache; held only briefly
    AccountArguments account;
    bool parsed = false;
    std::wstring baseDirectory;
};

ModuleState& Module();
// The account of the hosting process; parses the command line on the first call.
const AccountArguments& Account();

}  // namespace hostaid
