// Named kernel objects whose names carry the cloud account of the hosting process, the module-wide
// state and the two module-wide mutexes that the library opens when it is loaded.
#include <cerrno>
#include <cstring>
#include <new>
#include <variant>

#include "hostaid/hostaid.h"
#include "hostaid/module_state.h"
#include "platform/base/text.h"
#include "platform/kobj/kobj.h"
#include "platform/proc/proc.h"

// Gives callers mutexes and events whose names depend on the account in the process's command
// line, behind plain C handles. A create call passes the caller's name through CFKSyncObject,
// which decorates it with the result of Account() and fills in default attributes; the decorated
// name then opens the kernel object that a HostaidObject keeps. Waiting, signalling and closing
// work on that handle, whose variant tells a mutex from an event. The account is parsed once into
// the shared ModuleState, under its lock.
struct HostaidObject {
    std::variant<platform::NamedMutex, platform::NamedEvent> object;
    bool existed = false;
};

namespace hostaid {
namespace {

// Every account of the installation may use what is made with the default record.
HOSTAID_SECURITY_ATTRIBUTES g_defaultAttributes{sizeof(HOSTAID_SECURITY_ATTRIBUTES), 1, 0};

platform::ObjectAccess AccessOf(const HOSTAID_SECURITY_ATTRIBUTES* attributes) {
    return attributes->allUsers ? platform::ObjectAccess::AllUsers : platform::ObjectAccess::OwnerOnly;
}

// Returns null both for a null name and when memory runs out, so a caller that must tell the two
// apart has to check its own input. The caller owns the array and frees it with delete[].
wchar_t* CopyName(const wchar_t* name) {
    if (!name) return nullptr;
    const size_t length = std::wcslen(name);
    wchar_t* copy = new (std::nothrow) wchar_t[length + 1];
    if (copy) std::wmemcpy(copy, name, length + 1);
    return copy;
}

std::string ObjectName(const wchar_t* decorated) {
    return decorated ? platform::ToUtf8(decorated) : std::string();
}

// A named mutex whose name carries the account, created (not owned) when the library is loaded.
class ModuleMutex {
  public:
    explicit ModuleMutex(const wchar_t* baseName) {
        const AccountArguments& account = Account();
        std::wstring name = baseName;
        // With the account Site2 the name ends in "xox oxoSite2" at this point, before
        // CFKSyncObject adds its own decoration.
        if (account.cloud) name += account.name;  // the account once more, without a separator
        const Hostaid::CFKSyncObject sync(name.c_str());
        // A mutex that cannot be made stays invalid; the library keeps serving everything else.
        if (sync.name)
            mutex_ = platform::NamedMutex::CreateOrOpen(ObjectName(sync.name), AccessOf(sync.attributes));
    }
    const platform::NamedMutex& Get() const { return mutex_; }

  private:
    platform::NamedMutex mutex_;
};

}  // namespace

// Built at the first call, so code that runs during loading can use it whatever the order in which
// source files are initialised.
ModuleState& Module() {
    static ModuleState state;
    return state;
}

// The lock is not recursive, so code that already holds state.lock must not call this. The
// returned reference is used after the lock is released, which works because the account is not
// written again once parsed is set.
const AccountArguments& Account() {
    ModuleState& state = Module();
    std::lock_guard<std::mutex> guard(state.lock);
    if (!state.parsed) {
        state.account = ParseAccountArguments(platform::SplitCommandLine(platform::CurrentCommandLine()));
        // Set last: if parsing throws, the flag stays false and the next call parses again.
        state.parsed = true;
    }
    return state.account;
}

// Made at their first use; the library makes both when it is loaded (library_load.cpp), so the
// account is fixed from the command line of the process that loads it.
const platform::NamedMutex& ServiceRunningMutex() {
    // The language makes this initialisation thread-safe and runs it once. A mutex that could not
    // be made is kept as invalid, so later calls do not retry.
    static const ModuleMutex mutex(L"Global\\DoorwardService Init xox oxo");
    return mutex.Get();
}

const platform::NamedMutex& ErrorLogMutex() {
    static const ModuleMutex mutex(L"Global\\FKErrorLog xox oxo");
    return mutex.Get();
}

LogState& Log() {
    static LogState state;
    return state;
}

}  // namespace hostaid

