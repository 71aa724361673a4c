// The shaded push button's recorded look (see shade_button.h).
#include "platform/ui/shade_button.h"

namespace platform::ui {

// Keeps colours by slot and counts redraw requests, notifying about changed content once the
// button has a window; a slot never set reads as 0xFFFFFFFF.
void CShadeButtonST::SetColor(int slot, COLORREF color, bool repaint) {
    colors_[slot] = color;
    if (repaint) Invalidate();
}

void CShadeButtonST::Invalidate() {
    ++redraws_;
    if (m_hWnd) NotifyWindowChanged(m_hWnd, WindowChange::Content);
}

COLORREF CShadeButtonST::Color(int slot) const {
    const auto it = colors_.find(slot);
    return it == colors_.end() ? static_cast<COLORREF>(-1) : it->second;
}

}  // namespace platform::ui
