// Inside the window model: the built-in behaviour of a list's column header, and the list's side of
// it (the header made on request, header clicks turned into column clicks). Not for code outside
// platform/ui.
#pragma once

#include "platform/ui/model.h"

namespace platform::ui::detail {

LRESULT HeaderProc(WindowData& header, UINT message, WPARAM wParam, LPARAM lParam, bool* handled);
// The header child of a list, made on first request.
HWND ListHeader(HWND list);
// A notification that reached a list from one of its children; the list's answer.
LRESULT ListChildNotify(HWND list, LPARAM lParam);

}  // namespace platform::ui::detail
