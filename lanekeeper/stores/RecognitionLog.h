// The plain records that carry one recognition event and one registered vehicle through Lanekeeper:
// the layered recognition record, the record made from one result callback, the pending gate-open
// request item, the stored callback item and the registered vehicle. They live in memory only: every
// store and channel converts them field by field, so the arrangement here binds no file or peer.
//
// Texts of the recognition and callback records are fixed arrays of wide characters ended by a zero;
// their capacities count UTF-16 units (SetRecordText cuts a text to fit).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "platform/base/time.h"

namespace lanekeeper {

using SYSTEMTIME = platform::SystemTime;

// The time of a record or registration that was never set: 1999-01-01 01:01:01.001 (a Friday).
SYSTEMTIME DefaultRecordTime();

// Copies `src` into a fixed text array of `units` elements, cut to the longest prefix of at most
// units - 1 UTF-16 units that does not split a character; the rest of the array is zero-filled.
void SetRecordText(wchar_t* dst, size_t units, std::wstring_view src);
template <size_t N>
void SetRecordText(wchar_t (&dst)[N], std::wstring_view src) {
    SetRecordText(dst, N, src);
}
// The text of a fixed array, never reading past it.
template <size_t N>
std::wstring_view RecordText(const wchar_t (&src)[N]) {
    size_t n = 0;
    while (n < N && src[n]) ++n;
    return std::wstring_view(src, n);
}

inline constexpr int kPlateTextUnits = 40;  // 39 characters and the terminator
inline constexpr int kCardTextUnits = 21;   // 20 characters and the terminator
inline constexpr int kPhotoPathUnits = 260;
inline constexpr int kOperatorUnits = 256;
inline constexpr int kUserNameOrPlateUnits = 150;
inline constexpr int32_t kLogVersionCurrent = 6000;

class Recognition_Log_V400 {
  public:
    Recognition_Log_V400() { Init(); }
    void Init();
    void CopyV400(const Recognition_Log_V400* src);

    int32_t ValidLog;
    int32_t HasBKImage;
    int32_t RecogID;
    wchar_t RecogPlateID[kPlateTextUnits];
    wchar_t MatchPlateID[kPlateTextUnits];
    int32_t PlateIDZone[4];  // left, top, right, bottom in thousandths of the picture
    int32_t PlateIDRecogRate[kPlateTextUnits];
    int32_t IdentityID;
    int32_t MessageID;
    int32_t EventID;
    int32_t RecogCamID;
    int32_t LaneID;
    int32_t LaneDirection;
    int32_t TriggerModeID;
    SYSTEMTIME RecogEventUTCTime;
    SYSTEMTIME RecogEventLocalTime;
    SYSTEMTIME RecogCBUTCTime;
    SYSTEMTIME RecogCBLocalTime;
    SYSTEMTIME PreviousRecogUTCTime;
    SYSTEMTIME PreviousRecogLocalTime;
    int32_t OverSpeedStatus;
    wchar_t RecogPhotoPath[kPhotoPathUnits];
};

class Recognition_Log_V410 : public Recognition_Log_V400 {
  public:
    Recognition_Log_V410() { Init(); }
    // Resets this layer and the one below.
    void Init();
    // Copies this layer and the one below.
    void CopyV410(const Recognition_Log_V410* src);
    // "6.0.0.0" for 6000; "4.0.0.0" for any value outside 4001..9999.
    std::wstring VersionText() const;

    int32_t ExtValid;
    int32_t LogVersion;
    int32_t RecogFKLocalCamID;
    wchar_t PlateIDOld[kPlateTextUnits];
    wchar_t Operator[kOperatorUnits];
    wchar_t UserNameOrPlateNo[kUserNameOrPlateUnits];
    int32_t ExportRS232;
    int32_t ImageWidth;
    int32_t ImageHeight;
    int32_t PlateHeight;
};

class Recognition_Log_V510 : public Recognition_Log_V410 {
  public:
    Recognition_Log_V510();
    Recognition_Log_V510(const Recognition_Log_V510& src);
    Recognition_Log_V510& operator=(const Recognition_Log_V510& src);
    // No virtual destructor: a record owns nothing and is dropped as plain memory.

    // Calls CopyFrom through the table.
    virtual void Copy(const Recognition_Log_V510* src);
    // Copies all three layers; `src` must not be null.
    virtual void CopyFrom(const Recognition_Log_V510* src);

    int32_t nCardCode;
    int32_t nCardCodeRecog;
    wchar_t szCardNoReg[kCardTextUnits];
    wchar_t szCardNoRecog[kCardTextUnits];
    wchar_t szCardNoInt[kCardTextUnits];
    wchar_t szCardNoIntRecog[kCardTextUnits];
    int32_t nRecogResult;

