// The OCR shared block and its named objects: the one contract between the OCR worker (Neuroread,
// which creates the block) and the recognition library (Readmill, which opens it for each access).
// Both sides include this header; it is the only definition of the byte layout (little-endian, no
// header, 199,284,800 bytes) and of the object names, so the two programs cannot drift apart.
//
// Every field is an array indexed by slot n (0..15) or by slot n and plate i (0..49, plate fastest).
// Every access to slot n, on either side, is made while holding "VA_OCR_Mutex_" n.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/base/time.h"

namespace neuroread {

inline constexpr int kSlotCount = 16;
inline constexpr int kMaxPlates = 50;
inline constexpr int kMaxFrameWidth = 1920;
inline constexpr int kMaxFrameHeight = 1080;
inline constexpr size_t kFrameBytes = size_t(kMaxFrameWidth) * kMaxFrameHeight * 3;  // 6,220,800
inline constexpr size_t kPlateTextBytes = 128;
inline constexpr size_t kBlockSize = 199'284'800;

// What the worker writes into PlateKind for every written plate.
inline constexpr int32_t kPlateKindWritten = 4;
// EngineType values: 1 = CPU engine only, 2 = accelerated (HDDL, then GPU, then CPU). Any other value
// means that no engine takes the slot's frames.
inline constexpr int32_t kEngineTypeCpu = 1;
inline constexpr int32_t kEngineTypeAccelerated = 2;

// Corners of a quadrilateral in frame pixels, in the order the block stores them (not the engine's
// clockwise order). -1 marks a missing corner. The 32 bytes after the corners are written by nobody.
struct OcrQuadRecord {
    int32_t upperLeftX;
    int32_t upperLeftY;
    int32_t lowerRightX;
    int32_t lowerRightY;
    int32_t upperRightX;
    int32_t upperRightY;
    int32_t lowerLeftX;
    int32_t lowerLeftY;
    uint8_t unused[32];
};
static_assert(sizeof(OcrQuadRecord) == 64);
static_assert(offsetof(OcrQuadRecord, upperLeftX) == 0 && offsetof(OcrQuadRecord, upperLeftY) == 4);
static_assert(offsetof(OcrQuadRecord, lowerRightX) == 8 && offsetof(OcrQuadRecord, lowerRightY) == 12);
static_assert(offsetof(OcrQuadRecord, upperRightX) == 16 && offsetof(OcrQuadRecord, upperRightY) == 20);
static_assert(offsetof(OcrQuadRecord, lowerLeftX) == 24 && offsetof(OcrQuadRecord, lowerLeftY) == 28);
static_assert(offsetof(OcrQuadRecord, unused) == 32);

// Field offsets from the start of the block (element 0 of slot 0).
inline constexpr size_t kOffFrameTime = 0;
inline constexpr size_t kOffImgW = 256;
inline constexpr size_t kOffImgH = 320;
inline constexpr size_t kOffImgSize = 384;
inline constexpr size_t kOffFrameData = 448;
inline constexpr size_t kOffPlateIDBox = 99'533'248;
inline constexpr size_t kOffPlateKind = 99'584'448;
inline constexpr size_t kOffOutputCount = 99'587'648;
inline constexpr size_t kOffPlateText = 99'587'712;
inline constexpr size_t kOffReserved1 = 99'690'112;
inline constexpr size_t kOffSlotEcho = 99'690'176;
inline constexpr size_t kOffOpenAck = 99'690'240;
inline constexpr size_t kOffEngineType = 99'690'256;
inline constexpr size_t kOffWordWidthPercent = 99'690'320;
inline constexpr size_t kOffWordHeightPercent = 99'690'384;
inline constexpr size_t kOffPlateScore = 99'690'448;
inline constexpr size_t kOffPlateIDScore = 99'693'648;
inline constexpr size_t kOffLPDThreshold = 99'696'848;
inline constexpr size_t kOffTextDetectThreshold = 99'696'912;
inline constexpr size_t kOffPlateBox = 99'696'976;
inline constexpr size_t kOffReserved2 = 99'748'176;
inline constexpr size_t kOffThreadNum = 99'748'192;
inline constexpr size_t kOffResultSize = 99'748'256;
inline constexpr size_t kOffResultImage = 99'748'320;
inline constexpr size_t kOffEngineCountry = 199'281'120;
inline constexpr size_t kOffMinScore = 199'281'184;
inline constexpr size_t kOffSearchAlgo = 199'281'248;
inline constexpr size_t kOffPlateQuality = 199'281'312;
inline constexpr size_t kOffMultiSearchAlgo = 199'284'512;
inline constexpr size_t kOffRunHDDL = 199'284'528;
inline constexpr size_t kOffResultTime = 199'284'544;

// Slot strides: a per-slot scalar of k bytes has stride k; per-plate arrays have stride 50 x element.
inline constexpr size_t kStrideQuad = kMaxPlates * sizeof(OcrQuadRecord);  // 3,200
inline constexpr size_t kStridePlate4 = kMaxPlates * 4;                    // 200
inline constexpr size_t kStridePlateText = kMaxPlates * kPlateTextBytes;   // 6,400

// Byte offset of slot n's element of a per-slot field of element size `elem`.
constexpr size_t SlotOffset(size_t field, size_t elem, int slot) { return field + size_t(slot) * elem; }
// Byte offset of plate i of slot n in a per-plate field of element size `elem`.
constexpr size_t PlateOffset(size_t field, size_t elem, int slot, int plate) {
    return field + (size_t(slot) * kMaxPlates + size_t(plate)) * elem;
}

struct OcrShareBlock {
    platform::SystemTime FrameTime[kSlotCount];  // client: local time of the frame (no day of week)
    int32_t ImgW[kSlotCount];
    int32_t ImgH[kSlotCount];
    int32_t ImgSize[kSlotCount];                              // width x height x 3; nobody reads it
    uint8_t FrameData[kSlotCount][kFrameBytes];               // BGR rows from the top, no padding
    OcrQuadRecord PlateIDBox[kSlotCount][kMaxPlates];         // worker: text region of each plate
    int32_t PlateKind[kSlotCount][kMaxPlates];                // worker: 4 for a written plate
    int32_t OutputCount[kSlotCount];                          // worker: plates of the last result, 0..50
    char PlateText[kSlotCount][kMaxPlates][kPlateTextBytes];  // worker: UTF-8, zero-filled
    int32_t Reserved1[kSlotCount];
    int32_t SlotEcho[kSlotCount];  // worker: slot number, written with each result
    uint8_t OpenAck[kSlotCount];   // worker: 1 after an open request was served
    int32_t EngineType[kSlotCount];
    float WordWidthPercent[kSlotCount];   // client's setting; carried, not used
    float WordHeightPercent[kSlotCount];  // client's setting; carried, not used
    float PlateScore[kSlotCount][kMaxPlates];
    float PlateIDScore[kSlotCount][kMaxPlates];
    float LPDThreshold[kSlotCount];
    float TextDetectThreshold[kSlotCount];
    OcrQuadRecord PlateBox[kSlotCount][kMaxPlates];  // worker: the whole plate
    uint8_t Reserved2[kSlotCount];
    int32_t ThreadNum[kSlotCount];                 // written by nobody; the worker only prints it
    int32_t ResultSize[kSlotCount];                // worker: bytes of the result image
    uint8_t ResultImage[kSlotCount][kFrameBytes];  // worker: the result's frame, BGR like FrameData
    int32_t EngineCountry[kSlotCount];
    float MinScore[kSlotCount];  // a plate whose best main-line score is <= this is dropped
    int32_t SearchAlgo[kSlotCount];
    float PlateQuality[kSlotCount][kMaxPlates];
    uint8_t MultiSearchAlgo[kSlotCount];          // not 0: a main line with several readings drops the plate
    uint8_t RunHDDL[kSlotCount];                  // not 0: the HDDL accelerator may be used
    platform::SystemTime ResultTime[kSlotCount];  // worker: time of the result's frame, with day of week
};

static_assert(sizeof(OcrShareBlock) == kBlockSize);
static_assert(offsetof(OcrShareBlock, FrameTime) == kOffFrameTime);
static_assert(offsetof(OcrShareBlock, ImgW) == kOffImgW);
static_assert(offsetof(OcrShareBlock, ImgH) == kOffImgH);
static_assert(offsetof(OcrShareBlock, ImgSize) == kOffImgSize);
static_assert(offsetof(OcrShareBlock, FrameData) == kOffFrameData);
static_assert(offsetof(OcrShareBlock, PlateIDBox) == kOffPlateIDBox);
static_assert(offsetof(OcrShareBlock, PlateKind) == kOffPlateKind);
static_assert(offsetof(OcrShareBlock, OutputCount) == kOffOutputCount);
static_assert(offsetof(OcrShareBlock, PlateText) == kOffPlateText);
static_assert(offsetof(OcrShareBlock, Reserved1) == kOffReserved1);
static_assert(offsetof(OcrShareBlock, SlotEcho) == kOffSlotEcho);
static_assert(offsetof(OcrShareBlock, OpenAck) == kOffOpenAck);
static_assert(offsetof(OcrShareBlock, EngineType) == kOffEngineType);
static_assert(offsetof(OcrShareBlock, WordWidthPercent) == kOffWordWidthPercent);
static_assert(offsetof(OcrShareBlock, WordHeightPercent) == kOffWordHeightPercent);
static_assert(offsetof(OcrShareBlock, PlateScore) == kOffPlateScore);
static_assert(offsetof(OcrShareBlock, PlateIDScore) == kOffPlateIDScore);
static_assert(offsetof(OcrShareBlock, LPDThreshold) == kOffLPDThreshold);
static_assert(offsetof(OcrShareBlock, TextDetectThreshold) == kOffTextDetectThreshold);
static_assert(offsetof(OcrShareBlock, PlateBox) == kOffPlateBox);
static_assert(offsetof(OcrShareBlock, Reserved2) == kOffReserved2);
static_assert(offsetof(OcrShareBlock, ThreadNum) == kOffThreadNum);
static_assert(offsetof(OcrShareBlock, ResultSize) == kOffResultSize);
static_assert(offsetof(OcrShareBlock, ResultImage) == kOffResultImage);
static_assert(offsetof(OcrShareBlock, EngineCountry) == kOffEngineCountry);
static_assert(offsetof(OcrShareBlock, MinScore) == kOffMinScore);
static_assert(offsetof(OcrShareBlock, SearchAlgo) == kOffSearchAlgo);
static_assert(offsetof(OcrShareBlock, PlateQuality) == kOffPlateQuality);
static_assert(offsetof(OcrShareBlock, MultiSearchAlgo) == kOffMultiSearchAlgo);
static_assert(offsetof(OcrShareBlock, RunHDDL) == kOffRunHDDL);
static_assert(offsetof(OcrShareBlock, ResultTime) == kOffResultTime);
static_assert(kStrideQuad == 3'200 && kStridePlate4 == 200 && kStridePlateText == 6'400);

// ---- Named objects ----
// Names are given without the global-namespace prefix; GlobalName() adds it ("Global\" + name). The
// mapping's name is given whole. Per-slot names are the prefix followed by the slot number in decimal
// ("VA_OCR_Wait_3"). Both sides open an object first and create it only when it is missing, asking
// for the reset modes below, so the two always agree.

inline constexpr char kShareMemoryName[] = "Global\\VA_OCR_ShareMemory";

inline constexpr char kKeepAliveAskEvent[] = "VA_OCR_KEEPALIVE_ASK";          // manual; never used
inline constexpr char kKeepAliveRespondEvent[] = "VA_OCR_KEEPALIVE_RESPOND";  // manual; worker sets
inline constexpr char kVersionOkEvent[] = "VA_OCR_VERSION_OK";                // manual; worker sets once
inline constexpr char kVersionFalseEvent[] = "VA_OCR_VERSION_FALSE";          // manual; worker sets once

inline constexpr char kWaitPrefix[] = "VA_OCR_Wait_";                              // manual; client -> worker
inline constexpr char kWaitReturnPrefix[] = "VA_OCR_Wait_Return_";                 // manual; worker -> client
inline constexpr char kSetInfoOpenPrefix[] = "VA_OCR_SetInfo_Open_";               // manual; client -> worker
inline constexpr char kSetInfoOpenReturnPrefix[] = "VA_OCR_SetInfo_Open_Return_";  // manual; worker -> client
inline constexpr char kSetInfoClosePrefix[] = "VA_OCR_SetInfo_Close_";             // AUTO reset
inline constexpr char kReturnPrefix[] = "VA_OCR_Return_";                          // manual; worker -> client
inline constexpr char kReturnEndPrefix[] = "VA_OCR_Return_End_";                   // manual; client -> worker
inline constexpr char kSetInfoEngineTypePrefix[] = "VA_OCR_SetInfo_EngineType_";   // manual; client -> worker
inline constexpr char kSetInfoLPDThresholdPrefix[] =
    "VA_OCR_SetInfo_LPDThreshold_";                      // manual; client -> worker
inline constexpr char kMutexPrefix[] = "VA_OCR_Mutex_";  // mutex guarding slot n

// The per-slot events with the reset mode both sides ask for.
struct SlotEventKind {
    const char* prefix;
    bool manualReset;
};
inline constexpr SlotEventKind kSlotEvents[] = {
    {kWaitPrefix, true},
    {kWaitReturnPrefix, true},
    {kSetInfoOpenPrefix, true},
    {kSetInfoOpenReturnPrefix, true},
    {kSetInfoClosePrefix, false},
    {kReturnPrefix, true},
    {kReturnEndPrefix, true},
    {kSetInfoEngineTypePrefix, true},
    {kSetInfoLPDThresholdPrefix, true},
};

// "VA_OCR_Wait_" + 3 -> "VA_OCR_Wait_3".
inline std::string SlotObjectName(std::string_view prefix, int slot) {
    std::string name(prefix);
    name += std::to_string(slot);
    return name;
}

// "Global\" + name: the session-independent namespace that every object of the contract lives in.
inline std::string GlobalName(std::string_view name) {
    std::string full = "Global\\";
    full += name;
    return full;
}

}  // namespace neuroread
