// What the export configuration dialogs share: template rectangles given as x, y, width and height,
// the captions of the seven time parts and the two plate-zone modes, and the check of a report list
// whose rows all carry a check mark, and the list of the seven time parts.
#pragma once

#include <array>
#include <initializer_list>
#include <map>
#include <memory>
#include <string>

#include "lanekeeper/shell/CDataListCtrl.h"
#include "lanekeeper/shell/CLanguage.h"
#include "lanekeeper/stores/RecogLogItemFormat.h"
#include "platform/ui/controls.h"

namespace lanekeeper::export_dialogs {

namespace ui = platform::ui;

// A template rectangle from its position and size.
constexpr ui::RECT Box(int x, int y, int width, int height) { return ui::RECT{x, y, x + width, y + height}; }

using TimePartCaptions = std::array<std::wstring, 7>;
using PlateZoneCaptions = std::array<std::wstring, 2>;

// Year, Month, Day, Hour, Minute, Second, MilliSecond in the user's language.
TimePartCaptions TimePartTexts(CLanguage* language);
// Width and height (mode 0), the four corners (mode 1).
PlateZoneCaptions PlateZoneTexts(CLanguage* language);

// One control's text in the user's language: its id, the text's key and the text without one.
struct ControlText {
    ui::UINT id;
    const wchar_t* key;
    const wchar_t* text;
};
// Sets the dialog's title (key, default) and the texts of its controls.
void SetDialogTexts(ui::CWnd& dialog, CLanguage* language, const wchar_t* titleKey, const wchar_t* title,
                    std::initializer_list<ControlText> controls);

// True when every row of the list is checked (also for an empty list).
bool AllRowsChecked(const ui::CListCtrl& list);
// Gives every row of the list the same check mark.
void CheckAllRows(const ui::CListCtrl& list, bool checked);

using TimePartMap = std::map<std::wstring, std::unique_ptr<tagTimeItemOutput_PartialSel>>;

// Seven rows with the part captions, checked by the parts of `item` in `map` (all when it has none);
// the list's rows are removed first.
void FillTimePartRows(CDataListCtrl& list, const TimePartCaptions& captions, const TimePartMap& map,
                      const std::wstring& item);
// The parts as the seven rows' check marks give them.
tagTimeItemOutput_PartialSel TimePartsOfRows(const ui::CListCtrl& list);
// The parts of both event-time items, each only when the map holds an entry for it.
void SetEventTimeParts(TimePartMap& map, const tagTimeItemOutput_PartialSel& parts);

}  // namespace lanekeeper::export_dialogs
