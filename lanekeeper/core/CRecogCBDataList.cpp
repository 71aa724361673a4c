// The callback list: records and their pictures in two lists kept in step. The picture copy of a push
// is made outside the list lock; a pop copies while holding it.
#include "lanekeeper/core/CRecogCBDataList.h"

#include <cstring>
#include <new>
#include <string>

#include "lanekeeper/stores/StoreHelpers.h"
#include "platform/base/debug.h"
#include "platform/base/text.h"

namespace lanekeeper {

namespace {

using Hold = platform::ScopedLock<platform::CriticalSection>;

// Two bytes per pixel, multiplied in 64 bits before narrowing: 1920 x 1080 gives 4147200. A single
// zero or negative dimension makes the result 0 or less, which PushCBDataToList refuses.
int PictureBytes(const E_RecogCallback_Data& record) {
    return static_cast<int>(static_cast<int64_t>(record.nImageWidth) * record.nImageHeight * 2);
}

std::string TimeText(const E_RecogCallback_Data& record) {
    std::string text;
    platform::WideToUtf8(FormatSystemTimeText(record.stEventLocalTime), text);
    return text;
}

}  // namespace

CRecogCBDataList::CRecogCBDataList() = default;
CRecogCBDataList::~CRecogCBDataList() { ClearAll(); }

// Resets the image before anything else, so a failed call leaves the caller with an empty buffer
// and not a stale one. nSize is set only once the block exists, and the bytes are left unfilled
// for the push to copy into.
int CRecogCBDataList::AllocNewCBImgBuff(tagRecogImageBuf& image, int size) {
    image = tagRecogImageBuf{};
    if (size <= 0) return 0;
    try {
        // operator new[] aligns to 16 bytes on this platform.
        image.pBuf.reset(new (std::nothrow) uint8_t[static_cast<size_t>(size)]);
    } catch (...) {
        image = tagRecogImageBuf{};
        platform::DebugOutput("\n !!!!!! [CRecogCBDataList] [AllocNewCBImgBuff] [Catch Fail] !!!!!! \n");
        return 0;
    }
    if (!image.pBuf) {
        platform::DebugOutput("\n !!!!!! [CRecogCBDataList] [AllocNewCBImgBuff] [Fail] !!!!!! \n");
        return 0;
    }
    image.nSize = size;
    return 1;
}

int CRecogCBDataList::PushCBDataToList(const E_RecogCallback_Data& record, const uint8_t* picture,
                                       int pictureSize) {
    const int size = PictureBytes(record);
    // A picture shorter than its record says is refused like a missing one: copying it would read
    // past the caller's block.
    if (!picture || size <= 0 || pictureSize < size) return 3;

    tagRecogImageBuf image;
    if (AllocNewCBImgBuff(image, size)) {
        {
            // A successful allocation resets the count, so what a pop logs is the run of failures
            // since the last success. This lock is released before m_cs is taken, here and in the
            // pop, so the two are not nested.
            Hold counter(m_csCounter);
            m_nAllocFailCnt = 0;
        }
        std::memcpy(image.pBuf.get(), picture, static_cast<size_t>(size));
        image.bUsed = 1;
        // Both appends must happen under one hold: the pop takes the two front entries as a pair,
        // and a gap between the appends would let it see lists of different length.
        Hold hold(m_cs);
        // Tested before the append: 200 queued pictures grow to 201, and the next push drops ten
        // to 191 and ends at 192. The drop takes m_cs again, so the lock has to be re-entrant.
        if (static_cast<int>(m_Images.size()) > kMaxQueued) DropOldestCBData();
        m_Records.push_back(record);
        m_Images.push_back(std::move(image));
        if (size > m_MaxCBYuvImageSize) {
            m_MaxCBYuvImageSize = size;
            platform::DebugPrintf(
                "\n !!!!!! [CRecogCBDataList] [PushCBDataToList] [MaxCBYuvImageSize Change] [Max Size = %d] "
                "[Cur "
                "Img %dx%d] !!!!!! \n",
                size, record.nImageWidth, record.nImageHeight);
        }
        return 0;
    }

    {
        Hold counter(m_csCounter);
        ++m_nAllocFailCnt;
    }
    {
        Hold hold(m_cs);
        std::string head, tail;
        // front() and back() are undefined on an empty deque, so with nothing queued the times are
        // logged as empty texts.
        if (!m_Records.empty()) {
            head = TimeText(m_Records.front());
            tail = TimeText(m_Records.back());
        }
        platform::DebugPrintf(
            "\n !!!!!! [CRecogCBDataList] [PushCBDataToList] [Img Cnt in List = %d] [Head Time = %s ] [Tail "
            "Time = "
            "%s] !!!!!! \n",
            static_cast<int>(m_Images.size()), head.c_str(), tail.c_str());
        // Frees up to ten old pictures to give the next push a better chance of memory. The record
        // of this call is not queued.
        DropOldestCBData();
    }
    return 2;
}

int CRecogCBDataList::PopCBDataFromList(E_RecogCallback_Data& record, int bufferSize, uint8_t* buffer) {
    int allocFails = 0;
    {
        Hold counter(m_csCounter);
        allocFails = m_nAllocFailCnt;
    }
    Hold hold(m_cs);
    // Each record belongs to the picture at the same position. Once the counts differ, that
    // pairing cannot be restored, so both lists are emptied.
    if (m_Records.size() != m_Images.size()) {
        ClearAll();
        platform::DebugOutput(
            "\n !!!!!! [CRecogCBDataList] [PopCBDataFromList] [Data in List != Img in List]!!!!!! \n");
        return 2;
    }
    if (m_Records.empty()) return 2;
    if (allocFails > 0) {
        platform::DebugPrintf(
            "\n !!!!!! [CRecogCBDataList] [PopCBDataFromList] [ImgCnt in List = %d,Data Cnt in List = %d] "
            "[Head "
            "Time = %s ] [Tail Time = %s] [when push nAllocFailCnt = %d] !!!!!! \n",
            static_cast<int>(m_Images.size()), static_cast<int>(m_Records.size()),
            TimeText(m_Records.front()).c_str(), TimeText(m_Records.back()).c_str(), allocFails);
    }
    // Copied before the buffer check, so a caller that gets 1 can read the dimensions from the
    // record and come back with a larger buffer for the same pair.
    CopyRecogCBData(&record, &m_Records.front());
    const int size = PictureBytes(record);
    if (bufferSize < size) {
        platform::DebugOutput(
            "\n !!!!!! [CRecogCBDataList] [PopCBDataFromList] [OutBufSize too small]!!!!!! \n");
        return 1;
    }
    tagRecogImageBuf& image = m_Images.front();
    if (image.nSize < size) {
        platform::DebugOutput(
            "\n !!!!!! [CRecogCBDataList] [PopCBDataFromList] [Save Buffer Size < Image Size] [something "
            "wrong!!] "
            "!!!!!! \n");
        return 100;
    }
    if (size < 0) {
        platform::DebugOutput(
            "\n !!!!!! [CRecogCBDataList] [PopCBDataFromList] [Image Size<=0] [something wrong!!] !!!!!! \n");
        m_Images.pop_front();
        m_Records.pop_front();
        return 3;
    }
    // With a null buffer the copy is skipped, but the pair is still removed and 0 returned.
    if (size > 0 && buffer) std::memcpy(buffer, image.pBuf.get(), static_cast<size_t>(size));
    m_Images.pop_front();
    m_Records.pop_front();
    return 0;
}

// Stops early when the pictures run out, so it may be called on a short or empty list. Removing
// from both fronts keeps the remaining pairs aligned.
void CRecogCBDataList::DropOldestCBData() {
    Hold hold(m_cs);
    for (int i = 0; i < kDropCount && !m_Images.empty(); ++i) {
        m_Images.pop_front();
        if (!m_Records.empty()) m_Records.pop_front();
    }
}

// m_MaxCBYuvImageSize is left alone: it only grows, so a reader's buffer sized from it still fits
// pictures queued after a clear that are no larger than before.
void CRecogCBDataList::ClearAll() {
    Hold hold(m_cs);
    m_Images.clear();
    m_Records.clear();
}

int CRecogCBDataList::GetMaxCBYuvImageSize() {
    Hold hold(m_cs);
    return m_MaxCBYuvImageSize;
}

int CRecogCBDataList::GetQueuedCount() {
    Hold hold(m_cs);
    return static_cast<int>(m_Images.size());
}

}  // namespace lanekeeper
