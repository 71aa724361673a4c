// IO-triggered best-record buffer. Every operation holds the manager's lock, picture copies included.
#include "lanekeeper/core/IORecogCBBufManager.h"

#include <cstring>
#include <filesystem>
#include <new>

#include "lanekeeper/core/EventErrorFile.h"
#include "lanekeeper/stores/StoreHelpers.h"
#include "platform/base/clock.h"
#include "platform/base/debug.h"
#include "platform/base/ini.h"
#include "platform/base/text.h"

namespace lanekeeper {

namespace {

using Hold = platform::ScopedLock<platform::CriticalSection>;

// Picture size at two bytes per pixel, computed in 64 bits and clamped to the int range, so that
// huge dimensions stay huge instead of wrapping to a small or negative number that would pass the
// size checks. 1920 x 1080 gives 4147200; one negative dimension gives a negative size.
int PictureBytes(const E_RecogCallback_Data& record) {
    const int64_t bytes = static_cast<int64_t>(record.nImageWidth) * record.nImageHeight * 2;
    if (bytes > INT32_MAX) return INT32_MAX;
    if (bytes < INT32_MIN) return INT32_MIN;
    return static_cast<int>(bytes);
}

// Keeps the latest "cannot happen" of the buffer for later diagnosis.
void WriteUsageError(int pictureBytes, int bufferBytes) {
    WriteEventErrorFile(GetExeDirectory(), "IORecogCBBufManager_GetDataFromBuf.ini", L"Buffer Usage Error",
                        platform::FormatW(L"[IORecogCBBufManager] [GetDataFromBuf] [Image Size (%d)> Buffer Size "
                                          L"(%d) in Manager] [Impossible Error]",
                                          pictureBytes, bufferBytes));
}

}  // namespace

IORecogCBBufManager::IORecogCBBufManager() = default;
IORecogCBBufManager::~IORecogCBBufManager() { Clear(); }

// A count of zero or less is ignored and keeps the present lanes; any other count, even the same
// one, drops all stored records. The lock is free between Clear and the hold below, so another
// thread may briefly find no lanes and get the lane error.
void IORecogCBBufManager::SetLaneCount(int n) {
    if (n <= 0) return;
    Clear();
    Hold hold(m_cs);
    m_nLaneCount = n;
    m_Records.resize(n);
    for (auto& record : m_Records) InitRecogCBData(&record);
    m_Images.clear();
    m_Images.resize(n);
}

int IORecogCBBufManager::GetLaneCount() {
    Hold hold(m_cs);
    return m_nLaneCount;
}

void IORecogCBBufManager::Clear() {
    Hold hold(m_cs);
    m_Records.clear();
    m_Images.clear();
    m_nMaxYUVImageBufSize = 0;
    m_nLaneCount = 0;
}

// Average of the character rates, cut to a whole number: 90, 85 and 88 give 263 / 3, so 87. A
// record without plate text gives -1. The length is capped at kPlateTextUnits before it indexes
// nCharRate.
int IORecogCBBufManager::RecogRate(const E_RecogCallback_Data& record) {
    if (record.nPlateLen <= 0) return -1;
    const int n = record.nPlateLen < kPlateTextUnits ? record.nPlateLen : kPlateTextUnits;
    double sum = 0;
    for (int i = 0; i < n; ++i) sum += record.nCharRate[i];
    return static_cast<int>(sum / n);
}

// Gives -1 for an unknown lane or an empty slot, which is below the rate of an accepted record.
// ReplaceDataToBuf calls this with m_cs already held, so the lock has to stay re-entrant.
int IORecogCBBufManager::GetLaneRecogRate(int lane) {
    Hold hold(m_cs);
    if (lane < 0 || lane >= m_nLaneCount || m_Images[lane].bUsed != 1) return -1;
    return RecogRate(m_Records[lane]);
}

// Makes room for at least the needed bytes. A buffer that is large enough is reused and never
// shrunk, so a lane settles at its largest picture.
int IORecogCBBufManager::IncreaseAllocCBRimgBuff(tagRecogImageBuf& image, int needed) {
    if (image.pBuf && image.nSize >= needed && image.nSize > 0) return 1;
    if (needed <= 0) return 0;
    // The old buffer is freed before the new one is requested, so its pixels are lost and a failed
    // allocation leaves the slot with no buffer and size 0.
    image.pBuf.reset();
    image.nSize = 0;
    try {
        // operator new[] aligns to 16 bytes on this platform.
        image.pBuf.reset(new (std::nothrow) uint8_t[static_cast<size_t>(needed)]);
    } catch (...) {
        platform::DebugOutput(
            "\n ===== [IORecogCBBufManager] [IncreaseAllocCBRimgBuff] [Catch Fail] ===== \n");
        return 0;
    }
    if (!image.pBuf) {
        platform::DebugOutput("\n ===== [IORecogCBBufManager] [IncreaseAllocCBRimgBuff] [Fail] ===== \n");
        return 0;
    }
    image.nSize = needed;
    return 1;
}

// Offers a record to its lane's slot, which keeps the one with the best rate. 0 means the offer
// was handled, whether it was stored or lost to a better record; 2 is out of memory, 3 too large a
// picture, 4 a bad lane, 5 no usable picture, 6 no plate rate.
int IORecogCBBufManager::ReplaceDataToBuf(int lane, const E_RecogCallback_Data& record,
                                          const uint8_t* picture, int pictureSize, int firstTrigger) {
    if (record.nCBFlag1 == 0) return 5;
    const int size = PictureBytes(record);
    if (size > kMaxPictureBytes) return 3;
    // A missing picture, or one shorter than its record says, cannot be copied.
    if (size <= 0 || !picture || pictureSize < size) return 5;
    Hold hold(m_cs);
    if (lane < 0 || lane >= m_nLaneCount) {
        platform::DebugPrintf(
            "\n ***** ===== [IORecogCBBufManager] [ReplaceDataToBuf] [ParameterLaneErr] [Lane = %d] ===== \n",
            lane);
        return 4;
    }
    const int rate = RecogRate(record);
    if (rate < 0) {
        platform::DebugPrintf(
            "\n ***** ===== [IORecogCBBufManager] [ReplaceDataToBuf] [ParameterInputRecogRateErr] "
            "[NewDataRecogRate "
            "= %d] ===== \n",
            -1);
        return 6;
    }
    const int old = GetLaneRecogRate(lane);
    // On a tie the older record stays: with 87 stored, a new 87 is passed over and 90 replaces it.
    // A nonzero firstTrigger replaces whatever is there, even with a lower rate. An empty slot
    // counts as -1, so it takes any record that got this far.
    if (old < rate || firstTrigger) {
        platform::DebugPrintf(
            "\n ***** ===== [IORecogCBBufManager] [ReplaceDataToBuf] [NewDataRecogRate = %d] "
            "[OldDataRecogRate = %d] "
            "===== \n",
            rate, old);
        tagRecogImageBuf& image = m_Images[lane];
        if (!IncreaseAllocCBRimgBuff(image, size)) {
            // The previous picture was already freed, so the slot must not go on offering its
            // record.
            image.bUsed = 0;
            platform::DebugOutput(
                "\n ***** ===== [IORecogCBBufManager] [ReplaceDataToBuf] [IncreaseAllocCBRimgBuff] [Fail] "
                "===== \n");
            return 2;
        }
        if (image.nSize > m_nMaxYUVImageBufSize) m_nMaxYUVImageBufSize = image.nSize;
        CopyRecogCBData(&m_Records[lane], &record);
        std::memcpy(image.pBuf.get(), picture, static_cast<size_t>(size));
        image.bUsed = 1;
    }
    return 0;
}

// Takes the lane's record out: success empties the slot, so each stored record is handed out once.
// 2 means that nothing is stored.
int IORecogCBBufManager::GetDataFromBuf(int lane, E_RecogCallback_Data& record, int bufferSize,
                                        uint8_t* buffer) {
    Hold hold(m_cs);
    if (lane < 0 || lane >= m_nLaneCount) {
        platform::DebugPrintf(
            "\n ***** ===== [IORecogCBBufManager] [GetDataFromBuf] [ParameterLaneErr] [Lane = %d] ===== \n",
            lane);
        return 4;
    }
    tagRecogImageBuf& image = m_Images[lane];
    if (image.bUsed != 1) return 2;
    CopyRecogCBData(&record, &m_Records[lane]);
    const int size = PictureBytes(record);
    // The record is already filled in and the slot stays in use, so the caller can work out the
    // size from its dimensions and ask again with a larger buffer.
    if (bufferSize < size) {
        platform::DebugOutput(
            "\n ***** ===== [IORecogCBBufManager] [GetDataFromBuf] [OutBufSize too small] ===== \n");
        return 1;
    }
    // ReplaceDataToBuf grows the buffer before it copies the record, so the two agree; this test
    // keeps the copy below from reading past the buffer if they ever do not.
    if (image.nSize < size) {
        platform::DebugPrintf(
            "\n ***** ===== [IORecogCBBufManager] [GetDataFromBuf] [Image Size (%d)> Buffer Size (%d) in "
            "Manager] "
            "[Impossible Error] ===== \n",
            size, image.nSize);
        image.bUsed = 0;
        WriteUsageError(size, image.nSize);
        return 100;
    }
    if (bufferSize < 0) {
        platform::DebugPrintf(
            "\n ***** ===== [IORecogCBBufManager] [GetDataFromBuf] [ParameterBufSizeErr] [OutBufSize = "
            "%d]===== \n",
            bufferSize);
        return 1;
    }
    if (size < 0) {
        platform::DebugPrintf(
            "\n ***** ===== [IORecogCBBufManager] [GetDataFromBuf] [_GetIOCBData_Result_NoImage] "
            "[nStoreImgSize = "
            "%d]===== \n",
            size);
        image.bUsed = 0;
        return 3;
    }
    // With a null buffer the caller gets the record alone, but the slot is emptied all the same
    // and the picture cannot be fetched afterwards. The memory stays with the lane for its next
    // picture.
    if (size > 0 && buffer) std::memcpy(buffer, image.pBuf.get(), static_cast<size_t>(size));
    image.bUsed = 0;
    return 0;
}

// Largest lane buffer since the last Clear. A caller's buffer of this size holds any picture
// stored so far, but a larger one may arrive before GetDataFromBuf is called, so its result 1
// still needs handling.
int IORecogCBBufManager::GetMaxYUVImageBufSize() {
    Hold hold(m_cs);
    return m_nMaxYUVImageBufSize;
}

}  // namespace lanekeeper
