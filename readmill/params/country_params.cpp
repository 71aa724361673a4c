// Per-country parameter files (VyrKPEConfig.dft / VyrKPEConfig.ini): the country's defaults, its lane
// values, the per-lane plate rules parsed from the lane texts, and the builders of parameter blocks.
// A reload builds every new value first and then swaps it in under the owner's lock, because result
// threads read the defaults and the plate rules while a country is being selected.
#include <algorithm>
#include <array>
#include <climits>
#include <cwchar>
#include <map>
#include <vector>

#include "platform/base/ini.h"
#include "platform/base/paths.h"
#include "platform/base/text.h"
#include "readmill/params/readmill_app.h"

namespace readmill {
namespace {

using std::wstring;

// A number too large for an int ends at the nearest limit instead of wrapping round, and text
// without a leading number gives 0.
int ToInt(const wstring& text) {
    return static_cast<int>(std::clamp<long long>(platform::ParseLeadingInt(text, 0), INT_MIN, INT_MAX));
}

// Appends whole items only; false when one does not fit the capacity (terminator included).
bool CopyItems(const std::vector<wstring>& items, wchar_t* buffer, size_t capacity) {
    if (!buffer || capacity == 0) return false;
    size_t used = 0;
    // An empty list of items must still leave a terminated string.
    buffer[0] = L'\0';
    for (const auto& item : items) {
        // The 1 is for the terminator: in a buffer of 10, items of 4 and 5 characters just fit, as
        // 4 + 5 + 1 = 10.
        if (used + item.size() + 1 > capacity) return false;
        // Copies the terminator too, and the next item overwrites it. The buffer is therefore a
        // complete string after every step, and on a false return it holds the items that did fit.
        wmemcpy(buffer + used, item.c_str(), item.size() + 1);
        used += item.size();
    }
    return true;
}

}  // namespace

// Hands out a copy, so a result thread can go on using it while a country is being selected. A
// lane out of range gets the default rules.
LaneRules LanePlateRules::Get(int lane) const {
    std::lock_guard guard(lock_);
    return lane >= 0 && lane < kLaneCount ? lanes_[lane] : LaneRules{};
}

void LanePlateRules::Set(int lane, LaneRules rules) {
    if (lane < 0 || lane >= kLaneCount) return;
    std::lock_guard guard(lock_);
    lanes_[lane] = std::move(rules);
}

// The lanes are replaced under one lock, so a reader gets a lane either from the old country or
// from the new one, not from a half-filled set.
void LanePlateRules::SetAll(std::array<LaneRules, kLaneCount> rules) {
    std::lock_guard guard(lock_);
    lanes_ = std::move(rules);
}

// Takes "(key:value)" items off the front one at a time. For "(MaxCharNo:8)(Rule:AAADDD)" the
// colon is at 10, the key is characters 1 to 9, the value is "8", and "(Rule:AAADDD)" is left for
// the next round. Keys that do not occur leave the defaults of LaneRules in place.
LaneRules ParseLaneText(const wstring& text) {
    LaneRules lane;
    std::map<wstring, wstring> table;
    auto addRule = [&](const wstring& rule) {
        // Rules beyond kRuleCount are ignored, and an overlong one is cut to kRuleChars.
        if (lane.rules.size() < kRuleCount) lane.rules.push_back(rule.substr(0, kRuleChars));
    };
    wstring rest = text;
    for (;;) {
        const size_t colon = rest.find(L':');
        if (colon == wstring::npos || colon == 0) break;
        const wstring key = rest.substr(1, colon - 1);  // drops the "(" of the item
        rest.erase(0, colon + 1);
        const size_t close = rest.find(L')');
        const wstring value = close == wstring::npos ? wstring() : rest.substr(0, close);
        // A last item without its closing bracket still counts: of "(MaxPlateNo:3" the rest, "3",
        // is taken as the value. Reading ends here, as there is no bracket to go on from.
        if (value.empty()) {
            table.emplace(key, rest);
            if (key == L"Rule") addRule(rest);
            break;
        }
        // emplace() keeps the first value when a key occurs again. Rules repeat under one key,
        // which is why they are collected through addRule() and not taken from the table.
        table.emplace(key, value);
        rest.erase(0, close + 1);
        if (key == L"Rule") addRule(value);
    }
    // Overwrites a field only when its key was found with a value.
    auto take = [&](const wchar_t* key, int32_t& field) {
        auto it = table.find(key);
        if (it != table.end() && !it->second.empty()) field = ToInt(it->second);
    };
    take(L"MaxPlateNo", lane.MaxPlateNo);
    take(L"MaxCharNo", lane.MaxCharNo);
    take(L"MinCharNo", lane.MinCharNo);
    take(L"dvlMaxHeight", lane.dvlMaxHeight);
    take(L"dvlMinHeight", lane.dvlMinHeight);
    take(L"RuleExtReplaceAll-0O", lane.replace0O);
    return lane;
}

// Works in three steps: the defaults from the .dft file, then the lane values from the .ini file
// with those defaults as fallback, then the plate rules from the lane texts. The first step has to
// come first because the second falls back on its result.
bool CReadmillApp::LoadCountryParams(int country) {
    const auto folder = CountryFolder(country);
    const auto dft = folder / "VyrKPEConfig.dft";
    if (!platform::FileExists(dft)) return false;

    // The country's defaults for the lane rows, swapped in at once.
    std::vector<std::pair<int, EngineParamCatalogue::Default>> defaults;
    // Indexed by row position like the catalogue, so only the entries of the lane and rule rows
    // get filled.
    std::array<EngineParamCatalogue::Default, EngineParamCatalogue::kRowCount> fresh{};
    for (int p = pos::kFirstLane; p <= pos::kLastLaneItem; ++p) {
        const EngineParamDef& row = catalogue.Row(p);
        const int v = platform::IniReadInt(dft, row.section, row.key, catalogue.DefaultValue(p));
        fresh[p] = {v, platform::FormatW(L"%ld", static_cast<long>(v))};
    }
    for (int p : {25, 28}) {  // the negative angles are taken as written
        const EngineParamDef& row = catalogue.Row(p);
        const wstring t = platform::IniReadString(dft, row.section, row.key, fresh[p].text, 1023);
        fresh[p] = {ToInt(t), t};
    }
    for (int p = pos::kFirstRule; p <= pos::kLastRule; ++p) {
        const EngineParamDef& row = catalogue.Row(p);
        fresh[p] = {0, platform::IniReadString(dft, row.section, row.key, L"", 1023)};
    }
    // Relies on the rule rows following directly on the lane items: a row between the two ranges
    // would go in with value 0 and no text.
    for (int p = pos::kFirstLane; p <= pos::kLastRule; ++p) defaults.emplace_back(p, fresh[p]);
    catalogue.SetDefaults(defaults);

    // LoadCountries() makes this file from the .dft file when a country has none.
    const auto ini = folder / "VyrKPEConfig.ini";
    if (!platform::FileExists(ini)) return false;

    // A key missing from the .ini file takes the country's own default read above.
    auto read = [&](int p) {
        const EngineParamDef& row = catalogue.Row(p);
        return platform::IniReadInt(ini, row.section, row.key, fresh[p].value);
    };
    // A value outside the limits is moved to the nearest one, not refused as in the dialog: with
    // limits -90 and -1, -95 becomes -90 and 0 becomes -1.
    auto bounded = [&](int p) { return std::clamp(read(p), catalogue.Row(p).lower, catalogue.Row(p).upper); };
    // Keeps a minimum strictly under its maximum: with a maximum of 8, a stored 10 becomes 7.
    auto below = [&](int p, int limit) {
        int v = std::max(read(p), catalogue.Row(p).lower);
        return v >= limit ? limit - 1 : v;
    };
    // Any number other than 0 counts as on here, while SetLaneParam() takes only the text "1".
    auto on = [&](int p) { return read(p) != 0; };

    CountryLaneValues v;
    v.RecognitionLoop = bounded(17);
    v.MaxCharNo = bounded(18);
    // The maximum has to be read first, since its bounded value is the limit for this one. The
    // same holds for the heights and the special character counts below.
    v.MinCharNo = below(19, v.MaxCharNo);
    v.MaxCharHeight = bounded(20);
    v.MinCharHeight = below(21, v.MaxCharHeight);
    v.SlopeDetection = on(22);
    v.FastSlopeDetection = on(23);
    v.MaxSlopeAngle = bounded(24);
    v.MinSlopeAngle = bounded(25);
    v.SlantDetection = on(26);
    v.MaxSlantAngle = bounded(27);
    v.MinSlantAngle = bounded(28);
    v.Enable2Row = on(29);
    v.MaxPlateNo = bounded(30);
    v.RawGrayScaleInverse = on(31);
    v.EnableColorInverse = on(32);
    v.EnablePlateFilter = on(33);
    v.SpecialEnable = on(34);
    v.SpecialMaxCharNo = bounded(35);
    v.SpecialMinCharNo = below(36, v.SpecialMaxCharNo);
    v.Replace1I = on(37);
    v.ReplaceI1 = on(38);
    v.Replace0O = on(39);
    v.ReplaceQ0 = on(40);
    for (int k = 0; k < kRuleCount; ++k) {
        const EngineParamDef& row = catalogue.Row(pos::kFirstRule + k);
        v.rules[k] = platform::IniReadString(ini, row.section, row.key, L"", kRuleChars);
    }
    if (v.Replace1I && v.ReplaceI1) {  // the two replacements undo each other: "1-I" wins
        v.ReplaceI1 = false;
        // Written back because BuildLaneParamBlock() reads the file and not these values; it would
        // otherwise still put both replacements into a block.
        platform::IniWriteString(ini, L"RuleExtReplaceAll", L"I-1", L"0");
    }

    // The plate rules come from the lane texts of section EngineParam, one per lane, and not from
    // the rows read above. A missing text gives the defaults of LaneRules.
    std::array<LaneRules, kLaneCount> lanes;
    for (int lane = 0; lane < kLaneCount; ++lane)
        lanes[lane] = ParseLaneText(
            platform::IniReadString(ini, L"EngineParam", platform::FormatW(L"%02d", lane), L"", 1023));

    // The lane values and plate rules in use are first touched here, so the early returns above
    // leave them as they were.
    settings.laneValues.Set(std::move(v));
    settings.lanePlateRules.SetAll(std::move(lanes));
    return true;
}

// An empty path means that the country has no such file, so callers have to test for it before
// using the result.
std::filesystem::path CReadmillApp::GetCountryConfigIni(int country) const {
    const auto ini = CountryFolder(country) / "VyrKPEConfig.ini";
    return platform::FileExists(ini) ? ini : std::filesystem::path();
}

// Brings the value into its stored form, then puts it into the lane values in memory and under the
// row's own key in the file. A position outside the lane and rule rows is ignored. The lane texts
// of section EngineParam are not rebuilt here, so after a change they hold the old value until a
// new block is written.
void CReadmillApp::SetLaneParam(int position, std::wstring value, std::filesystem::path file) {
    if (position < pos::kFirstLane || position > pos::kLastRule) return;
    const EngineParamDef& row = catalogue.Row(position);
    const int number = row.number;
    // Taken from the text as passed in, before the sign is changed below, which is why the two
    // negative angles are turned round once more in the switch.
    const int integer = ToInt(value);
    // These numbers have to match the cases below that store switchOn. One missing here would have
    // its raw text written to the file while memory holds on or off.
    const bool isSwitch = number == 108 || number == 109 || number == 112 || number == 115 ||
                          (number >= 117 && number <= 120) || (number >= 140 && number <= 143);
    const bool isRule = number >= 160 && number <= 165;
    // Only the exact text "1" switches on; "01" or "true" is stored as "0".
    const bool switchOn = value == L"1";

    if (isSwitch) {
        value = switchOn ? L"1" : L"0";
    } else if (number == 111 || number == 114) {
        // These two angles are stored negative but may be given without the sign: 30 becomes -30,
        // while -30 and 0 stay as they are.
        value = platform::FormatW(L"%d", integer > 0 ? -integer : integer);
    } else if (isRule) {
        // Cut before both uses, so memory and file hold the same rule.
        value = value.substr(0, kRuleChars);
    }
    // Changes one field and leaves the others alone. Limits are not applied here as they are in
    // LoadCountryParams(), so callers have to pass numbers they have already checked.
    settings.laneValues.Update([&](CountryLaneValues& v) {
        switch (number) {
            case 103:
                v.RecognitionLoop = integer;
                break;
            case 104:
                v.MaxCharNo = integer;
                break;
            case 105:
                v.MinCharNo = integer;
                break;
            case 106:
                v.MaxCharHeight = integer;
                break;
            case 107:
                v.MinCharHeight = integer;
                break;
            case 108:
                v.SlopeDetection = switchOn;
                break;
            case 109:
                v.FastSlopeDetection = switchOn;
                break;
            case 110:
                v.MaxSlopeAngle = integer;
                break;
            case 111:
                v.MinSlopeAngle = integer > 0 ? -integer : integer;
                break;
            case 112:
                v.SlantDetection = switchOn;
                break;
            case 113:
                v.MaxSlantAngle = integer;
                break;
            case 114:
                v.MinSlantAngle = integer > 0 ? -integer : integer;
                break;
            case 115:
                v.Enable2Row = switchOn;
                break;
            case 116:
                v.MaxPlateNo = integer;
                break;
            case 117:
                v.RawGrayScaleInverse = switchOn;
                break;
            case 118:
                v.EnableColorInverse = switchOn;
                break;
            case 119:
                v.EnablePlateFilter = switchOn;
                break;
            case 120:
                v.SpecialEnable = switchOn;
                break;
            case 121:
                v.SpecialMaxCharNo = integer;
                break;
            case 122:
                v.SpecialMinCharNo = integer;
                break;
            case 140:
                v.Replace1I = switchOn;
                break;
            case 141:
                v.ReplaceI1 = switchOn;
                break;
            case 142:
                v.Replace0O = switchOn;
                break;
            case 143:
                v.ReplaceQ0 = switchOn;
                break;
            default:
                // Numbers 160 to 165 are the entries 0 to 5 of the rule table.
                if (isRule) v.rules[number - 160] = value;
                break;
        }
    });
    // An empty rule is removed from the file instead of being stored as an empty value;
    // LoadCountryParams() reads a missing rule as empty, so both sides agree.
    if (isRule && value.empty())
        platform::IniDeleteKey(file, row.section, row.key);
    else
        platform::IniWriteString(file, row.section, row.key, value.c_str());
}

// Forms from 4100 on name each item by its number and start with the country's index, as in
// "(101:0)". Lower forms use the keys, give the country by name and add the advanced rows. The
// values are read from the settings file at the time of the call.
void CReadmillApp::BuildGlobalParamBlock(wchar_t* buffer, uint32_t capacity, uint32_t form) const {
    if (!buffer || capacity == 0) return;
    std::vector<wstring> items;
    const bool numbered = form >= 4100;
    const wstring country = platform::IniReadString(settingsFile, L"Engine", L"Country", L"Global", 259);
    if (numbered) {
        int index = countries.FindByName(country);
        // A name that is not in the country table is given as index 16.
        if (index < 0) index = 16;
        items.push_back(platform::FormatW(L"(%03d:%d)", 101, index));
    }
    auto item = [&](int p, bool byNumber) {
        const EngineParamDef& row = catalogue.Row(p);
        const wstring value =
            platform::IniReadString(settingsFile, row.section, row.key, catalogue.DefaultText(p), 259);
        const wstring name = byNumber ? platform::FormatW(L"%03d", row.number) : wstring(row.key);
        items.push_back(L"(" + name + L":" + value + L")");
    };
    // Row 3 is left out of both forms, which is why the rows are listed one by one.
    for (int p : {1, 2, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13}) item(p, numbered);
    if (!numbered) {
        items.push_back(L"(Country:" + country + L")");
        for (int p = 50; p <= 78; ++p)
            if (p != 58 && p != 63) item(p, false);
    }
    // Whole items only: a block is never cut inside an item.
    std::vector<wstring> fitting;
    size_t used = 0;
    for (auto& i : items) {
        // Stops at the first item that does not fit instead of trying shorter ones after it, so
        // the block is the unbroken start of the list. With a capacity of 20 and two items of 12
        // characters, 12 + 1 fits, 24 + 1 does not, and one item is left.
        if (used + i.size() + 1 > capacity) break;
        used += i.size();
        fitting.push_back(std::move(i));
    }
    // Cannot run out of room, as the same sum was checked above. With no fitting item it still
    // leaves an empty string.
    CopyItems(fitting, buffer, capacity);
}

// Form 3 names items by number after a leading country item, as in "(103:15)"; forms 1 and 2 give
// the lane items by engine key, as in "(RecognitionLoop:15)". For the rules and the two height
// rows, form 1 leaves out empty ones, while form 2 keeps them and uses the row's key. Unlike the
// global block, this one is complete or fails.
bool CReadmillApp::BuildLaneParamBlock(wchar_t* buffer, uint32_t capacity, int form, int country,
                                       bool fromDefaults) const {
    if (!buffer || capacity == 0) return false;
    // Emptied before the first check of the file, so a failed call leaves no old block in the
    // buffer.
    buffer[0] = L'\0';
    // A negative index stands for the catalogue's default country.
    if (country < 0) country = catalogue.DefaultValue(pos::kCountry);
    const auto file = CountryFolder(country) / (fromDefaults ? "VyrKPEConfig.dft" : "VyrKPEConfig.ini");
    if (!platform::FileExists(file)) return false;

    std::vector<wstring> items;
    if (form == 3) items.push_back(platform::FormatW(L"(%03d:%d)", 101, country));
    for (int p = pos::kFirstLane; p <= pos::kDvlMinHeight; ++p) {
        const EngineParamDef& row = catalogue.Row(p);
        const bool always = p <= pos::kLastLaneItem;
        // Lane items appear even when the file lacks them, so they need a value: rows up to 36
        // take the catalogue's text, and the four character replacements after them count as off.
        const wstring fallback = !always ? wstring() : (p <= 36 ? catalogue.DefaultText(p) : wstring(L"0"));
        const wstring value = platform::IniReadString(file, row.section, row.key, fallback, 259);
        const wstring numberedItem = platform::FormatW(L"(%03d:", row.number) + value + L")";
        const wstring keyedItem = L"(" + wstring(row.engineKey) + L":" + value + L")";
        if (always) {
            items.push_back(form == 3 ? numberedItem : keyedItem);
        } else if (form == 1) {
            if (!value.empty()) items.push_back(keyedItem);
        } else if (form == 2) {
            items.push_back(L"(" + wstring(row.key) + L":" + value + L")");
        } else if (form == 3) {
            items.push_back(numberedItem);
        }
    }
    if (!CopyItems(items, buffer, capacity)) {
        // CopyItems() leaves the items that did fit in the buffer; they are removed so that a
        // caller cannot take a partial block for a whole one.
        buffer[0] = L'\0';
        return false;
    }
    return true;
}

// Walks the lane rows in catalogue order and inserts an item from the country's .dft file wherever
// one is missing; items already there keep their values. The text is worked on in a copy, so one
// that would grow too long stays untouched in the caller's buffer.
bool CReadmillApp::CompleteEngineParamText(wchar_t* text, size_t capacity, int country) const {
    if (!text || capacity == 0) return false;
    // Decides about the rules and heights further down: they are added only to a text that started
    // empty. A text with content and no rules is taken to be meant that way and gets none.
    const bool wasEmpty = text[0] == L'\0';
    if (country < 0) country = catalogue.DefaultValue(pos::kCountry);
    const auto dft = CountryFolder(country) / "VyrKPEConfig.dft";
    if (!platform::FileExists(dft)) return false;

    // The length is bounded by the capacity, so a buffer without a terminator is not read past its
    // end.
    wstring t(text, wcsnlen(text, capacity));
    size_t at = 0;
    for (int p = pos::kFirstLane; p <= pos::kLastLaneItem; ++p) {
        const EngineParamDef& row = catalogue.Row(p);
        const wstring head = L"(" + wstring(row.engineKey) + L":";
        // The search starts after the previous item, so the items are expected in catalogue order.
        const size_t found = t.find(head, at);
        if (found != wstring::npos) {
            const size_t close = t.find(L')', found);
            // An item without its closing bracket makes the rest of the text unreadable, so the
            // whole text is replaced by a block of the country's defaults.
            if (close == wstring::npos)
                return BuildLaneParamBlock(
                    text, static_cast<uint32_t>(std::min<size_t>(capacity, UINT32_MAX)), 1, country, true);
            // For "(RecognitionLoop:15)" at the front the bracket is at 19 and this gives 20. The
            // next item is searched for from there and, if missing, inserted there.
            at = close + 1;
            continue;
        }
        const wstring item =
            head + platform::IniReadString(dft, row.section, row.key, catalogue.DefaultText(p), 259) + L")";
        t.insert(at, item);
        at += item.size();
    }
    if (wasEmpty) {
        for (int p = pos::kFirstRule; p <= pos::kDvlMinHeight; ++p) {
            const EngineParamDef& row = catalogue.Row(p);
            const wstring value = platform::IniReadString(dft, row.section, row.key, L"", 259);
            if (!value.empty()) t += L"(" + wstring(row.engineKey) + L":" + value + L")";
        }
    }
    // A completed text that no longer fits is refused rather than cut inside an item.
    if (t.size() + 1 > capacity) return false;
    wmemcpy(text, t.c_str(), t.size() + 1);
    return true;
}

bool CompleteEngineParamText(wchar_t* text, size_t capacity, int country) {
    return App().CompleteEngineParamText(text, capacity, country);
}

// Turns "(103:15)" into "(RecognitionLoop:15)" and puts the items into catalogue order. Lane items
// absent from the input appear with an empty value, so a null input gives them all empty; numbers
// that belong to no lane row, such as the leading 101, are dropped. The output has to have room
// for 1024 characters, as its size is not passed in.
void ConvertParamNumbersToKeys(const wchar_t* numbered, wchar_t* output) {
    constexpr size_t kOutputChars = 1024;
    if (!output) return;
    output[0] = L'\0';
    const wstring in = numbered ? wstring(numbered) : wstring();
    const EngineParamCatalogue& catalogue = App().catalogue;
    std::vector<wstring> items;
    for (int p = pos::kFirstLane; p <= pos::kDvlMinHeight; ++p) {
        const EngineParamDef& row = catalogue.Row(p);
        // The bracket and colon belong to the search, so that a value containing the same digits
        // is not taken for the number of an item.
        const wstring marker = platform::FormatW(L"(%03d:", row.number);
        wstring value;
        const size_t at = in.find(marker);
        if (at != wstring::npos) {
            const size_t start = at + marker.size();
            const size_t close = in.find(L')', start);
            // An item without a closing bracket, or with a value over 259 characters, counts as
            // missing.
            if (close != wstring::npos && close - start <= 259) value = in.substr(start, close - start);
        }
        // Rules and heights are left out when empty, as in form 1 of BuildLaneParamBlock().
        if (p > pos::kLastLaneItem && value.empty()) continue;
        items.push_back(L"(" + wstring(row.engineKey) + L":" + value + L")");
    }
    std::vector<wstring> fitting;
    size_t used = 0;
    for (auto& i : items) {
        // Ends the output at the last whole item that fits, terminator included; the caller is not
        // told that items were left out.
        if (used + i.size() + 1 > kOutputChars) break;
        used += i.size();
        fitting.push_back(std::move(i));
    }
    CopyItems(fitting, output, kOutputChars);
}

}  // namespace readmill
