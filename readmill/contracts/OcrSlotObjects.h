// Opening the named objects of the OCR worker's block, for the worker, the recognition library and the
// tests' stand-ins alike: every object of the contract is opened, or created when missing, with one
// access mode and, for a slot's events, with the reset mode the contract lists, so the same object
// gets the same access and mode whichever side makes it first.
#pragma once

#include <string_view>

#include "platform/kobj/kobj.h"
#include "readmill/contracts/OcrShareBlock.h"

namespace neuroread {

// Who may open the contract's objects: the account of the host and its worker alone. Another account's
// host on the same runtime root never shares them (a root host takes back a name another account made
// first, and another account's worker cannot make or open root's), so the lanes of two accounts' hosts
// never cross and no member feeds frames or plates into root's slots.
inline constexpr platform::ObjectAccess kContractAccess = platform::ObjectAccess::OwnerOnly;

// "Global\" + name, opened, or created non-signalled with the given reset mode. An empty name makes an
// unnamed event of this process.
inline platform::NamedEvent OpenContractEvent(std::string_view name, platform::EventReset reset) {
    if (name.empty()) return platform::NamedEvent::CreateUnnamed(reset);
    return platform::NamedEvent::CreateOrOpen(GlobalName(name), reset, false, kContractAccess);
}

// "Global\" + name, opened or created without an owner; an empty name makes an unnamed mutex.
inline platform::NamedMutex OpenContractMutex(std::string_view name) {
    if (name.empty()) return platform::NamedMutex::CreateOrOpen("");
    return platform::NamedMutex::CreateOrOpen(GlobalName(name), kContractAccess);
}

// The reset mode the contract gives the slot event of that prefix (manual for a prefix it does not list).
inline platform::EventReset SlotEventReset(std::string_view prefix) {
    for (const SlotEventKind& kind : kSlotEvents)
        if (prefix == kind.prefix)
            return kind.manualReset ? platform::EventReset::Manual : platform::EventReset::Auto;
    return platform::EventReset::Manual;
}

// The slot's event prefix + slot ("VA_OCR_Wait_3"), with its contract's reset mode.
inline platform::NamedEvent OpenSlotEvent(std::string_view prefix, int slot) {
    return OpenContractEvent(SlotObjectName(prefix, slot), SlotEventReset(prefix));
}

// "VA_OCR_Mutex_" + slot: held for every access to the slot's fields.
inline platform::NamedMutex OpenSlotMutex(int slot) {
    return OpenContractMutex(SlotObjectName(kMutexPrefix, slot));
}

// The worker's block, created (or grown) by the worker; `reserve` allocates its whole space at once.
inline platform::SharedMemory CreateShareBlock(bool reserve) {
    return platform::SharedMemory::CreateOrOpen(kShareMemoryName, kBlockSize, kContractAccess, reserve);
}

// The worker's block as its host opens it: only while some process of this account has it open.
inline platform::SharedMemory OpenShareBlock() {
    return platform::SharedMemory::Open(kShareMemoryName, kContractAccess);
}

}  // namespace neuroread
