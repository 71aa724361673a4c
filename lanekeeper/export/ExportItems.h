// The record items that the export actions know by name, in their settings order, and the
// user-defined file name's table (item, caption key in the UI-text file, caption without one).
// The serial line and the file export share the first 24 items; the serial line adds three.
#pragma once

#include <cstddef>

namespace lanekeeper::export_items {

inline constexpr const wchar_t* kItemNames[] = {L"RecogPlateID",
                                                L"MatchPlateID",
                                                L"PlateIDZone",
                                                L"PlateIDRecogRate",
                                                L"IdentityID",
                                                L"MessageID",
                                                L"EventID",
                                                L"RecogCamID",
                                                L"LaneID",
                                                L"LaneDirection",
                                                L"TriggerModeID",
                                                L"RecogEventUTCTime",
                                                L"RecogEventLocalTime",
                                                L"RecogCBUTCTime",
                                                L"RecogCBLocalTime",
                                                L"PreviousRecogUTCTime",
                                                L"PreviousRecogLocalTime",
                                                L"StayTime",
                                                L"AvgSpeed",
                                                L"OverSpeedStatus",
                                                L"CarColor",
                                                L"PlateColor",
                                                L"RecogPhotoPath",
                                                L"RecogFKLocalCamID",
                                                L"UserNameOrPlateNo",
                                                L"CardNoReg",
                                                L"CardNoRecog"};
inline constexpr size_t kFileItemCount = 24;  // the items a file name or a file line may hold

// The two time items whose parts a file name or line may show, and the parts' key suffixes.
inline constexpr const wchar_t* kTimeItems[] = {L"RecogEventUTCTime", L"RecogEventLocalTime"};
inline constexpr const wchar_t* kTimeParts[] = {L"Year", L"Mon", L"Day", L"Hour", L"Min", L"Sec", L"ms"};

struct FileNameTableRow {
    const wchar_t* name;
    const wchar_t* captionKey;
    const wchar_t* caption;
};
inline constexpr FileNameTableRow kFileNameTable[] = {
    {L"RecogPlateID", L"VYR_IDS_PLATE_NUMBER_ENGINE", L"Recognized Plate"},
    {L"MatchPlateID", L"VYR_IDS_PLATE_NUMBER", L"License Plate"},
    {L"PlateIDZone", L"PlateIDZone", L"Plate Region"},
    {L"PlateIDRecogRate", L"VerifyRate", L"Recognition Confidence"},
    {L"MessageID", L"VYR_IDC_MESSAGE_LABEL", L"Messages"},
    {L"LaneID", L"VYR_IDS_LANE", L"Lane"},
    {L"LaneDirection", L"Status", L"Drive Direction"},
    {L"RecogEventUTCTime", L"VYR_IDS_SYSTEM_TIME", L"UTC"},
    {L"RecogEventLocalTime", L"VYR_IDS_LOCAL_TIME", L"Local Time"},
    {L"RecogFKLocalCamID", L"TXT_IMGDUP_DATANAME_2", L"Lane Camera"},
};

}  // namespace lanekeeper::export_items
