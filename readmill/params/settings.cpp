// Library settings: Readmill.ini (read, clamped and written back at start-up; changed one value at a
// time at run time) and the read-only alarm settings of WNZSetting.ini.
#include <algorithm>
#include <climits>
#include <cwchar>
#include <mutex>
#include <shared_mutex>
#include <type_traits>
#include <variant>

#include "platform/base/ini.h"
#include "platform/base/text.h"
#include "readmill/params/readmill_app.h"

namespace readmill {
namespace {

using std::wstring;

// Parsed in 64 bits and then clamped, so "3000000000" becomes 2147483647 instead of wrapping to a
// negative number.
int ToInt(const wstring& text) {
    const long long v = platform::ParseLeadingInt(text, 0);
    return static_cast<int>(std::clamp<long long>(v, INT_MIN, INT_MAX));
}
// Text that does not start with a number gives 0.
float ToFloat(const wstring& text) { return static_cast<float>(wcstod(text.c_str(), nullptr)); }

// Built-in deep-learning rules of the country sections; every other index reads its keys with 0.
struct BuiltinDlv {
    int index;
    // When true, the file's DLV_Country is ignored; when false, the built-in number is only the
    // fallback for a missing key.
    bool countryFixed;
    int dlvCountry;
    int ruleNo;
    // The fallback for each rule key that is read, not only for the first one.
    const wchar_t* rule;
};
constexpr BuiltinDlv kBuiltinDlv[] = {
    {10, true, 15, 0, L""},         {13, true, 2, 0, L""},        {14, false, 3, 0, L""},
    {15, false, 4, 0, L""},         {18, false, 2, 1, L"AAADDD"}, {21, true, 10, 0, L""},
    {22, true, 11, 0, L""},         {23, true, 12, 0, L""},       {31, false, 2, 1, L"AADDDAA"},
    {35, true, 8, 0, L""},          {39, false, 7, 0, L""},       {41, false, 6, 0, L""},
    {42, false, 2, 0, L""},         {45, false, 1, 0, L""},       {46, false, 2, 0, L""},
    {47, false, 2, 1, L"AADDDDAA"}, {48, true, 5, 0, L""},        {49, true, 9, 0, L""},
    {50, true, 2, 0, L""},          {51, true, 13, 0, L""},
};

// Null means that the index has no built-in entry and its section is read with plain zero and
// empty fallbacks.
const BuiltinDlv* FindBuiltin(int index) {
    for (const auto& b : kBuiltinDlv)
        if (b.index == index) return &b;
    return nullptr;
}

// The settings of LibrarySettings that mirror a numbered row of the catalogue: the row's number, the
// member that holds it, the lock its readers take, how its text is read, and its limits at start-up.
enum class SettingLock { kNone, kVideoInput, kResult };
enum class SettingKind {
    kLogLimit,   // unsigned, handed to the process log at once
    kSwitch,     // on only for "1"
    kUnsigned,   // 32-bit unsigned
    kSigned,     // 32-bit signed
    kByte,       // the low 8 bits
    kFreeSpace,  // 64-bit unsigned
};
enum class SettingBound {
    kRow,              // the row's lower and upper limit
    kRowToOther,       // the row's lower limit up to the other setting
    kRowToMaxCharNo,   // the row's lower limit up to the configured country's MaxCharNo
    kOtherToRow,       // the other setting up to the row's upper limit (never below the other)
    kAboveOtherToRow,  // above the other setting, up to the row's upper limit
};
using SettingMember =
    std::variant<std::atomic<bool> LibrarySettings::*, std::atomic<uint8_t> LibrarySettings::*,
                 std::atomic<int32_t> LibrarySettings::*, std::atomic<uint32_t> LibrarySettings::*,
                 std::atomic<uint64_t> LibrarySettings::*>;
using OtherSetting = uint32_t (*)(const LibrarySettings&);

// LoadSettings walks these rows at start-up and SetGlobalParam looks one up for a single change. A
// new numbered setting therefore needs a row here, and its number must also be in the catalogue.
struct SettingRow {
    int number;
    SettingMember member;
    // Taken by SetGlobalParam only; LoadSettings stores its values without it.
    SettingLock lock;
    SettingKind kind;
    SettingBound bound = SettingBound::kRow;
    // Must be set for kRowToOther, kOtherToRow and kAboveOtherToRow, because LoadSettings calls it
    // for these bounds without a null check.
    OtherSetting other = nullptr;
};

using L = LibrarySettings;
using K = SettingKind;
using B = SettingBound;
constexpr SettingLock kFree = SettingLock::kNone;
constexpr SettingLock kVideo = SettingLock::kVideoInput;
constexpr SettingLock kResult = SettingLock::kResult;

// These small readers bring settings of different widths to one signature, so that a row can name
// its neighbour whatever type the member has.
uint32_t ReliableRateOf(const L& s) { return s.reliableRate; }
uint32_t InputIntervalOf(const L& s) { return s.inputInterval; }
uint32_t MotionIntervalOf(const L& s) { return s.motionDetectInterval; }
uint32_t LtSameNoOf(const L& s) { return s.ltExpSameNo; }
uint32_t NtSameNoOf(const L& s) { return s.ntExpSameNo; }

// In the order of the start-up: a row's limits may name a setting of an earlier row.
const SettingRow kSettingRows[] = {
    {1, &L::logFilePerFolder, kFree, K::kLogLimit},
    {2, &L::logLinePerFile, kFree, K::kLogLimit},
    {11, &L::apiLog, kFree, K::kSwitch},
    {12, &L::recogLog, kFree, K::kSwitch},
    {13, &L::triggerRecogLog, kFree, K::kSwitch},
    {14, &L::videoInputLog, kVideo, K::kSwitch},
    {15, &L::resultLog, kResult, K::kSwitch},
    {16, &L::fpsLog, kVideo, K::kSwitch},
    {30, &L::saveUnidentifiableImage, kFree, K::kSwitch},
    {31, &L::saveRecogImage, kFree, K::kSwitch},
    {32, &L::saveImageFreeSpace, kFree, K::kFreeSpace},
    {33, &L::saveImageNoPerFolder, kFree, K::kSigned},
    {301, &L::availableVirtualMemory, kFree, K::kUnsigned},
    {302, &L::plateCharFilter, kFree, K::kSwitch},
    {303, &L::reliableRate, kFree, K::kByte},
    {304, &L::minReliableRate, kFree, K::kByte, B::kRowToOther, &ReliableRateOf},
    {305, &L::reliableCharNo, kFree, K::kByte, B::kRowToMaxCharNo},
    {306, &L::minUnreliableCharNo, kFree, K::kByte, B::kRowToMaxCharNo},
    {307, &L::forceRecogThread2CloseTick, kFree, K::kUnsigned},
    {308, &L::recogIdleSecond, kFree, K::kUnsigned},
    {401, &L::inputInterval, kVideo, K::kUnsigned},
    {402, &L::motionDetect, kVideo, K::kSwitch},
    {403, &L::motionDetectInterval, kVideo, K::kUnsigned, B::kOtherToRow, &InputIntervalOf},
    {404, &L::motionDetectIntervalExpAll, kVideo, K::kUnsigned, B::kOtherToRow, &MotionIntervalOf},
    {501, &L::exportAllResult, kResult, K::kSwitch},
    {502, &L::textOverImage, kResult, K::kSwitch},
    {503, &L::preExpRecNo, kResult, K::kByte},
    {504, &L::unidentifiableExpInterval, kResult, K::kUnsigned},
    {505, &L::unidentifiableAccumulateNo, kFree, K::kSigned},
    {506, &L::sameExpInterval, kResult, K::kUnsigned},
    {507, &L::diffFollowCarExpInterval, kResult, K::kUnsigned},
    {508, &L::followInterval, kResult, K::kUnsigned},
    {509, &L::ltExpInterval, kResult, K::kUnsigned},
    // Low traffic (510..512) and normal traffic (513..515): the rough number stays above the same number.
    {510, &L::ltExpSameNo, kResult, K::kByte},
    {511, &L::ltExpRoughNo, kResult, K::kByte, B::kAboveOtherToRow, &LtSameNoOf},
    {512, &L::ltExpQueueWaitTick, kResult, K::kUnsigned},
    {513, &L::ntExpSameNo, kResult, K::kByte},
    {514, &L::ntExpRoughNo, kResult, K::kByte, B::kAboveOtherToRow, &NtSameNoOf},
    {515, &L::ntExpQueueWaitTick, kResult, K::kUnsigned},
};

// The two rows of section "Engine" that change more than their own value: the hardware switch sets
// the engine type, the plate-detection level sets both detection thresholds.
constexpr int kAddHwNumber = 34;
// Numbers 34 and 35 have no entry in kSettingRows; SetGlobalParam handles both before it searches
// the table.
constexpr int kLpdLevelNumber = 35;

const SettingRow* FindSettingRow(int number) {
    for (const SettingRow& row : kSettingRows)
        if (row.number == number) return &row;
    return nullptr;
}

// The catalogue position of a numbered row (every number of the table is in the catalogue).
int PositionOf(const EngineParamCatalogue& catalogue, int number) {
    // The loop ends at position 80 at the latest, so the result is a valid index even if no row
    // matches.
    int p = 0;
    while (p + 1 < EngineParamCatalogue::kRowCount && catalogue.Row(p).number != number) ++p;
    return p;
}

// Stores a value into the row's member, whatever its width.
void StoreSetting(LibrarySettings& s, const SettingRow& row, uint64_t value) {
    // The visitor learns the atomic's own type and narrows to it. Signed values arrive
    // sign-extended to 64 bits, so -1 comes back as -1 in a 32-bit member, and a bool takes
    // anything but 0 as true.
    std::visit(
        [&](auto member) {
            using T = typename std::remove_reference_t<decltype(s.*member)>::value_type;
            (s.*member) = static_cast<T>(value);
        },
        row.member);
}

// Hands a log limit (row 1: files per folder, row 2: lines per file) to the process log and answers
// the limit the log took.
uint32_t ApplyLogLimit(CLog2File& log, int number, uint32_t limit) {
    // The limit is read back from the log instead of being echoed, so the caller gets what is
    // really in force.
    if (number == 1) {
        log.SetMaxFileNoPerFolder(limit);
        return log.GetMaxFileNoPerFolder();
    }
    log.SetMaxLineNoPerFile(limit);
    return log.GetMaxLineNoPerFile();
}

// Reads rows of Readmill.ini and collects their write-backs into one replacement of the file.
class SettingsFile {
  public:
    // Reads go straight to the file while writes wait in the batch until Commit, so a value read
    // after a Write is still the old one. The object keeps a reference to the application and must
    // not outlive it.
    SettingsFile(const CReadmillApp& app) : app_(app), batch_(app.settingsFile) {}

