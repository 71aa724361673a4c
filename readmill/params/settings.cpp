// Library settings: Readmill.ini (read, clamped and written back at start-up; changed one value at a
// time at run time) and the read-only alarm settings of WNZSetting.ini.
#include <algorithm>
#include <climits>
#include <cwchar>
#include <mutex>

#include "platform/base/ini.h"
#include "platform/base/text.h"
#include "readmill/params/readmill_app.h"

namespace readmill {
namespace {

using std::wstring;

int ToInt(const wstring& text) {
    const long long v = platform::ParseLeadingInt(text, 0);
    return static_cast<int>(std::clamp<long long>(v, INT_MIN, INT_MAX));
}
float ToFloat(const wstring& text) { return static_cast<float>(wcstod(text.c_str(), nullptr)); }

// Built-in deep-learning rules of the country sections; every other index reads its keys with 0.
struct BuiltinDlv {
    int index;
    bool countryFixed;
    int dlvCountry;
    int ruleNo;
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

const BuiltinDlv* FindBuiltin(int index) {
    for (const auto& b : kBuiltinDlv)
        if (b.index == index) return &b;
    return nullptr;
}

// Reads rows of Readmill.ini and collects their write-backs into one replacement of the file.
class SettingsFile {
  public:
    SettingsFile(const CReadmillApp& app) : app_(app), batch_(app.settingsFile) {}

