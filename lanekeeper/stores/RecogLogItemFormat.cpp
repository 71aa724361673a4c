// Item texts of recognition records for export lines, file names and the remote log.
#include "lanekeeper/stores/RecogLogItemFormat.h"

#include <cwchar>

#include "lanekeeper/stores/StoreHelpers.h"
#include "platform/base/text.h"

namespace lanekeeper {
namespace {

constexpr const wchar_t* kWeekdays[] = {L"Sunday",   L"Monday", L"Tuesday", L"Wednesday",
                                        L"Thursday", L"Friday", L"Saturday"};
constexpr const wchar_t* kMonths[] = {L"January",   L"February", L"March",    L"April",
                                      L"May",       L"June",     L"July",     L"August",
                                      L"September", L"October",  L"November", L"December"};

std::wstring Part(int enabled, const wchar_t* fmt, int value) {
    return enabled ? platform::FormatW(fmt, value) : std::wstring();
}

bool ValidDate(const SYSTEMTIME& t) {
    return t.wYear >= 1601 && t.wYear <= 30827 && t.wMonth >= 1 && t.wMonth <= 12 && t.wDay >= 1 &&
           t.wDay <= platform::DaysInMonth(t.wYear, t.wMonth);
}

bool ValidTime(const SYSTEMTIME& t) {
    return t.wHour <= 23 && t.wMinute <= 59 && t.wSecond <= 59 && t.wMilliseconds <= 999;
}

// Stand-in for the user locale's date layouts; empty when the date cannot be formatted.
std::wstring LocaleDate(const SYSTEMTIME& t, int mode) {
    if (!ValidDate(t)) return std::wstring();
    if (mode == 2) {
        int dow = platform::DayOfWeek(t.wYear, t.wMonth, t.wDay);
        return platform::FormatW(L"%ls, %ls %d, %04d", kWeekdays[dow % 7], kMonths[t.wMonth - 1], t.wDay,
                                 t.wYear);
    }
    return platform::FormatW(L"%04d/%02d/%02d", t.wYear, t.wMonth, t.wDay);
}

// Stand-in for the user locale's time layouts (24-hour, no time marker).
std::wstring LocaleTime(const SYSTEMTIME& t, int mode) {
    if (!ValidTime(t)) return std::wstring();
    if (mode == 2 || mode == 4) return platform::FormatW(L"%02d:%02d", t.wHour, t.wMinute);
    return platform::FormatW(L"%02d:%02d:%02d", t.wHour, t.wMinute, t.wSecond);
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

std::wstring CRecogLogItemFormat::FormatItem(std::wstring_view name, const Recognition_Log& log) const {
    auto num = [](int v) { return platform::FormatW(L"%d", v); };
    if (name == L"RecogID") return num(log.RecogID);
    if (name == L"RecogPlateID") return FormatPlateText(RecordText(log.RecogPlateID));
    if (name == L"MatchPlateID") return FormatPlateText(RecordText(log.MatchPlateID));
    if (name == L"PlateIDZone")
        return FormatPlateZone(log.PlateIDZone[0], log.PlateIDZone[1], log.PlateIDZone[2],
                               log.PlateIDZone[3]);
    if (name == L"PlateIDRecogRate")
        return FormatRecogRates(log.PlateIDRecogRate, int(RecordText(log.RecogPlateID).size()));
    if (name == L"IdentityID") return num(log.IdentityID);
    if (name == L"MessageID") return num(log.MessageID);
    if (name == L"EventID") return num(log.EventID);
    if (name == L"RecogCamID") return num(log.RecogCamID);
    if (name == L"LaneID") return num(log.LaneID + 1);
    if (name == L"LaneDirection") return num(log.LaneDirection);
    if (name == L"TriggerModeID") return num(log.TriggerModeID);
    if (name == L"RecogEventUTCTime") return FormatDateTime(log.RecogEventUTCTime);
    if (name == L"RecogEventLocalTime") return FormatDateTime(log.RecogEventLocalTime);
    if (name == L"RecogCBUTCTime") return FormatDateTime(log.RecogCBUTCTime);
    if (name == L"RecogCBLocalTime") return FormatDateTime(log.RecogCBLocalTime);
    if (name == L"PreviousRecogUTCTime") return FormatDateTime(log.PreviousRecogUTCTime);
    if (name == L"PreviousRecogLocalTime") return FormatDateTime(log.PreviousRecogLocalTime);
    if (name == L"StayTime" || name == L"AvgSpeed") return L"0";
    if (name == L"OverSpeedStatus") return num(log.OverSpeedStatus);
    if (name == L"CarColor" || name == L"PlateColor") return std::wstring();
    if (name == L"RecogPhotoPath") return std::wstring(RecordText(log.RecogPhotoPath));
    if (name == L"RecogFKLocalCamID") return num(log.RecogFKLocalCamID + 1);
    return std::wstring();
}

std::wstring CRecogLogItemFormat::FormatPlateText(std::wstring_view text) const {
    bool content = nOutputStyle == 1;
    if (text.empty() || text.find(L"***") != std::wstring_view::npos) return content ? L"******" : L"NoName";
    if (text.find(L"---") != std::wstring_view::npos) return content ? L"------" : L"Capture";
    std::wstring out(text);
    if (!content)
        for (wchar_t& c : out)
            if (c == L'*') c = L'_';
    return out;
}

std::wstring CRecogLogItemFormat::FormatDateTime(const SYSTEMTIME& t) const {
    if (nOutputStyle == 1) {
        std::wstring date;
        if (DateMode >= 1 && DateMode <= 3) {
            date = LocaleDate(t, DateMode);
            if (date.empty()) date = L"20001225";
        } else if (DateMode == 4) {
            date = Part(Year, L"%04d", t.wYear) + Part(Mon, L"%02d", t.wMonth) + Part(Day, L"%02d", t.wDay);
        }
        if (TimeMode >= 1 && TimeMode <= 4) {
            std::wstring time = LocaleTime(t, TimeMode);
            if (time.empty()) return L"000000000";
            if (!date.empty()) date += L' ';
            return date + time;
        }
        if (TimeMode == 5)
            return date + Part(Hour, L"%02d", t.wHour) + Part(Min, L"%02d", t.wMinute) +
                   Part(Sec, L"%02d", t.wSecond) + Part(ms, L"%03d", t.wMilliseconds);
        if (TimeMode == 6) return date + Part(Hour, L"%02d", t.wHour) + Part(Min, L"%02d", t.wMinute);
        return date;
    }
    if (nFileNameTimeMode == 2)
        return platform::FormatW(L"%04d%ls%ls", t.wYear, platform::FormatW(L"%02d", t.wMonth).c_str(),
                                 platform::FormatW(L"%02d", t.wDay).c_str());
    if (nFileNameTimeMode == 1) return platform::FormatW(L"%02d%02d%02d", t.wHour, t.wMinute, t.wSecond);
    return Part(Year, L"%04d", t.wYear) + Part(Mon, L"%02d", t.wMonth) + Part(Day, L"%02d", t.wDay) +
           Part(Hour, L"%02d", t.wHour) + Part(Min, L"%02d", t.wMinute) + Part(Sec, L"%02d", t.wSecond) +
           Part(ms, L"%03d", t.wMilliseconds);
}

std::wstring CRecogLogItemFormat::FormatPlateZone(int left, int top, int right, int bottom) const {
    if (PlateZoneMode != 0) return platform::FormatW(L"%04d%04d%04d%04d", left, top, right, bottom);
    return platform::FormatW(L"%03d%03d", right - left, bottom - top);
}

std::wstring CRecogLogItemFormat::FormatPlateRegion(int left, int top, int right, int bottom) const {
    if (PlateZoneMode != 0) return platform::FormatW(L"%05d-%05d-%05d-%05d", left, top, right, bottom);
    return platform::FormatW(L"%05d-%05d", right - left, bottom - top);
}

std::wstring CRecogLogItemFormat::FormatRecogRates(const int32_t* rates, int count) {
    if (!rates || count <= 0) return L"0";
    std::wstring out;
    for (int i = 0; i < count; ++i) out += platform::FormatW(L"%03d", rates[i]);
    return out;
}

std::wstring CRecogLogItemFormat::CopyText(std::wstring_view text) { return std::wstring(text); }

std::wstring CRecogLogItemFormat::FormatTimeForFileName(const SYSTEMTIME& t) {
    return FormatSystemTimeText(t);
}

std::string CRecogLogItemFormat::FormatPlateTextUtf8(std::wstring_view text) const {
    if (text.empty()) return std::string();  // the UTF-8 forms give nothing for nothing
    return Utf8(FormatPlateText(text));
}

std::string CRecogLogItemFormat::FormatDateTimeUtf8(const SYSTEMTIME& t) const {
    return Utf8(FormatDateTime(t));
}

std::string CRecogLogItemFormat::FormatUserNameUtf8(std::wstring_view text) { return Utf8(text); }

std::string CRecogLogItemFormat::FormatRecogRatesUtf8(const int32_t* rates, int count) {
    return Utf8(FormatRecogRates(rates, count));
}

std::string CRecogLogItemFormat::TextToUtf8(std::wstring_view text) { return Utf8(text); }

}  // namespace lanekeeper
