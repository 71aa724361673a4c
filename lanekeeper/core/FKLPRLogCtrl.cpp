// Lane-operation callback records and the frames that complete them.
#include "lanekeeper/core/FKLPRLogCtrl.h"

#include <cstring>
#include <new>

namespace lanekeeper {

using Hold = platform::ScopedLock<platform::CriticalSection>;

FKLPRLogCtrl::FKLPRLogCtrl() = default;
FKLPRLogCtrl::~FKLPRLogCtrl() = default;

// The copy is built before the lock is taken, so the lock covers just the swap into the map. If
// memory for the record runs out, the lane's earlier waiting record stays.
void FKLPRLogCtrl::SetLaneRecord(const E_RecogCallback_Data& record) {
    auto entry = std::make_shared<FKLPRLog>();
    entry->pRecord.reset(new (std::nothrow) E_RecogCallback_Data);
    if (!entry->pRecord) return;
    CopyRecogCBData(entry->pRecord.get(), &record);
    Hold hold(m_cs);
    m_Waiting[record.nEngineLane] = entry;
}

// Completes the lane's waiting record with this frame and queues it for PopLaneRecord; a frame for
// a lane with nothing waiting is dropped.
void FKLPRLogCtrl::SetLaneFrame(int engineLane, int width, int height, const uint8_t* frame,
                                const platform::SystemTime& utc) {
    Hold hold(m_cs);
    auto it = m_Waiting.find(engineLane);
    if (it == m_Waiting.end()) return;
    // Two bytes per pixel, widened before multiplying: 1920 x 1080 gives 4147200.
    const int64_t size = int64_t(width) * height * 2;
    // An unusable frame leaves the entry waiting, so a later frame can still complete it.
    if (size <= 0 || !frame) return;
    FKLPRLog& entry = *it->second;
    entry.pImage.reset(new (std::nothrow) uint8_t[size]);
    if (!entry.pImage) return;
    std::memcpy(entry.pImage.get(), frame, size_t(size));
    entry.nImageSize = static_cast<int32_t>(size);
    entry.nImageWidth = width;
    entry.nImageHeight = height;
    platform::SystemTime local{};
    platform::UtcToLocal(utc, local);
    E_RecogCallback_Data& record = *entry.pRecord;
    record.nCBFlag1 = 1;
    record.nImageWidth = width;
    record.nImageHeight = height;
    record.stEventUTCTime = utc;
    record.stCBUTCTime = utc;
    record.stEventLocalTime = local;
    record.stCBLocalTime = local;
    // Must come before the erase, which invalidates the iterator.
    m_Completed.push_back(it->second);
    m_Waiting.erase(it);
}

// Hands entries out in the order they were completed. The entry is gone from the list even if the
// record's allocation fails, so check out.pRecord as well as the result.
bool FKLPRLogCtrl::PopLaneRecord(FKLPRLog& out) {
    Hold hold(m_cs);
    if (m_Completed.empty()) return false;
    std::shared_ptr<FKLPRLog> entry = m_Completed.front();
    m_Completed.pop_front();
    out.pRecord.reset(new (std::nothrow) E_RecogCallback_Data);
    if (out.pRecord) CopyRecogCBData(out.pRecord.get(), entry->pRecord.get());
    out.pImage.reset();
    out.nImageSize = 0;
    out.nImageWidth = 0;
    out.nImageHeight = 0;
    if (entry->nImageSize >= 1 && entry->pImage) {
        // Moved without copying the pixels: the entry has already left both containers, so nothing
        // else reads its picture.
        out.pImage = std::move(entry->pImage);
        out.nImageSize = entry->nImageSize;
        out.nImageWidth = entry->nImageWidth;
        out.nImageHeight = entry->nImageHeight;
    }
    return true;
}

}  // namespace lanekeeper
