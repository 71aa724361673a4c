// The recorder's CGI SDK (libPortlatch.so): a CGI object made for a callback interface. The object
// takes the system's trigger and result notices and its answers to plate events, and records them;
// the SDK delivers recognition triggers and plate events of the CGI camera program to the callback,
// on its own thread. Texts are UTF-16; the records below are fixed layouts within one process.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/base/time.h"

#if defined(PORTLATCH_BUILD)
#define PORTLATCH_API extern "C" __attribute__((visibility("default")))
#else
#define PORTLATCH_API extern "C"
#endif

// Callback kinds of OnRpyCGI.
inline constexpr int32_t kCgiTrigger = 0;     // value: the lane to trigger
inline constexpr int32_t kCgiPlateEvent = 1;  // event: an LPR_EVENT_DATA, valid during the call

// A plate read by the CGI camera program (616 bytes).
struct LPR_EVENT_DATA {
    int32_t nLaneID = 0;
    char16_t szPlateID[256] = {};  // ended by a zero unit
    platform::SystemTime stUTCTime;
    platform::SystemTime stLocalTime;
    int32_t nEventID = 0;
    uint8_t reserved[64] = {};
};
static_assert(sizeof(LPR_EVENT_DATA) == 616);
static_assert(offsetof(LPR_EVENT_DATA, szPlateID) == 4 && offsetof(LPR_EVENT_DATA, stUTCTime) == 516);
static_assert(offsetof(LPR_EVENT_DATA, stLocalTime) == 532 && offsetof(LPR_EVENT_DATA, nEventID) == 548);
static_assert(offsetof(LPR_EVENT_DATA, reserved) == 552);

// Notice from the system: kind 1 a recognition was triggered on the lane (only lane, kind and time
// are set); kind 0 a recognition result.
inline constexpr int32_t kCgiNoticeResult = 0;
inline constexpr int32_t kCgiNoticeTrigger = 1;
struct CGI_LPR_NOTICE {
    int32_t nLaneID = 0;
    int32_t nKind = 0;
    const char16_t* pRecogPlateID = nullptr;
    platform::SystemTime stEventUTCTime;
    int32_t nPlateZone[4] = {};
    int32_t nCardCodeRecog = 0;
    const char16_t* pCardNoReg = nullptr;
    const char16_t* pCardNoIntRecog = nullptr;
    const uint8_t* pImage = nullptr;
    int32_t nImageWidth = 0;
    int32_t nImageHeight = 0;
    int32_t nMessageID = 0;
    const char16_t* pMatchPlateID = nullptr;
};
static_assert(offsetof(CGI_LPR_NOTICE, nKind) == 4 && offsetof(CGI_LPR_NOTICE, pRecogPlateID) == 8);
static_assert(offsetof(CGI_LPR_NOTICE, stEventUTCTime) == 16 && offsetof(CGI_LPR_NOTICE, nPlateZone) == 32);
static_assert(offsetof(CGI_LPR_NOTICE, nCardCodeRecog) == 48 && offsetof(CGI_LPR_NOTICE, pCardNoReg) == 56);
static_assert(offsetof(CGI_LPR_NOTICE, pCardNoIntRecog) == 64 && offsetof(CGI_LPR_NOTICE, pImage) == 72);
static_assert(offsetof(CGI_LPR_NOTICE, nImageWidth) == 80 && offsetof(CGI_LPR_NOTICE, nMessageID) == 88);
static_assert(offsetof(CGI_LPR_NOTICE, pMatchPlateID) == 96 && sizeof(CGI_LPR_NOTICE) == 104);

// The system's answer to a plate event.
struct CGI_LPR_RESULT {
    int32_t nMessageID = 0;
    int32_t nErrorID = 0;
    uint8_t reserved[64] = {};
    int32_t nEventID = 0;
};
static_assert(sizeof(CGI_LPR_RESULT) == 76);
static_assert(offsetof(CGI_LPR_RESULT, nErrorID) == 4 && offsetof(CGI_LPR_RESULT, nEventID) == 72);

// What the system implements to receive the SDK's triggers and plate events.
class ICGICallBack {
  public:
    virtual int OnRpyCGI(int32_t kind, int32_t value, void* event) = 0;

  protected:
    ~ICGICallBack() = default;
};

// The CGI object; operations in the order the system calls them by slot.
class ICGI {
  public:
    virtual int Reserved0() = 0;
    // Trigger and result notices (CGI_LPR_NOTICE).
    virtual int SetNotice_Event(const CGI_LPR_NOTICE* notice) = 0;
    virtual int Reserved2() = 0;
    // The answer to a plate event; `reserved` is 0.
    virtual int SetResult_Event(int32_t reserved, const CGI_LPR_RESULT* result) = 0;

  protected:
    ~ICGI() = default;
};

PORTLATCH_API ICGI* Cgi_Create(ICGICallBack* callback);
// Ends delivery to the callback (none runs after it returns; not to be called from within it) and frees the
// object; true when done.
PORTLATCH_API bool Cgi_Release(ICGI* cgi);
