// Version code, elevation and the all-users named objects of the launch library.
#include "startagent/winver.h"

#include <string>

#include "platform/base/debug.h"
#include "platform/registry/registry.h"

namespace startagent {

namespace {

// Turns the platform's version report into one small number and uses it to decide whether
// elevation has to be looked up at all. Elevation is then read from the process token and, for a
// limited token, from its linked token. Separately, named mutexes and events are opened or created
// under a shared prefix, and waits and releases on the mutexes are reduced to 1 or 0. The only
// state kept here is the version code stored at start, which changes only on an explicit refresh.
constexpr uint32_t kWorkstation = 1;  // VER_NT_WORKSTATION
constexpr uint32_t kAmd64 = 9;        // PROCESSOR_ARCHITECTURE_AMD64

int g_moduleVersionCode = GetWindowsVersionCode();  // fixed when the program starts

// The name must not be null, so both callers test it first. "lprtest.abandon" becomes
// "Global\lprtest.abandon".
std::string GlobalName(const char* name) { return std::string("Global\\") + name; }

}  // namespace

int VersionCodeFor(const platform::VersionReport& r, bool serverR2) {
    // Outside the NT family only bit 2 of the major number counts: 4 (binary 100) gives 1, 3
    // (binary 011) gives 0.
    if (!r.ntFamily) return (r.major & 0x4) ? 1 : 0;
    const bool workstation = r.productType == kWorkstation;
    const bool amd64 = r.architecture == kAmd64;
    if (r.major > 6) return 21;
    if (r.major == 6) {
        switch (r.minor) {
            case 0:
                return workstation ? 13 : 14;
            case 1:
                return workstation ? (amd64 ? 17 : 16) : 15;
            case 2:
                return workstation ? (amd64 ? 20 : 19) : 18;
            default:
                return 21;
        }
    }
    if (r.major == 5) {
        switch (r.minor) {
            case 0:
                return 7;
            case 1:
                return 9;
            case 2:
                // This test comes before the workstation and R2 tests, so it wins over both. A
                // server with mask 0x8001 fails it and ends as 11 or 12.
                if (r.suiteMask == 0x8000) return 8;  // equality, not a bit test
                if (workstation && amd64) return 10;
                return serverR2 ? 12 : 11;
            default:
                return 0;
        }
    }
    if (r.major == 4) return 6;
    if (r.major == 3) return 2;
    return 0;
}

int GetWindowsVersionCode() { return VersionCodeFor(platform::PlatformVersion()); }

int ModuleVersionCode() { return g_moduleVersionCode; }

void RefreshModuleVersionCode() { g_moduleVersionCode = GetWindowsVersionCode(); }

int GetProcessElevationInfo(platform::ElevationType* type, int* isAdmin) {
    if (!type || !isAdmin) return 0;
    const platform::AccessToken token = platform::CurrentProcessToken();
    // The type is stored before the linked token is looked up, so the caller has it even when 0 is
    // returned below.
    const platform::ElevationType elevation = platform::ElevationOf(token);
    *type = elevation;
    if (elevation == platform::ElevationType::Limited) {
        // A limited token is judged by its linked token, so an administrator's limited process can
        // report isAdmin 1 while IsElevationProcess still answers 0.
        const std::optional<platform::AccessToken> linked = platform::LinkedTokenOf(token);
        if (!linked) {
            *isAdmin = 0;
            return 0;
        }
        *isAdmin = platform::IsAdministratorToken(*linked) ? 1 : 0;
        return 1;
    }
    *isAdmin = platform::IsAdministratorToken(token) ? 1 : 0;
    return 1;
}

int IsElevationProcess() {
    constexpr const char* kPrefix = "[VyrStartupAgentLib] IsElevationProcess - ";
    // Reads the version afresh instead of using the stored code. A 5.2 server without the special
    // mask gives 11 or 12, so it counts as elevated without any token query.
    if (GetWindowsVersionCode() < 13) {
        platform::DebugPrintf("%sWindows is Vista or Older.\n", kPrefix);
        return 1;
    }
    platform::ElevationType type = platform::ElevationType::Default;
    int isAdmin = 0;
    if (!GetProcessElevationInfo(&type, &isAdmin)) {
        platform::DebugPrintf("%sGetProcessElevationInfo Fail !\n", kPrefix);
        return 0;
    }
    switch (type) {
        case platform::ElevationType::Default:
            platform::DebugPrintf("%sGetProcessElevationInfo is TokenElevationTypeDefault.\n", kPrefix);
            // A default token has no limited or full half to tell by, so membership of the
            // administrators decides.
            return isAdmin ? 1 : 0;
        case platform::ElevationType::Full:
            platform::DebugPrintf("%sGetProcessElevationInfo is TokenElevationTypeFull.\n", kPrefix);
            return 1;
        case platform::ElevationType::Limited:
            platform::DebugPrintf("%sGetProcessElevationInfo is TokenElevationTypeLimited.\n", kPrefix);
            return 0;
    }
    platform::DebugPrintf("%sGetProcessElevationInfo is UnKnow.\n", kPrefix);
    return 0;
}

int IsUACEnabled() {
    const std::optional<uint32_t> value = platform::registry::ReadDword(
        platform::registry::Hive::LocalMachine,
        L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Policies\\System", L"EnableLUA");
    // A value that cannot be read counts as switched off, the same as a stored 0.
    return value && *value != 0 ? 1 : 0;
}

int IsTokenInAdministrators(const platform::AccessToken* token) {
    return token && platform::IsAdministratorToken(*token) ? 1 : 0;
}

platform::NamedMutex CreateGlobalMutex(bool initialOwner, const char* name, bool global,
                                       platform::ObjectAccess access) {
    if (!global || !name || !*name) {
        platform::NamedMutex m = platform::NamedMutex::CreateOrOpen(name ? name : "", access);
        // Ownership is taken only on a mutex this call made; the zero timeout keeps creation from
        // blocking.
        if (m && initialOwner && !m.AlreadyExisted()) m.Wait(0);
        return m;
    }
    const std::string full = GlobalName(name);
    platform::NamedMutex existing = platform::NamedMutex::Open(full);
    if (existing) return existing;
    platform::NamedMutex created = platform::NamedMutex::CreateOrOpen(full, access);
    // Another process may create the name between the failed open and this creation, so
    // AlreadyExisted is checked again before taking ownership.
    if (created && initialOwner && !created.AlreadyExisted()) created.Wait(0);
    return created;
}

platform::NamedEvent CreateGlobalEvent(bool manualReset, bool initialState, const char* name, bool global,
                                       platform::ObjectAccess access) {
    const platform::EventReset reset =
        manualReset ? platform::EventReset::Manual : platform::EventReset::Auto;
    if (!global || !name || !*name)
        return platform::NamedEvent::CreateOrOpen(name ? name : "", reset, initialState, access);
    const std::string full = GlobalName(name);
    platform::NamedEvent existing = platform::NamedEvent::Open(full);
    // An event that is already there keeps its own reset mode and state; the arguments apply only
    // to creation.
    if (existing) return existing;
    return platform::NamedEvent::CreateOrOpen(full, reset, initialState, access);
}

int WaitGlobalMutex(const platform::NamedMutex& mutex, uint32_t timeoutMs) {
    if (!mutex) return 0;
    const platform::WaitResult first = mutex.Wait(timeoutMs);
    if (first.IsSignaled()) return 1;
    // The abandoned wait already grants ownership. A second successful wait raises the count from
    // 1 to 2 and the release returns it to 1, so one ReleaseGlobalMutex by the caller frees the
    // mutex.
    if (first.IsAbandoned()) {
        // The previous owner died holding it; this thread owns it now. Own it exactly once.
        if (mutex.Wait(timeoutMs).Acquired()) mutex.Release();
        return 1;
    }
    return 0;
}

int ReleaseGlobalMutex(const platform::NamedMutex& mutex) { return mutex && mutex.Release() ? 1 : 0; }

}  // namespace startagent
