// Snapdesk's picture and text helpers: the JPEG converter that turns the recorded-video library's
// bottom-up 24-bit bitmaps into JPEG files in memory, the JPEG result record, and the key text of a
// snapshot (camera and wanted time). Folder and time helpers shared with the lane core's stores are in
// platform/base/host_helpers.h.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>

#include "platform/base/host_helpers.h"
#include "platform/imaging/bitmap.h"

namespace snapdesk {

using SYSTEMTIME = platform::SystemTime;
using platform::CreateDirectoryForUsers;
using platform::CreateFullPath;
using platform::FormatSystemTimeText;
using platform::GetExeDirectory;

// The result of a conversion: the size as two 32-bit halves and the bytes, which whoever holds the
// record owns (free them with FreeJpegBuffer). A failed conversion leaves {0, 0, null}.
struct JpegBuffer {
    uint32_t LowPart = 0;
    uint32_t HighPart = 0;
    uint8_t* pData = nullptr;
};
void FreeJpegBuffer(JpegBuffer& buffer);

// "%d_%s" of the camera and FormatSystemTimeText of the time.
std::wstring MakeSnapshotKey(int camera, const SYSTEMTIME& time);

// Serialises conversions: one at a time per converter.
class CJPGTrans {
  public:
    // Quality of the encoder's defaults.
    static constexpr int kQuality = 75;

    // Bottom-up BGR pixels, rows of exactly width x 3 bytes: 0 with the JPEG in `out`, else 1.
    int RGB_ToJPG_Buf(const uint8_t* pixels, int width, int height, JpegBuffer& out);
    // Encodes a top-down picture: 0 with the JPEG in `out`, else 1.
    int CImgae_ToJPG_Buf(const platform::imaging::Bitmap24& picture, JpegBuffer& out);

  private:
    std::mutex lock_;
    platform::imaging::Bitmap24 picture_;
};

}  // namespace snapdesk
