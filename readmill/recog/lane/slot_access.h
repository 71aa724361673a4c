// Access to the OCR worker's shared block for the lane clients: the block, kept mapped, and the slot
// mutex held for the time of one access. The slot's named objects are opened through the contract's
// helpers (readmill/contracts/OcrSlotObjects.h).
//
// The block is mapped once for the process and the mapping is kept: mapping its 199 MB for every frame
// costs more than converting the frame. Keeping it is safe across worker restarts: while this process
// holds the block, a restarted worker that creates it under the same name gets the same block (cleared
// once its creator is gone), exactly as it would find the section still open on the original platform.
#pragma once

#include <cstdint>
#include <string_view>

#include "platform/kobj/kobj.h"
#include "readmill/contracts/OcrSlotObjects.h"

namespace readmill {

// The block for one operation; Close ends the operation's use of it (the process keeps the mapping).
class ShareBlockRef {
  public:
    ShareBlockRef() = default;
    explicit ShareBlockRef(neuroread::OcrShareBlock* block) : block_(block) {}
    explicit operator bool() const { return block_ != nullptr; }
    neuroread::OcrShareBlock* Block() const { return block_; }
    void* Data() const { return block_; }
    void Close() { block_ = nullptr; }

  private:
    neuroread::OcrShareBlock* block_ = nullptr;
};

// The block, opened on first use by trying `attempts` times 1 ms apart; invalid when all fail.
ShareBlockRef OpenShareBlock(int attempts);

inline neuroread::OcrShareBlock* BlockOf(const ShareBlockRef& block) { return block.Block(); }

// "Global\" + name, opened or created (not signalled, open to every user) with the given reset mode,
// through the library's helpers for global objects.
platform::NamedEvent OpenGlobalEvent(std::string_view name, platform::EventReset reset);
platform::NamedMutex OpenGlobalMutex(std::string_view name);
// "Global\" + name, opened or created (not signalled) for this account alone, as the contract's objects
// are: the host's own events, which no other account may set.
platform::NamedEvent OpenOwnEvent(std::string_view name, platform::EventReset reset);
using neuroread::OpenSlotEvent;
using neuroread::OpenSlotMutex;

// Holds a slot mutex (or another mutex shared with a process) for one access. The wait has the given
// limit; an abandoned mutex counts as owned.
class SlotLock {
  public:
    SlotLock(const platform::NamedMutex& mutex, uint32_t timeoutMs);
    ~SlotLock();
    SlotLock(const SlotLock&) = delete;
    SlotLock& operator=(const SlotLock&) = delete;
    bool Owned() const { return owned_; }

  private:
    const platform::NamedMutex& mutex_;
    bool owned_ = false;
};

// The input time written into the slot: the frame's UTC time less 2 s, milliseconds kept. A time
// before 1900, with a field out of range or that cannot be converted gives year, month and day 0 and
// hour, minute and second 65535. The day of week is not set.
platform::SystemTime SlotInputTime(const platform::SystemTime& frameTime);

}  // namespace readmill
