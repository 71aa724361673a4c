// Resets and layered copies of the recognition records, the callback record, the request items and
// the registered vehicle. Each layer's copy copies its own fields and then the layer below.
#include "lanekeeper/stores/RecognitionLog.h"

#include <algorithm>
#include <cstring>
#include <cwchar>

#include "platform/base/text.h"

namespace lanekeeper {
namespace {

// Zeroes the whole array rather than just the first element, so no tail of an earlier, longer text
// is left behind. The length is deduced from the array type, so a plain pointer will not compile
// here.
template <size_t N>
void ClearText(wchar_t (&text)[N]) {
    std::wmemset(text, 0, N);
}

// Copies a text up to and including its terminator (the producers keep the texts terminated).
template <size_t N>
void CopyTerminated(wchar_t (&dst)[N], const wchar_t (&src)[N]) {
    // The scan stops at N - 1 even if no zero is found, so a full source array is cut by one
    // element and the write below stays in bounds.
    size_t n = 0;
    while (n < N - 1 && src[n]) ++n;
    std::wmemcpy(dst, src, n);
    // Elements after this terminator keep what the target held before. RecordText stops at the
    // first zero and never shows them, but a comparison of whole arrays would.
    dst[n] = 0;
}

}  // namespace

SYSTEMTIME DefaultRecordTime() {
    SYSTEMTIME t;
    t.wYear = 1999;
    t.wMonth = 1;
    // The weekday is stored, not worked out from the date, so it has to change together with the
    // date fields. Counting from Sunday as 0, 5 is Friday.
    t.wDayOfWeek = 5;
    t.wDay = 1;
    t.wHour = 1;
    t.wMinute = 1;
    t.wSecond = 1;
    t.wMilliseconds = 1;
    return t;
}

// Walks the source while counting UTF-16 units, then copies the prefix that fits. `src` must not
// overlap `dst`, because wmemcpy does not allow it.
void SetRecordText(wchar_t* dst, size_t units, std::wstring_view src) {
    if (!dst || units == 0) return;
    size_t used = 0, n = 0;
    for (; n < src.size(); ++n) {
        // Where wchar_t has 32 bits, a character above 0xFFFF is one element but two UTF-16 units.
        // With units = 4, "ab" plus such a character stops at used = 2, since 2 + 2 exceeds 3, and
        // only "ab" is stored.
        size_t w = (static_cast<uint32_t>(src[n]) > 0xFFFF) ? 2 : 1;
        if (used + w > units - 1) break;
        used += w;
    }
    std::wmemcpy(dst, src.data(), n);
    // n never exceeds units - 1, so this writes at least one zero and the text always ends up
    // terminated.
    std::wmemset(dst + n, 0, units - n);
}

// The fields have no initialisers of their own, so this is what gives them defined values.
// Identifiers for which 0 could be a real value start at -1, while RecogID and EventID start at 0.
void Recognition_Log_V400::Init() {
    ValidLog = 0;
    HasBKImage = 0;
    RecogID = 0;
    ClearText(RecogPlateID);
    ClearText(MatchPlateID);
    std::fill(std::begin(PlateIDZone), std::end(PlateIDZone), 0);
    std::fill(std::begin(PlateIDRecogRate), std::end(PlateIDRecogRate), 0);
    IdentityID = -1;
    MessageID = -1;
    EventID = 0;
    RecogCamID = -1;
    LaneID = -1;
    LaneDirection = -1;
    TriggerModeID = -1;
    RecogEventUTCTime = DefaultRecordTime();
    RecogEventLocalTime = RecogEventUTCTime;
    RecogCBUTCTime = RecogEventUTCTime;
    RecogCBLocalTime = RecogEventUTCTime;
    PreviousRecogUTCTime = RecogEventUTCTime;
    PreviousRecogLocalTime = RecogEventUTCTime;
    OverSpeedStatus = -1;
    ClearText(RecogPhotoPath);
}

// `src` must be non-null and a different record, as wmemcpy on overlapping arrays is undefined.
// The text arrays are copied at full capacity, including whatever follows the terminator.
void Recognition_Log_V400::CopyV400(const Recognition_Log_V400* src) {
    ValidLog = src->ValidLog;
    HasBKImage = src->HasBKImage;
    RecogID = src->RecogID;
    std::wmemcpy(RecogPlateID, src->RecogPlateID, kPlateTextUnits);
    std::wmemcpy(MatchPlateID, src->MatchPlateID, kPlateTextUnits);
    std::copy(std::begin(src->PlateIDZone), std::end(src->PlateIDZone), PlateIDZone);
    std::copy(std::begin(src->PlateIDRecogRate), std::end(src->PlateIDRecogRate), PlateIDRecogRate);
    IdentityID = src->IdentityID;
    MessageID = src->MessageID;
    EventID = src->EventID;
    RecogCamID = src->RecogCamID;
    LaneID = src->LaneID;
    LaneDirection = src->LaneDirection;
    TriggerModeID = src->TriggerModeID;
    RecogEventUTCTime = src->RecogEventUTCTime;
    RecogEventLocalTime = src->RecogEventLocalTime;
    RecogCBUTCTime = src->RecogCBUTCTime;
    RecogCBLocalTime = src->RecogCBLocalTime;
    PreviousRecogUTCTime = src->PreviousRecogUTCTime;
    PreviousRecogLocalTime = src->PreviousRecogLocalTime;
    OverSpeedStatus = src->OverSpeedStatus;
    std::wmemcpy(RecogPhotoPath, src->RecogPhotoPath, kPhotoPathUnits);
}

void Recognition_Log_V410::Init() {
    ExtValid = 0;
    LogVersion = 0;
    RecogFKLocalCamID = 0;
    ClearText(PlateIDOld);
    ClearText(Operator);
    ClearText(UserNameOrPlateNo);
    ExportRS232 = 0;
    ImageWidth = 0;
    ImageHeight = 0;
    PlateHeight = 0;
    // The qualified name is required: Init here hides the lower one, and an unqualified call would
    // recurse without end.
    Recognition_Log_V400::Init();
}

void Recognition_Log_V410::CopyV410(const Recognition_Log_V410* src) {
    ExtValid = src->ExtValid;
    LogVersion = src->LogVersion;
    RecogFKLocalCamID = src->RecogFKLocalCamID;
    std::wmemcpy(PlateIDOld, src->PlateIDOld, kPlateTextUnits);
    std::wmemcpy(Operator, src->Operator, kOperatorUnits);
    std::wmemcpy(UserNameOrPlateNo, src->UserNameOrPlateNo, kUserNameOrPlateUnits);
    ExportRS232 = src->ExportRS232;
    ImageWidth = src->ImageWidth;
    ImageHeight = src->ImageHeight;
    PlateHeight = src->PlateHeight;
    CopyV400(src);
}

std::wstring Recognition_Log_V410::VersionText() const {
    int v = LogVersion;
    if (v < 4001 || v > 9999) return L"4.0.0.0";
    return platform::FormatW(L"%d.%d.%d.%d", (v / 1000) % 10, (v / 100) % 10, (v / 10) % 10, v % 10);
}

// Touches only this layer's fields; the lower layers are reset by their own Init.
void Recognition_Log_V510::ClearV510() {
    nCardCode = 0;
    nCardCodeRecog = 0;
    ClearText(szCardNoReg);
    ClearText(szCardNoRecog);
    ClearText(szCardNoInt);
    ClearText(szCardNoIntRecog);
    nRecogResult = 0;
}

Recognition_Log_V510::Recognition_Log_V510() {
    // The base constructors have reset both lower layers.
    ClearV510();
    Recognition_Log_V410::Init();
}

Recognition_Log_V510::Recognition_Log_V510(const Recognition_Log_V510& src) : Recognition_Log_V410() {
    // Clearing comes first because CopyTerminated writes only up to the terminator; without it the
    // rest of each new card text would stay uninitialised.
    ClearV510();
    Recognition_Log_V510::CopyFrom(&src);
}

// The self-check keeps wmemcpy in the lower layers from running on overlapping arrays. The
// qualified call bypasses the virtual table, so exactly the three layers are copied.
Recognition_Log_V510& Recognition_Log_V510::operator=(const Recognition_Log_V510& src) {
    if (this != &src) Recognition_Log_V510::CopyFrom(&src);
    return *this;
}

void Recognition_Log_V510::Copy(const Recognition_Log_V510* src) { CopyFrom(src); }

// Takes the lower layers through CopyV410, then adds its own fields. It has no self-check, so
// direct callers must pass another record.
void Recognition_Log_V510::CopyFrom(const Recognition_Log_V510* src) {
    CopyV410(src);
    nCardCode = src->nCardCode;
    nCardCodeRecog = src->nCardCodeRecog;
    CopyTerminated(szCardNoReg, src->szCardNoReg);
    CopyTerminated(szCardNoRecog, src->szCardNoRecog);
    CopyTerminated(szCardNoInt, src->szCardNoInt);
    CopyTerminated(szCardNoIntRecog, src->szCardNoIntRecog);
    nRecogResult = src->nRecogResult;
}

// Lets a record be built from the V510 layer alone. Nothing is lost, since Recognition_Log adds no
// fields to it.
Recognition_Log::Recognition_Log(const Recognition_Log_V510& src) : Recognition_Log_V510() {
    Recognition_Log_V510::CopyFrom(&src);
}

Recognition_Log::Recognition_Log(const Recognition_Log& src) : Recognition_Log_V510() {
    Recognition_Log_V510::CopyFrom(&src);
}

Recognition_Log& Recognition_Log::operator=(const Recognition_Log_V510& src) {
    if (this != &src) Recognition_Log_V510::CopyFrom(&src);
    return *this;
}

Recognition_Log& Recognition_Log::operator=(const Recognition_Log& src) {
    if (this != &src) Recognition_Log_V510::CopyFrom(&src);
    return *this;
}

void Recognition_Log::Copy(const Recognition_Log_V510* src) { CopyFrom(src); }

// Must name the base class explicitly; a plain CopyFrom(src) would dispatch back to this override
// and never return.
void Recognition_Log::CopyFrom(const Recognition_Log_V510* src) { Recognition_Log_V510::CopyFrom(src); }

// The callback struct has no constructor or initialisers, so a new one needs this call before any
// field is read. A null pointer is ignored.
void InitRecogCBData(E_RecogCallback_Data* d) {
    if (!d) return;
    d->nLaneID = -1;
    d->nEngineLane = -1;
    d->nCamIndex = -1;
    d->nPlateLen = 0;
    ClearText(d->szPlate);
    std::fill(std::begin(d->PlateZone), std::end(d->PlateZone), 0);
    std::fill(std::begin(d->nCharRate), std::end(d->nCharRate), 0);
    // Times are reset to SYSTEMTIME{} here, not through DefaultRecordTime as in the recognition
    // records.
    d->stEventUTCTime = SYSTEMTIME{};
    d->stEventLocalTime = SYSTEMTIME{};
    d->nCBFlag1 = 1;
    d->nCBFlag2 = 1;
    d->nImageWidth = 0;
    d->nImageHeight = 0;
    d->nCBRecognitionID = -1;
    d->stCBUTCTime = SYSTEMTIME{};
    d->stCBLocalTime = SYSTEMTIME{};
    d->nPlateHeight = 0;
    d->nEventType = 0;
    ClearText(d->szPlateOld);
    ClearText(d->szOperator);
    d->nCardCode = 0;
    ClearText(d->szCardNoInt);
    ClearText(d->szCardNo);
    d->nCardCodeRecog = 0;
    ClearText(d->szCardNoIntRecog);
    d->nRecogResult = 0;
}

void CopyRecogCBData(E_RecogCallback_Data* t, const E_RecogCallback_Data* s) {
    // A null on either side leaves the target untouched without any report. Equal pointers return
    // early because wmemcpy must not be given overlapping arrays.
    if (!t || !s || t == s) return;
    t->nLaneID = s->nLaneID;
    t->nEngineLane = s->nEngineLane;
    t->nCamIndex = s->nCamIndex;
    t->nPlateLen = s->nPlateLen;
    std::wmemcpy(t->szPlate, s->szPlate, kPlateTextUnits);
    std::copy(std::begin(s->PlateZone), std::end(s->PlateZone), t->PlateZone);
    std::copy(std::begin(s->nCharRate), std::end(s->nCharRate), t->nCharRate);
    t->stEventUTCTime = s->stEventUTCTime;
    t->stEventLocalTime = s->stEventLocalTime;
    t->nCBFlag1 = s->nCBFlag1;
    t->nCBFlag2 = s->nCBFlag2;
    t->nImageWidth = s->nImageWidth;
    t->nImageHeight = s->nImageHeight;
    t->nCBRecognitionID = s->nCBRecognitionID;
    t->stCBUTCTime = s->stCBUTCTime;
    t->stCBLocalTime = s->stCBLocalTime;
    t->nPlateHeight = s->nPlateHeight;
    t->nEventType = s->nEventType;
    std::wmemcpy(t->szPlateOld, s->szPlateOld, kPlateTextUnits);
    std::wmemcpy(t->szOperator, s->szOperator, kOperatorUnits);
    t->nCardCode = s->nCardCode;
    // Card texts are copied up to their terminator, unlike the plate and operator texts above,
    // which are copied at full capacity.
    CopyTerminated(t->szCardNoInt, s->szCardNoInt);
    CopyTerminated(t->szCardNo, s->szCardNo);
    t->nCardCodeRecog = s->nCardCodeRecog;
    CopyTerminated(t->szCardNoIntRecog, s->szCardNoIntRecog);
    t->nRecogResult = s->nRecogResult;
}

// The allocation returns null on failure instead of throwing, so pLog has to be tested before use.
ParkingLog::ParkingLog() : pLog(new (std::nothrow) Recognition_Log()) {}

ParkingLog::~ParkingLog() {
    pLog.reset();
    pImage.reset();
    nImageSize = nImageWidth = nImageHeight = 0;
}

ParkingLog& ParkingLog::operator=(const ParkingLog& src) {
    // Without this check, a self-assignment would free the picture below before copying from it.
    if (this == &src) return *this;
    nLogSN = src.nLogSN;
    // Either record can be null after a failed allocation. The copy goes into the record the
    // target already owns, so nothing is allocated here.
    if (pLog && src.pLog) pLog->Copy(src.pLog.get());
    // The old picture and its sizes go first, so if the source has no picture or the allocation
    // fails, the target ends with a null picture and zero sizes.
    pImage.reset();
    nImageSize = nImageWidth = nImageHeight = 0;
    if (src.pImage && src.nImageSize > 0) {
        pImage.reset(new (std::nothrow) uint8_t[src.nImageSize]);
        if (pImage) {
            // Reads nImageSize bytes from the source, so that field must never exceed the real
            // length of its buffer.
            std::memcpy(pImage.get(), src.pImage.get(), size_t(src.nImageSize));
            // Sizes are set only after the bytes are in place, so a non-zero size here implies a
            // buffer.
            nImageSize = src.nImageSize;
            nImageWidth = src.nImageWidth;
            nImageHeight = src.nImageHeight;
        }
    }
    nOpenGate = src.nOpenGate;
    bResponded = src.bResponded;
    lastReceivedMsgId = src.lastReceivedMsgId;
    tmRequest = src.tmRequest;
    nPlateHeight = src.nPlateHeight;
    bRetriggered = src.bRetriggered;
    return *this;
}

// Frees what the item owns but not the item itself, which stays with the caller and can be filled
// again. Repeated calls and null are harmless.
void ReleaseRecogCBDataItem(FKLPRLog* item) {
    if (!item) return;
    item->pRecord.reset();
    item->pImage.reset();
    item->nImageSize = item->nImageWidth = item->nImageHeight = 0;
}

// Also serves as the constructor's initialiser, so a new numeric field must be set here or it
// starts undefined.
void tagRegistered_Info_inner::Reset() {
    ValidReg = 0;
    RegID = 0;
    // Zero means active, so a reset entry is not disabled by this field; ValidReg is cleared
    // separately.
    StatusEnRegPlate = 0;
    RegPlateID.clear();
    std::fill(std::begin(ScheduleID_OPGate), std::end(ScheduleID_OPGate), 0);
    EnDeactivationTime = 1;
    ActivationTime = DefaultRecordTime();
    // All four times start from the same default, which leaves activation and deactivation equal
    // until they are filled in.
    DeactivationTime = ActivationTime;
    RegDataUTCRxTime = ActivationTime;
    RegDataLocalRxTime = ActivationTime;
    CardNoIntCode.clear();
    CardNo.clear();
    CardCode = kDefaultCardCode;
}

}  // namespace lanekeeper
