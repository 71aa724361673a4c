// The growable ring of finished records for the access-control manager. Every operation takes the
// ring's lock for its whole length; a full ring grows before the push, and at 40,000 records (or
// when memory runs out) the newest record is dropped and the ones held stay.
#include "lanekeeper/core/CRecogLogBufManager.h"

#include <new>

#include "platform/base/debug.h"

namespace lanekeeper {

namespace {

using RingHold = platform::ScopedLock<platform::CriticalSection>;

// Event times compared as file times; false when the time cannot be converted.
bool RingFileTime(const platform::SystemTime& t, platform::FileTime& out) {
    return platform::SystemTimeToFileTime(t, out);
}

}  // namespace

// The pointer table is allocated without initial values, so the loop must aim every slot at its
// record before the first push. The used flags start at zero through the trailing parentheses,
// which makes the new ring empty.
CRecogLogBufManager::CRecogLogBufManager() {
    m_Blocks.emplace_back(new Recognition_Log[kInitialCapacity]);
    pSlots.reset(new Recognition_Log*[kInitialCapacity]);
    pUsed.reset(new int32_t[kInitialCapacity]());
    for (int i = 0; i < kInitialCapacity; ++i) pSlots[i] = &m_Blocks.back()[i];
    nCapacity = kInitialCapacity;
}

CRecogLogBufManager::~CRecogLogBufManager() = default;

// Needs the lock held by the caller. With 100 slots, the tail at 90 and the head at 5, the wrapped
// case gives 100 - 90 + 5 = 15. Equal positions can mean empty or full, and the used flag at the
// tail tells which.
int CRecogLogBufManager::CountLocked() const {
    if (nTail < nHead) return nHead - nTail;
    if (nHead < nTail) return nCapacity - nTail + nHead;
    return pUsed[nTail] ? nCapacity : 0;
}

int CRecogLogBufManager::GetCount() {
    RingHold hold(m_cs);
    return CountLocked();
}

int CRecogLogBufManager::GetCapacity() {
    RingHold hold(m_cs);
    return nCapacity;
}

int CRecogLogBufManager::PushLog(const Recognition_Log& log) {
    RingHold hold(m_cs);
    // A used slot at the head means the next write would overwrite a waiting record. After growth
    // the head is the first new slot, so the copy below lands there.
    if (pUsed[nHead] && !ResizeLocked()) return 1;
    pSlots[nHead]->CopyFrom(&log);
    pUsed[nHead] = 1;
    nHead = (nHead + 1) % nCapacity;
    return 0;
}

int CRecogLogBufManager::PopLog(Recognition_Log& log) {
    RingHold hold(m_cs);
    if (!pUsed[nTail]) return 2;
    log.CopyFrom(pSlots[nTail]);
    DropTailLocked();
    return 0;
}

// The caller must hold the lock and have seen the tail slot in use; on an empty ring this would
// move the tail past the head. The record's contents stay until a later push overwrites them.
void CRecogLogBufManager::DropTailLocked() {
    pUsed[nTail] = 0;
    nTail = (nTail + 1) % nCapacity;
}

int CRecogLogBufManager::PopLogByTime(const platform::SystemTime& start, const platform::SystemTime& end,
                                      int endFlag) {
    RingHold hold(m_cs);
    if (!pUsed[nTail]) return 0;
    platform::FileTime ftStart{}, ftEnd{}, ftRecord{};
    // An inverted or unconvertible window is refused here, before any record can be dropped.
    if (endFlag) {
        if (!RingFileTime(start, ftStart) || !RingFileTime(end, ftEnd)) return 0;
        if (ftStart > ftEnd) return 0;
    }
    if (!RingFileTime(pSlots[nTail]->RecogEventUTCTime, ftRecord) || !RingFileTime(start, ftStart)) return 0;
    // At most one record goes per call, and the result is 0 just as for an empty ring, so a 0
    // doesn't mean that nothing is left.
    if (ftRecord < ftStart) {
        DropTailLocked();
        return 0;
    }
    if (!endFlag) return 1;
    if (!RingFileTime(end, ftEnd)) return 0;
    // Both bounds are inclusive: a record stamped exactly at the start or the end stays.
    if (ftEnd < ftRecord) {
        DropTailLocked();
        return 0;
    }
    return 1;
}

// Stops at the first record whose RecogID is not below the limit, so a lower one queued behind it
// stays.
void CRecogLogBufManager::DiscardBefore(int recogId) {
    RingHold hold(m_cs);
    while (pUsed[nTail] && pSlots[nTail]->RecogID < recogId) DropTailLocked();
}

void CRecogLogBufManager::Clear() {
    RingHold hold(m_cs);
    for (int i = 0; i < nCapacity; ++i) {
        pSlots[i]->Recognition_Log_V410::Init();
        pUsed[i] = 0;
    }
    nHead = nTail = 0;
}

int CRecogLogBufManager::ResizeLogBuffer() {
    RingHold hold(m_cs);
    return ResizeLocked();
}

int CRecogLogBufManager::ResizeLocked() {
    if (nCapacity >= kMaxCapacity) return 0;
    const int newCapacity = nCapacity + kGrowStep;
    std::unique_ptr<Recognition_Log[]> block(new (std::nothrow) Recognition_Log[kGrowStep]);
    std::unique_ptr<Recognition_Log*[]> slots(new (std::nothrow) Recognition_Log*[newCapacity]);
    std::unique_ptr<int32_t[]> used(new (std::nothrow) int32_t[newCapacity]());
    // All three allocations are checked before a member changes, so a failure leaves the ring as
    // it was and the smart pointers free whatever was obtained.
    if (!block || !slots || !used) {
        platform::DebugPrintf(
            "\n ***** ===== [CRecogLogBufManager] [ResizeLogBuffer] [Memory limit is not reach but "
            "allocation "
            "fail] [Buf Cnt = %d] ===== \n",
            newCapacity);
        return 0;
    }
    // Ring order into the start of the new table: the tail to the end, then the slots before the tail.
    int n = 0;
    // With 100 slots and the tail at 30, old slots 30 to 99 go to 0 to 69, old slots 0 to 29 go to
    // 70 to 99, and the new records take 100 to 199.
    for (int i = nTail; i < nCapacity; ++i, ++n) {
        slots[n] = pSlots[i];
        used[n] = pUsed[i];
    }
    for (int i = 0; i < nTail; ++i, ++n) {
        slots[n] = pSlots[i];
        used[n] = pUsed[i];
    }
    for (int i = 0; i < kGrowStep; ++i, ++n) slots[n] = &block[i];
    // Moving the owner doesn't move the records, so the pointers just stored in the new table stay
    // valid.
    m_Blocks.push_back(std::move(block));
    nTail = 0;
    nHead = nCapacity;
    nCapacity = newCapacity;
    pSlots = std::move(slots);
    pUsed = std::move(used);
    platform::DebugPrintf("\n ***** ===== [CRecogLogBufManager] [ResizeLogBuffer] [Done] ===== \n");
    return 1;
}

}  // namespace lanekeeper
