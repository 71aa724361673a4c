// Fonts in the window model: a window keeps the font handle it is given (WM_SETFONT) and answers it
// (WM_GETFONT), so that a control made later over another one (an in-place cell editor) can take
// that control's font. The model draws nothing, so a handle is only carried, never opened.
#pragma once

#include "platform/ui/types.h"

namespace platform::ui {

struct HFONT__;
using HFONT = HFONT__*;

inline constexpr UINT WM_SETFONT = 0x0030, WM_GETFONT = 0x0031;

}  // namespace platform::ui
