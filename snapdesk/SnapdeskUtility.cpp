// The JPEG converter and the snapshot key. The converter writes its picture top-down (the source's
// last row first) and encodes it with the platform's JPEG coder.
#include "snapdesk/SnapdeskUtility.h"

#include <cstring>
#include <new>
#include <vector>

#include "platform/base/debug.h"
#include "platform/base/text.h"
#include "platform/imaging/jpeg.h"

namespace snapdesk {

void FreeJpegBuffer(JpegBuffer& buffer) {
    delete[] buffer.pData;
    buffer = JpegBuffer{};
}

std::wstring MakeSnapshotKey(int camera, const SYSTEMTIME& time) {
    return platform::FormatW(L"%d_%ls", camera, FormatSystemTimeText(time).c_str());
}

int CJPGTrans::RGB_ToJPG_Buf(const uint8_t* pixels, int width, int height, JpegBuffer& out) {
    out = JpegBuffer{};
    if (!pixels || width <= 0 || height <= 0) {
        platform::DebugPrintf(
            "\n !!!! [Snapdesk] [RGB_ToJPG_Buf] [Fail] [pOVImg_RGB = %x] [nImgW = %d] [nImgH = %d]!!!! \n",
            static_cast<unsigned>(reinterpret_cast<uintptr_t>(pixels)), width, height);
        return 1;
    }
    std::lock_guard<std::mutex> lock(lock_);
    if (!picture_.Create(width, height)) {
        platform::DebugPrintf("\n !!!! [Snapdesk] [RGB_ToJPG_Buf] [Fail] [Create imagePtr == NULL] !!!! \n");
        picture_.Destroy();
        return 1;
    }
    const size_t sourceStride = static_cast<size_t>(width) * 3;
    for (int i = 0; i < height; ++i)
        std::memcpy(picture_.Row(height - 1 - i), pixels + static_cast<size_t>(i) * sourceStride,
                    sourceStride);
    const int result = CImgae_ToJPG_Buf(picture_, out);
    picture_.Destroy();
    return result;
}

int CJPGTrans::CImgae_ToJPG_Buf(const platform::imaging::Bitmap24& picture, JpegBuffer& out) {
    out = JpegBuffer{};
    std::vector<uint8_t> stream;
    if (!platform::imaging::EncodeJpeg(picture, kQuality, stream)) {
        platform::DebugPrintf("\n !!!! [Snapdesk] [CImgae_ToJPG_Buf] [Fail] [CImage Save == Fail] !!!! \n");
        return 1;
    }
    const uint64_t size = stream.size();
    if ((size >> 32) != 0) {
        platform::DebugPrintf("\n !!!! [Snapdesk] [CImgae_ToJPG_Buf] [Fail] [HighPart>0] !!!! \n");
        return 1;
    }
    if (size == 0) {
        platform::DebugPrintf("\n !!!! [Snapdesk] [CImgae_ToJPG_Buf] [Fail] [LowPart<=0] !!!! \n");
        return 1;
    }
    uint8_t* bytes = new (std::nothrow) uint8_t[size];
    if (!bytes) return 1;
    std::memcpy(bytes, stream.data(), size);
    out.LowPart = static_cast<uint32_t>(size);
    out.HighPart = 0;
    out.pData = bytes;
    return 0;
}

}  // namespace snapdesk
