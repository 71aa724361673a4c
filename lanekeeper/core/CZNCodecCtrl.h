// Decompressors of the engine lanes: one recorder decompressor per lane with a compressed source,
// opened from the core's lane codec rows, begun, used frame by frame and ended and closed by the lane
// reconfiguration. One lock covers every operation, so decoding and reconfiguring never overlap.
#pragma once

#include <cstdint>
#include <vector>

#include "lanekeeper/core/LaneTypes.h"
#include "platform/base/locks.h"
#include "suite/ReDeradEra/ReDeradEra.h"

namespace lanekeeper {

// The decompressor row of one engine lane.
struct tagLaneCoedcInfo {
    int bUsed = 0;  // 1 when the lane has a compressed source
    int bYUV = 0;   // 1 when the lane wants YUV output
    void* hCodec = nullptr;
    LaneBitmapInfoHeader bih{};  // source format
    uint32_t bmiColor = 0;
};

class CZNCodecCtrl {
  public:
    CZNCodecCtrl();
    ~CZNCodecCtrl();

    // For n > 0 sizes the per-lane arrays to n and clears the opened and begun flags.
    void SetLaneCount(int n);
    int GetLaneCount();

    // Opens the decompressors of every used lane from the core's lane codec rows.
    void OpenAllCodec(const std::vector<tagLaneCoedcInfo>& rows);
    void AllDecompressBegin();
    // The decompressor's result (0 on success, the picture upright in `out`); -1 not begun, -2 invalid
    // lane, -3 size mismatch, -4 codec mismatch.
    int DecompressVideo(int lane, const LaneBitmapInfoHeader& frame, const uint8_t* data, uint8_t* out);
    void AllDecompressEnd();
    void CloseAllCodec();

    int IsOpened(int lane);
    int IsBegun(int lane);

  private:
    platform::CriticalSection m_cs;
    std::vector<int> m_Opened;
    std::vector<int> m_Begun;
    std::vector<tagLaneCoedcInfo> m_Rows;
    std::vector<ZnBitmapInfo> m_InFormat;
    std::vector<ZnBitmapInfo> m_OutFormat;
};

}  // namespace lanekeeper
