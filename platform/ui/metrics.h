// The model's screen: a fixed desktop that layouts are computed against, with the sizes of the parts a
// window draws around its content, and the dialog font that turns a template's dialog units into
// pixels.
#pragma once

#include "platform/ui/types.h"

namespace platform::ui {

inline constexpr int SM_CXSCREEN = 0, SM_CYSCREEN = 1, SM_CXVSCROLL = 2;

// 1920 x 1080 screen, 17-pixel vertical scroll bar; 0 for any other index.
int GetSystemMetrics(int index);

// The dialog font's base units: its average character width and its character height in pixels. A
// template gives its rectangles in dialog units, a quarter of the average width across and an eighth
// of the height down; the real-window view draws with a font of these metrics.
inline constexpr int kDialogBaseUnitX = 6, kDialogBaseUnitY = 13;

// A rectangle in dialog units as pixels (to the nearest pixel).
RECT MapDialogRect(const RECT& units);

// A drop-down combo box shows one line: the font's height with the frame around it. The template's
// height is the height of the list it drops down.
inline constexpr int kComboBoxClosedHeight = kDialogBaseUnitY + 8;

// A tab control's tabs: a strip of the font's line with the tabs' frame around it, and a margin either
// side of each tab's text.
inline constexpr int kTabItemHeight = kDialogBaseUnitY + 11, kTabTextMargin = 6;

}  // namespace platform::ui
