// IO-triggered best-record buffer: the lane count. Until repeat recognition feeds it no record is kept,
// so every lane answers "nothing buffered".
#include "lanekeeper/core/IORecogCBBufManager.h"

namespace lanekeeper {

using Hold = platform::ScopedLock<platform::CriticalSection>;

IORecogCBBufManager::IORecogCBBufManager() = default;
IORecogCBBufManager::~IORecogCBBufManager() = default;

void IORecogCBBufManager::SetLaneCount(int n) {
    if (n <= 0) return;
    Hold hold(m_cs);
    m_nLaneCount = n;
}

int IORecogCBBufManager::GetLaneCount() {
    Hold hold(m_cs);
    return m_nLaneCount;
}

void IORecogCBBufManager::Clear() {}

int IORecogCBBufManager::ReplaceDataToBuf(int lane, const E_RecogCallback_Data& /*record*/,
                                          const uint8_t* /*picture*/, int /*pictureSize*/,
                                          int /*firstTrigger*/) {
    Hold hold(m_cs);
    return (lane < 0 || lane >= m_nLaneCount) ? 4 : 2;
}

int IORecogCBBufManager::GetLaneRecogRate(int /*lane*/) { return -1; }

int IORecogCBBufManager::GetDataFromBuf(int lane, E_RecogCallback_Data& /*record*/, int /*bufferSize*/,
                                        uint8_t* /*buffer*/) {
    Hold hold(m_cs);
    return (lane < 0 || lane >= m_nLaneCount) ? 4 : 2;
}

int IORecogCBBufManager::IncreaseAllocCBRimgBuff(tagRecogImageBuf& /*image*/, int /*needed*/) { return 0; }

}  // namespace lanekeeper