  protected:
    void ClearV510();
};

class Recognition_Log : public Recognition_Log_V510 {
  public:
    Recognition_Log() = default;
    Recognition_Log(const Recognition_Log_V510& src);
    Recognition_Log(const Recognition_Log& src);
    Recognition_Log& operator=(const Recognition_Log_V510& src);
    Recognition_Log& operator=(const Recognition_Log& src);

    void Copy(const Recognition_Log_V510* src) override;
    void CopyFrom(const Recognition_Log_V510* src) override;
};

// One result callback (or card-reader event) until the processing thread turns it into a record.
struct E_RecogCallback_Data {
    int32_t nLaneID;
    int32_t nEngineLane;
    int32_t nCamIndex;
    int32_t nPlateLen;
    wchar_t szPlate[kPlateTextUnits];
    int32_t PlateZone[4];
    int32_t nCharRate[kPlateTextUnits];
    SYSTEMTIME stEventUTCTime;
    SYSTEMTIME stEventLocalTime;
    int32_t nCBFlag1;
    int32_t nCBFlag2;
    int32_t nImageWidth;
    int32_t nImageHeight;
    int32_t nCBRecognitionID;
    SYSTEMTIME stCBUTCTime;
    SYSTEMTIME stCBLocalTime;
    int32_t nPlateHeight;
    int32_t nEventType;
    wchar_t szPlateOld[kPlateTextUnits];
    wchar_t szOperator[kOperatorUnits];
    int32_t nCardCode;
    wchar_t szCardNoInt[kCardTextUnits];
    wchar_t szCardNo[kCardTextUnits];
    int32_t nCardCodeRecog;
    wchar_t szCardNoIntRecog[kCardTextUnits];
    int32_t nRecogResult;
};

void InitRecogCBData(E_RecogCallback_Data* data);
void CopyRecogCBData(E_RecogCallback_Data* target, const E_RecogCallback_Data* source);

// OLE automation date-time: days since 1899-12-30 with a validity status (0 = valid).
struct OleDateTime {
    double m_dt = 0.0;
    int32_t m_status = 0;
};

// One pending gate-open request to the access-control manager; the request controller keeps it as its
// nested ParkingLog type.
struct ParkingLog {
    ParkingLog();
    ~ParkingLog();
    ParkingLog(const ParkingLog&) = delete;
    // Copies everything but dwAddTick; the record through Copy, the picture into a buffer of its own.
    ParkingLog& operator=(const ParkingLog& src);

    int32_t nLogSN = 0;
    std::unique_ptr<Recognition_Log> pLog;
    std::unique_ptr<uint8_t[]> pImage;
    int32_t nImageSize = 0;  // width x height x 2
    int32_t nImageWidth = 0;
    int32_t nImageHeight = 0;
    int32_t nOpenGate = 0;
    int32_t bResponded = 0;
    int32_t lastReceivedMsgId = 1000;  // 1000: no answer yet
    OleDateTime tmRequest;
    int32_t dwAddTick = 0;
    int32_t nPlateHeight = 0;
    int32_t bRetriggered = 0;
};

// One stored callback record with its picture; the callback-record controller keeps it as its nested
// FKLPRLog type.
struct FKLPRLog {
    std::unique_ptr<E_RecogCallback_Data> pRecord;
    std::unique_ptr<uint8_t[]> pImage;
    int32_t nImageSize = 0;
    int32_t nImageWidth = 0;
    int32_t nImageHeight = 0;
};
void ReleaseRecogCBDataItem(FKLPRLog* item);

inline constexpr int kMaxLanes = 16;
inline constexpr int32_t kDefaultCardCode = 26;

// One registered vehicle.
struct tagRegistered_Info_inner {
    tagRegistered_Info_inner() { Reset(); }
    void Reset();

    int32_t ValidReg;
    int32_t RegID;             // 0..99,999
    int32_t StatusEnRegPlate;  // 0 active, 1 disabled
    std::wstring RegPlateID;
    int32_t ScheduleID_OPGate[kMaxLanes];  // 0..255 per lane
    int32_t EnDeactivationTime;
    SYSTEMTIME ActivationTime;
    SYSTEMTIME DeactivationTime;
    SYSTEMTIME RegDataUTCRxTime;
    SYSTEMTIME RegDataLocalRxTime;
    std::wstring CardNoIntCode;
    std::wstring CardNo;
    int32_t CardCode;
};

}  // namespace lanekeeper
