// Item table, plate text styles, date and time layouts, plate zone and region, rates and UTF-8 forms.
#include <gtest/gtest.h>

#include "lanekeeper/stores/RecogLogItemFormat.h"
#include "platform/base/text.h"
#include "platform/testing/time_record.h"

namespace lanekeeper {
namespace {

using platform::testing::Time;

// Fills one record with a recognisable value in each field under test and compares every item name
// of the table with its text, first through FormatItem and then through the UTF-8 appender.
TEST(RecogLogItemFormat, ItemTable) {
    Recognition_Log log;
    log.RecogID = 17;
    SetRecordText(log.RecogPlateID, L"AB*12");
    SetRecordText(log.MatchPlateID, L"AB312");
    // Left 100, top 200, right 300, bottom 260. The table expects "200060": width 300 - 100 = 200
    // and height 260 - 200 = 60, three digits each.
    log.PlateIDZone[0] = 100;
    log.PlateIDZone[1] = 200;
    log.PlateIDZone[2] = 300;
    log.PlateIDZone[3] = 260;
    // Rates 90 to 94 belong to the five characters of "AB*12" and come out as three digits each,
    // "090091092093094". The number of rates shown follows the length of the plate text, not the
    // size of the array.
    for (int i = 0; i < 5; ++i) log.PlateIDRecogRate[i] = 90 + i;
    log.PlateIDRecogRate[5] = 55;  // beyond the text: not shown
    // Two zero-based numbers are shown counting from one: LaneID 0 becomes "1" and
    // RecogFKLocalCamID 1 becomes "2". RecogCamID is shown as stored, 3 as "3".
    log.LaneID = 0;
    log.RecogCamID = 3;
    log.RecogFKLocalCamID = 1;
    log.MessageID = 21;
    log.RecogEventLocalTime = Time(2024, 3, 5, 7, 8, 9, 45);
    SetRecordText(log.RecogPhotoPath, L"/pics/a.jpg");

    CRecogLogItemFormat f;
    f.nOutputStyle = 1;
    f.DateMode = 4;
    f.TimeMode = 5;
    struct Case {
        const wchar_t* item;
        const wchar_t* text;
    } cases[] = {
        {L"RecogID", L"17"},
        {L"RecogPlateID", L"AB*12"},
        {L"MatchPlateID", L"AB312"},
        {L"PlateIDZone", L"200060"},
        {L"PlateIDRecogRate", L"090091092093094"},
        {L"IdentityID", L"-1"},
        {L"MessageID", L"21"},
        {L"EventID", L"0"},
        {L"RecogCamID", L"3"},
        {L"LaneID", L"1"},
        {L"LaneDirection", L"-1"},
        {L"TriggerModeID", L"-1"},
        {L"RecogEventLocalTime", L"20240305070809045"},
        {L"RecogCBUTCTime", L"19990101010101001"},
        {L"StayTime", L"0"},
        {L"AvgSpeed", L"0"},
        {L"OverSpeedStatus", L"-1"},
        {L"CarColor", L""},
        {L"PlateColor", L""},
        {L"RecogPhotoPath", L"/pics/a.jpg"},
        {L"RecogFKLocalCamID", L"2"},
        {L"recogid", L""},
        {L"Unknown", L""},
    };
    // Item names are case-sensitive: "recogid" gives an empty text just as "Unknown" does, not an
    // error.
    for (const Case& c : cases) EXPECT_EQ(f.FormatItem(c.item, log), c.text) << c.item;

    // The UTF-8 appender gives the same texts in both styles, after what the buffer already holds,
    // and hands the record's own texts to the caller's encoder.
    CRecogLogItemFormat::TextEncoder marked = [](std::string& out, std::wstring_view text) {
        // The angle brackets make it visible in the output which texts went through the caller's
        // encoder.
        out += '<' + platform::ToUtf8(text) + '>';
    };
    for (int style : {1, 0}) {
        f.nOutputStyle = style;
        for (const Case& c : cases) {
            // FormatItem under the same style is the reference here, because the fixed texts of
            // the table hold for style 1 alone; in style 0 the plate "AB*12", for one, reads
            // "AB_12".
            const std::wstring text = f.FormatItem(c.item, log);
            const std::wstring_view item(c.item);
            const bool own = item == L"RecogPlateID" || item == L"MatchPlateID" || item == L"RecogPhotoPath";
            // The leading "x" must still be there afterwards, so an appender that clears or
            // overwrites the buffer fails.
            std::string out = "x";
            f.AppendItemUtf8(out, c.item, log, marked);
            EXPECT_EQ(out, "x" + (own ? "<" + platform::ToUtf8(text) + ">" : platform::ToUtf8(text)))
                << style << " " << platform::ToUtf8(item);
        }
    }
}

// Each plate text is formatted twice, as content (style 1) and as part of a file name (style 0).
// The rows put the limit for stars between two and three: "**-" keeps its text, while "A***1"
// counts as no plate and gives "******" or "NoName".
TEST(RecogLogItemFormat, PlateTextStyles) {
    struct Case {
        const wchar_t* in;
        const wchar_t* content;
        const wchar_t* fileName;
    } cases[] = {
        {L"", L"******", L"NoName"},    {L"A***1", L"******", L"NoName"}, {L"---", L"------", L"Capture"},
        {L"AB*12", L"AB*12", L"AB_12"}, {L"AB-12", L"AB-12", L"AB-12"},   {L"**-", L"**-", L"__-"},
        {L"京A1", L"京A1", L"京A1"},
    };
    CRecogLogItemFormat content, file;
    content.nOutputStyle = 1;
    file.nOutputStyle = 0;
    for (const Case& c : cases) {
        EXPECT_EQ(content.FormatPlateText(c.in), c.content) << c.in;
        // In a file name a star becomes an underscore, since some file systems refuse it: "AB*12"
        // gives "AB_12". A dash stays, but three dashes alone give "Capture".
        EXPECT_EQ(file.FormatPlateText(c.in), c.fileName) << c.in;
    }
    // The expected literal is in two pieces because a hex escape takes every hex digit after it,
    // and the "A" of the plate would be read as part of the last byte.
    EXPECT_EQ(content.FormatPlateTextUtf8(L"京A*1"),
              "\xE4\xBA\xAC"
              "A*1");
    // Unlike FormatPlateText, which turns an empty plate into "******" in this style, the UTF-8
    // form leaves it empty.
    EXPECT_EQ(content.FormatPlateTextUtf8(L""), "");
}

TEST(RecogLogItemFormat, DateTimeModes) {
    const SYSTEMTIME t = Time(2024, 3, 5, 7, 8, 9, 45);  // a Tuesday
    struct Case {
        int style, fileMode, dateMode, timeMode, year;
        SYSTEMTIME time;
        const wchar_t* text;
    } cases[] = {
        // File-name style.
        {0, 0, 0, 0, 1, t, L"20240305070809045"},
        {0, 0, 0, 0, 0, t, L"0305070809045"},
        {0, 2, 0, 0, 0, t, L"20240305"},
        {0, 1, 0, 0, 1, t, L"070809"},
        // Content style: digits.
        {1, 0, 4, 5, 1, t, L"20240305070809045"},
        {1, 0, 4, 6, 1, t, L"202403050708"},
        {1, 0, 0, 5, 1, t, L"070809045"},
        {1, 0, 4, 0, 0, t, L"0305"},
        {1, 0, 0, 0, 1, t, L""},
        // Content style: the stand-in locale layouts.
        {1, 0, 1, 0, 1, t, L"2024/03/05"},
        {1, 0, 2, 0, 1, t, L"Tuesday, March 5, 2024"},
        {1, 0, 3, 0, 1, t, L"2024/03/05"},
        {1, 0, 1, 1, 1, t, L"2024/03/05 07:08:09"},
        {1, 0, 1, 2, 1, t, L"2024/03/05 07:08"},
        {1, 0, 0, 3, 1, t, L"07:08:09"},
        {1, 0, 4, 4, 1, t, L"20240305 07:08"},
        // Fallbacks when the system layouts refuse the record.
        {1, 0, 1, 0, 1, Time(2024, 13, 5, 7, 8, 9, 0), L"20001225"},
        {1, 0, 1, 3, 1, Time(2024, 3, 5, 25, 8, 9, 0), L"000000000"},
    };
    // A new formatter for each row keeps the modes of one row from reaching the next.
    for (const Case& c : cases) {
        CRecogLogItemFormat f;
        f.nOutputStyle = c.style;
        f.nFileNameTimeMode = c.fileMode;
        f.DateMode = c.dateMode;
        f.TimeMode = c.timeMode;
        tagTimeItemOutput_PartialSel sel;
        // Year 0 drops the four year digits, so 20240305 becomes 0305. The date-only file name
        // (fileMode 2) keeps its year even then, as its row shows.
        sel.Year = c.year;
        f.SetPartialSel(sel);
        // The last two rows pin the fallbacks: month 13 gives the fixed date 20001225, and hour 25
        // gives nine zeros for the whole text, without the date part although that date is valid.
        EXPECT_EQ(f.FormatDateTime(c.time), c.text)
            << c.style << "/" << c.fileMode << "/" << c.dateMode << "/" << c.timeMode;
    }
    // This static form takes no mode or style. It separates the time with dots, as a colon is not
    // allowed in Windows file names.
    EXPECT_EQ(CRecogLogItemFormat::FormatTimeForFileName(t), L"2024-03-05 07.08.09.045");
}

TEST(RecogLogItemFormat, ZoneRegionAndRates) {
    struct Case {
        int mode;
        const wchar_t* zone;
        const wchar_t* region;
        int left, top, right, bottom;
    } cases[] = {
        {0, L"200060", L"00200-00060", 100, 200, 300, 260},
        {1, L"0100020003000260", L"00100-00200-00300-00260", 100, 200, 300, 260},
        // Negative values carry the sign inside the width; wider values are never cut.
        {0, L"012-12337", L"00012--12337", -5, 12345, 7, 8},
        {1, L"-0051234500070008", L"-0005-12345-00007-00008", -5, 12345, 7, 8},
    };
    for (const Case& c : cases) {
        CRecogLogItemFormat f;
        f.PlateZoneMode = c.mode;
        // Mode 0 writes width and height, mode 1 the four edges. With left -5, top 12345, right 7
        // and bottom 8, mode 0 gives 7 + 5 = 12 as "012" and 8 - 12345 = -12337 uncut. In the
        // region text the separator then stands before the sign, hence the double dash.
        EXPECT_EQ(f.FormatPlateZone(c.left, c.top, c.right, c.bottom), c.zone);
        EXPECT_EQ(f.FormatPlateRegion(c.left, c.top, c.right, c.bottom), c.region);
    }
    const int32_t rates[] = {95, 88, 100, -1};
    // Three places a rate, with the sign counted in: -1 becomes "-01".
    EXPECT_EQ(CRecogLogItemFormat::FormatRecogRates(rates, 4), L"095088100-01");
    // A count of zero or below gives "0", not an empty text.
    EXPECT_EQ(CRecogLogItemFormat::FormatRecogRates(rates, 0), L"0");
    EXPECT_EQ(CRecogLogItemFormat::FormatRecogRates(rates, -1), L"0");
    EXPECT_EQ(CRecogLogItemFormat::FormatRecogRatesUtf8(rates, 2), "095088");
}

TEST(RecogLogItemFormat, Utf8FormsHaveNoFixedLimit) {
    // A long user name from the access-control manager: 200 three-byte characters, 600 bytes.
    std::wstring name(200, L'京');
    // 200 characters of three bytes make 600 bytes, so a conversion through a smaller fixed buffer
    // would show up as a shorter size.
    std::string utf8 = CRecogLogItemFormat::FormatUserNameUtf8(name);
    EXPECT_EQ(utf8.size(), 600u);
    EXPECT_EQ(utf8.substr(0, 3), "\xE4\xBA\xAC");
    EXPECT_EQ(CRecogLogItemFormat::TextToUtf8(L""), "");
    CRecogLogItemFormat f;
    f.DateMode = 4;
    f.TimeMode = 5;
    EXPECT_EQ(f.FormatDateTimeUtf8(Time(2024, 3, 5, 7, 8, 9, 45)), "20240305070809045");
}

}  // namespace
}  // namespace lanekeeper
