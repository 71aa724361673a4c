// The records of one picture request: the request as the gate read it (TriggerQPSnapShot, copied into
// the request table and into the reply sender), the 22-byte header of the reply on the wire and the
// registered messages that carry requests to the server dialog.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/base/time.h"
#include "platform/ui/types.h"

namespace snapdesk {

// A socket of this program is a descriptor; -1 is none.
using SOCKET = int;
inline constexpr SOCKET INVALID_SOCKET = -1;

// One open picture request. Copies are made field by field; the copy of the reply sender owns the
// picture bytes (pData, freed with delete[]).
struct TriggerQPSnapShot {
    uint32_t nSizeLow = 0;
    uint32_t nSizeHigh = 0;  // always 0
    uint8_t* pData = nullptr;
    int32_t nCmd = 0;
    int32_t bFinished = 0;  // ended by the next clean-up tick
    int32_t nAge = 0;       // 500-ms clean-up ticks since the request entered the table
    int32_t nCam = 0;
    double dReqTime = 0.0;  // OLE automation date, as received
    int16_t nIndex = 0;
    platform::SystemTime stReqTime{};  // dReqTime as a calendar time
    platform::SystemTime stRecv{};     // local time at which the request body was read
    platform::ui::HWND hWnd = nullptr;
    SOCKET hSocket = INVALID_SOCKET;
};

// The reply in front of the JPEG bytes: little-endian, no padding.
#pragma pack(push, 1)
struct PictureReplyHeader {
    int32_t nCmd;
    double dReqTime;
    int16_t nIndex;
    int32_t nCam;
    uint32_t nSize;
};
#pragma pack(pop)
static_assert(sizeof(PictureReplyHeader) == 22);
static_assert(offsetof(PictureReplyHeader, nCmd) == 0);
static_assert(offsetof(PictureReplyHeader, dReqTime) == 4);
static_assert(offsetof(PictureReplyHeader, nIndex) == 12);
static_assert(offsetof(PictureReplyHeader, nCam) == 14);
static_assert(offsetof(PictureReplyHeader, nSize) == 18);

// The command word of a picture request; no other is served.
inline constexpr int32_t kPictureRequestCommand = 6;

// Registered messages of the server dialog; wParam is the address of a TriggerQPSnapShot.
inline constexpr const wchar_t* kTriggerSnapShotMessage = L"ZN_WM_TriggerSnapShot_1.0.0.0_x";
inline constexpr const wchar_t* kProcRemoteQPSPDoneMessage = L"ZN_WM_ProcRemoteQPSPDone_1.0.0.0_x";

}  // namespace snapdesk