namespace Hostaid {

// Keeps the pointer to the attributes, not a copy, so the caller's record must outlive this
// object. A failure while building the name leaves it null instead of throwing, which looks the
// same as a null objectName.
CFKSyncObject::CFKSyncObject(const wchar_t* objectName, HOSTAID_SECURITY_ATTRIBUTES* securityAttributes)
    : attributes(securityAttributes ? securityAttributes : &hostaid::g_defaultAttributes), name(nullptr) {
    if (!objectName) return;
    try {
        const std::wstring decorated = hostaid::DecoratedName(objectName, hostaid::Account());
        name = hostaid::CopyName(decorated.c_str());
    } catch (...) {
        name = nullptr;
    }
}

CFKSyncObject::~CFKSyncObject() { delete[] name; }

// Each copy owns its own name array, so both destructors can free theirs; the attributes record
// stays shared.
CFKSyncObject::CFKSyncObject(const CFKSyncObject& other)
    : attributes(other.attributes), name(hostaid::CopyName(other.name)) {}

CFKSyncObject& CFKSyncObject::operator=(const CFKSyncObject& other) {
    // Without this check, self-assignment would free the name and then copy from the freed memory.
    if (this == &other) return *this;
    attributes = other.attributes;
    delete[] name;
    name = hostaid::CopyName(other.name);
    return *this;
}

}  // namespace Hostaid

extern "C" {

HOSTAID_HANDLE CreateMutex2(HOSTAID_SECURITY_ATTRIBUTES* attributes, int32_t initialOwner,
                            const wchar_t* name) {
    try {
        const Hostaid::CFKSyncObject sync(name, attributes);
        // A name was asked for but could not be built. Going on would pass an empty name and hand
        // the caller an object that no other process shares under the expected name.
        if (name && !sync.name) return nullptr;
        platform::NamedMutex mutex = platform::NamedMutex::CreateOrOpen(hostaid::ObjectName(sync.name),
                                                                        hostaid::AccessOf(sync.attributes));
        if (!mutex) return nullptr;
        auto* handle = new HostaidObject{std::move(mutex), false};
        // Asked of the object inside the handle, because the local mutex has been moved from by
        // now.
        handle->existed = std::get<platform::NamedMutex>(handle->object).AlreadyExisted();
        // Initial ownership applies only to a newly made mutex, as with the Windows call of the
        // same purpose. The zero timeout keeps creation from blocking.
        if (initialOwner && !handle->existed) std::get<platform::NamedMutex>(handle->object).Wait(0);
        return handle;
    } catch (...) {
        errno = ENOMEM;
        return nullptr;
    }
}

HOSTAID_HANDLE CreateEvent2(HOSTAID_SECURITY_ATTRIBUTES* attributes, int32_t manualReset,
                            int32_t initialState, const wchar_t* name) {
    try {
        const Hostaid::CFKSyncObject sync(name, attributes);
        if (name && !sync.name) return nullptr;
        const platform::EventReset reset =
            manualReset ? platform::EventReset::Manual : platform::EventReset::Auto;
        platform::NamedEvent event =
            sync.name
                ? platform::NamedEvent::CreateOrOpen(hostaid::ObjectName(sync.name), reset, initialState != 0,
                                                     hostaid::AccessOf(sync.attributes))
                : platform::NamedEvent::CreateUnnamed(reset, initialState != 0);
        if (!event) return nullptr;
        // Read before the move on the next line empties the local event.
        const bool existed = event.AlreadyExisted();
        return new HostaidObject{std::move(event), existed};
    } catch (...) {
        errno = ENOMEM;
        return nullptr;
    }
}

int32_t HostaidObjectExisted(HOSTAID_HANDLE handle) { return handle && handle->existed ? 1 : 0; }

uint32_t WaitForHostaidObject(HOSTAID_HANDLE handle, uint32_t timeoutMs) {
    if (!handle) return kHostaidWaitFailed;
    // The generic lambda compiles for both alternatives, so one call waits on a mutex or an event
    // alike.
    const platform::WaitResult result =
        std::visit([timeoutMs](const auto& object) { return object.Wait(timeoutMs); }, handle->object);
    if (result.IsSignaled()) return kHostaidWaitObject;
    if (result.IsAbandoned()) return kHostaidWaitAbandoned;
    if (result.IsTimeout()) return kHostaidWaitTimeout;
    return kHostaidWaitFailed;
}

int32_t ReleaseHostaidMutex(HOSTAID_HANDLE handle) {
    // get_if yields null for the other alternative, so passing an event handle returns 0 instead
    // of throwing.
    auto* mutex = handle ? std::get_if<platform::NamedMutex>(&handle->object) : nullptr;
    return mutex && mutex->Release() ? 1 : 0;
}

int32_t SetHostaidEvent(HOSTAID_HANDLE handle) {
    auto* event = handle ? std::get_if<platform::NamedEvent>(&handle->object) : nullptr;
    return event && event->Set() ? 1 : 0;
}

int32_t ResetHostaidEvent(HOSTAID_HANDLE handle) {
    auto* event = handle ? std::get_if<platform::NamedEvent>(&handle->object) : nullptr;
    return event && event->Reset() ? 1 : 0;
}

// Destroys the held object along with the handle, so a handle may be closed once and not used
// afterwards.
int32_t CloseHostaidHandle(HOSTAID_HANDLE handle) {
    if (!handle) return 0;
    delete handle;
    return 1;
}

}  // extern "C"
