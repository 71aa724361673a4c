// Lane configuration reader (see lane_config.h). Every item is written as "(" key ":" value ")" in a
// fixed order; shared sections give the same items to every lane.
#include "carglyph/engine/lane_config.h"

#include <cstdio>

#include "platform/base/ini.h"
#include "platform/base/paths.h"
#include "platform/base/text.h"

namespace carglyph {
namespace {

// SetControl stores the folder, the file path and the version, and LoadLaneConfig needs them to
// find the file and to decide whether weight files are required. A load checks the files first,
// then builds the shared text once and appends it to each lane's own items. Values pass through
// ReadValue, which supplies the table's fallback and converts to UTF-8. Both methods hold lock_,
// so the paths and version cannot change during a load.
struct Item {
    const wchar_t* key;
    const wchar_t* fallback;
    // Holds the opening bracket, name and colon, so only the value and ")" are appended:
    // "(MaxCharNo:" with 8 becomes "(MaxCharNo:8)".
    const char* item;
};

// The LaneN keys in the order their items are written.
const Item kLaneItems[] = {
    {L"RecognitionLoop", L"10", "(RecognitionLoop:"},
    {L"MaxCharNo", L"8", "(MaxCharNo:"},
    {L"MinCharNo", L"4", "(MinCharNo:"},
    {L"MaxRow2No", L"5", "(MaxRow2No:"},
    {L"MinRow2No", L"2", "(MinRow2No:"},
    {L"MaxCharHeight", L"120", "(MaxCharHeight:"},
    {L"MidCharHeight", L"32", "(MidCharHeight:"},
    {L"MinCharHeight", L"12", "(MinCharHeight:"},
    {L"MinCharWidth", L"2", "(MinCharWidth:"},
    {L"SlopeDetection", L"1", "(SlopeDetection:"},
    {L"MaxSlopeAngle", L"10", "(MaxSlopeAngle:"},
    {L"MinSlopeAngle", L"-10", "(MinSlopeAngle:"},
    {L"SlantDetection", L"1", "(SlantDetection:"},
    {L"MaxSlantAngle", L"10", "(MaxSlantAngle:"},
    {L"MinSlantAngle", L"-10", "(MinSlantAngle:"},
    {L"MaxPlateNo", L"1", "(MaxPlateNo:"},
    {L"FastSlopeDetection", L"0", "(FastSlopeDetection:"},
    {L"Enable2Row", L"0", "(Enable2Row:"},
    {L"EnableColorInverse", L"0", "(EnableColorInverse:"},
    {L"RawGrayScaleInverse", L"0", "(RawGrayScaleInverse:"},
    {L"MaxRow2No", L"0", "(MaxRow2No:"},
    {L"MinRow2No", L"0", "(MinRow2No:"},
    {L"GarbageSkipCharNo", L"1", "(GarbageSkipCharNo:"},
};

// Unlike a lane item it names its own section, and the written name may differ from the key:
// Enable in SpecialPlate is written as SpecialEnable.
struct SharedItem {
    const wchar_t* section;
    const wchar_t* key;
    const wchar_t* fallback;
    const char* item;
};

const SharedItem kSharedItems[] = {
    {L"SpecialPlate", L"Enable", L"0", "(SpecialEnable:"},
    {L"SpecialPlate", L"MaxCharNo", L"7", "(SpecialMaxCharNo:"},
    {L"SpecialPlate", L"MinCharNo", L"4", "(SpecialMinCharNo:"},
    {L"SpecialPlate", L"EnableMoto", L"1", "(EnableMoto:"},
    {L"SpecialPlate", L"EnableAlphabetFilter", L"0", "(EnableAlphabetFilter:"},
    {L"SpecialPlate", L"EnableDigitFilter", L"0", "(EnableDigitFilter:"},
    {L"PlateFilter", L"SkipDigNo", L"0", "(SkipDigNo:"},
    {L"PlateFilter", L"SkipEngNo", L"0", "(SkipEngNo:"},
    {L"RuleExtReplaceAll", L"0-O", L"0", "(RuleExtReplaceAll-0O:"},
    {L"RuleExtReplaceAll", L"1-I", L"0", "(RuleExtReplaceAll-1I:"},
    {L"RuleExtReplaceAll", L"I-1", L"0", "(RuleExtReplaceAll-I1:"},
    {L"RuleExtReplaceAll", L"Q-0", L"0", "(RuleExtReplaceAll-Q0:"},
    {L"RuleExt", L"0-O", L"0", "(RuleExt:"},
};

std::string ReadValue(const std::filesystem::path& file, const wchar_t* section, const wchar_t* key,
                      const wchar_t* fallback) {
    wchar_t buf[LaneConfig::kValueChars];
    platform::IniReadString(file, section, key, fallback, buf, LaneConfig::kValueChars);
    return platform::ToUtf8(buf);
}

}  // namespace

void LaneConfig::SetControl(const std::filesystem::path& folder, int32_t versionNumber) {
    platform::ScopedLock<platform::CriticalSection> guard(lock_);
    folder_ = folder;
    configPath_ = folder / "VyrKPEConfig.ini";
    version_ = versionNumber;
}

bool LaneConfig::LoadLaneConfig() {
    platform::ScopedLock<platform::CriticalSection> guard(lock_);
    // The path is empty only until SetControl has run, because appending the file name makes it
    // non-empty even for an empty folder.
    if (configPath_.empty() || !platform::FileExists(configPath_)) return false;
    // Read before the weight checks because they depend on it; a load that fails there has
    // therefore already replaced the country.
    country_ = ReadValue(configPath_, L"Common", L"Country", L"Global");

    // Clearing first keeps paths from an earlier load from surviving; from version 4000 on, such
    // as 6012, both stay empty.
    weightPath_.clear();
    chinaWeightPath_.clear();
    if (version_ < 4000) {
        const std::filesystem::path general = folder_ / "BPNN.dat";
        if (!platform::FileExists(general)) return false;
        weightPath_ = general.string();
        // The comparison is exact, so "china" in the file would not ask for the second weight
        // file.
        if (country_ == "China") {
            const std::filesystem::path china = folder_ / "BPNN_CN.dat";
            if (!platform::FileExists(china)) {
                // The general path was already set, so it is taken back to leave both paths empty
                // after the failure.
                weightPath_.clear();
                return false;
            }
            chinaWeightPath_ = china.string();
        }
    }

    // Shared sections: the same items in every lane.
    std::string shared;
    for (const SharedItem& s : kSharedItems)
        shared += s.item + ReadValue(configPath_, s.section, s.key, s.fallback) + ")";
    // Rules are numbered keys without gaps: with 1, 2 and 4 filled in, the empty 3 ends the loop
    // and 4 is not read.
    for (int32_t k = 1; k <= 16; ++k) {
        const std::wstring key = std::to_wstring(k);
        const std::string rule = ReadValue(configPath_, L"Rule", key.c_str(), L"");
        if (rule.empty()) break;
        shared += "(Rule:" + rule + ")";
    }

    for (int32_t lane = 0; lane < kLanes; ++lane) {
        // Section names count from 1 and the array from 0, so Lane1 fills lanes_[0].
        const std::wstring section = L"Lane" + std::to_wstring(lane + 1);
        std::string text = "(Country:" + country_ + ")";
        for (const Item& item : kLaneItems)
            text += item.item + ReadValue(configPath_, section.c_str(), item.key, item.fallback) + ")";
        // All failure returns lie above this loop, so the lanes are replaced together or not at
        // all.
        lanes_[lane] = text + shared;
    }
    return true;
}

}  // namespace carglyph
