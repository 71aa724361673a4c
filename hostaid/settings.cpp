// The installation's settings as the host services library answers them: the account of the hosting
// process, its folders and its ports.
#include <optional>
#include <string>

#include "hostaid/hostaid.h"
#include "hostaid/module_state.h"
#include "hostaid/settings_key.h"
#include "platform/base/paths.h"
#include "platform/base/text.h"
#include "platform/com/bstr.h"

namespace hostaid {
namespace {

// Answers each query from the account on the command line, the registry settings and the program's
// own folder. Text queries build a wide string, which Answer runs and Result turns into a BSTR,
// with nullptr when either throws. The base folder is resolved once, kept in the module state
// under its lock, and the account and data folders are built from it. Cloud mode gives pictures,
// photos and maps a relative path instead. Ports are computed from the account id when there is
// one and read from the settings otherwise.
char16_t* Result(const std::wstring& text) noexcept {
    try {
        return platform::com::AllocBstr(text);
    } catch (...) {
        return nullptr;
    }
}

std::wstring ResolveBaseDirectory() {
    // Must come before the guard: the first call parses the account under the same lock, and a
    // std::mutex cannot be taken twice by one thread.
    const AccountArguments& account = Account();
    ModuleState& state = Module();
    std::lock_guard<std::mutex> guard(state.lock);
    // Once filled, the cache is never refreshed here, so a changed setting is not seen by a
    // running process.
    if (state.baseDirectory.empty()) {
        std::wstring company = kCompany;
        if (account.cloud) company += L"\\FKAccount\\" + account.name;
        state.baseDirectory = SettingsKey(company, L"Doorward").GetProfileString(L"BaseDirectory");
        // The fallback ends in a slash. A configured folder is taken as it stands and must bring
        // its own, since names are appended to it directly.
        if (state.baseDirectory.empty()) {
            state.baseDirectory = platform::FromUtf8(platform::ExecutableFolder().string()) + L"/";
        }
    }
    return state.baseDirectory;
}

std::wstring AccountFolder(const std::wstring& name) { return L"FKAccount/" + name + L"/"; }

// The account's folder; `withBase` puts the base folder in front of the account form.
std::wstring FKDirectory(const wchar_t* given, bool withBase) {
    const std::wstring base = ResolveBaseDirectory();
    if (base.empty()) return {};
    const AccountArguments& account = Account();
    const std::wstring prefix = withBase ? base : std::wstring();
    const bool hasGiven = given && *given;
    // A given name wins over the process's own. With base /srv/door/ and account acme the result
    // is /srv/door/FKAccount/acme/, or FKAccount/acme/ without the base.
    if (!account.name.empty()) return prefix + AccountFolder(hasGiven ? given : account.name);
    if (hasGiven) return prefix + AccountFolder(given);
    // With no name at all both forms give the full base folder, even when `withBase` is false.
    return base;
}

std::wstring SubFolder(const wchar_t* account, const wchar_t* folder) {
    const std::wstring parent = FKDirectory(account, true);
    return parent.empty() ? parent : parent + folder + L"/";
}

// Picture, photo and map folders: a setting (when named) or a folder below the base directory outside
// cloud mode; the account's relative folder in cloud mode.
std::wstring CloudAwareFolder(const wchar_t* setting, const wchar_t* folder) {
    const AccountArguments& account = Account();
    // Cloud mode ignores the folder settings, and without an account name it gives the empty text.
    if (account.cloud)
        return account.name.empty() ? std::wstring() : AccountFolder(account.name) + folder + L"/";
    if (setting) {
        std::wstring configured = SettingsKey(kCompany, L"Doorward").GetProfileString(setting);
        // Returned exactly as configured; no slash is added, unlike the built paths.
        if (!configured.empty()) return configured;
    }
    return ResolveBaseDirectory() + folder + L"/";
}

// How one port is found: `offset` serves accounts with an id, the other fields serve an
// installation without one.
struct PortRule {
    uint32_t offset;
    const wchar_t* product;  // null: no setting
    const wchar_t* section;
    const wchar_t* value;
    uint32_t fallback;
};

uint16_t Port(int32_t accountId, const PortRule& rule) noexcept {
    try {
        // 0 asks for the hosting process's own account.
        const int32_t id = accountId != 0 ? accountId : Account().id;
        // Each account has a block of ten: id 1 gives 10 + 29991 = 30001 and id 2 gives 30011.
        // Offsets must stay less than ten apart or blocks overlap. Ids up to 3554 keep all the
        // offsets used below within 16 bits.
        if (id != 0) return static_cast<uint16_t>(static_cast<uint32_t>(id) * 10u + rule.offset);
        if (!rule.product) return static_cast<uint16_t>(rule.fallback);
        return static_cast<uint16_t>(
            SettingsKey(kCompany, rule.product).GetDword(rule.section, rule.value, rule.fallback));
    } catch (...) {
        return static_cast<uint16_t>(rule.fallback);
    }
}

template <class Fn>
char16_t* Answer(Fn&& fn) noexcept {
    try {
        return Result(fn());
    } catch (...) {
        return nullptr;
    }
}

}  // namespace
}  // namespace hostaid

