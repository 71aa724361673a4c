// Captions and list checks shared by the export configuration dialogs.
#include "lanekeeper/export/ExportDialogTexts.h"

namespace lanekeeper::export_dialogs {

// Supplies the texts for the export dialogs and moves time-part choices between a settings map and
// a check list. FillTimePartRows turns one item's parts into seven checked rows, TimePartsOfRows
// reads them back, and SetEventTimeParts stores the result for both event-time items. Captions,
// rows and part fields are matched by position alone, so all must keep the order from year to
// millisecond.
TimePartCaptions TimePartTexts(CLanguage* language) {
    static const wchar_t* const kDefaults[] = {L"Year",   L"Month",  L"Day",        L"Hour",
                                               L"Minute", L"Second", L"MilliSecond"};
    TimePartCaptions out;
    // Keys count from 1 while the array counts from 0: index 0 asks for TXT_EXTFILE_CAPTION4a_1
    // and falls back to "Year".
    for (size_t i = 0; i < out.size(); ++i)
        out[i] =
            CLanguage::GetText(language, L"TXT_EXTFILE_CAPTION4a_" + std::to_wstring(i + 1), kDefaults[i]);
    return out;
}

PlateZoneCaptions PlateZoneTexts(CLanguage* language) {
    // The position in the result is the plate-zone mode, so the two texts must not be swapped.
    return {CLanguage::GetText(language, L"WidthHeight", L"Width and Height"),
            CLanguage::GetText(language, L"LeftTopRightBottom", L"Left Top Right and Bottom")};
}

void SetDialogTexts(ui::CWnd& dialog, CLanguage* language, const wchar_t* titleKey, const wchar_t* title,
                    std::initializer_list<ControlText> controls) {
    dialog.SetWindowText(CLanguage::GetText(language, titleKey, title));
    for (const ControlText& c : controls)
        dialog.SetDlgItemText(c.id, CLanguage::GetText(language, c.key, c.text));
}

bool AllRowsChecked(const ui::CListCtrl& list) {
    const int rows = list.GetItemCount();
    for (int i = 0; i < rows; ++i)
        if (!list.GetCheck(i)) return false;
    return true;
}

void CheckAllRows(const ui::CListCtrl& list, bool checked) {
    const int rows = list.GetItemCount();
    for (int i = 0; i < rows; ++i) list.SetCheck(i, checked);
}

void FillTimePartRows(CDataListCtrl& list, const TimePartCaptions& captions, const TimePartMap& map,
                      const std::wstring& item) {
    tagTimeItemOutput_PartialSel parts;
    const auto it = map.find(item);
    // A missing entry and an empty pointer are treated alike: the default-constructed parts stay
    // in use.
    if (it != map.end() && it->second) parts = *it->second;
    const int32_t flags[] = {parts.Year, parts.Mon, parts.Day, parts.Hour, parts.Min, parts.Sec, parts.ms};
    list.DeleteAllDataRows();
    for (size_t i = 0; i < captions.size(); ++i) {
        const int row = list.InsertDataRow(static_cast<int>(i), {captions[i]});
        list.SetCheck(row, flags[i] != 0);
    }
}

tagTimeItemOutput_PartialSel TimePartsOfRows(const ui::CListCtrl& list) {
    tagTimeItemOutput_PartialSel p;
    // Pointers into p let one loop fill the fields. Their order must match the flags in
    // FillTimePartRows, or a check mark would land on another part.
    int32_t* parts[] = {&p.Year, &p.Mon, &p.Day, &p.Hour, &p.Min, &p.Sec, &p.ms};
    for (int i = 0; i < 7; ++i) *parts[i] = list.GetCheck(i) ? 1 : 0;
    return p;
}

void SetEventTimeParts(TimePartMap& map, const tagTimeItemOutput_PartialSel& parts) {
    for (const wchar_t* item : {L"RecogEventUTCTime", L"RecogEventLocalTime"}) {
        const auto it = map.find(item);
        // Copies into the existing object, so each item keeps its own parts. Using find rather
        // than operator[] avoids adding an entry with a null pointer.
        if (it != map.end() && it->second) *it->second = parts;
    }
}

}  // namespace lanekeeper::export_dialogs
