// Commands that the recorder's plug-in libraries and the lane core hand each other by pointer, and
// the callback interface through which a library answers. They never leave one process: the fields
// keep the order the callers rely on, with this compiler's natural alignment.
//
// Used as:
// - overlay command (video-analytics plug-in): command id 25, code 22000, camera (0-based), text
//   buffer of 512 bytes (UTF-8, ended by a zero byte); the plug-in answers later with the same pointer;
// - IO-module status callback: command id 401 ("CMD_ON_STA_CALLBACK"), status 0x8060
//   ("STA_WEIGAND_CARD_NO"), data pointing at a CardReadData record valid for the call.
#pragma once

#include <cstddef>
#include <cstdint>

inline constexpr int16_t kZnCmdOnStaCallback = 401;      // "CMD_ON_STA_CALLBACK"
inline constexpr uint32_t kZnStaWeigandCardNo = 0x8060;  // "STA_WEIGAND_CARD_NO"
inline constexpr int16_t kZnCmdTextOverlay = 25;
inline constexpr int16_t kZnCmdCodeTextOverlay = 22000;
inline constexpr size_t kZnCmdTextBufferSize = 512;

class ZN_CMD {
  public:
    virtual ~ZN_CMD() = default;

    int16_t nCmdID = 0;    // command or sub-command id
    int16_t nCmdCode = 0;  // command code
    int32_t nCamera = 0;   // camera, 0-based
    int32_t nReserved0 = 0;
    char* pText = nullptr;  // text buffer (kZnCmdTextBufferSize bytes) of overlay commands
    int32_t nParam[4] = {};
    uint64_t nReserved1 = 0;
    uint64_t nReserved2 = 0;
    uint32_t dwStatus = 0;  // status code of a status callback
    void* pData = nullptr;  // data of a status callback
};

// The callback object that a library is given; its single operation receives commands and replies.
class ZN_CMD_CALLBACK {
  public:
    virtual int OnZnCmdCallback(ZN_CMD* cmd) = 0;

  protected:
    ~ZN_CMD_CALLBACK() = default;
};

// A card read at an IO module's card reader (the data of a 0x8060 status callback).
struct CardReadData {
    int32_t nModuleID = 0;  // IO module
    int32_t nReaderNo = 0;  // reader of the module
    uint8_t reserved0[8] = {};
    uint8_t nBitCount = 0;  // 26, 34 or 64
    uint8_t reserved1[7] = {};
    int32_t nReadTime = 0;  // seconds since 1970, UTC
    uint8_t reserved2[8] = {};
    int32_t nDirection = 0;  // 1: the reader's second direction
    uint8_t reserved3[4] = {};
    uint8_t cardValue[8] = {};  // least significant byte first
};
static_assert(sizeof(CardReadData) == 52);
static_assert(offsetof(CardReadData, nModuleID) == 0 && offsetof(CardReadData, nReaderNo) == 4);
static_assert(offsetof(CardReadData, nBitCount) == 16 && offsetof(CardReadData, nReadTime) == 24);
static_assert(offsetof(CardReadData, nDirection) == 36 && offsetof(CardReadData, cardValue) == 44);

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Winvalid-offsetof"
static_assert(offsetof(ZN_CMD, nCmdID) == 8 && offsetof(ZN_CMD, nCmdCode) == 10);
static_assert(offsetof(ZN_CMD, nCamera) == 12 && offsetof(ZN_CMD, nReserved0) == 16);
static_assert(offsetof(ZN_CMD, pText) == 24 && offsetof(ZN_CMD, nParam) == 32);
static_assert(offsetof(ZN_CMD, nReserved1) == 48 && offsetof(ZN_CMD, nReserved2) == 56);
static_assert(offsetof(ZN_CMD, dwStatus) == 64 && offsetof(ZN_CMD, pData) == 72);
static_assert(sizeof(ZN_CMD) == 80);
#pragma GCC diagnostic pop