    const EngineParamDef& Row(int p) const { return app_.catalogue.Row(p); }
    // A missing key takes the catalogue's current default, which can differ from the built-in one
    // in the row.
    int ReadInt(int p) const {
        return platform::IniReadInt(app_.settingsFile, Row(p).section, Row(p).key,
                                    app_.catalogue.DefaultValue(p));
    }
    // The cast comes before the clamp, so a negative entry turns into a huge number and ends at
    // the upper limit: -1 becomes 4294967295 first.
    uint32_t Unsigned(int p) const {
        return std::clamp(static_cast<uint32_t>(ReadInt(p)), static_cast<uint32_t>(Row(p).lower),
                          static_cast<uint32_t>(Row(p).upper));
    }
    int32_t Signed(int p) const { return std::clamp(ReadInt(p), Row(p).lower, Row(p).upper); }
    // Keeps only the low byte, so 300 is read as 44. Byte then applies the row's limits to that
    // remainder, not to the original number.
    uint8_t Low8(int p) const { return static_cast<uint8_t>(ReadInt(p) & 0xff); }
    uint8_t Byte(int p) const {
        return static_cast<uint8_t>(std::clamp<int>(Low8(p), Row(p).lower, Row(p).upper));
    }
    // Any number other than 0 switches on, and the file is normalised to "1" or "0" in the same
    // step.
    bool Switch(int p) {
        const bool on = ReadInt(p) != 0;
        Write(p, on ? L"1" : L"0");
        return on;
    }
    void Write(int p, const wstring& text) { batch_.Write(Row(p).section, Row(p).key, text); }
    void WriteU(int p, unsigned long long v) { Write(p, platform::FormatW(L"%llu", v)); }
    void WriteD(int p, long long v) { Write(p, platform::FormatW(L"%lld", v)); }
    void Write(const wstring& section, const wstring& key, const wstring& text) {
        batch_.Write(section, key, text);
    }
    wstring Text(const wchar_t* section, const wchar_t* key, const wchar_t* fallback,
                 size_t maxChars = 259) const {
        return platform::IniReadString(app_.settingsFile, section, key, fallback, maxChars);
    }
    void Commit() { batch_.Commit(); }

