// Decompressors of the engine lanes: the per-lane tables. Opening and decoding come with the
// recorder's decompressor.
#include "lanekeeper/core/CZNCodecCtrl.h"

namespace lanekeeper {

using Hold = platform::ScopedLock<platform::CriticalSection>;

CZNCodecCtrl::CZNCodecCtrl() = default;
CZNCodecCtrl::~CZNCodecCtrl() = default;

void CZNCodecCtrl::SetLaneCount(int n) {
    if (n <= 0) return;
    Hold hold(m_cs);
    m_Opened.assign(n, 0);
    m_Begun.assign(n, 0);
    m_Rows.resize(n);
}

int CZNCodecCtrl::GetLaneCount() {
    Hold hold(m_cs);
    return static_cast<int>(m_Rows.size());
}

}  // namespace lanekeeper
