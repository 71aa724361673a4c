// The callback list. Until the result callback queues records here the list stays empty: nothing is
// taken, and a pop finds the list empty.
#include "lanekeeper/core/CRecogCBDataList.h"

namespace lanekeeper {

CRecogCBDataList::CRecogCBDataList() = default;
CRecogCBDataList::~CRecogCBDataList() = default;

int CRecogCBDataList::PushCBDataToList(const E_RecogCallback_Data& /*record*/, const uint8_t* picture,
                                       int pictureSize) {
    if (!picture || pictureSize <= 0) return 3;
    return 2;
}

int CRecogCBDataList::PopCBDataFromList(E_RecogCallback_Data& /*record*/, int /*bufferSize*/,
                                        uint8_t* /*buffer*/) {
    return 2;
}

int CRecogCBDataList::AllocNewCBImgBuff(tagRecogImageBuf& /*image*/, int /*size*/) { return 0; }
void CRecogCBDataList::DropOldestCBData() {}
void CRecogCBDataList::ClearAll() {}

}  // namespace lanekeeper