  private:
    const CReadmillApp& app_;
    platform::IniBatch batch_;
};

}  // namespace

// The country's VyrKPEConfig.ini wins over its VyrKPEConfig.dft, which wins over the built-in
// default. The result is clamped to the row's limits; an unlisted country gets the built-in
// default directly.
int32_t CReadmillApp::PeekMaxCharNo(int country) const {
    const EngineParamDef& row = catalogue.Row(pos::kMaxCharNo);
    if (!countries.IsValid(country)) return row.defaultValue;
    const auto folder = CountryFolder(country);
    const int dft = platform::IniReadInt(folder / "VyrKPEConfig.dft", row.section, row.key, row.defaultValue);
    const int value = platform::IniReadInt(folder / "VyrKPEConfig.ini", row.section, row.key, dft);
    return std::clamp(value, row.lower, row.upper);
}

// Runs in a fixed order: logs and pictures, then the country, then the rows whose limits depend on
// that country, and last the deep-learning and alarm values. Returns false when no listed country
// is configured, and then everything after that point keeps its construction value.
bool CReadmillApp::LoadSettings() {
    LibrarySettings& s = settings;
    SettingsFile f(*this);
    // Captured by reference in loadRows, so the value assigned once the country is known reaches
    // the later call.
    int maxCharNo = 0;

    // Reads the table's rows numbered first..last, bounds each value, stores it and writes it back.
    auto loadRows = [&](int first, int last) {
        // Rows are taken in table order, which lets a bound read a setting that this same pass has
        // just stored.
        for (const SettingRow& row : kSettingRows) {
            if (row.number < first || row.number > last) continue;
            const int p = PositionOf(catalogue, row.number);
            const EngineParamDef& def = catalogue.Row(p);
            switch (row.kind) {
                case SettingKind::kLogLimit: {
                    uint32_t v = f.Unsigned(p);
                    StoreSetting(s, row, v);
                    // Shared ownership keeps ExitInstance, which takes the guard exclusively, from
                    // destroying the log while the limit is handed over.
                    std::shared_lock guard(logGuard_);
                    if (processLog_) v = ApplyLogLimit(*processLog_, row.number, v);
                    f.WriteU(p, v);
                    break;
                }
                case SettingKind::kSwitch:
                    StoreSetting(s, row, f.Switch(p));
                    break;
                case SettingKind::kUnsigned: {
                    uint32_t v = f.Unsigned(p);
                    if (row.bound == SettingBound::kOtherToRow) {
                        const uint32_t low = row.other(s);
                        // The upper end is raised to the other setting where needed, since
                        // std::clamp requires low not above high. With the other setting at 5000
                        // and a row limit of 3000, the result is 5000.
                        v = std::clamp(static_cast<uint32_t>(f.ReadInt(p)), low,
                                       std::max(low, static_cast<uint32_t>(def.upper)));
                    }
                    StoreSetting(s, row, v);
                    f.WriteU(p, v);
                    break;
                }
                case SettingKind::kSigned: {
                    const int32_t v = f.Signed(p);
                    // Widened with its sign first, so that StoreSetting's narrowing restores a
                    // negative value unchanged.
                    StoreSetting(s, row, static_cast<uint64_t>(static_cast<int64_t>(v)));
                    f.WriteD(p, v);
                    break;
                }
                case SettingKind::kFreeSpace: {
                    // A negative entry becomes a huge unsigned number and therefore ends at the
                    // upper limit, not at the lower one.
                    const uint64_t v =
                        std::clamp(static_cast<uint64_t>(static_cast<int64_t>(f.ReadInt(p))),
                                   static_cast<uint64_t>(def.lower), static_cast<uint64_t>(def.upper));
                    StoreSetting(s, row, v);
                    f.WriteU(p, v);
                    break;
                }
                case SettingKind::kByte: {
                    int v = f.Byte(p);
                    if (row.bound == SettingBound::kRowToOther) {
                        // A minimum above the reliable rate is lowered to that rate, so row 303
                        // has to stay ahead of row 304 in the table.
                        v = std::clamp<uint8_t>(f.Low8(p), static_cast<uint8_t>(def.lower),
                                                static_cast<uint8_t>(row.other(s)));
                    } else if (row.bound == SettingBound::kRowToMaxCharNo) {
                        // The country's count is applied last and wins over the row's lower limit:
                        // with a lower limit of 4 and a MaxCharNo of 3 the result is 3.
                        v = std::min(std::max<int>(f.Low8(p), def.lower), maxCharNo);
                    } else if (row.bound == SettingBound::kAboveOtherToRow) {
                        const int other = static_cast<int>(row.other(s));
                        v = f.Low8(p);
                        // With the same number at 3, a stored 2 or 3 becomes 4, while a stored 6
                        // stays. The row's upper limit is applied afterwards and has the last
                        // word.
                        if (v <= other) v = other + 1;
                        v = std::min(v, def.upper);
                    }
                    StoreSetting(s, row, static_cast<uint64_t>(v));
                    f.WriteD(p, v);
                    break;
                }
            }
        }
    };

    // Log limits (handed to the process log at once), logs and saved pictures.
    loadRows(1, 16);
    // The control character serves as a fallback that no ordinary entry equals. Getting it back
    // means the key is missing, and only then is "0" written, so an existing choice is kept.
    if (f.Text(L"Debug", L"Expand", L"\x1") == L"\x1") f.Write(L"Debug", L"Expand", L"0");
    loadRows(30, 33);

    // The configured country; without one the rest keeps its construction defaults.
    const wstring country = f.Text(L"Engine", L"Country", catalogue.DefaultText(pos::kCountry).c_str());
    // Only an unset country is looked up by name; one that is already selected survives a repeated
    // load.
    if (s.currentCountry == -1) s.currentCountry = countries.FindByName(country);
    if (s.currentCountry == -1) {
        // The log and picture rows were already bounded, so their write-backs are saved even
        // though loading stops here.
        f.Commit();
        return false;
    }
    f.Write(pos::kCountry, country);
    // The engine version belongs to the country and is not read from the file. Its catalogue
    // default is replaced as well, so that later lookups of the default give the same version.
    s.engineVer = countries.GetEngineVer(s.currentCountry);
    catalogue.SetDefaults({{pos::kEngineVer,
                            {static_cast<int32_t>(s.engineVer.load()),
                             platform::FormatW(L"%lu", static_cast<unsigned long>(s.engineVer))}}});

    // Recognition, video input and result export. The character counts are bounded by the configured
    // country's MaxCharNo, read from its files now because its lane values are loaded only after the
    // settings.
    maxCharNo = PeekMaxCharNo(s.currentCountry);
    // Must follow the assignment of maxCharNo: while that is still 0, rows 305 and 306 would both
    // be cut to 0.
    loadRows(301, 515);

    // Deep-learning values of section "Engine", not written back.
    const auto& ini = settingsFile;
    s.thirdParty = platform::IniReadInt(ini, L"Engine", L"3rdparty", 0) != 0;
    s.engineType = platform::IniReadInt(ini, L"Engine", L"dvlEngineType", 2);
    s.wordWidthPercent = ToFloat(f.Text(L"Engine", L"dvlWordWidthPercent", L"0"));
    s.wordHightPercent = ToFloat(f.Text(L"Engine", L"dvlWordHightPercent", L"0"));
    s.lpdThreshold = ToFloat(f.Text(L"Engine", L"dvlLPDThreshold", L"0.45"));
    s.textDetectThreshold = ToFloat(f.Text(L"Engine", L"dvlTextDetectThreshold", L"0.1"));
    s.textKeepTimeOut = ToInt(f.Text(L"Engine", L"dvlTextKeepTimeOut", L"60000"));
    // Loading a level leaves the two thresholds as they were read above; only SetGlobalParam
    // derives them from a level.
    s.lpdLevel = platform::IniReadInt(ini, L"Engine", L"dvlLPDLevel", 3);
    s.addHW = platform::IniReadInt(ini, L"Engine", L"dvlAddHW", 1) != 0;
    s.score = ToFloat(f.Text(L"Engine", L"dvlScore", L"0.7"));
    s.searchAlgo = ToInt(f.Text(L"Engine", L"dvlSearchAlgo", L"0"));
    s.regionCover = ToInt(f.Text(L"Engine", L"dvlRegionCover", L"0")) != 0;
    s.regionCoverValue = ToFloat(f.Text(L"Engine", L"dvlRegionCoverValue", L"0.85"));
    s.quality = ToFloat(f.Text(L"Engine", L"dvlQuality", L"500"));
    s.multiSearchAlgo = ToInt(f.Text(L"Engine", L"dvlMultiSearchAlgo", L"0")) != 0;
    s.runHDDL = ToInt(f.Text(L"Engine", L"dvlRunHDDL", L"0")) != 0;
    s.dvlDebug = ToInt(f.Text(L"Engine", L"dvlDebug", L"0")) != 0;
    // The one value of this group that goes back to the file, normalised to "1" or "0".
    f.Write(L"Engine", L"dvlDebug", s.dvlDebug ? L"1" : L"0");

    // Alarm settings (read only). The password is a secret and goes into no log.
    const auto wnz = libraryFolder / "WNZSetting.ini";
    s.alarmEnable = platform::IniReadInt(wnz, L"MAIN", L"Enable", 0) != 0;
    s.alarmTime = platform::IniReadInt(wnz, L"MAIN", L"AlarmTime", 5);
    s.videoLost = platform::IniReadInt(wnz, L"MAIN", L"VideoLost", 10);
    s.keepAliveEndPoint = platform::IniReadString(wnz, L"MAIN", L"PostHttp_KeepAlive_EndPoint", L"", 511);
    s.videoLostEndPoint = platform::IniReadString(wnz, L"MAIN", L"PostHttp_VideoLost_EndPoint", L"", 511);
    s.alarmId = platform::IniReadString(wnz, L"MAIN", L"PostHttp_ID", L"", 511);
    s.alarmPwd = platform::IniReadString(wnz, L"MAIN", L"PostHttp_PWD", L"", 511);
    // Lanes count from 0 but the sections from 1, so lane 0 reads "Device1". A lane without an
    // entry has its alarm enabled.
    for (int lane = 0; lane < kLaneCount; ++lane)
        s.laneAlarm[lane] =
            platform::IniReadInt(wnz, platform::FormatW(L"Device%d", lane + 1), L"Enable", 1) != 0;
    if (s.dvlDebug)
        Log(L"Morvel LoadSettings(): alarms %d, alarm time %d, video lost %d, keep-alive [%ls], video lost "
            L"[%ls], "
            L"user [%ls]",
            s.alarmEnable ? 1 : 0, s.alarmTime, s.videoLost, s.keepAliveEndPoint.c_str(),
            s.videoLostEndPoint.c_str(), s.alarmId.c_str());

    // Deep-learning rules per country index.
    for (int n = 0; n < kDlvCountryCount; ++n) {
        const wstring section = platform::FormatW(L"Country%d", n);
        const BuiltinDlv* b = FindBuiltin(n);
        DlvCountryRules r;
        // A built-in index is always on, whatever the file says, and the write-back below makes
        // the file agree.
        r.bDLV = b ? true : platform::IniReadInt(ini, section, L"bDLV", 0) != 0;
        // Index 10 is fixed and gives 15 regardless of the file. Index 14 is not fixed, so it
        // gives 3 only when the key is missing.
        r.DLV_Country = (b && b->countryFixed)
                            ? b->dlvCountry
                            : platform::IniReadInt(ini, section, L"DLV_Country", b ? b->dlvCountry : 0);
        // The count never exceeds the six rules a record holds.
        r.RuleNo =
            std::clamp(platform::IniReadInt(ini, section, L"RuleNo", b ? b->ruleNo : 0), 0, kRuleCount);
        f.Write(section, L"bDLV", r.bDLV ? L"1" : L"0");
        f.Write(section, L"DLV_Country", platform::FormatW(L"%d", r.DLV_Country));
        f.Write(section, L"RuleNo", platform::FormatW(L"%d", r.RuleNo));
        // Only the counted rules are read and written back; the remaining slots keep the record's
        // initial state. Index 18 without any keys has a count of 1 and gets "AAADDD" as Rule0.
        for (int k = 0; k < r.RuleNo; ++k) {
            const wstring key = platform::FormatW(L"Rule%d", k);
            r.rules[k] = platform::IniReadString(ini, section, key, b ? b->rule : L"", kRuleChars);
            f.Write(section, key, r.rules[k]);
        }
        s.dlvRules[n] = r;
    }
    // Everything queued since the start of the load reaches Readmill.ini here, so an early return
    // added above would have to commit as well.
    f.Commit();
    return true;
}

// Takes a catalogue position, not a parameter number, and updates both memory and Readmill.ini.
// The row's limits are not applied here; LoadSettings bounds the entry at the next start.
void CReadmillApp::SetGlobalParam(int position, std::wstring value) {
    LibrarySettings& s = settings;
    if (position < 0 || position >= EngineParamCatalogue::kRowCount) return;
    const int number = catalogue.Row(position).number;
    const int integer = ToInt(value);
    if (number == kAddHwNumber) {
        {
            std::lock_guard guard(resultLock);
            s.addHW = integer != 0;
        }
        // Hardware on selects engine type 2 and off selects type 1. Both keys are written, because
        // LoadSettings reads the type and the switch separately.
        s.engineType = s.addHW ? 2 : 1;
        platform::IniWriteString(settingsFile, L"Engine", L"dvlEngineType", s.addHW ? L"2" : L"1");
        platform::IniWriteString(settingsFile, L"Engine", L"dvlAddHW", value.c_str());
        const int c = s.currentCountry;
        RecogProcHooks* hooks = recogProc.load();
        // Null hooks mean that no recognition process exists, and the new type is then only
        // stored. The range check on the country has to come before the array access, since -1
        // stands for no country.
        if (hooks && c >= 0 && c < kDlvCountryCount && s.dlvRules[c].bDLV && s.dlvRules[c].DLV_Country != -1)
            hooks->PushEngineType();
        return;
    }
    if (number == kLpdLevelNumber) {
        {
            std::lock_guard guard(resultLock);
            s.lpdLevel = integer;
        }
        // These texts stand for level 3 and for any level not listed below. Level 1 gives 0.001
        // and 0.1, level 2 gives 0.25 for both, and levels 4 and 5 raise only the plate threshold,
        // to 0.65 and 0.85.
        const wchar_t* plate = L"0.45";
        const wchar_t* text = L"0.45";
        switch (integer) {
            case 1:
                plate = L"0.001", text = L"0.1";
                break;
            case 2:
                plate = L"0.25", text = L"0.25";
                break;
            case 4:
                plate = L"0.65";
                break;
            case 5:
                plate = L"0.85";
                break;
            default:
                break;
        }
        // The same text is parsed for memory and written to the file, so a restart reads back
        // exactly the thresholds in use now.
        s.lpdThreshold = ToFloat(plate);
        s.textDetectThreshold = ToFloat(text);
        platform::IniWriteString(settingsFile, L"Engine", L"dvlLPDThreshold", plate);
        platform::IniWriteString(settingsFile, L"Engine", L"dvlTextDetectThreshold", text);
        platform::IniWriteString(settingsFile, L"Engine", L"dvlLPDLevel", value.c_str());
        const int c = s.currentCountry;
        RecogProcHooks* hooks = recogProc.load();
        // The push comes after the level and both thresholds are stored. Unlike the engine type
        // above, it does not depend on DLV_Country.
        if (hooks && c >= 0 && c < kDlvCountryCount && s.dlvRules[c].bDLV) hooks->PushLpdThresholds();
        return;
    }

    const SettingRow* row = FindSettingRow(number);
    // A number without a table row changes nothing, neither in memory nor in the file.
    if (!row) return;
    uint64_t stored = 0;
    switch (row->kind) {
        case SettingKind::kSwitch:
            // The text itself is replaced because it is also what goes into the file: "2" or "yes"
            // switches off and is saved as "0".
            if (value != L"1") value = L"0";
            stored = value == L"1";
            break;
        case SettingKind::kFreeSpace:
            // Parsed again in 64 bits, because `integer` has already been clamped to the 32-bit
            // range.
            stored = static_cast<uint64_t>(platform::ParseLeadingInt(value, 0));
            break;
        case SettingKind::kByte:
            // Memory gets the low byte while the file keeps the full text: 300 is stored as 44 and
            // saved as "300", which the next start masks to 44 again.
            stored = static_cast<uint64_t>(integer & 0xff);
            break;
        default:
            stored = static_cast<uint64_t>(static_cast<int64_t>(integer));
            break;
    }
    // The members are atomic, so the lock is not needed for the store itself. It keeps a setting
    // from changing while a reader holds the same lock across several steps.
    if (row->lock == SettingLock::kVideoInput) {
        std::lock_guard guard(videoInputLock);
        StoreSetting(s, *row, stored);
    } else if (row->lock == SettingLock::kResult) {
        std::lock_guard guard(resultLock);
        StoreSetting(s, *row, stored);
    } else {
        StoreSetting(s, *row, stored);
    }
    if (row->kind == SettingKind::kLogLimit) {
        // Lets a new limit take effect without a restart; without a process log the value is only
        // stored and saved.
        std::shared_lock guard(logGuard_);
        if (processLog_) ApplyLogLimit(*processLog_, number, static_cast<uint32_t>(stored));
    }
    const EngineParamDef& def = catalogue.Row(position);
    // Written at once as its own change, not through the batch that LoadSettings uses, so each
    // call touches the file.
    platform::IniWriteString(settingsFile, def.section, def.key, value.c_str());
}

}  // namespace readmill