using namespace hostaid;

extern "C" {

int32_t IsCloudMode() {
    try {
        return Account().cloud ? 1 : 0;
    } catch (...) {
        return 0;
    }
}

int32_t GetCloudAccountId() {
    try {
        return Account().id;
    } catch (...) {
        return 0;
    }
}

char16_t* GetCloudAccount() {
    return Answer([] { return Account().name; });
}

char16_t* GetBaseDirectory() { return Answer(ResolveBaseDirectory); }

char16_t* GetFKDirectory(const wchar_t* account) {
    return Answer([account] { return FKDirectory(account, true); });
}

char16_t* GetFKDirectory2(const wchar_t* account) {
    return Answer([account] { return FKDirectory(account, false); });
}

char16_t* GetDatabaseDirectory(const wchar_t* account) {
    return Answer([account] { return SubFolder(account, L"FKRes"); });
}

char16_t* GetImageDirectory() {
    return Answer([] { return CloudAwareFolder(L"ImagePath", L"IMG"); });
}

char16_t* GetPhotoDirectory() {
    return Answer([] { return CloudAwareFolder(L"PhotoPath", L"Photo"); });
}

char16_t* GetMapDirectory() {
    return Answer([] { return CloudAwareFolder(nullptr, L"Map"); });
}

char16_t* GetBackupDirectory() {
    return Answer([] { return SubFolder(nullptr, L"FKBackup"); });
}

char16_t* GetExportDirectory() {
    return Answer([] { return SubFolder(nullptr, L"FKExport"); });
}

char16_t* GetErrorLogDirectory() {
    return Answer([] { return SubFolder(nullptr, L"FKErrorLog"); });
}

uint16_t GetFKCtrlListenPort(int32_t accountId) {
    // Has no setting behind it, so without an account id the answer is 0.
    return Port(accountId, {29990, nullptr, nullptr, nullptr, 0});
}

uint16_t GetDoorwardPort(int32_t accountId) {
    return Port(accountId, {29991, L"Doorward", L"Port", L"Doorward", 9987});
}

uint16_t GetVyrWebServerHttpPort(int32_t accountId) {
    return Port(accountId, {29992, L"VyrWebServer", L"General", L"Port", 80});
}

uint16_t GetVyrWebServerHttpsPort(int32_t accountId) {
    return Port(accountId, {29993, L"VyrWebServer", L"General", L"Port_SSL", 443});
}

uint16_t GetVyrFingerPort(int32_t accountId) {
    return Port(accountId, {29994, L"Doorward", L"Port", L"FQServer", 2167});
}

}  // extern "C"