    const EngineParamDef& Row(int p) const { return app_.catalogue.Row(p); }
    int ReadInt(int p) const {
        return platform::IniReadInt(app_.settingsFile, Row(p).section, Row(p).key,
                                    app_.catalogue.DefaultValue(p));
    }
    uint32_t Unsigned(int p) const {
        return std::clamp(static_cast<uint32_t>(ReadInt(p)), static_cast<uint32_t>(Row(p).lower),
                          static_cast<uint32_t>(Row(p).upper));
    }
    int32_t Signed(int p) const { return std::clamp(ReadInt(p), Row(p).lower, Row(p).upper); }
    uint8_t Low8(int p) const { return static_cast<uint8_t>(ReadInt(p) & 0xff); }
    uint8_t Byte(int p) const {
        return static_cast<uint8_t>(std::clamp<int>(Low8(p), Row(p).lower, Row(p).upper));
    }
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

int32_t CReadmillApp::PeekMaxCharNo(int country) const {
    const EngineParamDef& row = catalogue.Row(pos::kMaxCharNo);
    if (!countries.IsValid(country)) return row.defaultValue;
    const auto folder = CountryFolder(country);
    const int dft = platform::IniReadInt(folder / "VyrKPEConfig.dft", row.section, row.key, row.defaultValue);
    const int value = platform::IniReadInt(folder / "VyrKPEConfig.ini", row.section, row.key, dft);
    return std::clamp(value, row.lower, row.upper);
}

bool CReadmillApp::LoadSettings() {
    LibrarySettings& s = settings;
    SettingsFile f(*this);

    // Log limits, handed to the process log at once.
    s.logFilePerFolder = f.Unsigned(1);
    s.logLinePerFile = f.Unsigned(2);
    {
        std::shared_lock guard(logGuard_);
        if (processLog_) {
            processLog_->SetMaxFileNoPerFolder(s.logFilePerFolder);
            processLog_->SetMaxLineNoPerFile(s.logLinePerFile);
            f.WriteU(1, processLog_->GetMaxFileNoPerFolder());
            f.WriteU(2, processLog_->GetMaxLineNoPerFile());
        } else {
            f.WriteU(1, s.logFilePerFolder);
            f.WriteU(2, s.logLinePerFile);
        }
    }
    s.apiLog = f.Switch(4);
    s.recogLog = f.Switch(5);
    s.triggerRecogLog = f.Switch(6);
    s.videoInputLog = f.Switch(7);
    s.resultLog = f.Switch(8);
    s.fpsLog = f.Switch(9);
    if (f.Text(L"Debug", L"Expand", L"\x1") == L"\x1") f.Write(L"Debug", L"Expand", L"0");
    s.saveUnidentifiableImage = f.Switch(10);
    s.saveRecogImage = f.Switch(11);
    {
        const EngineParamDef& row = catalogue.Row(12);
        const uint64_t v = std::clamp(static_cast<uint64_t>(static_cast<int64_t>(f.ReadInt(12))),
                                      static_cast<uint64_t>(row.lower), static_cast<uint64_t>(row.upper));
        s.saveImageFreeSpace = v;
        f.WriteU(12, v);
    }
    s.saveImageNoPerFolder = f.Signed(13);
    f.WriteD(13, s.saveImageNoPerFolder);

    // The configured country; without one the rest keeps its construction defaults.
    const wstring country = f.Text(L"Engine", L"Country", catalogue.DefaultText(pos::kCountry).c_str());
    if (s.currentCountry == -1) s.currentCountry = countries.FindByName(country);
    if (s.currentCountry == -1) {
        f.Commit();
        return false;
    }
    f.Write(pos::kCountry, country);
    s.engineVer = countries.GetEngineVer(s.currentCountry);
    catalogue.SetDefaults({{pos::kEngineVer,
                            {static_cast<int32_t>(s.engineVer.load()),
                             platform::FormatW(L"%lu", static_cast<unsigned long>(s.engineVer))}}});

    s.availableVirtualMemory = f.Unsigned(50);
    f.WriteU(50, s.availableVirtualMemory);
    s.plateCharFilter = f.Switch(51);
    s.reliableRate = f.Byte(52);
    f.WriteD(52, s.reliableRate);
    s.minReliableRate =
        std::clamp<uint8_t>(f.Low8(53), static_cast<uint8_t>(catalogue.Row(53).lower), s.reliableRate);
    f.WriteD(53, s.minReliableRate);
    // The character counts are bounded by the configured country's MaxCharNo, read from its files now
    // because its lane values are loaded only after the settings.
    const int maxCharNo = PeekMaxCharNo(s.currentCountry);
    for (int p : {54, 55}) {
        int v = std::max<int>(f.Low8(p), catalogue.Row(p).lower);
        v = std::min(v, maxCharNo);
        (p == 54 ? s.reliableCharNo : s.minUnreliableCharNo) = static_cast<uint8_t>(v);
        f.WriteD(p, v);
    }
    s.forceRecogThread2CloseTick = f.Unsigned(56);
    f.WriteU(56, s.forceRecogThread2CloseTick);
    s.recogIdleSecond = f.Unsigned(57);
    f.WriteU(57, s.recogIdleSecond);
    s.inputInterval = f.Unsigned(59);
    f.WriteU(59, s.inputInterval);
    s.motionDetect = f.Switch(60);
    s.motionDetectInterval =
        std::clamp(static_cast<uint32_t>(f.ReadInt(61)), s.inputInterval.load(),
                   std::max(s.inputInterval.load(), static_cast<uint32_t>(catalogue.Row(61).upper)));
    f.WriteU(61, s.motionDetectInterval);
    s.motionDetectIntervalExpAll =
        std::clamp(static_cast<uint32_t>(f.ReadInt(62)), s.motionDetectInterval.load(),
                   std::max(s.motionDetectInterval.load(), static_cast<uint32_t>(catalogue.Row(62).upper)));
    f.WriteU(62, s.motionDetectIntervalExpAll);

    s.exportAllResult = f.Switch(64);
    s.textOverImage = f.Switch(65);
    s.preExpRecNo = f.Byte(66);
    f.WriteD(66, s.preExpRecNo);
    s.unidentifiableExpInterval = f.Unsigned(67);
    f.WriteU(67, s.unidentifiableExpInterval);
    s.unidentifiableAccumulateNo = f.Signed(68);
    f.WriteD(68, s.unidentifiableAccumulateNo);
    std::atomic<uint32_t>* intervals[] = {&s.sameExpInterval, &s.diffFollowCarExpInterval, &s.followInterval,
                                          &s.ltExpInterval};
    for (int i = 0; i < 4; ++i) {
        *intervals[i] = f.Unsigned(69 + i);
        f.WriteU(69 + i, *intervals[i]);
    }
    // Low traffic (510..512) and normal traffic (513..515): the rough number stays above the same number.
    auto traffic = [&](int first, std::atomic<uint8_t>& same, std::atomic<uint8_t>& rough,
                       std::atomic<uint32_t>& wait) {
        same = f.Byte(first);
        f.WriteD(first, same);
        int r = f.Low8(first + 1);
        if (r <= same) r = same + 1;
        r = std::min(r, catalogue.Row(first + 1).upper);
        rough = static_cast<uint8_t>(r);
        f.WriteD(first + 1, r);
        wait = f.Unsigned(first + 2);
        f.WriteU(first + 2, wait);
    };
    traffic(73, s.ltExpSameNo, s.ltExpRoughNo, s.ltExpQueueWaitTick);
    traffic(76, s.ntExpSameNo, s.ntExpRoughNo, s.ntExpQueueWaitTick);

    // Deep-learning values of section "Engine", not written back.
    const auto& ini = settingsFile;
    s.thirdParty = platform::IniReadInt(ini, L"Engine", L"3rdparty", 0) != 0;
    s.engineType = platform::IniReadInt(ini, L"Engine", L"dvlEngineType", 2);
    s.wordWidthPercent = ToFloat(f.Text(L"Engine", L"dvlWordWidthPercent", L"0"));
    s.wordHightPercent = ToFloat(f.Text(L"Engine", L"dvlWordHightPercent", L"0"));
    s.lpdThreshold = ToFloat(f.Text(L"Engine", L"dvlLPDThreshold", L"0.45"));
    s.textDetectThreshold = ToFloat(f.Text(L"Engine", L"dvlTextDetectThreshold", L"0.1"));
    s.textKeepTimeOut = ToInt(f.Text(L"Engine", L"dvlTextKeepTimeOut", L"60000"));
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
        r.bDLV = b ? true : platform::IniReadInt(ini, section, L"bDLV", 0) != 0;
        r.DLV_Country = (b && b->countryFixed)
                            ? b->dlvCountry
                            : platform::IniReadInt(ini, section, L"DLV_Country", b ? b->dlvCountry : 0);
        // The count never exceeds the six rules a record holds.
        r.RuleNo =
            std::clamp(platform::IniReadInt(ini, section, L"RuleNo", b ? b->ruleNo : 0), 0, kRuleCount);
        f.Write(section, L"bDLV", r.bDLV ? L"1" : L"0");
        f.Write(section, L"DLV_Country", platform::FormatW(L"%d", r.DLV_Country));
        f.Write(section, L"RuleNo", platform::FormatW(L"%d", r.RuleNo));
        for (int k = 0; k < r.RuleNo; ++k) {
            const wstring key = platform::FormatW(L"Rule%d", k);
            r.rules[k] = platform::IniReadString(ini, section, key, b ? b->rule : L"", kRuleChars);
            f.Write(section, key, r.rules[k]);
        }
        s.dlvRules[n] = r;
    }
    f.Commit();
    return true;
}

void CReadmillApp::SetGlobalParam(int position, std::wstring value) {
    LibrarySettings& s = settings;
    if (position < 0 || position >= EngineParamCatalogue::kRowCount) return;
    const int number = catalogue.Row(position).number;
    const bool known = position == 1 || position == 2 || (position >= 4 && position <= 13) ||
                       (position >= 50 && position <= 57) || (position >= 59 && position <= 62) ||
                       (position >= 64 && position <= 80);
    if (!known) return;

    const bool isSwitch = (number >= 11 && number <= 16) || number == 30 || number == 31 || number == 302 ||
                          number == 402 || number == 501 || number == 502;
    if (isSwitch && value != L"1") value = L"0";
    const int integer = ToInt(value);
    const bool on = value == L"1";
    const auto byte = static_cast<uint8_t>(integer & 0xff);
    auto underVideo = [&](auto&& store) {
        std::lock_guard guard(videoInputLock);
        store();
    };
    auto underResult = [&](auto&& store) {
        std::lock_guard guard(resultLock);
        store();
    };

    switch (number) {
        case 1:
            s.logFilePerFolder = static_cast<uint32_t>(integer);
            {
                std::shared_lock guard(logGuard_);
                if (processLog_) processLog_->SetMaxFileNoPerFolder(s.logFilePerFolder);
            }
            break;
        case 2:
            s.logLinePerFile = static_cast<uint32_t>(integer);
            {
                std::shared_lock guard(logGuard_);
                if (processLog_) processLog_->SetMaxLineNoPerFile(s.logLinePerFile);
            }
            break;
        case 11:
            s.apiLog = on;
            break;
        case 12:
            s.recogLog = on;
            break;
        case 13:
            s.triggerRecogLog = on;
            break;
        case 14:
            underVideo([&] { s.videoInputLog = on; });
            break;
        case 15:
            underResult([&] { s.resultLog = on; });
            break;
        case 16:
            underVideo([&] { s.fpsLog = on; });
            break;
        case 30:
            s.saveUnidentifiableImage = on;
            break;
        case 31:
            s.saveRecogImage = on;
            break;
        case 32:
            s.saveImageFreeSpace = static_cast<uint64_t>(platform::ParseLeadingInt(value, 0));
            break;
        case 33:
            s.saveImageNoPerFolder = integer;
            break;
        case 301:
            s.availableVirtualMemory = static_cast<uint32_t>(integer);
            break;
        case 302:
            s.plateCharFilter = on;
            break;
        case 303:
            s.reliableRate = byte;
            break;
        case 304:
            s.minReliableRate = byte;
            break;
        case 305:
            s.reliableCharNo = byte;
            break;
        case 306:
            s.minUnreliableCharNo = byte;
            break;
        case 307:
            s.forceRecogThread2CloseTick = static_cast<uint32_t>(integer);
            break;
        case 308:
            s.recogIdleSecond = static_cast<uint32_t>(integer);
            break;
        case 401:
            underVideo([&] { s.inputInterval = static_cast<uint32_t>(integer); });
            break;
        case 402:
            underVideo([&] { s.motionDetect = on; });
            break;
        case 403:
            underVideo([&] { s.motionDetectInterval = static_cast<uint32_t>(integer); });
            break;
        case 404:
            underVideo([&] { s.motionDetectIntervalExpAll = static_cast<uint32_t>(integer); });
            break;
        case 501:
            underResult([&] { s.exportAllResult = on; });
            break;
        case 502:
            underResult([&] { s.textOverImage = on; });
            break;
        case 503:
            underResult([&] { s.preExpRecNo = byte; });
            break;
        case 504:
            underResult([&] { s.unidentifiableExpInterval = static_cast<uint32_t>(integer); });
            break;
        case 505:
            s.unidentifiableAccumulateNo = integer;
            break;
        case 506:
            underResult([&] { s.sameExpInterval = static_cast<uint32_t>(integer); });
            break;
        case 507:
            underResult([&] { s.diffFollowCarExpInterval = static_cast<uint32_t>(integer); });
            break;
        case 508:
            underResult([&] { s.followInterval = static_cast<uint32_t>(integer); });
            break;
        case 509:
            underResult([&] { s.ltExpInterval = static_cast<uint32_t>(integer); });
            break;
        case 510:
            underResult([&] { s.ltExpSameNo = byte; });
            break;
        case 511:
            underResult([&] { s.ltExpRoughNo = byte; });
            break;
        case 512:
            underResult([&] { s.ltExpQueueWaitTick = static_cast<uint32_t>(integer); });
            break;
        case 513:
            underResult([&] { s.ntExpSameNo = byte; });
            break;
        case 514:
            underResult([&] { s.ntExpRoughNo = byte; });
            break;
        case 515:
            underResult([&] { s.ntExpQueueWaitTick = static_cast<uint32_t>(integer); });
            break;
        case 34: {
            underResult([&] { s.addHW = integer != 0; });
            s.engineType = s.addHW ? 2 : 1;
            platform::IniWriteString(settingsFile, L"Engine", L"dvlEngineType", s.addHW ? L"2" : L"1");
            platform::IniWriteString(settingsFile, L"Engine", L"dvlAddHW", value.c_str());
            const int c = s.currentCountry;
            RecogProcHooks* hooks = recogProc.load();
            if (hooks && c >= 0 && c < kDlvCountryCount && s.dlvRules[c].bDLV &&
                s.dlvRules[c].DLV_Country != -1)
                hooks->PushEngineType();
            return;
        }
        case 35: {
            underResult([&] { s.lpdLevel = integer; });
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
            s.lpdThreshold = ToFloat(plate);
            s.textDetectThreshold = ToFloat(text);
            platform::IniWriteString(settingsFile, L"Engine", L"dvlLPDThreshold", plate);
            platform::IniWriteString(settingsFile, L"Engine", L"dvlTextDetectThreshold", text);
            platform::IniWriteString(settingsFile, L"Engine", L"dvlLPDLevel", value.c_str());
            const int c = s.currentCountry;
            RecogProcHooks* hooks = recogProc.load();
            if (hooks && c >= 0 && c < kDlvCountryCount && s.dlvRules[c].bDLV) hooks->PushLpdThresholds();
            return;
        }
        default:
            return;
    }
    const EngineParamDef& row = catalogue.Row(position);
    platform::IniWriteString(settingsFile, row.section, row.key, value.c_str());
}

}  // namespace readmill
