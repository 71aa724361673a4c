// The parameter text writer: the host hands over a global block, one lane block or a key-form text.
// A country named in the text is selected first; global values are applied at once, lane values go
// into the current country's parameter file, a lane block refreshes that lane's plate rules, and the
// lane texts read back at start-up are rewritten. Every value is held to its row's limits, as the
// settings are when they are loaded.
#include <algorithm>
#include <atomic>
#include <climits>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "platform/base/ini.h"
#include "platform/base/text.h"
#include "readmill/include/Readmill.h"
#include "readmill/params/readmill_app.h"
#include "readmill/recog/process/recog_commands.h"

namespace readmill {
namespace {

using std::wstring;

constexpr size_t kMaxBlockChars = 2047;
constexpr size_t kMaxValueChars = 259;
constexpr uint32_t kLaneTextChars = 1024;

long long ToInteger(const wstring& text) { return platform::ParseLeadingInt(std::wstring_view(text), 0); }
wstring Decimal(long long v) { return platform::FormatW(L"%lld", v); }

bool IsGlobalSwitch(int n) {
    return (n >= 11 && n <= 16) || n == 30 || n == 31 || n == 302 || n == 402 || n == 501 || n == 502;
}
bool IsGlobalInteger(int n) {
    return n == 32 || n == 33 || n == 301 || (n >= 303 && n <= 308) || n == 401 || n == 403 || n == 404 ||
           (n >= 503 && n <= 515);
}
bool IsLaneSwitch(int n) {
    return n == 108 || n == 109 || n == 112 || n == 115 || (n >= 117 && n <= 120) || (n >= 140 && n <= 143);
}
bool IsLaneInteger(int n) {
    return (n >= 103 && n <= 107) || n == 110 || n == 111 || n == 113 || n == 114 || n == 116 || n == 121 ||
           n == 122;
}
bool IsLaneRule(int n) { return n >= 160 && n <= 165; }

// Rows whose limit is the value of another row (see ClampGlobal and ClampLane).
bool BoundByAnotherRow(int n) {
    return n == 105 || n == 107 || n == 122 || n == 304 || n == 305 || n == 306 || n == 403 || n == 404 ||
           n == 511 || n == 514;
}

// The value a global integer row takes when it is written, bounded as the settings are when loaded:
// the row's limits, and the limits that one row sets for another.
long long ClampGlobal(const CReadmillApp& app, int position, long long v) {
    const EngineParamDef& row = app.catalogue.Row(position);
    const LibrarySettings& s = app.settings;
    const auto limits = [&](long long lower, long long upper) {
        return std::clamp(v, lower, std::max(lower, upper));
    };
    switch (row.number) {
        case 34:
        case 35:
            return v;  // no limits of their own
        case 304:
            return limits(row.lower, s.reliableRate.load());
        case 305:
        case 306:
            return limits(row.lower, std::min<long long>(row.upper, s.laneValues.Get().MaxCharNo));
        case 403:
            return limits(s.inputInterval.load(), row.upper);
        case 404:
            return limits(s.motionDetectInterval.load(), row.upper);
        case 511:
        case 514: {
            const long long same = row.number == 511 ? s.ltExpSameNo.load() : s.ntExpSameNo.load();
            return std::min<long long>(std::max(v, same + 1), row.upper);
        }
        default:
            return row.upper > row.lower ? limits(row.lower, row.upper) : v;
    }
}

// Lane integers, bounded as the country's values are when loaded; minimum angles are negative.
long long ClampLane(const CReadmillApp& app, int position, long long v) {
    const EngineParamDef& row = app.catalogue.Row(position);
    const CountryLaneValues lane = app.settings.laneValues.Get();
    const auto below = [&](long long limit) {
        v = std::max<long long>(v, row.lower);
        return v >= limit ? limit - 1 : v;
    };
    switch (row.number) {
        case 105:
            return below(lane.MaxCharNo);
        case 107:
            return below(lane.MaxCharHeight);
        case 122:
            return below(lane.SpecialMaxCharNo);
        case 111:
        case 114:
            if (v > 0) v = -v;
            [[fallthrough]];
        default:
            return std::clamp<long long>(v, row.lower, row.upper);
    }
}

// True when a text brings an upper lane row (MaxCharNo, say) down to or below the value in force of
// the row it bounds, without setting that row too: the lane would then refuse every plate. `lane`
// holds the text's lane integers by row number, as they would be stored.
bool UpperAtOrBelowItsPartner(CReadmillApp& app, const std::map<int, long long>& lane) {
    const CountryLaneValues v = app.settings.laneValues.Get();
    const struct {
        int upper, lower;
        long long inForce;
    } pairs[] = {{104, 105, v.MinCharNo}, {106, 107, v.MinCharHeight}, {121, 122, v.SpecialMinCharNo}};
    for (const auto& p : pairs) {
        const auto upper = lane.find(p.upper);
        if (upper == lane.end() || lane.contains(p.lower) || upper->second > p.inForce) continue;
        app.Log(
            L"LPRWriteEngineParam(): item %d (%lld) is not above item %d in force (%lld); the text is "
            L"refused.",
            p.upper, upper->second, p.lower, p.inForce);
        return true;
    }
    return false;
}

// The text handed to the store for a value of a catalogue row.
wstring GlobalValueText(const CReadmillApp& app, int position, const wstring& value) {
    const int n = app.catalogue.Row(position).number;
    // A switch is on for the text "1" alone ("01" or "1x" leave it off), as the settings store takes it.
    if (IsGlobalSwitch(n)) return value == L"1" ? L"1" : L"0";
    if (n == 1 || n == 2 || IsGlobalInteger(n)) return Decimal(ClampGlobal(app, position, ToInteger(value)));
    return value;  // 34, 35
}

wstring LaneValueText(const CReadmillApp& app, int position, const wstring& value) {
    const int n = app.catalogue.Row(position).number;
    if (IsLaneSwitch(n)) return ToInteger(value) == 1 ? L"1" : L"0";
    if (IsLaneInteger(n)) return Decimal(ClampLane(app, position, ToInteger(value)));
    return value.substr(0, kRuleChars);  // plate rules
}

// The value in force of a global row, as the text a store would write.
// Set when the last text's settings did not all reach their files: the values in memory may then be
// ahead of the files, so the next text writes its values even where memory already holds them.
std::atomic<bool> g_lastWriteFailed{false};

wstring CurrentGlobal(const CReadmillApp& app, int number) {
    const LibrarySettings& s = app.settings;
    auto b = [](bool on) { return wstring(on ? L"1" : L"0"); };
    switch (number) {
        case 1:
        case 2: {
            CLog2File* log = app.ProcessLog();
            if (!log) return wstring();
            return Decimal(number == 1 ? log->GetMaxFileNoPerFolder() : log->GetMaxLineNoPerFile());
        }
        case 11:
            return b(s.apiLog);
        case 12:
            return b(s.recogLog);
        case 13:
            return b(s.triggerRecogLog);
        case 14:
            return b(s.videoInputLog);
        case 15:
            return b(s.resultLog);
        case 16:
            return b(s.fpsLog);
        case 30:
            return b(s.saveUnidentifiableImage);
        case 31:
            return b(s.saveRecogImage);
        case 302:
            return b(s.plateCharFilter);
        case 402:
            return b(s.motionDetect);
        case 501:
            return b(s.exportAllResult);
        case 502:
            return b(s.textOverImage);
        case 32:
            return Decimal(static_cast<long long>(s.saveImageFreeSpace.load()));
        case 33:
            return Decimal(s.saveImageNoPerFolder);
        case 301:
            return Decimal(s.availableVirtualMemory);
        case 303:
            return Decimal(s.reliableRate);
        case 304:
            return Decimal(s.minReliableRate);
        case 305:
            return Decimal(s.reliableCharNo);
        case 306:
            return Decimal(s.minUnreliableCharNo);
        case 307:
            return Decimal(s.forceRecogThread2CloseTick);
        case 308:
            return Decimal(s.recogIdleSecond);
        case 401:
            return Decimal(s.inputInterval);
        case 403:
            return Decimal(s.motionDetectInterval);
        case 404:
            return Decimal(s.motionDetectIntervalExpAll);
        case 503:
            return Decimal(s.preExpRecNo);
        case 504:
            return Decimal(s.unidentifiableExpInterval);
        case 505:
            return Decimal(s.unidentifiableAccumulateNo);
        case 506:
            return Decimal(s.sameExpInterval);
        case 507:
            return Decimal(s.diffFollowCarExpInterval);
        case 508:
            return Decimal(s.followInterval);
        case 509:
            return Decimal(s.ltExpInterval);
        case 510:
            return Decimal(s.ltExpSameNo);
        case 511:
            return Decimal(s.ltExpRoughNo);
        case 512:
            return Decimal(s.ltExpQueueWaitTick);
        case 513:
            return Decimal(s.ntExpSameNo);
        case 514:
            return Decimal(s.ntExpRoughNo);
        case 515:
            return Decimal(s.ntExpQueueWaitTick);
        default:
            return wstring();
    }
}

wstring CurrentLane(const CReadmillApp& app, int number) {
    const CountryLaneValues v = app.settings.laneValues.Get();
    auto b = [](bool on) { return wstring(on ? L"1" : L"0"); };
    switch (number) {
        case 103:
            return Decimal(v.RecognitionLoop);
        case 104:
            return Decimal(v.MaxCharNo);
        case 105:
            return Decimal(v.MinCharNo);
        case 106:
            return Decimal(v.MaxCharHeight);
        case 107:
            return Decimal(v.MinCharHeight);
        case 108:
            return b(v.SlopeDetection);
        case 109:
            return b(v.FastSlopeDetection);
        case 110:
            return Decimal(v.MaxSlopeAngle);
        case 111:
            return Decimal(v.MinSlopeAngle);
        case 112:
            return b(v.SlantDetection);
        case 113:
            return Decimal(v.MaxSlantAngle);
        case 114:
            return Decimal(v.MinSlantAngle);
        case 115:
            return b(v.Enable2Row);
        case 116:
            return Decimal(v.MaxPlateNo);
        case 117:
            return b(v.RawGrayScaleInverse);
        case 118:
            return b(v.EnableColorInverse);
        case 119:
            return b(v.EnablePlateFilter);
        case 120:
            return b(v.SpecialEnable);
        case 121:
            return Decimal(v.SpecialMaxCharNo);
        case 122:
            return Decimal(v.SpecialMinCharNo);
        case 140:
            return b(v.Replace1I);
        case 141:
            return b(v.ReplaceI1);
        case 142:
            return b(v.Replace0O);
        case 143:
            return b(v.ReplaceQ0);
        default:
            return IsLaneRule(number) ? v.rules[number - 160] : wstring();
    }
}

// The value after `marker` up to the next ")", when it has at most `maxChars` characters.
bool ItemValue(const wstring& text, size_t markerAt, size_t markerLength, size_t maxChars, wstring& value) {
    const size_t start = markerAt + markerLength;
    const size_t close = text.find(L')', start);
    if (close == wstring::npos || close - start > maxChars) return false;
    value = text.substr(start, close - start);
    return true;
}

// The text after `open` up to the next "]", 1..2047 characters.
bool BlockAfter(const wstring& text, size_t openEnd, wstring& block) {
    const size_t close = text.find(L']', openEnd);
    if (close == wstring::npos) return false;
    const size_t length = close - openEnd;
    if (length < 1 || length > kMaxBlockChars) return false;
    block = text.substr(openEnd, length);
    return true;
}

// Selects the country named by the text (a global block's item 101 or "(Country:"); true when it changed.
bool ChangeCountry(CReadmillApp& app, const wstring& text) {
    int index = -1;
    const size_t global = text.find(platform::FormatW(L"[L_(%03d:", 101));
    if (global != wstring::npos) {
        const size_t item = text.find(L"(101:", global);
        wstring value;
        if (!ItemValue(text, item, 5, 63, value) || value.empty()) return false;
        wchar_t* end = nullptr;
        const long v = wcstol(value.c_str(), &end, 10);
        if (end == value.c_str() || v < 0 || v >= CountryList::kMaxCountries) return false;
        index = static_cast<int>(v);
    } else {
        const size_t item = text.find(L"(Country:");
        if (item == wstring::npos) return false;
        wstring name;
        if (!ItemValue(text, item, 9, kMaxValueChars, name)) return false;
        index = app.countries.FindByName(name);
    }
    if (!app.countries.IsValid(index) || index == app.settings.currentCountry) return false;
    return app.SelectCountry(index);
}

bool ApplyGlobalBlock(CReadmillApp& app, const wstring& text, size_t open) {
    wstring block;
    if (!BlockAfter(text, open + 3, block)) return false;
    for (int number : {1, 2, 11, 12, 13, 14, 15, 16, 30, 31, 32, 33, 34, 35}) {
        int position = 0;
        if (!app.catalogue.FindByNumber(number, position)) continue;
        const wstring marker = platform::FormatW(L"(%03d:", number);
        const size_t at = block.find(marker);
        wstring value;
        if (at == wstring::npos || !ItemValue(block, at, marker.size(), kMaxValueChars, value)) continue;
        app.SetGlobalParam(position, GlobalValueText(app, position, value));
    }
    if (app.recogProc.load()) SendLaneParamsToEngineWindow();
    return true;
}

// Writes the lane text under key "%02d" of both sections of the country's file.
void WriteLaneText(const std::filesystem::path& ini, int lane, const wstring& text) {
    const wstring key = platform::FormatW(L"%02d", lane);
    platform::IniWriteString(ini, L"EngineParam", key, text.c_str());
    platform::IniWriteString(ini, L"GroupEngineParam", key, text.c_str());
}

bool CopyOverLibraryFile(const CReadmillApp& app, const std::filesystem::path& ini) {
    std::error_code error;
    std::filesystem::copy_file(ini, app.paramFile, std::filesystem::copy_options::overwrite_existing, error);
    return !error;
}

// One lane block, found at `prefix`; it must be for the current country.
bool ApplyLaneBlock(CReadmillApp& app, const wstring& text, int lane, size_t prefix,
                    const std::filesystem::path& ini) {
    const int country = app.settings.currentCountry;
    const wstring head = platform::FormatW(L"[%d_(%03d:%d)", lane, 101, country);
    const size_t at = text.find(head, prefix);
    if (at == wstring::npos) return false;
    wstring block;
    if (!BlockAfter(text, at + head.size(), block)) return false;

    if (lane == 0) {
        std::vector<std::pair<int, wstring>> values;
        std::map<int, long long> integers;
        for (int p = pos::kFirstLane; p <= pos::kLastRule; ++p) {
            const int n = app.catalogue.Row(p).number;
            const wstring marker = platform::FormatW(L"(%03d:", n);
            const size_t found = block.find(marker);
            wstring value;
            if (found == wstring::npos || !ItemValue(block, found, marker.size(), kMaxValueChars, value))
                continue;
            values.emplace_back(p, value);
            if (IsLaneInteger(n)) integers[n] = ClampLane(app, p, ToInteger(value));
        }
        if (UpperAtOrBelowItsPartner(app, integers)) return false;
        for (const auto& [p, value] : values) app.SetLaneParam(p, LaneValueText(app, p, value), ini);
        wchar_t check[kLaneTextChars];
        if (!app.BuildLaneParamBlock(check, kLaneTextChars, 1, country, false)) return false;
    }

    wchar_t keyed[kLaneTextChars];
    ConvertParamNumbersToKeys(block.c_str(), keyed);
    if (!app.CompleteEngineParamText(keyed, kLaneTextChars, country)) return false;
    app.settings.lanePlateRules.Set(lane, ParseLaneText(keyed));
    WriteLaneText(ini, lane, keyed);
    const bool copied = CopyOverLibraryFile(app, ini);
    if (app.recogProc.load()) ApplyGroupEngineParam(lane);
    return copied;
}

// The "(Key:value)" items up to the first "[" or "]"; equal values are not written again.
bool ApplyKeyForm(CReadmillApp& app, const wstring& text, bool countryChanged,
                  const std::filesystem::path& ini) {
    bool globalChanged = false;
    bool laneChanged = false;
    const size_t end = std::min(text.find_first_of(L"[]"), text.size());
    struct Item {
        int position;
        wstring value;
    };
    std::vector<Item> items;
    size_t at = 0;
    for (;;) {
        const size_t open = text.find(L'(', at);
        if (open == wstring::npos || open >= end) break;
        const size_t close = text.find(L')', open);
        if (close == wstring::npos || close >= end) break;
        at = close + 1;
        const size_t colon = text.find(L':', open);
        if (colon == wstring::npos || colon > close) continue;
        const wstring key = text.substr(open + 1, colon - open - 1);
        const wstring value = text.substr(colon + 1, close - colon - 1);
        if (key.empty() || key.size() > kMaxValueChars || value.size() > kMaxValueChars) continue;
        if (value.empty() && !(key[0] >= L'1' && key[0] <= L'6')) continue;
        int position = 0;
        if (!app.catalogue.FindByKey(key, position)) continue;
        items.push_back({position, value});
    }

    if (!countryChanged) {
        std::map<int, long long> integers;
        for (const Item& item : items)
            if (const int n = app.catalogue.Row(item.position).number; IsLaneInteger(n))
                integers[n] = ClampLane(app, item.position, ToInteger(item.value));
        if (UpperAtOrBelowItsPartner(app, integers)) return false;
    }

    // Rows bounded by another row are applied last, so that their bound is the one the whole text
    // leaves, whatever the order of its items.
    std::stable_partition(items.begin(), items.end(), [&](const Item& item) {
        return !BoundByAnotherRow(app.catalogue.Row(item.position).number);
    });
    for (const Item& item : items) {
        const int position = item.position;
        const wstring& value = item.value;
        const int n = app.catalogue.Row(position).number;

        if ((n == 1 || n == 2) && !app.ProcessLog()) continue;
        if (n == 1 || n == 2 || IsGlobalSwitch(n) || IsGlobalInteger(n)) {
            const wstring stored = GlobalValueText(app, position, value);
            if (stored == CurrentGlobal(app, n) && !g_lastWriteFailed) continue;
            app.SetGlobalParam(position, stored);
            globalChanged = true;
        } else if (IsLaneSwitch(n) || IsLaneInteger(n) || IsLaneRule(n)) {
            if (countryChanged) continue;
            const wstring stored = LaneValueText(app, position, value);
            if (stored == CurrentLane(app, n) && !g_lastWriteFailed) continue;
            app.SetLaneParam(position, stored, ini);
            laneChanged = true;
        }
    }

    bool copied = true;
    if (laneChanged) {
        wchar_t block[kLaneTextChars];
        if (!app.BuildLaneParamBlock(block, kLaneTextChars, 1, app.settings.currentCountry, false))
            return false;
        for (int lane = 0; lane < kLaneCount; ++lane) WriteLaneText(ini, lane, block);
        copied = CopyOverLibraryFile(app, ini);
    }
    if (app.recogProc.load()) {
        if (globalChanged) SendLaneParamsToEngineWindow();
        if (laneChanged)
            for (int lane = 0; lane < kLaneCount; ++lane) ApplyGroupEngineParam(lane);
    }
    return copied;
}

bool ApplyEngineParam(CReadmillApp& app, const char* text8) {
    const wstring text = platform::FromUtf8(text8);

    const bool countryChanged = ChangeCountry(app, text);

    const size_t global = text.find(L"[L_");
    if (global != wstring::npos) return ApplyGlobalBlock(app, text, global);

    const std::filesystem::path ini = app.GetCountryConfigIni(app.settings.currentCountry);
    if (!countryChanged) {
        for (int lane = 0; lane < kLaneCount; ++lane) {
            const size_t prefix = text.find(platform::FormatW(L"[%d_", lane));
            if (prefix != wstring::npos) return ApplyLaneBlock(app, text, lane, prefix, ini);
        }
    }
    return ApplyKeyForm(app, text, countryChanged, ini);
}

bool WriteEngineParam(const char* text8) {
    if (!text8) return true;
    CReadmillApp& app = App();
    // Every settings file the text touches must have been written (a full disk is a failure).
    platform::IniWriteFailureWatch writes;
    const bool applied = ApplyEngineParam(app, text8);
    g_lastWriteFailed = writes.Failed();
    if (!g_lastWriteFailed) return applied;
    app.Log(L"LPRWriteEngineParam(): a setting could not be written to its file.");
    return false;
}

}  // namespace
}  // namespace readmill

extern "C" uint8_t LPRWriteEngineParam(const char* text) {
    try {
        return readmill::WriteEngineParam(text) ? 1 : 0;
    } catch (...) {
        return 0;
    }
}
