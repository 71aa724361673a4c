// The model's screen: a fixed desktop that layouts are computed against, with the sizes of the parts a
// window draws around its content.
#pragma once

namespace platform::ui {

inline constexpr int SM_CXSCREEN = 0, SM_CYSCREEN = 1, SM_CXVSCROLL = 2;

// 1920 x 1080 screen, 17-pixel vertical scroll bar; 0 for any other index.
int GetSystemMetrics(int index);

}  // namespace platform::ui
