// Helpers for the named objects shared with other processes (see global_objects.h).
#include "readmill/params/global_objects.h"

#include <cerrno>
#include <string>

#include "platform/base/text.h"

namespace readmill {
namespace {

// Puts the name into the shared namespace, so L"Ready" becomes "Global\Ready". The pointer is not
// checked here; both callers turn away null and empty names first.
std::string GlobalName(const wchar_t* name) { return "Global\\" + platform::ToUtf8(name); }

}  // namespace

std::unique_ptr<OpenSecurityAttributes> CreateOpenSecurityAttributes() {
    return std::make_unique<OpenSecurityAttributes>();
}

// The reset mode counts only when the event is created. If the name already exists, the event
// found by Open is returned as it is and manualReset has no effect on it.
platform::NamedEvent OpenOrCreateGlobalEvent(bool manualReset, const wchar_t* name) {
    const auto reset = manualReset ? platform::EventReset::Manual : platform::EventReset::Auto;
    if (name == nullptr || *name == L'\0') return platform::NamedEvent::CreateUnnamed(reset, false);
    const std::string full = GlobalName(name);
    if (platform::NamedEvent existing = platform::NamedEvent::Open(full)) return existing;
    const auto attributes = CreateOpenSecurityAttributes();
    if (!attributes) return {};
    return platform::NamedEvent::CreateOrOpen(full, reset, false, attributes->access);
}

platform::NamedMutex OpenOrCreateGlobalMutex(const wchar_t* name) {
    if (name == nullptr || *name == L'\0') return platform::NamedMutex::CreateOrOpen("");
    const std::string full = GlobalName(name);
    if (platform::NamedMutex existing = platform::NamedMutex::Open(full)) return existing;
    const auto attributes = CreateOpenSecurityAttributes();
    if (!attributes) return {};
    return platform::NamedMutex::CreateOrOpen(full, attributes->access);
}

int WaitForMutex(const platform::NamedMutex& mutex, uint32_t timeoutMs) {
    // An invalid mutex gives 0 without waiting, so a caller cannot tell it from a timeout by the
    // result.
    if (!mutex) return 0;
    // An abandoned mutex is owned by the caller exactly once, like one taken normally.
    return mutex.Wait(timeoutMs).Acquired() ? 1 : 0;
}

int CreateSharedBlock(SharedBlock& block, const char* name, uint32_t size) {
    const auto attributes = CreateOpenSecurityAttributes();
    const auto access = attributes ? attributes->access : platform::ObjectAccess::OwnerOnly;
    // Unlike the event and mutex helpers, this adds no "Global\" prefix, so a caller who wants one
    // must pass it in the name.
    block.mapping = platform::SharedMemory::CreateOrOpen(name ? name : "", size, access);
    block.view = block.mapping.Data();
    // Success is judged by the view, since callers work through that address; on failure it stays
    // null.
    return block.view != nullptr ? 1 : 0;
}

void CloseSharedBlock(SharedBlock& block) {
    block.mapping.Close();
    block.view = nullptr;  // never leave the address of an unmapped view behind
}

std::unique_ptr<platform::NamedEvent> CreateUniqueEvent(int& lastError) {
    // errno is cleared because it is read back below as the result of the creation. A stale EEXIST
    // from an earlier call would otherwise make a good event be thrown away.
    errno = 0;
    auto event = std::make_unique<platform::NamedEvent>(
        platform::NamedEvent::CreateUnnamed(platform::EventReset::Manual, false));
    lastError = errno;
    if (!*event || lastError == EEXIST) return nullptr;
    // The event is created non-signalled and signalled here; being manual reset, it then stays
    // signalled until someone resets it.
    event->Set();
    return event;
}

}  // namespace readmill
