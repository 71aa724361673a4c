// Decompressors of the engine lanes through the suite's decompressor library. The begin call carries
// the marker agreed with the library in the output format; decoded pictures arrive bottom-up and are
// turned upright in place.
#include "lanekeeper/core/CZNCodecCtrl.h"

#include <algorithm>

#include "platform/base/debug.h"

namespace lanekeeper {

namespace {
using Hold = platform::ScopedLock<platform::CriticalSection>;
}  // namespace

CZNCodecCtrl::CZNCodecCtrl() = default;
// Frees only the arrays. The decompressor handles are plain pointers that CloseAllCodec has to
// close first.
CZNCodecCtrl::~CZNCodecCtrl() = default;

// Rows keep their contents, but every flag is cleared. End and close the decompressors before
// calling this, because AllDecompressEnd and CloseAllCodec skip lanes whose flag is 0. A count of
// zero or less changes nothing.
void CZNCodecCtrl::SetLaneCount(int n) {
    if (n <= 0) return;
    Hold hold(m_cs);
    m_Opened.assign(n, 0);
    m_Begun.assign(n, 0);
    m_Rows.resize(n);
    m_InFormat.resize(n);
    m_OutFormat.resize(n);
}

int CZNCodecCtrl::GetLaneCount() {
    Hold hold(m_cs);
    return static_cast<int>(m_Rows.size());
}

// A lane out of range gives 0, the same answer as a lane that isn't opened.
int CZNCodecCtrl::IsOpened(int lane) {
    Hold hold(m_cs);
    return lane >= 0 && lane < static_cast<int>(m_Opened.size()) ? m_Opened[lane] : 0;
}

int CZNCodecCtrl::IsBegun(int lane) {
    Hold hold(m_cs);
    return lane >= 0 && lane < static_cast<int>(m_Begun.size()) ? m_Begun[lane] : 0;
}

// Each row is overwritten along with its handle, so decompressors from an earlier call must be
// closed beforehand. The lane count set by SetLaneCount governs: surplus rows are ignored, and a
// lane without a row becomes unused.
void CZNCodecCtrl::OpenAllCodec(const std::vector<tagLaneCoedcInfo>& rows) {
    Hold hold(m_cs);
    platform::DebugPrintf("\n ===== [CZNCodecCtrl] [OpenAllCodec] [start] ===== \n");
    for (int i = 0; i < static_cast<int>(m_Rows.size()); ++i) {
        m_Rows[i] = i < static_cast<int>(rows.size()) ? rows[i] : tagLaneCoedcInfo{};
        tagLaneCoedcInfo& row = m_Rows[i];
        if (!row.bUsed) {
            m_Opened[i] = 0;
            continue;
        }
        m_InFormat[i] = ZnBitmapInfo{};
        m_InFormat[i].bmiHeader = row.bih;
        m_InFormat[i].bmiColors[0] = row.bmiColor;
        row.hCodec = Zn_ICOpen(kZnIcTypeVideo, row.bih.compression, kZnIcModeDecompress);
        m_OutFormat[i] = ZnBitmapInfo{};
        // The library fills the output format here, so the YUV choice below has to be written
        // after this call.
        Zn_ICDecompressGetFormat(row.hCodec, &m_InFormat[i], &m_OutFormat[i]);
        if (row.bYUV) {
            // This field carries the requested output kind to the library instead of a colour
            // count.
            m_OutFormat[i].bmiHeader.clrImportant = kZnIcOutputYuv422;
            m_OutFormat[i].bmiHeader.yPelsPerMeter = 0;
        } else {
            m_OutFormat[i].bmiHeader.clrImportant = 0;
        }
        platform::DebugPrintf(
            "\n !!!!! [CZNCodecCtrl] [OpenAllCodec] [Codec=%d] [IsYUV = %d] [biCompression = %d] [OP_W = %d] "
            "[OP_H = "
            "%d] [img size = %d] !!!!! \n",
            i, row.bYUV, static_cast<int>(row.bih.compression), row.bih.width, row.bih.height,
            static_cast<int>(row.bih.sizeImage));
        m_Opened[i] = 1;
    }
    platform::DebugPrintf("\n ===== [CZNCodecCtrl] [OpenAllCodec] [done] ===== \n");
}

// Runs after OpenAllCodec, which prepares the handle and both formats. A lane that fails to begin
// doesn't stop the others; its flag stays 0 and DecompressVideo answers -1 for it.
void CZNCodecCtrl::AllDecompressBegin() {
    Hold hold(m_cs);
    platform::DebugPrintf("\n ===== [CZNCodecCtrl] [DecompressBegin] [start] ===== \n");
    for (int i = 0; i < static_cast<int>(m_Rows.size()); ++i) {
        if (!m_Rows[i].bUsed || !m_Opened[i]) {
            m_Begun[i] = 0;
            continue;
        }
        // The marker's value itself travels in the resolution field, never an address of it.
        m_OutFormat[i].bmiHeader.xPelsPerMeter = kZnIcBeginMarker;
        if (Zn_ICDecompressBegin(m_Rows[i].hCodec, &m_InFormat[i], &m_OutFormat[i]) == 0) {
            m_Begun[i] = 1;
            platform::DebugPrintf(
                "\n ===== [CZNCodecCtrl] [DecompressBegin] [Codec=%d] [Success] [after Zn_ICDecompressBegin] "
                "===== \n",
                i);
        } else {
            m_Begun[i] = 0;
            platform::DebugPrintf(
                "\n ===== [CZNCodecCtrl] [DecompressBegin] [Codec=%d] [Fail] [after Zn_ICDecompressBegin] "
                "===== \n",
                i);
        }
    }
    platform::DebugPrintf("\n ===== [CZNCodecCtrl] [DecompressBegin] [done] ===== \n");
}

// The checks run in the order lane, size, codec, begun, so a lane that is not begun still reports
// -3 or -4 when the frame doesn't match its row. The caller provides `out` with room for the whole
// picture at two bytes a pixel.
int CZNCodecCtrl::DecompressVideo(int lane, const LaneBitmapInfoHeader& frame, const uint8_t* data,
                                  uint8_t* out) {
    Hold hold(m_cs);
    if (lane < 0 || lane >= static_cast<int>(m_Begun.size())) {
        platform::DebugPrintf(
            "\n ===== CZNCodecCtrl::DecompressVideo CodecIdx Invalid [nCodecIdx=%d] ===== \n", lane);
        return -2;
    }
    const tagLaneCoedcInfo& row = m_Rows[lane];
    // The formats were set up for one picture size. A frame of another size is refused before
    // anything is written, since the caller may have sized `out` from the frame's own header.
    if (row.bih.width != frame.width || row.bih.height != frame.height) return -3;
    if (row.bih.compression != frame.compression) {
        platform::DebugPrintf("\n ===== CZNCodecCtrl::DecompressVideo Codec Mismatch [nCodecIdx=%d] ===== \n",
                              lane);
        return -4;
    }
    if (!m_Begun[lane]) return -1;
    // The compressed size differs from frame to frame, so the kept input header takes it anew each
    // time.
    m_InFormat[lane].bmiHeader.sizeImage = frame.sizeImage;
    const int result = Zn_ICDecompress(row.hCodec, kZnIcDecompressHurryUp, &m_InFormat[lane].bmiHeader, data,
                                       &m_OutFormat[lane].bmiHeader, out);
    if (result != 0) return result;  // a failed frame leaves the buffer as it was
    // Upright in place, row by row.
    const int w = m_OutFormat[lane].bmiHeader.width;
    const int h = m_OutFormat[lane].bmiHeader.height;
    // Two bytes per pixel: a width of 704 gives rows of 1408 bytes. A negative width counts as 0,
    // so it can't become a huge unsigned size.
    const size_t rowBytes = static_cast<size_t>(w > 0 ? w : 0) * 2;
    // Swaps pairs from the outside in. A height of 4 swaps rows 0 with 3 and 1 with 2; a height of
    // 5 leaves row 2 in place. A height of 1 or less swaps nothing.
    for (int k = 0; k < h - 1 - k; ++k) {
        std::swap_ranges(out + static_cast<size_t>(k) * rowBytes, out + static_cast<size_t>(k + 1) * rowBytes,
                         out + static_cast<size_t>(h - 1 - k) * rowBytes);
    }
    return result;
}

// Call this before CloseAllCodec, which neither ends a decompression nor clears the begun flags.
// The opened flags stay set, so AllDecompressBegin can start the same decompressors again.
void CZNCodecCtrl::AllDecompressEnd() {
    Hold hold(m_cs);
    platform::DebugPrintf("\n ===== [CZNCodecCtrl] [DecompressEnd] [start] ===== \n");
    for (int i = 0; i < static_cast<int>(m_Rows.size()); ++i) {
        if (m_Rows[i].bUsed && m_Begun[i]) {
            if (Zn_ICDecompressEnd(m_Rows[i].hCodec) == 0) {
                platform::DebugPrintf(
                    "\n ===== [CZNCodecCtrl] [DecompressEnd] [Codec=%d] [Success] [after Zn_ICDecompressEnd] "
                    "===== \n",
                    i);
            } else {
                platform::DebugPrintf(
                    "\n ===== [CZNCodecCtrl] [DecompressEnd] [Codec=%d] [Fail] [after Zn_ICDecompressEnd] "
                    "===== \n",
                    i);
            }
        }
        // Cleared even when the library reports a failure, so no later frame is decoded until the
        // next begin.
        m_Begun[i] = 0;
    }
    platform::DebugPrintf("\n ===== [CZNCodecCtrl] [DecompressEnd] [done] ===== \n");
}

// Expects AllDecompressEnd to have run: a lane still marked begun would pass DecompressVideo's
// check and hand the library a null handle.
void CZNCodecCtrl::CloseAllCodec() {
    Hold hold(m_cs);
    platform::DebugPrintf("\n ===== [CZNCodecCtrl] [CloseAllCodec] [start] ===== \n");
    for (int i = 0; i < static_cast<int>(m_Rows.size()); ++i) {
        if (m_Rows[i].bUsed && m_Opened[i]) {
            Zn_ICClose(m_Rows[i].hCodec);
            m_Rows[i].hCodec = nullptr;
            platform::DebugPrintf("\n ===== [CZNCodecCtrl] [CloseAllCodec] [Codec=%d] ===== \n", i);
        }
        // With the flag at 0 a second call closes nothing twice.
        m_Opened[i] = 0;
    }
    platform::DebugPrintf("\n ===== [CZNCodecCtrl] [CloseAllCodec] [done] ===== \n");
}

}  // namespace lanekeeper
