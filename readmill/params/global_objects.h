// Named events, mutexes and shared-memory blocks shared with the other processes of the system (the
// deep-learning worker, outside recognisers, the vehicle-detection process). Every name lives under
// "Global\" and is created open to every user, since those processes may run under other accounts.
// A thin layer over platform/kobj.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>

#include "platform/kobj/kobj.h"

namespace readmill {

// Opens the event "Global\<name>", or creates it non-signalled and open to all users. A null or empty
// name gives a new unnamed event. Invalid on failure.
platform::NamedEvent OpenOrCreateGlobalEvent(bool manualReset, const wchar_t* name);
// The same for a mutex, created without an owner.
platform::NamedMutex OpenOrCreateGlobalMutex(const wchar_t* name);

// 1 when the caller now owns the mutex (also when its previous owner died holding it), else 0.
int WaitForMutex(const platform::NamedMutex& mutex, uint32_t timeoutMs);

// How long the library waits for a mutex that an outside program (the vehicle-detection process, an
// outside recogniser) holds while it copies its block: a program stopped or hung while holding it
// holds no thread of the library longer.
inline constexpr uint32_t kOutsideMutexWaitMs = 2000;

// What "open to every user" means for an object created here.
struct OpenSecurityAttributes {
    platform::ObjectAccess access = platform::ObjectAccess::AllUsers;
};
std::unique_ptr<OpenSecurityAttributes> CreateOpenSecurityAttributes();

// One shared-memory block: the mapping and the address of its view (null when none).
struct SharedBlock {
    platform::SharedMemory mapping;
    void* view = nullptr;
};
// Creates or opens the block `name` (used exactly as given) of `size` bytes and maps it whole.
int CreateSharedBlock(SharedBlock& block, const char* name, uint32_t size);
void CloseSharedBlock(SharedBlock& block);

// The ready event of the recognition process: unnamed, manual reset, handed out signalled.
// lastError receives the system's error code of the creation.
std::unique_ptr<platform::NamedEvent> CreateUniqueEvent(int& lastError);

}  // namespace readmill
