// Inside the window model: the record of each window, the per-thread queue, and the entry points that
// the window, control, dialog and driver code share. Not for code outside platform/ui.
#pragma once

#include <condition_variable>
#include <deque>
#include <mutex>
#include <shared_mutex>
#include <thread>

#include "platform/ui/window.h"

namespace platform::ui {

class PictureSurface;
class CMenu;

namespace detail {

struct ListColumn {
    std::wstring text;
    int width = 0;
    int format = LVCFMT_LEFT;
};
struct ListRow {
    std::vector<std::wstring> cells;
    LPARAM data = 0;
    bool checked = false;
    UINT state = 0;  // LVIS_SELECTED / LVIS_FOCUSED
};

// Everything a control kind keeps; only the window's own thread touches it.
struct ControlState {
    // every window: the font handle given by WM_SETFONT
    uintptr_t font = 0;
    // buttons
    int check = BST_UNCHECKED;
    // edits
    uint32_t limit = 0;  // 0: no limit of our own
    int selStart = 0, selEnd = 0;
    // combo boxes
    std::vector<std::pair<std::wstring, LPARAM>> items;
    int curSel = -1;
    bool dropped = false;
    // report lists
    std::vector<ListColumn> columns;
    std::vector<ListRow> rows;
    uint32_t listExStyle = 0;
    int listScrollX = 0;  // horizontal scroll position in pixels (LVM_SCROLL)
    int listTopRow = 0;   // the first row shown (LVM_GETTOPINDEX): a list scrolls down in whole rows
    // tabs
    std::vector<std::wstring> tabs;
    int tabSel = -1;
    // statics with a picture
    std::shared_ptr<PictureSurface> surface;
    // dialogs
    UINT defId = IDOK;
    std::shared_ptr<CMenu> systemMenu;
};

struct ThreadQueue;

struct WindowData {
    HWND handle = nullptr;
    WindowKind kind = WindowKind::Frame;
    HWND parent = nullptr;
    HWND owner = nullptr;
    std::vector<HWND> children;  // in creation order
    UINT id = 0;
    std::wstring caption;
    uint32_t style = 0, exStyle = 0;
    RECT rect;
    std::shared_ptr<ThreadQueue> queue;
    CWnd* object = nullptr;
    WindowProcFn foreignProc;
    bool destroying = false;
    ControlState ctl;
};

// Model lock: guards the registry and the shared fields of WindowData (parent, children, caption,
// style, rect, object). Never held while a window procedure runs.
using ModelMutex = std::shared_mutex;
ModelMutex& ModelLock();
std::shared_ptr<WindowData> Lookup(HWND hwnd);
bool OnOwnerThread(const WindowData& data);
// The built-in behaviour of a kind; false in *handled when the kind has nothing of its own.
LRESULT ControlProc(WindowData& data, UINT message, WPARAM wParam, LPARAM lParam, bool* handled);
// Where a report list's rows begin below its header (0 without one). Its own thread only.
int ListHeaderHeight(const WindowData& d);
// Called by DestroyWindow so that dialog code can end a modal loop whose window went away.
void NotifyObserverChanged(HWND hwnd, WindowChange change);

}  // namespace detail
}  // namespace platform::ui
