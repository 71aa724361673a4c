// Messages that our own control classes and the test driver send to the built-in controls, beyond the
// desktop numbering: reading a whole cell text and a tab chosen by the user.
#pragma once

#include <string>

#include "platform/ui/types.h"

namespace platform::ui {

inline constexpr UINT kListGetCellText = 0x10F5;  // wParam row, lParam CellTextRequest*
inline constexpr UINT kTabUserSelect = 0x13F1;    // wParam index: TCN_SELCHANGING, then TCN_SELCHANGE

struct CellTextRequest {
    int column = 0;
    std::wstring text;
};

}  // namespace platform::ui
