// The shaded push button: a button that paints a shaded face with an icon and changes its colours
// while the mouse is over it. The model keeps what the program set (the shade kind, the icon, the
// colours) for a view to draw and tests to read; clicks are reported as an ordinary button's.
#pragma once

#include <cstdint>
#include <map>

#include "platform/ui/controls.h"

namespace platform::ui {

using COLORREF = uint32_t;
constexpr COLORREF RGB(uint8_t r, uint8_t g, uint8_t b) {
    return static_cast<COLORREF>(r) | (static_cast<COLORREF>(g) << 8) | (static_cast<COLORREF>(b) << 16);
}

class CShadeButtonST : public CButton {
  public:
    // Shade kinds: the face's pattern (0 none ... 8); the latest one set is drawn.
    static constexpr int SHS_NOISE = 0, SHS_DIAGSHADE = 1, SHS_HSHADE = 2, SHS_VSHADE = 3, SHS_HBUMP = 4,
                         SHS_VBUMP = 5, SHS_SOFTBUMP = 6, SHS_HARDBUMP = 7, SHS_METAL = 8;
    // Colour slots: background and text, with the mouse inside (IN) or outside (OUT) the button.
    static constexpr int BTNST_COLOR_BK_IN = 0, BTNST_COLOR_FG_IN = 1, BTNST_COLOR_BK_OUT = 2,
                         BTNST_COLOR_FG_OUT = 3;

    void SetShade(int shadeKind) { shade_ = shadeKind; }
    void SetIcon(UINT iconResource) { icon_ = iconResource; }
    void SetColor(int slot, COLORREF color, bool repaint = true);
    // Asks the view to draw the button again.
    void Invalidate();

    int Shade() const { return shade_; }
    UINT Icon() const { return icon_; }
    // The colour of a slot; nothing set gives the system's default (-1 as an unsigned value).
    COLORREF Color(int slot) const;
    int Redraws() const { return redraws_; }

  private:
    int shade_ = SHS_NOISE;
    UINT icon_ = 0;
    std::map<int, COLORREF> colors_;
    int redraws_ = 0;
};

}  // namespace platform::ui
