// Text of one field of a recognition record, named by its item name: the vocabulary of the export
// lines, export file names, picture names and the remote log. The object holds only its output
// settings; each user fills them before a call and keeps the object to itself.
//
// The locale-dependent date and time layouts (DateMode 1..3, TimeMode 1..4) use one fixed stand-in
// locale, so that texts are the same on every machine:
//   DateMode 1 short date            "2024/03/05"
//   DateMode 2 long date             "Tuesday, March 5, 2024"
//   DateMode 3 alternative calendar  the Gregorian short date, "2024/03/05"
//   TimeMode 1 and 3                 "07:08:09"  (24-hour, no time marker)
//   TimeMode 2 and 4                 "07:08"
// An invalid date gives the fallback "20001225" and an invalid time the whole text "000000000", as when
// the system formatter refuses a record.
//
// Every text except the record's own (plates, photo path) is ASCII: it is built once, as bytes, by
// plain digit writing, and the wide forms widen it. The Append* forms add the UTF-8 text to a caller's
// buffer, so that a writer of many items formats them without a string per item.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "lanekeeper/stores/RecognitionLog.h"

namespace lanekeeper {

// Which date and time parts the digit layouts include (non-zero = include).
struct tagTimeItemOutput_PartialSel {
    int32_t Year = 1, Mon = 1, Day = 1, Hour = 1, Min = 1, Sec = 1, ms = 1;
};

class CRecogLogItemFormat {
  public:
    std::wstring FormatItem(std::wstring_view itemName, const Recognition_Log& log) const;
    std::wstring FormatPlateText(std::wstring_view text) const;
    std::wstring FormatDateTime(const SYSTEMTIME& t) const;
    std::wstring FormatPlateZone(int left, int top, int right, int bottom) const;
    std::wstring FormatPlateRegion(int left, int top, int right, int bottom) const;
    static std::wstring FormatRecogRates(const int32_t* rates, int count);
    static std::wstring CopyText(std::wstring_view text);
    static std::wstring FormatTimeForFileName(const SYSTEMTIME& t);

    // Appends the text FormatItem gives, in UTF-8. The record's own texts go through `encode`, which
    // decides what becomes of a character that UTF-8 cannot hold.
    using TextEncoder = void (*)(std::string& out, std::wstring_view text);
    void AppendItemUtf8(std::string& out, std::wstring_view itemName, const Recognition_Log& log,
                        TextEncoder encode) const;
    void AppendDateTime(std::string& out, const SYSTEMTIME& t) const;
    void AppendPlateZone(std::string& out, int left, int top, int right, int bottom) const;
    void AppendPlateRegion(std::string& out, int left, int top, int right, int bottom) const;
    static void AppendRecogRates(std::string& out, const int32_t* rates, int count);

    // UTF-8 forms for the serial export; the result grows with the text.
    std::string FormatPlateTextUtf8(std::wstring_view text) const;
    std::string FormatDateTimeUtf8(const SYSTEMTIME& t) const;
    static std::string FormatUserNameUtf8(std::wstring_view text);
    static std::string FormatRecogRatesUtf8(const int32_t* rates, int count);
    static std::string TextToUtf8(std::wstring_view text);

    tagTimeItemOutput_PartialSel GetPartialSel() const { return {Year, Mon, Day, Hour, Min, Sec, ms}; }
    void SetPartialSel(const tagTimeItemOutput_PartialSel& s);

    int32_t nOutputStyle = 1;       // 1 content style, other file-name style
    int32_t nFileNameTimeMode = 0;  // file-name style: 2 date digits, 1 time digits, other enabled parts
    int32_t DateMode = 1;           // content style: 1 short, 2 long, 3 alternative calendar, 4 digits
    int32_t TimeMode = 3;           // content style: 1..4 system layouts, 5 digits with ms, 6 hh mm
    int32_t Year = 1, Mon = 1, Day = 1, Hour = 1, Min = 1, Sec = 1, ms = 1;
    int32_t PlateZoneMode = 0;  // non-zero: four coordinates; 0: width and height

    // The items by number, defined with the name table beside the formatter.
    enum class ItemId : uint8_t;

  private:
    // The ASCII text of an item that is not one of the record's own texts.
    void AppendFixedItem(std::string& out, ItemId item, const Recognition_Log& log) const;
};

}  // namespace lanekeeper
