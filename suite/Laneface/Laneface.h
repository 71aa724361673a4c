// The recorder suite's LPR UI library (libLaneface.so), loaded at run time by the export configuration
// dialog and optional there. Its settings page holds the switch "LocalSetting" of [Common] in
// "LPR/LanefaceCore.ini" below the library's folder, the switch that makes the lane core read its lane
// sections from that file. Every call is appended as one line to "laneface/calls.log" in the runtime
// root ("ShowLPRDialog", "Save 0" or "Save 1", "Relese"), for the suite's logs and the tests.
#pragma once

#include "platform/ui/window.h"

#if defined(LANEFACE_BUILD)
#define LANEFACE_API extern "C" __attribute__((visibility("default")))
#else
#define LANEFACE_API extern "C"
#endif

// Creates the settings page as a hidden child window of `parent` and returns it; null without a parent.
// A page made before is destroyed first.
LANEFACE_API platform::ui::HWND ShowLPRDialog(platform::ui::HWND parent);
// Stores the page's switch; true when the stored value changed, as the lane core then has to start
// again to read its lane sections from the other file. False without a page.
LANEFACE_API bool Save();
// Destroys the page.
LANEFACE_API void Relese();

// The page's controls.
inline constexpr platform::ui::UINT kLanefaceLocalSettingId = 1001, kLanefaceNoteId = 1002;
