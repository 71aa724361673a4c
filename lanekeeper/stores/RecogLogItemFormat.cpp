// Item texts of recognition records for export lines, file names and the remote log. The numbers,
// dates and times are written digit by digit as ASCII bytes (the same texts as printf's "%0Nd" with
// the fixed stand-in locale), so a writer of many items pays no formatting machinery per item.
#include "lanekeeper/stores/RecogLogItemFormat.h"

#include "lanekeeper/stores/StoreHelpers.h"
#include "platform/base/text.h"

namespace lanekeeper {

// Turns named fields of a recognition record into text, either wide or as UTF-8. A name is looked
// up as an ItemId; FormatItem and AppendItemUtf8 handle the plate texts and the photo path
// themselves and pass the rest to AppendFixedItem. Its output is pure ASCII, so it serves as UTF-8
// unchanged and can be widened byte by byte. The layout depends on members read at the time of the
// call: nOutputStyle 1 selects the content style and other values the file-name style, so they
// must be set before formatting. The appending methods add behind whatever the caller's string
// already holds.
enum class CRecogLogItemFormat::ItemId : uint8_t {
    None,
    RecogID,
    RecogPlateID,
    MatchPlateID,
    PlateIDZone,
    PlateIDRecogRate,
    IdentityID,
    MessageID,
    EventID,
    RecogCamID,
    LaneID,
    LaneDirection,
    TriggerModeID,
    RecogEventUTCTime,
    RecogEventLocalTime,
    RecogCBUTCTime,
    RecogCBLocalTime,
    PreviousRecogUTCTime,
    PreviousRecogLocalTime,
    StayTime,
    AvgSpeed,
    OverSpeedStatus,
    CarColor,
    PlateColor,
    RecogPhotoPath,
    RecogFKLocalCamID
};

namespace {

using ItemId = CRecogLogItemFormat::ItemId;

// Indexed by the result of platform::DayOfWeek, with Sunday at 0; the order must not change.
constexpr const char* kWeekdays[] = {"Sunday",   "Monday", "Tuesday", "Wednesday",
                                     "Thursday", "Friday", "Saturday"};
// Indexed by wMonth - 1, so a month has to pass ValidDate before it is used here.
constexpr const char* kMonths[] = {"January", "February", "March",     "April",   "May",      "June",
                                   "July",    "August",   "September", "October", "November", "December"};

struct NamedItem {
    std::wstring_view name;
    ItemId id;
};
// Item names are matched exactly (case included).
constexpr NamedItem kItems[] = {
    {L"RecogID", ItemId::RecogID},
    {L"RecogPlateID", ItemId::RecogPlateID},
    {L"MatchPlateID", ItemId::MatchPlateID},
    {L"PlateIDZone", ItemId::PlateIDZone},
    {L"PlateIDRecogRate", ItemId::PlateIDRecogRate},
    {L"IdentityID", ItemId::IdentityID},
    {L"MessageID", ItemId::MessageID},
    {L"EventID", ItemId::EventID},
    {L"RecogCamID", ItemId::RecogCamID},
    {L"LaneID", ItemId::LaneID},
    {L"LaneDirection", ItemId::LaneDirection},
    {L"TriggerModeID", ItemId::TriggerModeID},
    {L"RecogEventUTCTime", ItemId::RecogEventUTCTime},
    {L"RecogEventLocalTime", ItemId::RecogEventLocalTime},
    {L"RecogCBUTCTime", ItemId::RecogCBUTCTime},
    {L"RecogCBLocalTime", ItemId::RecogCBLocalTime},
    {L"PreviousRecogUTCTime", ItemId::PreviousRecogUTCTime},
    {L"PreviousRecogLocalTime", ItemId::PreviousRecogLocalTime},
    {L"StayTime", ItemId::StayTime},
    {L"AvgSpeed", ItemId::AvgSpeed},
    {L"OverSpeedStatus", ItemId::OverSpeedStatus},
    {L"CarColor", ItemId::CarColor},
    {L"PlateColor", ItemId::PlateColor},
    {L"RecogPhotoPath", ItemId::RecogPhotoPath},
    {L"RecogFKLocalCamID", ItemId::RecogFKLocalCamID},
};

// A linear search over the table. An unknown name yields None, which AppendFixedItem answers with
// no text, so a misspelt item name shows up as an empty field and not as an error.
ItemId FindItem(std::wstring_view name) {
    for (const NamedItem& entry : kItems)
        if (entry.name == name) return entry.id;
    return ItemId::None;
}

// printf's "%0<width>d" (plain "%d" for width 0): the sign first, then zeros up to `width` characters.
void AppendInt(std::string& out, long long value, int width = 0) {
    // The largest 64-bit value has 20 decimal digits, so the buffer cannot overflow; padding goes
    // straight to `out` and takes no room here.
    char digits[24];
    int n = 0;
    // Negating in unsigned arithmetic keeps the smallest long long well defined, where a plain
    // -value would overflow.
    unsigned long long u = value < 0 ? 0ull - static_cast<unsigned long long>(value) : value;
    // Collects the digits lowest first; the body runs at least once so that 0 gives "0".
    do {
        digits[n++] = static_cast<char>('0' + u % 10);
        u /= 10;
    } while (u != 0);
    if (value < 0) out.push_back('-');
    // The sign counts towards the width: -5 at width 3 has one digit and one sign, so one zero is
    // added and the text is "-05". A value longer than the width is written in full, never cut.
    for (int pad = width - n - (value < 0 ? 1 : 0); pad > 0; --pad) out.push_back('0');
    while (n > 0) out.push_back(digits[--n]);
}

// Writes nothing at all for a part that is switched off, not even zeros, so the length of a date
// text depends on the selection.
void AppendPart(std::string& out, int enabled, int value, int width) {
    if (enabled) AppendInt(out, value, width);
}

// Each byte becomes one character, which is right for ASCII only; UTF-8 text with multi-byte
// characters would come out garbled.
std::wstring Widen(std::string_view ascii) {
    std::wstring out(ascii.size(), L'\0');
    for (size_t i = 0; i < ascii.size(); ++i) out[i] = static_cast<unsigned char>(ascii[i]);
    return out;
}

// The year limits are those of a Windows SYSTEMTIME. The month is tested before DaysInMonth is
// called with it, and leap years count: 29 February passes in 2024 but not in 2023.
bool ValidDate(const SYSTEMTIME& t) {
    return t.wYear >= 1601 && t.wYear <= 30827 && t.wMonth >= 1 && t.wMonth <= 12 && t.wDay >= 1 &&
           t.wDay <= platform::DaysInMonth(t.wYear, t.wMonth);
}

bool ValidTime(const SYSTEMTIME& t) {
    return t.wHour <= 23 && t.wMinute <= 59 && t.wSecond <= 59 && t.wMilliseconds <= 999;
}

// Stand-in for the user locale's date layouts; false (nothing added) when the date cannot be formatted.
bool AppendLocaleDate(std::string& out, const SYSTEMTIME& t, int mode) {
    // Tested before anything is appended, so a false return leaves `out` untouched and the caller
    // can add its own fallback.
    if (!ValidDate(t)) return false;
    // Mode 2 is the long form, "Tuesday, March 5, 2024"; the other modes give "2024/03/05". The
    // weekday is computed from the date, so a wrong weekday field in the record does no harm.
    if (mode == 2) {
        out += kWeekdays[platform::DayOfWeek(t.wYear, t.wMonth, t.wDay) % 7];
        out += ", ";
        out += kMonths[t.wMonth - 1];
        out += ' ';
        AppendInt(out, t.wDay);
        out += ", ";
        AppendInt(out, t.wYear, 4);
        return true;
    }
    AppendInt(out, t.wYear, 4);
    out += '/';
    AppendInt(out, t.wMonth, 2);
    out += '/';
    AppendInt(out, t.wDay, 2);
    return true;
}

// Stand-in for the user locale's time layouts (24-hour, no time marker); the time is valid.
void AppendLocaleTime(std::string& out, const SYSTEMTIME& t, int mode) {
    AppendInt(out, t.wHour, 2);
    out += ':';
    AppendInt(out, t.wMinute, 2);
    // Modes 2 and 4 stop at the minutes, "07:08"; the others go on to "07:08:09".
    if (mode == 2 || mode == 4) return;
    out += ':';
    AppendInt(out, t.wSecond, 2);
}

// What stands for a plate that was not read ("***") or only captured ("---"); empty for a read plate.
std::wstring_view PlateStandIn(std::wstring_view text, bool content) {
    // Three asterisks anywhere in the text replace the whole plate, so "AB***1" becomes "NoName"
    // in the file-name style. They are looked for before the dashes and win when both occur. The
    // returned views point to string literals and stay valid after the call.
    if (text.empty() || text.find(L"***") != std::wstring_view::npos) return content ? L"******" : L"NoName";
    if (text.find(L"---") != std::wstring_view::npos) return content ? L"------" : L"Capture";
    return {};
}

std::string Utf8(std::wstring_view text) {
    std::string out;
    if (text.empty()) return out;
    CProcStringConvert::UnicodeToUtf8(out, text);
    return out;
}

}  // namespace

void CRecogLogItemFormat::SetPartialSel(const tagTimeItemOutput_PartialSel& s) {
    Year = s.Year;
    Mon = s.Mon;
    Day = s.Day;
    Hour = s.Hour;
    Min = s.Min;
    Sec = s.Sec;
    ms = s.ms;
}

// The plate texts and the path can hold characters beyond ASCII, so they are returned as wide text
// directly and never pass through Widen.
std::wstring CRecogLogItemFormat::FormatItem(std::wstring_view name, const Recognition_Log& log) const {
    const ItemId item = FindItem(name);
    switch (item) {
        case ItemId::RecogPlateID:
            return FormatPlateText(RecordText(log.RecogPlateID));
        case ItemId::MatchPlateID:
            return FormatPlateText(RecordText(log.MatchPlateID));
        case ItemId::RecogPhotoPath:
            return std::wstring(RecordText(log.RecogPhotoPath));
        default: {
            std::string ascii;
            AppendFixedItem(ascii, item, log);
            return Widen(ascii);
        }
    }
}

void CRecogLogItemFormat::AppendItemUtf8(std::string& out, std::wstring_view name, const Recognition_Log& log,
                                         TextEncoder encode) const {
    const ItemId item = FindItem(name);
    switch (item) {
        case ItemId::RecogPlateID:
        case ItemId::MatchPlateID: {
            const std::wstring_view text =
                RecordText(item == ItemId::RecogPlateID ? log.RecogPlateID : log.MatchPlateID);
            const std::wstring_view stand_in = PlateStandIn(text, nOutputStyle == 1);
            if (!stand_in.empty())
                encode(out, stand_in);
            else if (nOutputStyle == 1)
                encode(out, text);  // the content style keeps the text as it is
            else
                encode(out, FormatPlateText(text));
            return;
        }
        case ItemId::RecogPhotoPath:
            encode(out, RecordText(log.RecogPhotoPath));
            return;
        default:
            AppendFixedItem(out, item, log);
            return;
    }
}

void CRecogLogItemFormat::AppendFixedItem(std::string& out, ItemId item, const Recognition_Log& log) const {
    switch (item) {
        case ItemId::RecogID:
            AppendInt(out, log.RecogID);
            return;
        case ItemId::PlateIDZone:
            AppendPlateZone(out, log.PlateIDZone[0], log.PlateIDZone[1], log.PlateIDZone[2],
                            log.PlateIDZone[3]);
            return;
        case ItemId::PlateIDRecogRate:
            AppendRecogRates(out, log.PlateIDRecogRate, int(RecordText(log.RecogPlateID).size()));
            return;
        case ItemId::IdentityID:
            AppendInt(out, log.IdentityID);
            return;
        case ItemId::MessageID:
            AppendInt(out, log.MessageID);
            return;
        case ItemId::EventID:
            AppendInt(out, log.EventID);
            return;
        case ItemId::RecogCamID:
            AppendInt(out, log.RecogCamID);
            return;
        case ItemId::LaneID:
            // Lanes are stored from 0 and shown from 1, as in the user's picture names. The 1ll
            // makes the sum a long long, so the largest int does not overflow.
            AppendInt(out, log.LaneID + 1ll);
            return;
        case ItemId::LaneDirection:
            AppendInt(out, log.LaneDirection);
            return;
        case ItemId::TriggerModeID:
            AppendInt(out, log.TriggerModeID);
            return;
        case ItemId::RecogEventUTCTime:
            AppendDateTime(out, log.RecogEventUTCTime);
            return;
        case ItemId::RecogEventLocalTime:
            AppendDateTime(out, log.RecogEventLocalTime);
            return;
        case ItemId::RecogCBUTCTime:
            AppendDateTime(out, log.RecogCBUTCTime);
            return;
        case ItemId::RecogCBLocalTime:
            AppendDateTime(out, log.RecogCBLocalTime);
            return;
        case ItemId::PreviousRecogUTCTime:
            AppendDateTime(out, log.PreviousRecogUTCTime);
            return;
        case ItemId::PreviousRecogLocalTime:
            AppendDateTime(out, log.PreviousRecogLocalTime);
            return;
        // These two do not come from the record; the constant keeps their place in the output
        // filled.
        case ItemId::StayTime:
        case ItemId::AvgSpeed:
            out += '0';
            return;
        case ItemId::OverSpeedStatus:
            AppendInt(out, log.OverSpeedStatus);
            return;
        case ItemId::RecogFKLocalCamID:
            AppendInt(out, log.RecogFKLocalCamID + 1ll);
            return;
        default:
            return;  // colours, unknown names and the record's own texts (not fixed)
    }
}

std::wstring CRecogLogItemFormat::FormatPlateText(std::wstring_view text) const {
    const bool content = nOutputStyle == 1;
    const std::wstring_view stand_in = PlateStandIn(text, content);
    if (!stand_in.empty()) return std::wstring(stand_in);
    std::wstring out(text);
    if (!content)
        for (wchar_t& c : out)
            if (c == L'*') c = L'_';
    return out;
}

void CRecogLogItemFormat::AppendDateTime(std::string& out, const SYSTEMTIME& t) const {
    if (nOutputStyle == 1) {
        // Marks where this text begins, so that the fallback below removes only what this call
        // added and keeps earlier items of the line.
        const size_t start = out.size();
        // DateMode 1 to 3 use the locale layouts and 4 the selected parts without separators;
        // other values leave the date out. Only the locale layouts check the date, so mode 4
        // prints an invalid one digit by digit.
        if (DateMode >= 1 && DateMode <= 3) {
            if (!AppendLocaleDate(out, t, DateMode)) out += "20001225";
        } else if (DateMode == 4) {
            AppendPart(out, Year, t.wYear, 4);
            AppendPart(out, Mon, t.wMonth, 2);
            AppendPart(out, Day, t.wDay, 2);
        }
        if (TimeMode >= 1 && TimeMode <= 4) {
            if (!ValidTime(t)) {
                // The whole text, date included, is the fallback.
                out.resize(start);
                out += "000000000";
                return;
            }
            // The space goes in only if a date was written, so a text with the time alone does not
            // start with a blank.
            if (out.size() != start) out += ' ';
            AppendLocaleTime(out, t, TimeMode);
        } else if (TimeMode == 5) {
            AppendPart(out, Hour, t.wHour, 2);
            AppendPart(out, Min, t.wMinute, 2);
            AppendPart(out, Sec, t.wSecond, 2);
            AppendPart(out, ms, t.wMilliseconds, 3);
        } else if (TimeMode == 6) {
            AppendPart(out, Hour, t.wHour, 2);
            AppendPart(out, Min, t.wMinute, 2);
        }
        return;
    }
    // File-name style: 2 gives the date alone, 1 the time without milliseconds, and other values
    // the selected parts. Nothing is validated here, so an all-zero time gives only zeros.
    if (nFileNameTimeMode == 2) {
        AppendInt(out, t.wYear, 4);
        AppendInt(out, t.wMonth, 2);
        AppendInt(out, t.wDay, 2);
    } else if (nFileNameTimeMode == 1) {
        AppendInt(out, t.wHour, 2);
        AppendInt(out, t.wMinute, 2);
        AppendInt(out, t.wSecond, 2);
    } else {
        AppendPart(out, Year, t.wYear, 4);
        AppendPart(out, Mon, t.wMonth, 2);
        AppendPart(out, Day, t.wDay, 2);
        AppendPart(out, Hour, t.wHour, 2);
        AppendPart(out, Min, t.wMinute, 2);
        AppendPart(out, Sec, t.wSecond, 2);
        AppendPart(out, ms, t.wMilliseconds, 3);
    }
}

std::wstring CRecogLogItemFormat::FormatDateTime(const SYSTEMTIME& t) const {
    std::string ascii;
    AppendDateTime(ascii, t);
    return Widen(ascii);
}

// For the corners 100, 200, 300, 240 a non-zero mode gives "0100020003000240", and mode 0 gives
// width and height, "200040". There are no separators, so a value longer than its field shifts
// everything behind it.
void CRecogLogItemFormat::AppendPlateZone(std::string& out, int left, int top, int right, int bottom) const {
    if (PlateZoneMode != 0) {
        for (int v : {left, top, right, bottom}) AppendInt(out, v, 4);
        return;
    }
    // Subtracting as long long keeps extreme coordinates from overflowing; a right edge left of
    // the left edge gives a negative width, not an error.
    AppendInt(out, static_cast<long long>(right) - left, 3);
    AppendInt(out, static_cast<long long>(bottom) - top, 3);
}

std::wstring CRecogLogItemFormat::FormatPlateZone(int left, int top, int right, int bottom) const {
    std::string ascii;
    AppendPlateZone(ascii, left, top, right, bottom);
    return Widen(ascii);
}

// The same choice as AppendPlateZone, but with five digits and dashes: "00100-00200-00300-00240",
// or "00200-00040" in mode 0. A negative value keeps its own sign behind the dash, so -20 as top
// reads "00100--0020".
void CRecogLogItemFormat::AppendPlateRegion(std::string& out, int left, int top, int right,
                                            int bottom) const {
    if (PlateZoneMode != 0) {
        AppendInt(out, left, 5);
        for (int v : {top, right, bottom}) {
            out += '-';
            AppendInt(out, v, 5);
        }
        return;
    }
    AppendInt(out, static_cast<long long>(right) - left, 5);
    out += '-';
    AppendInt(out, static_cast<long long>(bottom) - top, 5);
}

std::wstring CRecogLogItemFormat::FormatPlateRegion(int left, int top, int right, int bottom) const {
    std::string ascii;
    AppendPlateRegion(ascii, left, top, right, bottom);
    return Widen(ascii);
}

// `rates` must hold at least `count` values. The rates 95, 100 and 7 give "095100007"; without
// rates the text is one "0", not three.
void CRecogLogItemFormat::AppendRecogRates(std::string& out, const int32_t* rates, int count) {
    if (!rates || count <= 0) {
        out += '0';
        return;
    }
    for (int i = 0; i < count; ++i) AppendInt(out, rates[i], 3);
}

std::wstring CRecogLogItemFormat::FormatRecogRates(const int32_t* rates, int count) {
    std::string ascii;
    AppendRecogRates(ascii, rates, count);
    return Widen(ascii);
}

std::wstring CRecogLogItemFormat::CopyText(std::wstring_view text) { return std::wstring(text); }

// Independent of the style members. Backup pictures are named with this text and the backup log
// deletes them by the same name, so changing the layout would leave existing pictures undeleted.
std::wstring CRecogLogItemFormat::FormatTimeForFileName(const SYSTEMTIME& t) {
    return FormatSystemTimeText(t);
}

// An empty plate differs here from FormatPlateText and AppendItemUtf8, which both turn it into
// "NoName" or "******".
std::string CRecogLogItemFormat::FormatPlateTextUtf8(std::wstring_view text) const {
    if (text.empty()) return std::string();  // the UTF-8 forms give nothing for nothing
    return Utf8(FormatPlateText(text));
}

// No conversion is needed, since the digits and separators of AppendDateTime are ASCII.
std::string CRecogLogItemFormat::FormatDateTimeUtf8(const SYSTEMTIME& t) const {
    std::string out;
    AppendDateTime(out, t);
    return out;
}

std::string CRecogLogItemFormat::FormatUserNameUtf8(std::wstring_view text) { return Utf8(text); }

std::string CRecogLogItemFormat::FormatRecogRatesUtf8(const int32_t* rates, int count) {
    std::string out;
    AppendRecogRates(out, rates, count);
    return out;
}

std::string CRecogLogItemFormat::TextToUtf8(std::wstring_view text) { return Utf8(text); }

}  // namespace lanekeeper
