// The rows of the parameter catalogue and its two lookup maps (see param_catalogue.h).
#include "readmill/params/param_catalogue.h"

namespace readmill {

// clang-format off
const std::array<EngineParamDef, EngineParamCatalogue::kRowCount> EngineParamCatalogue::kRows = {{
    {0, L"Log", L"", L"", L"", 0, 0, 0, 0, L"LANG_LOG", L"Log"},
    {1, L"Log", L"LogFilePerFolder", L"", L"999", 999, 999, 200, 3, L"LANG_LogFilePerFolder", L"Max. number of logs per folder"},
    {2, L"Log", L"LogLinePerFile", L"", L"999", 999, 999, 200, 3, L"LANG_LogLinePerFile", L"Max. number of lines per log file"},
    {10, L"Debug", L"", L"", L"", 0, 0, 0, 0, L"LANG_Debug", L"Debug"},
    {11, L"Debug", L"APILog", L"", L"1", 1, 1, 0, 1, L"LANG_APILog", L"Log: API"},
    {12, L"Debug", L"RecogLog", L"", L"0", 0, 1, 0, 1, L"LANG_RecogLog", L"Log: Recognition"},
    {13, L"Debug", L"TriggerRecogLog", L"", L"0", 0, 1, 0, 1, L"LANG_TriggerRecogLog", L"Log: Recognition upon I/O trigger"},
    {14, L"Debug", L"VideoInputLog", L"", L"0", 0, 1, 0, 1, L"LANG_VideoInputLog", L"Log: Video input"},
    {15, L"Debug", L"ResultLog", L"", L"0", 0, 1, 0, 1, L"LANG_ResultLog", L"Log: Result export"},
    {16, L"Debug", L"FPSLog", L"", L"0", 0, 1, 0, 1, L"LANG_FPSLog", L"Log: FPS"},
    {30, L"Debug", L"SaveUnidentifiableImage", L"", L"0", 0, 0, 0, 0, L"LANG_SaveUnidentifiableImage", L"Saving image: Unidentifiable image"},
    {31, L"Debug", L"SaveRecogImage", L"", L"0", 0, 0, 0, 0, L"LANG_SaveIdentifiableImage", L"Saving image: Identifiable image"},
    {32, L"Debug", L"SaveImageFreeSpace", L"", L"2048", 2048, 9999, 2048, 4, L"LANG_SaveImageFreeSpace", L"Saving image: Min. free space(MB)"},
    {33, L"Debug", L"SaveImageNoPerFolder", L"", L"1000", 1000, 9999, 1, 4, L"LANG_SaveImageNoPerFolder", L"Saving image: Number of images per folder"},
    {100, L"Engine", L"", L"", L"", 0, 0, 0, 0, L"LANG_Engine", L"Recognition Engine"},
    {101, L"Engine", L"Country", L"Country", L"Global", 16, 200, 0, 3, L"LANG_Country", L"Country"},
    {102, L"EngineVer", L"", L"", L"", 0, 0, 0, 0, L"LANG_EngineVersion", L"Version"},
    {103, L"Lane1", L"RecognitionLoop", L"RecognitionLoop", L"10", 10, 20, 1, 2, L"LANG_RecogLoopNo", L"Recognition loop number"},
    {104, L"Lane1", L"MaxCharNo", L"MaxCharNo", L"9", 9, 40, 3, 2, L"LANG_CharMaxNo", L"Max. characters"},
    {105, L"Lane1", L"MinCharNo", L"MinCharNo", L"4", 4, 40, 2, 2, L"LANG_CharMinNo", L"Min. characters"},
    {106, L"Lane1", L"MaxCharHeight", L"MaxCharHeight", L"200", 200, 999, 12, 3, L"LANG_CharMaxHeight", L"Max. character height(pixel)"},
    {107, L"Lane1", L"MinCharHeight", L"MinCharHeight", L"12", 12, 999, 1, 3, L"LANG_CharMinHeight", L"Min. character height(pixel)"},
    {108, L"Lane1", L"SlopeDetection", L"SlopeDetection", L"1", 1, 1, 0, 1, L"LANG_RotateDetect", L"Enable rotation detection"},
    {109, L"Lane1", L"FastSlopeDetection", L"FastSlopeDetection", L"0", 0, 1, 0, 1, L"LANG_FastRotateDetect", L"Enable fast rotation detection"},
    {110, L"Lane1", L"MaxSlopeAngle", L"MaxSlopeAngle", L"18", 18, 90, 1, 2, L"LANG_RotateMaxAngle", L"Max. rotation detection angle"},
    {111, L"Lane1", L"MinSlopeAngle", L"MinSlopeAngle", L"-18", -18, -1, -90, 2, L"LANG_RotateMinAngle", L"Min. rotation detection angle"},
    {112, L"Lane1", L"SlantDetection", L"SlantDetection", L"1", 1, 1, 0, 1, L"LANG_SlantDetect", L"Enable Slant detection"},
    {113, L"Lane1", L"MaxSlantAngle", L"MaxSlantAngle", L"10", 10, 90, 1, 2, L"LANG_SlantMaxAngle", L"Max. Slant detection angle"},
    {114, L"Lane1", L"MinSlantAngle", L"MinSlantAngle", L"-10", -10, -1, -90, 2, L"LANG_SlantMinAngle", L"Min. Slant detection angle"},
    {115, L"Lane1", L"Enable2Row", L"Enable2Row", L"0", 0, 1, 0, 1, L"LANG_2RowDetect", L"Detect 2 line license plate"},
    {116, L"Lane1", L"MaxPlateNo", L"MaxPlateNo", L"1", 1, 8, 1, 1, L"LANG_MultiPlateNo", L"Detection number of license plates"},
    {117, L"Lane1", L"RawGrayScaleInverse", L"RawGrayScaleInverse", L"0", 0, 1, 0, 1, L"LANG_DefaultDarkBk", L"Default plate background color"},
    {118, L"Lane1", L"EnableColorInverse", L"EnableColorInverse", L"1", 1, 1, 0, 1, L"LANG_InverseBk", L"Invert plate background color"},
    {119, L"Lane1", L"EnablePlateFilter", L"EnablePlateFilter", L"0", 0, 1, 0, 1, L"LANG_PlateFilter", L"Enable plate filter"},
    {120, L"Lane1", L"SpecialEnable", L"SpecialEnable", L"0", 0, 1, 0, 1, L"LANG_SpecialEnable", L"Enable special plate"},
    {121, L"Lane1", L"SpecialMaxCharNo", L"SpecialMaxCharNo", L"9", 9, 40, 3, 2, L"LANG_SpecialMaxCharNo", L"Max. characters of special plate"},
    {122, L"Lane1", L"SpecialMinCharNo", L"SpecialMinCharNo", L"4", 4, 40, 2, 2, L"LANG_SpecialMinCharNo", L"Min. characters of special plate"},
    {140, L"RuleExtReplaceAll", L"1-I", L"RuleExtReplaceAll-1I", L"0", 0, 1, 0, 1, L"LANG_1ToI", L"Replace 1 with I"},
    {141, L"RuleExtReplaceAll", L"I-1", L"RuleExtReplaceAll-I1", L"0", 0, 1, 0, 1, L"LANG_ITo1", L"Replace I with 1"},
    {142, L"RuleExtReplaceAll", L"0-O", L"RuleExtReplaceAll-0O", L"0", 0, 1, 0, 1, L"LANG_ZeroToO", L"Replace zero with O"},
    {143, L"RuleExtReplaceAll", L"Q-0", L"RuleExtReplaceAll-Q0", L"0", 0, 1, 0, 1, L"LANG_QToZero", L"Replace Q with zero"},
    {160, L"Rule", L"1", L"Rule", L"", 0, 0, 0, 0, L"LANG_Rule", L"License plate rule"},
    {161, L"Rule", L"2", L"Rule", L"", 0, 0, 0, 0, L"LANG_Rule", L"License plate rule"},
    {162, L"Rule", L"3", L"Rule", L"", 0, 0, 0, 0, L"LANG_Rule", L"License plate rule"},
    {163, L"Rule", L"4", L"Rule", L"", 0, 0, 0, 0, L"LANG_Rule", L"License plate rule"},
    {164, L"Rule", L"5", L"Rule", L"", 0, 0, 0, 0, L"LANG_Rule", L"License plate rule"},
    {165, L"Rule", L"6", L"Rule", L"", 0, 0, 0, 0, L"LANG_Rule", L"License plate rule"},
    {123, L"Lane1", L"dvlMaxHeight", L"dvlMaxHeight", L"200", 200, 999, 12, 3, L"LANG_dvlMaxHeight", L""},
    {124, L"Lane1", L"dvlMinHeight", L"dvlMinHeight", L"40", 60, 999, 1, 3, L"LANG_dvlMinHeight", L""},
    {300, L"Recognition", L"", L"", L"", 0, 0, 0, 0, L"LANG_Recognition", L"Recognition"},
    {301, L"Recognition", L"AvailableVirtualMemory", L"", L"512", 512, 99999, 256, 5, L"LANG_AvailableVirtualMemory", L"Min. available virtual memory(MB)"},
    {302, L"Recognition", L"PlateCharFilter", L"1", L"", 1, 1, 0, 1, L"LANG_PlateCharFilter", L"PCF: Plate character filter"},
    {303, L"Recognition", L"ReliableRate", L"", L"55", 55, 99, 1, 2, L"LANG_ReliableRate", L"PCF: Reliable recognition rate"},
    {304, L"Recognition", L"MinReliableRate", L"", L"30", 30, 99, 0, 2, L"LANG_MinReliableRate", L"PCF: Min. reliable recognition rate"},
    {305, L"Recognition", L"ReliableCharNo", L"", L"1", 1, 40, 1, 2, L"LANG_ReliableCharNo", L"PCF: Reliable characters"},
    {306, L"Recognition", L"MinUnreliableCharNo", L"", L"1", 1, 40, 0, 2, L"LANG_MinUnreliableCharNo", L"PCF: Min. unreliable characters"},
    {307, L"Recognition", L"ForceRecogThread2CloseTick", L"", L"5000", 5000, 999999999, 5000, 9, L"LANG_ForceRecogThread2CloseTick", L"Force recognition thread to close tick(millisecond)"},
    {308, L"Recognition", L"RecogIdleSecond", L"", L"10", 10, 9999, 1, 4, L"LANG_RecogIdleSecond", L"Watch Dog: Max. recognition idle second(s)"},
    {400, L"VideoInput", L"", L"", L"", 0, 0, 0, 0, L"LANG_VideoInput", L"Video Input"},
    {401, L"VideoInput", L"InputInterval", L"", L"30", 30, 99999, 30, 5, L"LANG_InputInterval", L"Min. input interval(millisecond)"},
    {402, L"VideoInput", L"MotionDetect", L"", L"1", 1, 0, 0, 0, L"LANG_MotionDetect", L"Motion detection"},
    {403, L"VideoInput", L"MotionDetectInterval", L"", L"65", 65, 99999, 30, 5, L"LANG_MotionDetectInterval", L"Motion detection: Min. interval(millisecond)"},
    {404, L"VideoInput", L"MotionDetecIIntervalExpAll", L"", L"150", 150, 99999, 30, 5, L"LANG_MotionDetectExpAllInterval", L"Motion detection: Min. interval - export all result(millisecond"},
    {500, L"Result", L"", L"", L"", 0, 0, 0, 0, L"LANG_Result", L"Result Export"},
    {501, L"Result", L"ExportAllResult", L"", L"0", 0, 1, 0, 1, L"LANG_ExportAllResult", L"Export all result"},
    {502, L"Result", L"TextOverImage", L"", L"0", 0, 1, 0, 1, L"LANG_TextOverImage", L"Text over image"},
    {503, L"Result", L"PreExpRecNo", L"", L"1", 1, 8, 1, 1, L"LANG_PreExpRecNo", L"Previous exports record number"},
    {504, L"Result", L"UnidentifiableExpInterval", L"", L"2000", 2000, 999999999, 1000, 9, L"LANG_UnidentifiableExpInterval", L"Unidentifiable: Min. export interval(millisecond)"},
    {505, L"Result", L"UnidentifiableAccumulateNo", L"", L"3", 3, 999999999, 1, 9, L"LANG_UnidentifiableAccumulateNo", L"Unidentifiable: Accumulation number for export"},
    {506, L"Result", L"SameExpInterval", L"", L"10000", 10000, 999999999, 0, 9, L"LANG_SameExpInterval", L"Export same results interval(millisecond)"},
    {507, L"Result", L"DiffFollowCarExpInterval", L"", L"500", 500, 999999999, 0, 9, L"LANG_DiffFollowCarExpInterval", L"Following cars: Export different results interval(millisecond)"},
    {508, L"Result", L"FollowInterval", L"", L"300", 300, 999999999, 0, 9, L"LANG_FollowInterval", L"Following cars: determined interval(millisecond)"},
    {509, L"Result", L"LTExpInterval", L"", L"500", 500, 999999999, 0, 9, L"LANG_LTExpInterval", L"Less traffic: Export interval(millisecond)"},
    {510, L"Result", L"LTExpSameNo", L"", L"5", 5, 9, 1, 1, L"LANG_LTExpSameNo", L"Less traffic: Same results number"},
    {511, L"Result", L"LTExpRoughNo", L"", L"7", 7, 9, 1, 1, L"LANG_LTExpRoughNo", L"Less traffic: Rough results number"},
    {512, L"Result", L"LTExpQueueWaitTick", L"", L"2000", 2000, 999999999, 0, 9, L"LANG_LTExpQueueWaitTick", L"Less traffic: Waiting time in export queue(millisecond)"},
    {513, L"Result", L"NTExpSameNo", L"", L"3", 3, 9, 1, 1, L"LANG_NTExpSameNo", L"Normal traffic: Same results number"},
    {514, L"Result", L"NTExpRoughNo", L"", L"4", 4, 9, 1, 1, L"LANG_NTExpRoughNo", L"Normal traffic: Rough results number"},
    {515, L"Result", L"NTExpQueueWaitTick", L"", L"1000", 1000, 999999999, 0, 9, L"LANG_NTExpQueueWaitTick", L"Normal traffic: Waiting time in export queue(millisecond)"},
    {34, L"Engine", L"dvlAddHW", L"", L"1", 0, 0, 0, 0, L"LANG_dvlAddHW", L""},
    {35, L"Engine", L"dvlLPDLevel", L"", L"3", 0, 0, 0, 0, L"LANG_dvlLPDLevel", L""},
}};
// clang-format on

EngineParamCatalogue::EngineParamCatalogue() {
    // The index p is a row's position in kRows, and both maps lead to positions, not to row
    // numbers. The two differ: number 123 stands at position 47, right after number 165, and
    // number 34 stands at position 79. The ranges below are written as positions, so a row
    // inserted before the end shifts those after it and the ranges must be moved to match. Adding
    // rows at the very end leaves them valid.
    for (int p = 0; p < kRowCount; ++p) {
        const EngineParamDef& row = kRows[p];
        // The defaults are copied out of the constant table because SetDefaults may replace them
        // later, while kRows stays as it is. No lock is taken here, as no other thread can use the
        // object before its constructor has finished.
        defaults_[p] = Default{row.defaultValue, row.defaultText};
        // Section headings such as positions 0, 3 and 14 have an empty key and are left out; the
        // test looks at the first character, so a key may be empty but never null. emplace keeps
        // the first entry, so a later row with the same key would not be found by it. The plate
        // rules are entered as "1" to "6": "3" leads to position 43. Their shared engine key
        // "Rule" is not entered, as it could not tell the six apart.
        if (*row.key) byKey_.emplace(row.key, p);
        // Chooses the rows that can be looked up by number. The ranges take in the log, debug and
        // image rows, the country, the lane values with replacements, rules and the two dvl
        // heights (17 to 48), and the last two rows. Left out are the headings at 0, 3, 14 and 16,
        // and the whole stretch from 49 to 78, which holds the numbers 300 to 515. So number 104
        // is found at position 18, while 301 is not found, although its key
        // "AvailableVirtualMemory" is. A new row needs its position added here to be found by
        // number.
        const bool numbered =
            p == 1 || p == 2 || (p >= 4 && p <= 13) || p == 15 || (p >= 17 && p <= 48) || p == 79 || p == 80;
        // The map key is the number written in the row and the value is the position, so 160 leads
        // to 41. As with the keys, a number used twice would keep its first row.
        if (numbered) byNumber_.emplace(row.number, p);
    }
    // The replacement switches are found by their engine keys too.
    for (int p = 37; p <= 40; ++p) byKey_.emplace(kRows[p].engineKey, p);
}

// The position must lie between 0 and kRowCount - 1, as those from FindByKey and FindByNumber do;
// it is not checked here, unlike in SetDefaults. A row number must not be passed in its place: 33
// is the number of SaveImageNoPerFolder, but position 33 is EnablePlateFilter.
int32_t EngineParamCatalogue::DefaultValue(int position) const {
    std::lock_guard guard(defaultsLock_);
    return defaults_[position].value;
}

// Returns a copy made while the lock is held, so a later SetDefaults can't change the text in the
// caller's hands. Value and text are read under separate locks: a caller that asks for both may
// get the value from before a SetDefaults and the text from after it.
std::wstring EngineParamCatalogue::DefaultText(int position) const {
    std::lock_guard guard(defaultsLock_);
    return defaults_[position].text;
}

// Replaces value and text of the listed positions together; positions not listed keep what they
// had. The whole list is applied under one lock, so a reader waits until all of it is in place and
// no single read falls between two entries. The table and the lookup maps are not touched.
void EngineParamCatalogue::SetDefaults(const std::vector<std::pair<int, Default>>& defaults) {
    std::lock_guard guard(defaultsLock_);
    // Entries outside the table are skipped without a sign to the caller, and the rest still
    // apply. When a position occurs twice in the list, the later entry wins.
    for (const auto& [position, value] : defaults)
        if (position >= 0 && position < kRowCount) defaults_[position] = value;
}

// Finds a row by its key or, for the four replacement switches, by the engine key as well: "0-O"
// and "RuleExtReplaceAll-0O" both give position 39. Most lane rows have the same text in both
// columns, so one entry serves for both.
bool EngineParamCatalogue::FindByKey(const std::wstring& key, int& position) const {
    std::lock_guard guard(mapLock_);
    auto it = byKey_.find(key);
    // On a miss the caller's position is left unchanged, so it must not be used without looking at
    // the result first.
    if (it == byKey_.end()) return false;
    position = it->second;
    return true;
}

// Looks only among the rows the constructor marked as numbered. A false result therefore does not
// prove that the catalogue has no such row: 100 and 400 are headings and 501 is a setting, and
// none of them is found here. As in FindByKey, a miss leaves position as it was.
bool EngineParamCatalogue::FindByNumber(int number, int& position) const {
    std::lock_guard guard(mapLock_);
    auto it = byNumber_.find(number);
    if (it == byNumber_.end()) return false;
    // This is the index to pass on to DefaultValue, DefaultText and SetDefaults.
    position = it->second;
    return true;
}

}  // namespace readmill
