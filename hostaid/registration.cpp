// Watchdog registrations: a program registers its own normalised command line (a DWORD value 0), a
// service its name in square brackets with its start argument (a string value), each in the volatile
// key of its group, which the watchdog of that group reads every second. Only root may write the
// machine's keys, so any other caller gets 0 and nothing is written.
#include <unistd.h>

#include <filesystem>
#include <optional>
#include <string>

#include "hostaid/host_rules.h"
#include "hostaid/hostaid.h"
#include "platform/base/paths.h"
#include "platform/base/text.h"
#include "platform/proc/proc.h"
#include "platform/registry/registry.h"

namespace hostaid {
namespace {

namespace reg = platform::registry;

// The group's key path when it could be opened or created (volatile), else nothing.
std::optional<std::wstring> OpenWatchDogKey(const wchar_t* group) {
    if (!group || ::geteuid() != 0) return std::nullopt;
    const std::wstring key = WatchDogKeyPath(group);
    if (!reg::CreateKey(reg::Hive::LocalMachine, key, reg::KeyLifetime::Volatile)) return std::nullopt;
    return key;
}

enum class ValueKind { Program, Service };

// 1 as soon as the key is open, whatever the value's write gives; 0 for an empty name.
int32_t WriteWatchDogValue(const wchar_t* group, const std::wstring& name, ValueKind kind,
                           const std::wstring& text) {
    if (name.empty()) return 0;
    const std::optional<std::wstring> key = OpenWatchDogKey(group);
    if (!key) return 0;
    if (kind == ValueKind::Program) {
        reg::WriteDword(reg::Hive::LocalMachine, *key, name, 0);
    } else {
        reg::WriteString(reg::Hive::LocalMachine, *key, name, text);
    }
    return 1;
}

int32_t DeleteWatchDogValue(const wchar_t* group, const std::wstring& name) {
    if (name.empty()) return 0;
    const std::optional<std::wstring> key = OpenWatchDogKey(group);
    if (!key) return 0;
    reg::DeleteValue(reg::Hive::LocalMachine, *key, name);
    return 1;
}

std::wstring OwnNormalisedCommandLine() {
    return platform::FromUtf8(
        NormaliseCommandLine(platform::CurrentCommandLine(), platform::ExecutablePath().string()));
}

std::wstring ServiceValueName(const wchar_t* service) { return L"[" + std::wstring(service) + L"]"; }

template <class Fn>
int32_t Guarded(Fn&& fn) noexcept {
    try {
        return fn();
    } catch (...) {
        return 0;
    }
}

}  // namespace
}  // namespace hostaid

using namespace hostaid;

extern "C" {

int32_t RegisterWatchDog(const wchar_t* group) {
    return Guarded(
        [group] { return WriteWatchDogValue(group, OwnNormalisedCommandLine(), ValueKind::Program, {}); });
}

int32_t UnRegisterWatchDog(const wchar_t* group) {
    return Guarded([group] { return DeleteWatchDogValue(group, OwnNormalisedCommandLine()); });
}

int32_t RegisterServiceWatchDog(const wchar_t* service, const wchar_t* argument, const wchar_t* group) {
    if (!service || !*service) return 0;
    return Guarded([&] {
        return WriteWatchDogValue(group, ServiceValueName(service), ValueKind::Service,
                                  argument ? argument : L"");
    });
}

int32_t UnRegisterServiceWatchDog(const wchar_t* service, const wchar_t* group) {
    if (!service || !*service) return 0;
    return Guarded([&] { return DeleteWatchDogValue(group, ServiceValueName(service)); });
}

}  // extern "C"
