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

void CZNCodecCtrl::OpenAllCodec(const std::vector<tagLaneCoedcInfo>& /*rows*/) {}
void CZNCodecCtrl::AllDecompressBegin() {}

int CZNCodecCtrl::DecompressVideo(int lane, const LaneBitmapInfoHeader& /*frame*/, const uint8_t* /*data*/,
                                  uint8_t* /*out*/) {
    Hold hold(m_cs);
    if (lane < 0 || lane >= static_cast<int>(m_Begun.size())) return -2;
    return -1;
}

void CZNCodecCtrl::AllDecompressEnd() {}
void CZNCodecCtrl::CloseAllCodec() {}

}  // namespace lanekeeper
