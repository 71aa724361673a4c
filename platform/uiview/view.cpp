// The real-window view: wxWidgets on a thread of its own. Each model window gets one peer at the
// model's rectangle, shown while the model window is visible; the view lays out nothing and calls no
// handler itself. A user's action on a peer goes back to the model window's thread as the test
// driver's action, so the model's loops run as they do headless.
#include "platform/ui/view.h"

#include <dlfcn.h>
#include <pthread.h>
#include <wx/bmpbuttn.h>
#include <wx/checkbox.h>
#include <wx/choice.h>
#include <wx/dcbuffer.h>
#include <wx/dirdlg.h>
#include <wx/listbox.h>
#include <wx/listctrl.h>
#include <wx/msgdlg.h>
#include <wx/notebook.h>
#include <wx/radiobut.h>
#include <wx/renderer.h>
#include <wx/statbox.h>
#include <wx/uiaction.h>
#include <wx/weakref.h>
#include <wx/wx.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <deque>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <thread>
#include <unordered_map>

#include "platform/base/debug.h"
#include "platform/ipc/serial.h"
#include "platform/ui/controls.h"
#include "platform/ui/header.h"
#include "platform/ui/metrics.h"
#include "platform/uiview/size_asks.h"

namespace platform::ui::view {

// The pixels of a screen rectangle as the display has them now, RGB; the window shown on top of all
// others (screen_grab.cpp).
bool GrabScreen(int x, int y, int width, int height, std::vector<uint8_t>& rgb);
bool TopmostWindow(unsigned long& id, int& x, int& y, int& width, int& height);
// The mouse moved to a point of the screen and its wheel turned there `notches` steps down (up when
// negative), through the display's input extension.
bool TurnWheelAt(int x, int y, int notches);

namespace {

constexpr uint32_t kStaticTypeMask = 0x1F;  // the static style bits that choose its kind
constexpr int kFirstMenuItem = 1;           // a popup menu's items are numbered from here

wxString ToWx(const std::wstring& text) { return wxString(text.c_str()); }

wxRect ToWxRect(const RECT& r) { return wxRect(r.left, r.top, r.right - r.left, r.bottom - r.top); }

// The toolkit's widgets are GTK's: their least sizes and paddings come from its style sheets, reached
// through the library the toolkit has loaded already.
namespace gtk {
struct Requisition {
    int width, height;
};
template <class Fn>
Fn* Find(const char* name) {
    return reinterpret_cast<Fn*>(dlsym(RTLD_DEFAULT, name));
}
// The least size the widget can be drawn in, with its font and its style, or the size it is given
// when that is larger; 0 x 0 when unknown.
wxSize LeastSize(wxWindow* w) {
    using Fn = void(void*, Requisition*, Requisition*);
    static Fn* preferred = Find<Fn>("gtk_widget_get_preferred_size");
    Requisition least{0, 0}, natural{0, 0};
    if (preferred && w->GetHandle()) preferred(w->GetHandle(), &least, &natural);
    return wxSize(least.width, least.height);
}
// The height of a tab control's strip as the user sees it: down to the bottom of its tabs' labels,
// below which the page area begins (the toolkit's own page frame starts a few pixels lower).
int StripHeight(wxNotebook* tabs) {
    static auto* label = Find<void*(void*, void*)>("gtk_notebook_get_tab_label");
    static auto* translate =
        Find<int(void*, void*, int, int, int*, int*)>("gtk_widget_translate_coordinates");
    static auto* height = Find<int(void*)>("gtk_widget_get_allocated_height");
    if (!label || !translate || !height || tabs->GetPageCount() == 0 || !tabs->GetHandle()) return 0;
    void* first = label(tabs->GetHandle(), tabs->GetPage(0)->GetHandle());
    int x = 0, y = 0;
    if (!first || !translate(first, tabs->GetHandle(), 0, 0, &x, &y)) return 0;
    return y + height(first);
}
// Controls as compact as a dialog's: the theme's paddings and least heights are made for larger
// fonts than the dialog font, and a control drawn below its least size spills over its neighbours.
void UseCompactStyle() {
    static const char kStyle[] =
        "button { min-height: 0; min-width: 0; padding: 0 4px; }\n"
        "entry { min-height: 0; padding: 0 3px; }\n"
        "combobox button.combo { min-height: 0; min-width: 0; padding: 0 3px; }\n"
        "combobox arrow { min-width: 10px; min-height: 10px; }\n"
        "checkbutton, radiobutton { min-height: 0; padding: 0; }\n"
        "check, radio { min-width: 12px; min-height: 12px; margin: 0 3px 0 0; padding: 0; }\n"
        "notebook > header > tabs > tab { min-height: 0; min-width: 0; padding: 0 6px; }\n"
        "notebook > header { padding: 0; }\n"
        "headerbar { min-height: 0; padding: 0 4px; }\n"
        "headerbar button { min-height: 0; min-width: 0; padding: 1px 3px; margin: 2px 0; }\n";
    auto* newProvider = Find<void*()>("gtk_css_provider_new");
    auto* load = Find<int(void*, const char*, long, void**)>("gtk_css_provider_load_from_data");
    auto* screen = Find<void*()>("gdk_screen_get_default");
    auto* add = Find<void(void*, void*, unsigned)>("gtk_style_context_add_provider_for_screen");
    if (!newProvider || !load || !screen || !add || !screen()) return;
    void* provider = newProvider();
    constexpr unsigned kApplicationPriority = 600;
    if (load(provider, kStyle, -1, nullptr)) add(screen(), provider, kApplicationPriority);
}

struct Rectangle {
    int x, y, width, height;
};
using Callback = void (*)(void* widget, void* data);
// `onConfigure` is called with `data` at each configure notice of the window's (its place or size set
// by the desktop), besides the toolkit's own handling.
void OnConfigure(wxTopLevelWindow* top, int (*onConfigure)(void* widget, void* event, void* data),
                 void* data) {
    static auto* connect =
        Find<unsigned long(void*, const char*, void*, void*, void*, int)>("g_signal_connect_data");
    if (connect && top->GetHandle())
        connect(top->GetHandle(), "configure-event", reinterpret_cast<void*>(onConfigure), data, nullptr, 0);
}
// A top-level window's title bar drawn by the toolkit itself, the same on every desktop: the caption,
// a button that opens the system menu (calls `onMenu` with `data` when clicked) and the close box,
// which asks the window to close as the desktop's own close does. The menu button, null without one.
void* AddTitleBar(wxTopLevelWindow* top, bool systemMenu, Callback onMenu, void* data) {
    static auto* newBar = Find<void*()>("gtk_header_bar_new");
    static auto* closeBox = Find<void(void*, int)>("gtk_header_bar_set_show_close_button");
    static auto* packStart = Find<void(void*, void*)>("gtk_header_bar_pack_start");
    static auto* newIconButton = Find<void*(const char*, int)>("gtk_button_new_from_icon_name");
    static auto* noFocus = Find<void(void*, int)>("gtk_widget_set_can_focus");
    static auto* connect =
        Find<unsigned long(void*, const char*, Callback, void*, void*, int)>("g_signal_connect_data");
    static auto* showAll = Find<void(void*)>("gtk_widget_show_all");
    static auto* setTitleBar = Find<void(void*, void*)>("gtk_window_set_titlebar");
    if (!newBar || !closeBox || !packStart || !newIconButton || !noFocus || !connect || !showAll ||
        !setTitleBar || !top->GetHandle())
        return nullptr;
    void* bar = newBar();
    closeBox(bar, systemMenu ? 1 : 0);
    void* button = nullptr;
    if (systemMenu) {
        constexpr int kMenuIconSize = 1;
        button = newIconButton("open-menu-symbolic", kMenuIconSize);
        noFocus(button, 0);  // the keyboard stays in the dialog
        connect(button, "clicked", onMenu, data, nullptr, 0);
        packStart(bar, button);
    }
    showAll(bar);
    setTitleBar(top->GetHandle(), bar);
    return button;
}
void SetTitle(wxTopLevelWindow* top, const wxString& title) {
    static auto* titleBar = Find<void*(void*)>("gtk_window_get_titlebar");
    static auto* setTitle = Find<void(void*, const char*)>("gtk_header_bar_set_title");
    top->SetTitle(title);
    if (titleBar && setTitle && top->GetHandle())
        if (void* bar = titleBar(top->GetHandle())) setTitle(bar, title.utf8_str());
}
// Where a widget of a top-level window (a button of its title bar) lies on the screen.
bool WidgetScreenRect(void* widget, wxWindow* top, wxRect& rect) {
    static auto* translate =
        Find<int(void*, void*, int, int, int*, int*)>("gtk_widget_translate_coordinates");
    static auto* gdkWindow = Find<void*(void*)>("gtk_widget_get_window");
    static auto* origin = Find<int(void*, int*, int*)>("gdk_window_get_origin");
    static auto* width = Find<int(void*)>("gtk_widget_get_allocated_width");
    static auto* height = Find<int(void*)>("gtk_widget_get_allocated_height");
    if (!translate || !gdkWindow || !origin || !width || !height || !top->GetHandle()) return false;
    void* window = gdkWindow(top->GetHandle());
    int x = 0, y = 0, left = 0, up = 0;
    if (!window || !translate(widget, top->GetHandle(), 0, 0, &x, &y)) return false;
    origin(window, &left, &up);
    rect = wxRect(left + x, up + y, width(widget), height(widget));
    return rect.width > 0 && rect.height > 0;
}
// Shows the window on top and asks the desktop to give it the keyboard, as the user's act that opened
// it: with the display's current time (the desktop refuses the keyboard to a window that opens with an
// older one, or none, as one that would take it from the window the user works in).
void ShowActive(wxTopLevelWindow* top) {
    static auto* realize = Find<void(void*)>("gtk_widget_realize");
    static auto* gdkWindow = Find<void*(void*)>("gtk_widget_get_window");
    static auto* serverTime = Find<uint32_t(void*)>("gdk_x11_get_server_time");
    static auto* userTime = Find<void(void*, uint32_t)>("gdk_x11_window_set_user_time");
    static auto* present = Find<void(void*, uint32_t)>("gtk_window_present_with_time");
    void* window = nullptr;
    if (realize && gdkWindow && serverTime && userTime && present && top->GetHandle()) {
        realize(top->GetHandle());
        window = gdkWindow(top->GetHandle());
    }
    if (!window) {
        top->Show();
        top->Raise();
        return;
    }
    const uint32_t now = serverTime(window);
    userTime(window, now);
    top->Show();
    present(top->GetHandle(), now);
}
// A popup menu ended as the user's Escape ends it: it goes from the screen and its call returns with
// nothing chosen.
void CancelMenu(wxMenu& menu) {
    static auto* cancel = Find<void(void*)>("gtk_menu_shell_cancel");
    if (cancel && menu.m_menu) cancel(menu.m_menu);
    menu.m_popupShown = false;  // the call's loop ends at its next turn in any case
}
// A message box ended as the user's Escape ends it (the toolkit's answer for a closed box).
void CancelMessageBox(wxMessageDialog& box) {
    static auto* respond = Find<void(void*, int)>("gtk_dialog_response");
    constexpr int kResponseDeleteEvent = -4;
    if (respond && box.GetHandle()) respond(box.GetHandle(), kResponseDeleteEvent);
}
// Whether the desktop has given the window the keyboard.
bool IsActive(wxTopLevelWindow* top) {
    static auto* active = Find<int(void*)>("gtk_window_is_active");
    return active && top->GetHandle() && active(top->GetHandle());
}
// The desktop keeps the window above its owner.
void SetOwner(wxTopLevelWindow* top, wxTopLevelWindow* owner) {
    static auto* transient = Find<void(void*, void*)>("gtk_window_set_transient_for");
    if (transient && top->GetHandle() && owner->GetHandle()) transient(top->GetHandle(), owner->GetHandle());
}
// Where the window lies on the screen with what is drawn around it (its title bar); false before the
// display has placed it.
bool OuterRect(wxTopLevelWindow* top, wxRect& rect) {
    static auto* gdkWindow = Find<void*(void*)>("gtk_widget_get_window");
    static auto* extents = Find<void(void*, Rectangle*)>("gdk_window_get_frame_extents");
    void* window = gdkWindow && top->GetHandle() ? gdkWindow(top->GetHandle()) : nullptr;
    if (!window || !extents) return false;
    Rectangle r{0, 0, 0, 0};
    extents(window, &r);
    rect = wxRect(r.x, r.y, r.width, r.height);
    return r.width > 0 && r.height > 0;
}
// The place of a top-level window as the window manager takes it (the toolkit's own record goes wrong
// when the toolkit draws the title bar).
void MoveTo(wxTopLevelWindow* top, int x, int y) {
    static auto* move = Find<void(void*, int, int)>("gtk_window_move");
    if (move && top->GetHandle()) move(top->GetHandle(), x, y);
}
bool PlaceOf(wxTopLevelWindow* top, int& x, int& y) {
    static auto* position = Find<void(void*, int*, int*)>("gtk_window_get_position");
    if (!position || !top->GetHandle()) return false;
    position(top->GetHandle(), &x, &y);
    return true;
}
}  // namespace gtk

// A font's base units as dialog units are counted: the average width of the letters and the height.
wxSize BaseUnits(const wxFont& font) {
    wxBitmap bitmap(1, 1);
    wxMemoryDC dc(bitmap);
    dc.SetFont(font);
    wxCoord width = 0, height = 0;
    dc.GetTextExtent("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz", &width, &height);
    return wxSize((width / 26 + 1) / 2, dc.GetCharHeight());
}

// The dialog font: the desktop's own face at the largest size whose base units are no larger than
// the model's, so that every template rectangle holds what it was made to hold.
wxFont ChooseDialogFont() {
    wxFont font = wxSystemSettings::GetFont(wxSYS_DEFAULT_GUI_FONT);
    for (double size = font.GetFractionalPointSize(); size >= 4; size -= 0.5) {
        font.SetFractionalPointSize(size);
        const wxSize base = BaseUnits(font);
        if (base.x <= kDialogBaseUnitX && base.y <= kDialogBaseUnitY) break;
    }
    return font;
}

// The picture on a shaded button (the serial port's set-up button): the port's nine-pin connector.
wxBitmap PortFace() {
    constexpr int kWidth = 15, kHeight = 10;
    wxBitmap bitmap(kWidth, kHeight);
    {
        wxMemoryDC dc(bitmap);
        dc.SetBackground(*wxWHITE_BRUSH);
        dc.Clear();
        dc.SetPen(wxPen(wxColour(40, 40, 72)));
        dc.SetBrush(wxBrush(wxColour(176, 184, 200)));
        const wxPoint shell[] = {{0, 0}, {kWidth - 1, 0}, {kWidth - 3, kHeight - 1}, {2, kHeight - 1}};
        dc.DrawPolygon(4, shell);
        dc.SetBrush(wxBrush(wxColour(40, 40, 72)));
        for (int pin = 0; pin < 5; ++pin) dc.DrawRectangle(3 + 2 * pin, 3, 1, 2);
        for (int pin = 0; pin < 4; ++pin) dc.DrawRectangle(4 + 2 * pin, 6, 1, 2);
    }
    bitmap.SetMask(new wxMask(bitmap, *wxWHITE));
    return bitmap;
}

// A static that paints the model's picture surface; it repaints when the surface changes.
class PicturePeer : public wxPanel {
  public:
    explicit PicturePeer(wxWindow* parent) : wxPanel(parent, wxID_ANY), timer_(this) {
        SetBackgroundStyle(wxBG_STYLE_PAINT);
        Bind(wxEVT_PAINT, &PicturePeer::OnPaint, this);
        Bind(wxEVT_TIMER, [this](wxTimerEvent&) {
            if (surface_ && surface_->Generation() != drawn_) Refresh(false);
        });
        timer_.Start(40);
    }
    // The model makes the surface on first use, which may come after the window.
    // Each update of the peer: the surface's changes until now are what the screen must show.
    void SetSurface(std::shared_ptr<PictureSurface> surface) {
        if (surface != surface_) {
            surface_ = std::move(surface);
            onScreen_.reset();
            Refresh(false);
        }
        if (surface_) wanted_ = surface_->Generation();
    }
    // The surface as it was at the last update is on the screen (a paint cycle has ended since). A
    // surface that keeps changing (live frames) does not hold this back.
    bool UpToDate() const { return !surface_ || (onScreen_ && *onScreen_ >= wanted_); }

  private:
    void OnPaint(wxPaintEvent&) {
        wxAutoBufferedPaintDC dc(this);
        dc.SetBackground(*wxBLACK_BRUSH);
        dc.Clear();
        if (!surface_) return;
        drawn_ = surface_->Generation();
        CallAfter([this, drawn = drawn_] { onScreen_ = drawn; });
        const int w = surface_->Width(), h = surface_->Height();
        if (w <= 0 || h <= 0) return;
        std::vector<uint8_t> bgr = surface_->Copy();
        if (bgr.size() < static_cast<size_t>(w) * h * 3) return;
        wxImage image(w, h);
        unsigned char* rgb = image.GetData();
        for (size_t i = 0; i < static_cast<size_t>(w) * h; ++i) {
            rgb[i * 3] = bgr[i * 3 + 2];
            rgb[i * 3 + 1] = bgr[i * 3 + 1];
            rgb[i * 3 + 2] = bgr[i * 3];
        }
        dc.DrawBitmap(wxBitmap(image), 0, 0);
    }

    std::shared_ptr<PictureSurface> surface_;
    wxTimer timer_;
    uint64_t drawn_ = ~uint64_t{0};
    std::optional<uint64_t> onScreen_;
    uint64_t wanted_ = 0;
};

// One cell of a report list drawn in the colours the model gives it.
class CellOverlay : public wxWindow {
  public:
    // Clicks on it are the list's clicks on that cell.
    CellOverlay(wxWindow* parent, const wxRect& rect, const wxString& text, const wxColour& back,
                const wxColour& fore, HWND list, int row, int column)
        : wxWindow(parent, wxID_ANY, rect.GetPosition(), rect.GetSize()), text_(text) {
        Bind(wxEVT_LEFT_DOWN,
             [list, row, column](wxMouseEvent&) { ActOnPeer(list, PeerAction::ClickCell, row, column); });
        Bind(wxEVT_LEFT_DCLICK, [list, row, column](wxMouseEvent&) {
            ActOnPeer(list, PeerAction::DoubleClickCell, row, column);
        });
        Bind(wxEVT_RIGHT_DOWN, [list, row, column](wxMouseEvent&) {
            ActOnPeer(list, PeerAction::RightClickCell, row, column);
        });
        SetBackgroundStyle(wxBG_STYLE_PAINT);
        SetBackgroundColour(back);
        SetForegroundColour(fore);
        SetFont(parent->GetFont());
        Bind(wxEVT_PAINT, [this](wxPaintEvent&) {
            wxPaintDC dc(this);
            dc.SetBackground(wxBrush(GetBackgroundColour()));
            dc.Clear();
            dc.SetTextForeground(GetForegroundColour());
            const wxSize size = GetClientSize();
            const int height = dc.GetCharHeight();
            dc.SetClippingRegion(wxPoint(0, 0), size);
            dc.DrawText(text_, kTextMargin, (size.y - height) / 2);
        });
    }

    // Only a part of the list's drawing: the focus stays with the list (a focused child would have
    // the list scroll it into sight).
    bool AcceptsFocus() const override { return false; }
    bool AcceptsFocusFromKeyboard() const override { return false; }

  private:
    static constexpr int kTextMargin = 4;
    wxString text_;
};

// A report list that reads its texts, check boxes and cell colours from the last copy of the model's
// list; `redrawn` hears of the cell overlays it places after a copy has been drawn.
class ListPeer : public wxListCtrl {
  public:
    // A list made without a column header shows none.
    ListPeer(wxWindow* parent, HWND hwnd, bool header, std::function<void(wxWindow*)> redrawn)
        : wxListCtrl(parent, wxID_ANY, wxDefaultPosition, wxDefaultSize,
                     wxLC_REPORT | wxLC_VIRTUAL | (header ? 0 : wxLC_NO_HEADER)),
          hwnd_(hwnd),
          redrawn_(std::move(redrawn)) {
        // The list's scroll reaches the model before a click on a row it brought into sight.
        Bind(wxEVT_LIST_ITEM_SELECTED, [this](wxListEvent& e) {
            if (syncing_) return;
            ReportScroll();
            ActOnPeer(hwnd_, PeerAction::ClickCell, static_cast<int>(e.GetIndex()), ColumnUnderMouse());
        });
        Bind(wxEVT_LIST_ITEM_ACTIVATED, [this](wxListEvent& e) {
            ReportScroll();
            ActOnPeer(hwnd_, PeerAction::DoubleClickCell, static_cast<int>(e.GetIndex()), ColumnUnderMouse());
        });
        Bind(wxEVT_LIST_ITEM_RIGHT_CLICK, [this](wxListEvent& e) {
            ReportScroll();
            ActOnPeer(hwnd_, PeerAction::RightClickCell, static_cast<int>(e.GetIndex()),
                      ColumnAt(e.GetPoint().x));
        });
        Bind(wxEVT_LIST_ITEM_CHECKED, [this](wxListEvent& e) {
            ReportScroll();
            ActOnPeer(hwnd_, PeerAction::CheckRow, static_cast<int>(e.GetIndex()), 1);
        });
        Bind(wxEVT_LIST_ITEM_UNCHECKED, [this](wxListEvent& e) {
            ReportScroll();
            ActOnPeer(hwnd_, PeerAction::CheckRow, static_cast<int>(e.GetIndex()), 0);
        });
        // The scroll bar and the wheel move the rows once these events are handled.
        for (const auto& type : {wxEVT_SCROLLWIN_TOP, wxEVT_SCROLLWIN_BOTTOM, wxEVT_SCROLLWIN_LINEUP,
                                 wxEVT_SCROLLWIN_LINEDOWN, wxEVT_SCROLLWIN_PAGEUP, wxEVT_SCROLLWIN_PAGEDOWN,
                                 wxEVT_SCROLLWIN_THUMBTRACK, wxEVT_SCROLLWIN_THUMBRELEASE})
            Bind(type, [this](wxScrollWinEvent& e) {
                e.Skip();
                CallAfter([this] { ReportScroll(); });
            });
        Bind(wxEVT_MOUSEWHEEL, [this](wxMouseEvent& e) {
            e.Skip();
            CallAfter([this] { ReportScroll(); });
        });
    }
    void Sync(const PeerState& s) {
        syncing_ = true;
        if (static_cast<int>(s.columns.size()) != GetColumnCount()) {
            DeleteAllColumns();
            for (size_t i = 0; i < s.columns.size(); ++i)
                AppendColumn(ToWx(s.columns[i]), wxLIST_FORMAT_LEFT, s.columnWidths[i]);
        } else {
            // Only what changed: a change of the columns or of the row count has the list lay its rows
            // out anew at idle time, and until then it takes no click.
            for (size_t i = 0; i < s.columns.size(); ++i) {
                wxListItem col;
                col.SetMask(wxLIST_MASK_TEXT);
                GetColumn(static_cast<long>(i), col);
                if (col.GetText() != ToWx(s.columns[i])) {
                    col.SetText(ToWx(s.columns[i]));
                    SetColumn(static_cast<long>(i), col);
                }
                if (GetColumnWidth(static_cast<int>(i)) != s.columnWidths[i])
                    SetColumnWidth(static_cast<int>(i), s.columnWidths[i]);
            }
        }
        const bool checks = (s.listExStyle & LVS_EX_CHECKBOXES) != 0;
        if (checks && !HasCheckBoxes()) EnableCheckBoxes(true);
        rows_ = s.rows;
        checked_ = s.rowChecked;
        modelHeader_ = s.listHeader;
        colors_ = s.cellColors;
        if (GetItemCount() != static_cast<long>(rows_.size())) SetItemCount(static_cast<long>(rows_.size()));
        FollowModelScroll(s.listTopRow);
        Refresh();
        syncing_ = false;
        // The cells' places are known once the list has laid its rows out; a scroll the new rows
        // forced on the list reaches the model, and so does the header's height as drawn (the desktop's
        // text size makes it), which the model's rows and editors follow.
        CallAfter([this] {
            PlaceCellOverlays();
            ReportScroll();
            ReportHeaderHeight();
        });
    }

    // The height of the header the toolkit draws, as far as the first row shown starts below it; 0 while
    // there is no row.
    int DrawnHeaderHeight() const {
        wxRect row;
        return GetItemCount() > 0 && GetItemRect(GetTopItem(), row) ? row.y : 0;
    }
    // The window that draws the rows: the list's first child, made before its header, the cell
    // overlays and the peers of editors over the cells.
    wxWindow* RowsWindow() const { return GetChildren().empty() ? nullptr : GetChildren().front(); }
    void ReportHeaderHeight() {
        const int header = DrawnHeaderHeight();
        if (HasFlag(wxLC_NO_HEADER) || header <= 0 || header == reportedHeader_) return;
        reportedHeader_ = header;
        ActOnPeer(hwnd_, PeerAction::HeaderHeight, header);
    }

    // The first row shown: the list scrolls down in whole rows, a row to a scroll step.
    int TopRow() const { return GetViewStart().y; }

    // A scroll of the user's (or of this view's, to bring a clicked row into sight) that the model
    // has not heard of yet goes to it, as the user's action on the list.
    void ReportScroll() {
        const int top = TopRow();
        // The coloured cells are drawn over the list, not in its rows: they move with a scroll.
        if (top != overlaysTop_) PlaceCellOverlays();
        if (top == agreedTop_) return;
        agreedTop_ = top;
        sentTops_.push_back(top);
        ActOnPeer(hwnd_, PeerAction::Scroll, top);
    }

    // Column captions and cells whose text is wider than its column leaves room for; rows placed
    // elsewhere than the model places them (its in-place editors go over them).
    void TextFaults(const std::string& name, std::vector<std::string>& faults) const {
        wxRect row;
        if (GetItemCount() > 0 && GetItemRect(GetTopItem(), row)) {
            const int header = modelHeader_;
            if (row.height != kListRowHeight || row.y != header)
                faults.push_back(name + ": rows " + std::to_string(row.height) + " px high from " +
                                 std::to_string(row.y) + ", the model's " + std::to_string(kListRowHeight) +
                                 " from " + std::to_string(header));
        }
        const bool header = !HasFlag(wxLC_NO_HEADER);
        const int checkBox =
            HasCheckBoxes()
                ? wxRendererNative::Get().GetCheckBoxSize(const_cast<ListPeer*>(this)).x + kCellMargin
                : 0;
        // What the list shows across without a scroll: a text beyond it is cut at the list's edge.
        wxWindow* rows = RowsWindow();
        const int visible = rows ? rows->GetClientSize().x : GetClientSize().x;
        for (int column = 0, left = 0; column < GetColumnCount(); left += GetColumnWidth(column++)) {
            const int width = GetColumnWidth(column);
            wxListItem caption;
            caption.SetMask(wxLIST_MASK_TEXT);
            GetColumn(column, caption);
            int widest = 0;  // the longest text of the column, with the space before it
            if (header) {
                const int needed = GetTextExtent(caption.GetText()).x + 2 * kCellMargin;
                widest = needed - kCellMargin;
                if (needed > width)
                    faults.push_back(name + ": column header \"" + caption.GetText().ToStdString() +
                                     "\" cut");
            }
            for (long item = 0; item < static_cast<long>(rows_.size()); ++item) {
                const wxString text = OnGetItemText(item, column);
                const int needed = GetTextExtent(text).x + 2 * kCellMargin + (column == 0 ? checkBox : 0);
                widest = std::max(widest, needed - kCellMargin);
                if (needed > width) faults.push_back(name + ": cell \"" + text.ToStdString() + "\" cut");
            }
            if (left + std::min(widest, width) > visible)
                faults.push_back(name + ": column " + std::to_string(column) + " \"" +
                                 caption.GetText().ToStdString() + "\" needs " +
                                 std::to_string(left + std::min(widest, width)) +
                                 " px across, the list shows " + std::to_string(visible));
        }
    }

  private:
    // A scroll the model made (to show the row it edits, say) moves the rows here. The echo of one
    // reported from here does not, nor does a copy taken before the model heard of it: those carry
    // the model's last top row or one on its way.
    void FollowModelScroll(int top) {
        const auto echo = std::find(sentTops_.begin(), sentTops_.end(), top);
        if (echo != sentTops_.end()) {
            sentTops_.erase(sentTops_.begin(), echo + 1);
        } else if (top != modelTop_) {
            sentTops_.clear();
            agreedTop_ = top;
            wxRect row;
            if (top != TopRow() && GetItemCount() > 0 && GetItemRect(GetTopItem(), row))
                ScrollList(0, (top - GetTopItem()) * row.height);
        }
        modelTop_ = top;
    }

    static constexpr int kCellMargin = 4;  // the list's space either side of a cell's text
    // The column a click chose: the one under the mouse while it is over the list (selection and
    // activation carry no point), otherwise the first.
    int ColumnUnderMouse() const {
        const wxPoint at = ScreenToClient(wxGetMousePosition());
        const wxSize size = GetClientSize();
        if (at.x < 0 || at.y < 0 || at.x >= size.x || at.y >= size.y) return 0;
        return ColumnAt(at.x);
    }
    // The column under a point of the list (the first one left of the columns, the last right of them).
    int ColumnAt(int x) const {
        int right = 0;
        for (int column = 0; column < GetColumnCount(); ++column) {
            right += GetColumnWidth(column);
            if (x < right) return column;
        }
        return std::max(GetColumnCount() - 1, 0);
    }
    const PeerState::CellColors* ColorsOf(long item, long column) const {
        if (item < 0 || column < 0 || item >= static_cast<long>(colors_.size())) return nullptr;
        const auto& cells = colors_[static_cast<size_t>(item)];
        if (column >= static_cast<long>(cells.size()) || !cells[static_cast<size_t>(column)].set)
            return nullptr;
        return &cells[static_cast<size_t>(column)];
    }
    static wxColour FromColorRef(uint32_t c) { return wxColour(c & 0xFF, (c >> 8) & 0xFF, (c >> 16) & 0xFF); }

    // The toolkit's list colours whole rows only: a cell in colours of its own (a value marked wrong,
    // say) is drawn by a small window over it.
    void PlaceCellOverlays() {
        for (wxWindow* overlay : overlays_) overlay->Destroy();
        overlays_.clear();
        overlaysTop_ = TopRow();
        for (long item = 0; item < static_cast<long>(colors_.size()); ++item) {
            const PeerState::CellColors* row = ColorsOf(item, 0);
            const wxColour rowBack = row ? FromColorRef(row->background) : GetBackgroundColour();
            const wxColour rowText = row ? FromColorRef(row->text) : GetTextColour();
            for (long column = 1; column < GetColumnCount(); ++column) {
                const PeerState::CellColors* cell = ColorsOf(item, column);
                if (!cell) continue;
                const wxColour back = FromColorRef(cell->background), text = FromColorRef(cell->text);
                if (back == rowBack && text == rowText) continue;
                wxRect rect;
                if (!GetSubItemRect(item, column, rect)) continue;
                overlays_.push_back(new CellOverlay(this, rect, OnGetItemText(item, column), back, text,
                                                    hwnd_, static_cast<int>(item), static_cast<int>(column)));
            }
        }
        if (redrawn_) redrawn_(this);
    }

    wxString OnGetItemText(long item, long column) const override {
        if (item < 0 || item >= static_cast<long>(rows_.size())) return {};
        const auto& cells = rows_[static_cast<size_t>(item)];
        return column < static_cast<long>(cells.size()) ? ToWx(cells[static_cast<size_t>(column)])
                                                        : wxString();
    }
    // A row takes the colours its first cell is drawn with.
    wxItemAttr* OnGetItemAttr(long item) const override {
        const PeerState::CellColors* first = ColorsOf(item, 0);
        if (!first) return nullptr;
        attr_.SetBackgroundColour(FromColorRef(first->background));
        attr_.SetTextColour(FromColorRef(first->text));
        return &attr_;
    }
    bool OnGetItemIsChecked(long item) const override {
        return item >= 0 && item < static_cast<long>(checked_.size()) && checked_[static_cast<size_t>(item)];
    }

    HWND hwnd_;
    std::function<void(wxWindow*)> redrawn_;  // told when overlays change what the list shows
    bool syncing_ = false;
    int modelTop_ = 0;          // the top row of the model's last copy
    int agreedTop_ = 0;         // the top row the model has or has been told
    std::deque<int> sentTops_;  // top rows told to the model whose echo has not come back
    int overlaysTop_ = 0;       // the top row the cell overlays were placed for
    int reportedHeader_ = 0;    // the header height the model was told
    int modelHeader_ = 0;       // where the model's rows begin, as of its last copy
    std::vector<std::vector<std::wstring>> rows_;
    std::vector<bool> checked_;
    std::vector<std::vector<PeerState::CellColors>> colors_;
    mutable wxItemAttr attr_;  // the one handed out last; the list copies what it draws with
    std::vector<wxWindow*> overlays_;
};

// A model window's peer; the toolkit may destroy a top-level one on its own (as the owner of another
// goes), and the reference is then empty.
struct Peer {
    wxWeakRef<wxWindow> window;
    PeerState state;
    void* menuButton = nullptr;  // a top-level window's system menu button in its title bar
    RECT placed{};               // a top-level window's model rectangle the window was last put at
    SizeAsks sizeAsks;           // the model's size asked for since the window last had it
    // Places of a top-level window the desktop reported to the model whose echo has not come back.
    std::deque<std::pair<int, int>> reportedPlaces;
};

class WxView final : public ViewSink {
  public:
    bool Start() {
        std::promise<bool> started;
        auto ready = started.get_future();
        ended_ = threadEnded_.get_future();
        thread_ = std::thread([this, &started] {
            Run(started);
            over_.store(true);
            threadEnded_.set_value();
        });
        if (ready.get()) return true;
        thread_.join();
        return false;
    }

    // What the view shows ends first, innermost first, so that no menu or dialog loop holds the thread;
    // the main loop ends after them. Both come before any other work of the view thread's loop.
    bool Stop() override {
        if (stopped_.exchange(true)) return over_.load();
        PostFirst([this] {
            EndShownNow(0);
            wxTheApp->ExitMainLoop();
        });
        if (!thread_.joinable()) return true;
        if (ended_.wait_for(kViewEndLimit) == std::future_status::ready) {
            thread_.join();
            return true;
        }
        ErrorPrintf("UI view: the view did not end within %lld s; the program ends without waiting for it\n",
                    static_cast<long long>(kViewEndLimit.count()));
        thread_.detach();
        return false;
    }

    // The end comes before the view thread's other work, also before the call that shows what it
    // ends: that call then answers as the end would, without showing anything.
    void EndShown(uint64_t request) override {
        if (stopped_) return;
        {
            std::lock_guard<std::mutex> hold(endLock_);
            if (request)
                endedRequests_.insert(request);
            else
                endedThrough_ = lastRequest_.load();
        }
        PostFirst([this, request] { EndShownNow(request); });
    }
    void EndAsking() override {
        if (stopped_ || ending_.exchange(true)) return;
        PostFirst([this] { EndShownNow(0); });
    }

    // Once a stop has begun, model changes are no longer carried out, also those still queued when it
    // began: the toolkit runs every queued call in one go before its loop turns to the end, and a busy
    // program queues hundreds of them, each a redraw. What the windows show then stays as it is until
    // the view ends, which takes them away.
    void Update(const PeerState& state) override {
        if (Stopping()) return;
        posted_.fetch_add(1);
        Post([this, state] {
            if (!Stopping()) {
                Apply(state);
                testing::ChangeCarriedOut(state.hwnd);
            }
            applied_.fetch_add(1);
        });
    }
    void Remove(HWND hwnd) override {
        if (Stopping()) return;
        posted_.fetch_add(1);
        Post([this, hwnd] {
            if (!Stopping()) {
                Drop(hwnd);
                testing::ChangeCarriedOut(hwnd);
            }
            applied_.fetch_add(1);
        });
    }
    bool CaughtUp() const override {
        if (stopped_) return false;
        if (applied_.load() != posted_.load()) return false;
        // Everything shown is also mapped by the display.
        auto mapped = std::make_shared<std::promise<bool>>();
        auto answer = mapped->get_future();
        Post([this, mapped] {
            bool all = true;
            for (const auto& [hwnd, peer] : peers_)
                if (peer.window && peer.window->IsShown() &&
                    (peer.window->IsTopLevel() || peer.window->GetParent()->IsShownOnScreen()) &&
                    (!peer.window->IsShownOnScreen() ||
                     (peer.window->IsTopLevel() && (!painted_.count(hwnd) || !DrawnSinceChanged(hwnd)))))
                    all = false;
            // Every window on the screen is where the model has it: the desktop has carried out a move
            // the model asked for, and the model has heard of one the desktop made.
            for (const auto& [hwnd, peer] : peers_)
                if (auto* top = dynamic_cast<wxTopLevelWindow*>(peer.window.get());
                    top && top->IsShownOnScreen()) {
                    int x = 0, y = 0;
                    if (gtk::PlaceOf(top, x, y) && (x != peer.state.rect.left || y != peer.state.rect.top))
                        all = false;
                }
            for (const auto& [hwnd, peer] : peers_)
                if (auto* picture = dynamic_cast<PicturePeer*>(peer.window.get());
                    picture && picture->IsShownOnScreen() && !picture->UpToDate())
                    all = false;
            mapped->set_value(all);
        });
        return Answer(answer, false) && applied_.load() == posted_.load();
    }
    bool HasPeer(HWND hwnd, bool* shown) const override {
        if (stopped_) return false;
        auto found = std::make_shared<std::promise<int>>();
        auto answer = found->get_future();
        Post([this, hwnd, found] {
            auto it = peers_.find(hwnd);
            found->set_value(it == peers_.end() || !it->second.window ? 0
                             : it->second.window->IsShownOnScreen()   ? 2
                                                                      : 1);
        });
        const int state = Answer(answer, 0);
        if (shown) *shown = state == 2;
        return state != 0;
    }
    std::vector<std::string> LayoutFaults(
        HWND top, const std::vector<std::pair<UINT, UINT>>& overlapping) const override {
        std::vector<std::string> faults;
        OnViewThread([this, top, &overlapping, &faults] {
            CollectLayoutFaults(top, overlapping, faults);
            return true;
        });
        return faults;
    }
    bool SaveScreenshot(HWND hwnd, const std::string& path) override {
        return OnViewThread([this, hwnd, &path] { return Capture(hwnd, path); });
    }

    bool ClickPeer(HWND hwnd) override {
        return OnViewThread([this, hwnd] { return Click(hwnd); });
    }
    bool ClickCell(HWND list, int row, int column) override {
        return ClickCellWith(list, row, column, wxMOUSE_BTN_LEFT);
    }
    bool DoubleClickCell(HWND list, int row, int column) override {
        return ClickCellWith(list, row, column, wxMOUSE_BTN_LEFT, true);
    }
    bool RightClickCell(HWND list, int row, int column) override {
        return ClickCellWith(list, row, column, wxMOUSE_BTN_RIGHT);
    }
    bool ClickCellWith(HWND list, int row, int column, wxMouseButton button, bool twice = false) {
        return OnViewThread([this, list, row, column, button, twice] {
            ListPeer* peer = ListPeerOf(list);
            if (!peer || !peer->IsShownOnScreen()) return false;
            peer->EnsureVisible(row);  // scrolled to, as a user would
            peer->ReportScroll();
            peer->Update();
            wxRect cell;
            if (!peer->GetSubItemRect(row, column, cell)) return false;
            // The toolkit's cell rectangle is right in height only: across, the column is found from the
            // widths, and the click goes to the middle of its part that the list shows.
            int left = 0;
            for (int c = 0; c < column; ++c) left += peer->GetColumnWidth(c);
            const int right = std::min(left + peer->GetColumnWidth(column), peer->GetClientSize().x);
            if (right <= left) return false;
            const wxPoint at = peer->ClientToScreen(wxPoint((left + right) / 2, cell.y + cell.height / 2));
            wxUIActionSimulator input;
            return input.MouseMove(at) && (twice ? input.MouseDblClick(button) : input.MouseClick(button));
        });
    }
    bool TurnWheelOverPeer(HWND hwnd, int notches) override {
        return OnViewThread([this, hwnd, notches] {
            auto it = peers_.find(hwnd);
            if (it == peers_.end() || !it->second.window || !it->second.window->IsShownOnScreen())
                return false;
            const wxRect r = ScreenRectOf(it->second.window);
            return TurnWheelAt(r.x + r.width / 2, r.y + r.height / 2, notches);
        });
    }
    bool PeerScreenRect(HWND hwnd, RECT& rect) const override {
        return OnViewThread([this, hwnd, &rect] {
            auto it = peers_.find(hwnd);
            if (it == peers_.end() || !it->second.window || !it->second.window->IsShownOnScreen())
                return false;
            wxWindow* w = it->second.window;
            rect = ToRect(w->IsTopLevel() ? wxRect(w->ClientToScreen(wxPoint(0, 0)), w->GetClientSize())
                                          : ScreenRectOf(w));
            return true;
        });
    }
    bool HasKeyboard(HWND top) const override {
        return OnViewThread([this, top] {
            auto it = peers_.find(top);
            auto* window =
                it == peers_.end() ? nullptr : dynamic_cast<wxTopLevelWindow*>(it->second.window.get());
            return window && window->IsShownOnScreen() && gtk::IsActive(window);
        });
    }
    bool FrameScreenRect(HWND top, RECT& rect) const override {
        return OnViewThread([this, top, &rect] {
            auto it = peers_.find(top);
            if (it == peers_.end() || !it->second.window || !it->second.window->IsShownOnScreen() ||
                !it->second.window->IsTopLevel())
                return false;
            rect = ToRect(ScreenRectOf(it->second.window));
            return true;
        });
    }
    bool ListRowScreenRect(HWND list, int row, RECT& rect) const override {
        return OnViewThread([this, list, row, &rect] {
            ListPeer* peer = ListPeerOf(list);
            wxRect r;
            if (!peer || !peer->IsShownOnScreen() || row < peer->TopRow() ||
                row > peer->TopRow() + peer->GetCountPerPage() || !peer->GetItemRect(row, r))
                return false;
            rect = ToRect(wxRect(peer->ClientToScreen(r.GetTopLeft()), r.GetSize()));
            return true;
        });
    }
    std::wstring ShownText(HWND hwnd) const override {
        std::wstring text;
        OnViewThread([this, hwnd, &text] {
            auto it = peers_.find(hwnd);
            wxWindow* w = it == peers_.end() ? nullptr : it->second.window;
            if (!w) return false;
            if (auto* edit = dynamic_cast<wxTextCtrl*>(w))
                text = edit->GetValue().ToStdWstring();
            else if (auto* choice = dynamic_cast<wxChoice*>(w))
                text = choice->GetStringSelection().ToStdWstring();
            else
                text = w->GetLabel().ToStdWstring();
            return true;
        });
        return text;
    }
    bool TypeIntoPeer(HWND hwnd, const std::string& text) override {
        return OnViewThread([this, hwnd, text] {
            if (!Click(hwnd)) return false;
            // Over the whole text, as the model's driver types: select all first.
            wxUIActionSimulator input;
            return input.Char('a', wxMOD_CONTROL) && input.Text(text.c_str());
        });
    }

    uint64_t AskUser(const PlatformDialogRequest& request, AnswerFn done) override {
        const uint64_t asked = ++lastRequest_;
        // A request the view can no longer take, or whose call its ending loop drops unrun, is answered
        // as one never shown.
        auto answer = std::make_shared<AnswerOnce>(std::move(done));
        // Once the view has been told to stop, nothing more is shown: the answer is its user's Escape.
        if (Stopping()) {
            (*answer)(EscapeAnswer(request));
            return asked;
        }
        Post([this, request, answer, asked] {
            if (Stopping() || Withdrawn(asked)) {
                (*answer)(EscapeAnswer(request));
                return;
            }
            NoteAsking();
            auto given = ShowForReal(request, asked);
            --asking_;
            Withdrawn(asked);  // an end asked for it meanwhile is done with
            (*answer)(std::move(given));
        });
        return asked;
    }

    bool UserDialogOnScreen() const override {
        return OnViewThread([this] {
            unsigned long top = 0;
            int x, y, w, h;
            return asking_ > 0 && TopmostWindow(top, x, y, w, h) && top != topBeforeAsking_;
        });
    }

    bool TypeKeys(const std::string& text) override {
        return OnViewThread([&text] {
            wxUIActionSimulator input;
            return input.Text(text.c_str());
        });
    }

    bool PressKeys(const std::vector<Key>& keys) override {
        return OnViewThread([&keys] {
            wxUIActionSimulator input;
            for (Key key : keys) {
                static const std::map<Key, std::pair<int, int>> kCodes = {
                    {Key::Return, {WXK_RETURN, wxMOD_NONE}},  {Key::Escape, {WXK_ESCAPE, wxMOD_NONE}},
                    {Key::Down, {WXK_DOWN, wxMOD_NONE}},      {Key::Tab, {WXK_TAB, wxMOD_NONE}},
                    {Key::BackTab, {WXK_TAB, wxMOD_SHIFT}},   {Key::End, {WXK_END, wxMOD_NONE}},
                    {Key::Backspace, {WXK_BACK, wxMOD_NONE}}, {Key::CloseWindow, {WXK_F4, wxMOD_ALT}}};
                const auto& [code, modifiers] = kCodes.at(key);
                if (!input.Char(code, modifiers)) return false;
            }
            return true;
        });
    }

    bool ClickSystemMenuButton(HWND top) override {
        return OnViewThread([this, top] {
            auto it = peers_.find(top);
            if (it == peers_.end() || !it->second.window || !it->second.menuButton) return false;
            wxRect r;
            if (!gtk::WidgetScreenRect(it->second.menuButton, it->second.window, r)) return false;
            wxUIActionSimulator input;
            return input.MouseMove(r.x + r.width / 2, r.y + r.height / 2) && input.MouseClick();
        });
    }

  private:
    // The program's stop (EndAsking) or the view's own (Stop) has begun.
    bool Stopping() const { return stopped_ || ending_; }

    // Calls the asker's answer function once: with the answer, or with none when it is dropped unused.
    class AnswerOnce {
      public:
        explicit AnswerOnce(AnswerFn done) : done_(std::move(done)) {}
        ~AnswerOnce() {
            if (done_) done_(std::nullopt);
        }
        void operator()(std::optional<PlatformDialogAnswer> answer) {
            AnswerFn done = std::move(done_);
            done_ = nullptr;
            if (done) done(std::move(answer));
        }

      private:
        AnswerFn done_;
    };

    // One menu or dialog the view shows for real: the window it lies over, how its user's Escape or
    // Cancel ends it, and the request it answers (0: the view's own, a title bar's menu).
    struct Shown {
        wxWeakRef<wxWindow> over;
        uint64_t request;
        std::function<void()> end;
        bool ended = false;
    };
    // Keeps a menu or dialog in the list of those shown for as long as its call runs.
    class Showing {
      public:
        Showing(WxView& view, wxWindow* over, uint64_t request, std::function<void()> end)
            : view_(view), shown_(std::make_shared<Shown>(Shown{over, request, std::move(end)})) {
            view_.shown_.push_back(shown_);
        }
        // A window left over goes after the call's own windows, which may lie within it.
        ~Showing() {
            std::erase(view_.shown_, shown_);
            if (!view_.leftOver_.empty()) view_.Post([view = &view_] { view->DestroyLeftOver(); });
        }
        Showing(const Showing&) = delete;
        Showing& operator=(const Showing&) = delete;

      private:
        WxView& view_;
        std::shared_ptr<Shown> shown_;
    };

    // Whether an end of the request was asked before its call ran (EndShown); the request's own end,
    // once asked, is forgotten here.
    bool Withdrawn(uint64_t request) {
        std::lock_guard<std::mutex> hold(endLock_);
        return endedRequests_.erase(request) > 0 || request <= endedThrough_;
    }

    static void End(Shown& shown) {
        if (shown.ended) return;
        shown.ended = true;
        shown.end();
    }
    static bool Within(wxWindow* p, const wxWindow* w) {
        for (; p; p = p->GetParent())
            if (p == w) return true;
        return false;
    }
    // Ends what is shown for the request (0: everything), the innermost first, as its user's Escape or
    // Cancel would; each call returns once its loop sees the end.
    void EndShownNow(uint64_t request) {
        for (auto it = shown_.rbegin(); it != shown_.rend(); ++it)
            if (request == 0 || (*it)->request == request) End(**it);
    }
    // Ends what is shown over the window or a window within it, the innermost first; whether there was any.
    bool EndShownOver(const wxWindow* w) {
        bool any = false;
        for (auto it = shown_.rbegin(); it != shown_.rend(); ++it)
            if (Within((*it)->over, w)) {
                any = true;
                End(**it);
            }
        return any;
    }
    // Whether a menu or dialog is shown over the window or a window within it.
    bool ShownOver(const wxWindow* w) const {
        return std::any_of(shown_.begin(), shown_.end(),
                           [w](const std::shared_ptr<Shown>& shown) { return Within(shown->over, w); });
    }
    // Windows the model removed while something of the view lay over them go once nothing does.
    void DestroyLeftOver() {
        for (auto it = leftOver_.begin(); it != leftOver_.end();) {
            wxWindow* w = *it;
            if (w && ShownOver(w)) {
                ++it;
                continue;
            }
            if (w) w->Destroy();
            it = leftOver_.erase(it);
        }
    }

    std::optional<PlatformDialogAnswer> ShowForReal(const PlatformDialogRequest& r, uint64_t asked) {
        switch (r.kind) {
            case PlatformDialogKind::MessageBox:
                return ShowMessageBox(r, asked);
            case PlatformDialogKind::FolderChooser: {
                wxWindow* owner = OwnerWindow(r.owner);
                wxDirDialog chooser(owner, ToWx(r.text.empty() ? r.caption : r.text), ToWx(r.value),
                                    wxDD_DEFAULT_STYLE | wxDD_DIR_MUST_EXIST);
                Showing showing(*this, owner, asked, [&chooser] {
                    if (chooser.IsModal()) chooser.EndModal(wxID_CANCEL);
                });
                if (chooser.ShowModal() != wxID_OK) return PlatformDialogAnswer(IDCANCEL);
                return PlatformDialogAnswer(IDOK, chooser.GetPath().ToStdWstring());
            }
            case PlatformDialogKind::Menu: {
                wxWindow* owner = OwnerWindow(r.owner);
                if (!owner) return std::nullopt;
                // The toolkit takes item ids below 0x7FFF only; commands run higher (32772, say): the
                // items are numbered and the number chosen is turned back into its command.
                wxMenu menu;
                for (size_t i = 0; i < r.choices.size(); ++i)
                    menu.Append(kFirstMenuItem + static_cast<int>(i), ToWx(r.choices[i].second));
                Showing showing(*this, owner, asked, [&menu] { gtk::CancelMenu(menu); });
                const int chosen = owner->GetPopupMenuSelectionFromUser(menu) - kFirstMenuItem;
                if (chosen < 0 || chosen >= static_cast<int>(r.choices.size()))
                    return PlatformDialogAnswer(0);
                return PlatformDialogAnswer(static_cast<int>(r.choices[static_cast<size_t>(chosen)].first));
            }
            case PlatformDialogKind::PortConfig:
                return ShowPortConfig(r, asked);
            case PlatformDialogKind::Entry:
                break;
        }
        return std::nullopt;
    }

    // A serial port's line settings, as the port's properties show them: speed, framing and flow
    // control, each chosen from a list; OK gives back the record with the choices in it. Enter is OK,
    // Escape Cancel.
    std::optional<PlatformDialogAnswer> ShowPortConfig(const PlatformDialogRequest& r, uint64_t asked) {
        CommConfig config;
        if (r.record.size() != sizeof config) return PlatformDialogAnswer(IDABORT);  // no record to show
        std::memcpy(&config, r.record.data(), sizeof config);
        CommDcb& dcb = config.dcb;
        using Flow = CommDcb::Flow;
        struct Field {
            const char* label;
            std::vector<std::pair<wxString, uint32_t>> values;
            uint32_t current, restored;
            wxChoice* choice = nullptr;
        };
        std::vector<Field> fields = {
            {"Bits per second:", {}, dcb.baudRate, 9600},
            {"Data bits:", {{"5", 5}, {"6", 6}, {"7", 7}, {"8", 8}}, dcb.byteSize, 8},
            {"Parity:",
             {{"Even", CommDcb::kEvenParity},
              {"Odd", CommDcb::kOddParity},
              {"None", CommDcb::kNoParity},
              {"Mark", CommDcb::kMarkParity},
              {"Space", CommDcb::kSpaceParity}},
             dcb.parity,
             CommDcb::kNoParity},
            {"Stop bits:",
             {{"1", CommDcb::kOneStopBit}, {"1.5", CommDcb::kOne5StopBits}, {"2", CommDcb::kTwoStopBits}},
             dcb.stopBits,
             CommDcb::kOneStopBit},
            {"Flow control:",
             {{"Xon / Xoff", static_cast<uint32_t>(Flow::XonXoff)},
              {"Hardware", static_cast<uint32_t>(Flow::Hardware)},
              {"None", static_cast<uint32_t>(Flow::None)}},
             static_cast<uint32_t>(dcb.FlowControl()),
             static_cast<uint32_t>(Flow::None)}};
        // The rates a serial line runs at; a record's other rate is offered as well.
        static const uint32_t kRates[] = {110,   300,   600,   1200,   2400,   4800,   9600,
                                          19200, 38400, 57600, 115200, 230400, 460800, 921600};
        for (uint32_t rate : kRates) fields[0].values.emplace_back(wxString::Format("%u", rate), rate);
        if (std::none_of(std::begin(kRates), std::end(kRates),
                         [&](uint32_t rate) { return rate == dcb.baudRate; }))
            fields[0].values.emplace_back(wxString::Format("%u", dcb.baudRate), dcb.baudRate);

        wxWindow* owner = OwnerWindow(r.owner);
        wxDialog dialog(owner, wxID_ANY, ToWx(r.text) + " Properties");
        dialog.SetFont(dialogFont_);
        auto* page = new wxStaticBoxSizer(wxVERTICAL, &dialog, "Port Settings");
        auto* grid = new wxFlexGridSizer(2, wxSize(12, 6));
        auto choose = [](Field& field, uint32_t value) {
            for (size_t i = 0; i < field.values.size(); ++i)
                if (field.values[i].second == value) field.choice->SetSelection(static_cast<int>(i));
        };
        for (Field& field : fields) {
            grid->Add(new wxStaticText(page->GetStaticBox(), wxID_ANY, field.label), 0,
                      wxALIGN_CENTER_VERTICAL);
            field.choice = new wxChoice(page->GetStaticBox(), wxID_ANY);
            for (const auto& value : field.values) field.choice->Append(value.first);
            choose(field, field.current);
            grid->Add(field.choice, 1, wxEXPAND);
        }
        page->Add(grid, 0, wxALL | wxEXPAND, 8);
        auto* restore = new wxButton(page->GetStaticBox(), wxID_ANY, "Restore Defaults");
        restore->Bind(wxEVT_BUTTON, [&](wxCommandEvent&) {
            for (Field& field : fields) choose(field, field.restored);
        });
        page->Add(restore, 0, wxALL | wxALIGN_RIGHT, 8);
        auto* column = new wxBoxSizer(wxVERTICAL);
        column->Add(page, 1, wxALL | wxEXPAND, 8);
        column->Add(dialog.CreateButtonSizer(wxOK | wxCANCEL), 0, wxALL | wxALIGN_RIGHT, 8);
        dialog.SetSizerAndFit(column);
        dialog.Bind(wxEVT_CHAR_HOOK, [&dialog](wxKeyEvent& e) {
            if (e.GetKeyCode() == WXK_RETURN || e.GetKeyCode() == WXK_NUMPAD_ENTER)
                dialog.EndModal(wxID_OK);
            else
                e.Skip();
        });
        // The speed takes the keyboard once the dialog is up (showing it focuses its buttons).
        dialog.CallAfter([&fields] { fields[0].choice->SetFocus(); });
        Showing showing(*this, owner, asked, [&dialog] {
            if (dialog.IsModal()) dialog.EndModal(wxID_CANCEL);
        });
        if (dialog.ShowModal() != wxID_OK) return PlatformDialogAnswer(IDCANCEL);
        auto chosen = [](const Field& field) {
            const int i = field.choice->GetSelection();
            return i < 0 ? field.current : field.values[static_cast<size_t>(i)].second;
        };
        dcb.baudRate = chosen(fields[0]);
        dcb.byteSize = static_cast<uint8_t>(chosen(fields[1]));
        dcb.parity = static_cast<uint8_t>(chosen(fields[2]));
        dcb.SetFlag(CommDcb::kParityCheck, dcb.parity != CommDcb::kNoParity);
        dcb.stopBits = static_cast<uint8_t>(chosen(fields[3]));
        dcb.SetFlowControl(static_cast<Flow>(chosen(fields[4])));
        std::vector<uint8_t> record(sizeof config);
        std::memcpy(record.data(), &config, sizeof config);
        return PlatformDialogAnswer(IDOK, {}, std::move(record));
    }

    // Message box types map onto the toolkit's buttons; those it has no button for get relabelled ones.
    // `cancel` is the answer of the box's Escape (or of its end by the program's stop).
    struct ButtonMapping {
        long buttons;
        int yes, no, ok, cancel;
    };
    static ButtonMapping MessageBoxMapping(UINT boxType) {
        switch (boxType & MB_TYPEMASK) {
            case MB_OKCANCEL:
                return {wxOK | wxCANCEL, 0, 0, IDOK, IDCANCEL};
            case MB_YESNO:
                return {wxYES_NO, IDYES, IDNO, 0, IDNO};
            case MB_YESNOCANCEL:
                return {wxYES_NO | wxCANCEL, IDYES, IDNO, 0, IDCANCEL};
            case MB_RETRYCANCEL:
                return {wxOK | wxCANCEL, 0, 0, IDRETRY, IDCANCEL};
            case MB_ABORTRETRYIGNORE:
                return {wxYES_NO | wxCANCEL, IDABORT, IDRETRY, 0, IDIGNORE};
            default:
                return {wxOK, 0, 0, IDOK, IDCANCEL};
        }
    }
    // What a request's user's Escape or Cancel answers, as the end of what is shown for it answers
    // (nullopt for a kind the view does not show).
    static std::optional<PlatformDialogAnswer> EscapeAnswer(const PlatformDialogRequest& r) {
        switch (r.kind) {
            case PlatformDialogKind::MessageBox:
                return PlatformDialogAnswer(MessageBoxMapping(r.type).cancel);
            case PlatformDialogKind::FolderChooser:
            case PlatformDialogKind::PortConfig:
                return PlatformDialogAnswer(IDCANCEL);
            case PlatformDialogKind::Menu:
                return PlatformDialogAnswer(0);
            case PlatformDialogKind::Entry:
                break;
        }
        return std::nullopt;
    }

    std::optional<PlatformDialogAnswer> ShowMessageBox(const PlatformDialogRequest& r, uint64_t asked) {
        long style = wxCENTRE;
        constexpr UINT kIconMask = 0xF0;
        switch (r.type & kIconMask) {
            case MB_ICONERROR:
                style |= wxICON_ERROR;
                break;
            case MB_ICONQUESTION:
                style |= wxICON_QUESTION;
                break;
            case MB_ICONWARNING:
                style |= wxICON_WARNING;
                break;
            case MB_ICONINFORMATION:
                style |= wxICON_INFORMATION;
                break;
            default:
                break;
        }
        const UINT type = r.type & MB_TYPEMASK;
        const ButtonMapping m = MessageBoxMapping(r.type);
        wxWindow* owner = OwnerWindow(r.owner);
        wxMessageDialog box(owner, ToWx(r.text), ToWx(r.caption), m.buttons | style);
        if (type == MB_RETRYCANCEL) box.SetOKCancelLabels("Retry", "Cancel");
        if (type == MB_ABORTRETRYIGNORE) box.SetYesNoCancelLabels("Abort", "Retry", "Ignore");
        Showing showing(*this, owner, asked, [&box] { gtk::CancelMessageBox(box); });
        switch (box.ShowModal()) {
            case wxID_YES:
                return PlatformDialogAnswer(m.yes);
            case wxID_NO:
                return PlatformDialogAnswer(m.no);
            case wxID_OK:
                return PlatformDialogAnswer(m.ok);
            default:
                return PlatformDialogAnswer(m.cancel);
        }
    }

    wxWindow* OwnerWindow(HWND owner) {
        auto it = peers_.find(owner);
        if (it != peers_.end() && it->second.window) return it->second.window;
        for (const auto& [hwnd, peer] : peers_)
            if (peer.window && peer.window->IsTopLevel() && peer.window->IsShown()) return peer.window;
        return nullptr;
    }

    template <class Fn>
    bool OnViewThread(Fn fn) const {
        if (stopped_) return false;
        auto done = std::make_shared<std::promise<bool>>();
        auto answer = done->get_future();
        Post([&fn, done] { done->set_value(fn()); });
        return Answer(answer, false);
    }

    // Hands a call to the view thread; false when its loop has ended (it ends on its own only if the
    // toolkit ends it), so nothing is queued on an application object that is gone or going.
    template <class Fn>
    bool Post(Fn fn) const {
        std::lock_guard<std::mutex> hold(loopLock_);
        if (loopEnded_) return false;
        wxTheApp->CallAfter(std::move(fn));
        return true;
    }
    // Hands a call to the view thread ahead of all other work of its loop: an end of what the view shows
    // or of the view itself. The toolkit's own hand-over (Post) runs at its loop's lowest priority, after
    // the display's events, timers, resizes and redraws, and the loop runs only its most urgent work
    // while any is ready: a window that keeps drawing, or a folder chooser busy with a folder, would
    // hold such a call back for as long as it keeps the loop busy. false when the loop has ended.
    template <class Fn>
    bool PostFirst(Fn fn) const {
        using Dispatch = int(void*);
        using AddIdle = unsigned(int priority, Dispatch* dispatch, void* data, void (*destroy)(void*));
        // From the toolkit's main loop library itself, whichever scope it was loaded in.
        static void* const glib = dlopen("libglib-2.0.so.0", RTLD_LAZY | RTLD_NOLOAD);
        static auto* addIdle = glib ? reinterpret_cast<AddIdle*>(dlsym(glib, "g_idle_add_full")) : nullptr;
        constexpr int kBeforeEverything = -100;  // G_PRIORITY_HIGH
        struct Call {
            const WxView* view;
            Fn fn;
        };
        std::lock_guard<std::mutex> hold(loopLock_);
        if (loopEnded_) return false;
        if (!addIdle) {
            wxTheApp->CallAfter(std::move(fn));
            return true;
        }
        Dispatch* run = [](void* data) {
            auto* call = static_cast<Call*>(data);
            {
                // Not once the loop has returned: the toolkit is being torn down.
                std::lock_guard<std::mutex> ended(call->view->loopLock_);
                if (call->view->loopEnded_) return 0;
            }
            call->fn();
            return 0;  // once
        };
        addIdle(kBeforeEverything, run, new Call{this, std::move(fn)},
                [](void* data) { delete static_cast<Call*>(data); });
        return true;
    }
    // The answer of a call handed over by Post, or `none` when the loop ended before it ran: the
    // toolkit's clean-up drops the unrun call, and with it the promise.
    template <class T>
    static T Answer(std::future<T>& answer, T none) {
        try {
            return answer.get();
        } catch (const std::future_error&) {
            return none;
        }
    }

    ListPeer* ListPeerOf(HWND list) const {
        auto it = peers_.find(list);
        return it == peers_.end() ? nullptr : dynamic_cast<ListPeer*>(it->second.window.get());
    }
    static RECT ToRect(const wxRect& r) { return RECT{r.x, r.y, r.x + r.width, r.y + r.height}; }

    // Where the peer lies on the screen; a top-level window with its title bar.
    static wxRect ScreenRectOf(wxWindow* w) {
        wxRect outer;
        if (auto* top = dynamic_cast<wxTopLevelWindow*>(w); top && gtk::OuterRect(top, outer)) return outer;
        return wxRect(w->GetScreenPosition(), w->GetSize());
    }

    static std::string NameOf(const Peer& peer) {
        std::string name = "control " + std::to_string(peer.state.id);
        if (!peer.state.text.empty()) name += " \"" + ToWx(peer.state.text).ToStdString() + "\"";
        return name;
    }

    // Whether `member` lies where `holder` leaves room for other controls: inside a group frame below
    // its caption line, or in a tab control's page area below its strip.
    bool Holds(wxWindow* holder, const wxRect& member) const {
        const wxRect r = holder->GetRect();
        int top = 0;
        if (dynamic_cast<wxStaticBox*>(holder))
            top = holder->GetCharHeight();
        else if (auto* tabs = dynamic_cast<wxNotebook*>(holder))
            top = gtk::StripHeight(tabs);
        else
            return false;
        return member.x > r.x && member.GetRight() < r.GetRight() && member.y >= r.y + top &&
               member.GetBottom() < r.GetBottom();
    }

    void CollectTextFaults(const Peer& peer, std::vector<std::string>& faults) const {
        wxWindow* w = peer.window;
        const wxSize size = w->GetSize();
        const std::string name = NameOf(peer);
        if (auto* list = dynamic_cast<ListPeer*>(w)) return list->TextFaults(name, faults);
        if (dynamic_cast<PicturePeer*>(w) || dynamic_cast<wxPanel*>(w)) return;
        if (dynamic_cast<wxStaticText*>(w) && peer.state.text.empty()) return;  // nothing to read
        const wxSize least = gtk::LeastSize(w);
        if (auto* edit = dynamic_cast<wxTextCtrl*>(w)) {
            // An edit scrolls its text across; one line must fit down.
            if (!edit->IsMultiLine() && least.y > size.y)
                faults.push_back(name + ": a line " + std::to_string(least.y) + " px tall in " +
                                 std::to_string(size.y) + " px");
            return;
        }
        if (auto* choice = dynamic_cast<wxChoice*>(w)) {
            // The chosen item and the arrow beside it.
            constexpr int kArrowRoom = 22;
            const int width = choice->GetTextExtent(choice->GetStringSelection()).x + kArrowRoom;
            if (width > size.x || least.y > size.y)
                faults.push_back(name + ": \"" + choice->GetStringSelection().ToStdString() + "\" needs " +
                                 std::to_string(width) + " x " + std::to_string(least.y) + " px, has " +
                                 std::to_string(size.x) + " x " + std::to_string(size.y));
            return;
        }
        if (least.x > size.x || least.y > size.y)
            faults.push_back(name + ": needs " + std::to_string(least.x) + " x " + std::to_string(least.y) +
                             " px, has " + std::to_string(size.x) + " x " + std::to_string(size.y));
    }

    void CollectLayoutFaults(HWND topHwnd, const std::vector<std::pair<UINT, UINT>>& overlapping,
                             std::vector<std::string>& faults) const {
        auto templateOverlaps = [&overlapping](UINT a, UINT b) {
            return std::find(overlapping.begin(), overlapping.end(), std::make_pair(a, b)) !=
                       overlapping.end() ||
                   std::find(overlapping.begin(), overlapping.end(), std::make_pair(b, a)) !=
                       overlapping.end();
        };
        auto topIt = peers_.find(topHwnd);
        if (topIt == peers_.end() || !topIt->second.window) {
            faults.push_back("no window on the screen");
            return;
        }
        wxWindow* top = topIt->second.window;
        const PeerState& state = topIt->second.state;
        const RECT& model = state.rect;
        if (top->GetClientSize() != ToWxRect(model).GetSize())
            faults.push_back("the window is " + std::to_string(top->GetClientSize().x) + " x " +
                             std::to_string(top->GetClientSize().y) + " px on the screen, " +
                             std::to_string(model.right - model.left) + " x " +
                             std::to_string(model.bottom - model.top) + " in the model");
        const wxRect outer = ScreenRectOf(top);
        if (!wxRect(wxPoint(0, 0), wxGetDisplaySize()).Contains(outer))
            faults.push_back("the window reaches beyond the screen");
        if ((state.style & WS_CAPTION) == WS_CAPTION && state.text.empty())
            faults.push_back("the window's title bar shows no title");
        // A window opened over its owner (a modal dialog over the one that opened it) lies on it.
        if (auto owner = peers_.find(state.owner);
            owner != peers_.end() && owner->second.window && owner->second.window->IsShown() &&
            !ScreenRectOf(owner->second.window).Contains(outer.GetTopLeft()))
            faults.push_back("the window opens away from its owner");
        if (auto late = lateFaults_.find(topHwnd); late != lateFaults_.end())
            faults.insert(faults.end(), late->second.begin(), late->second.end());
        std::map<wxWindow*, std::vector<const Peer*>> siblings;
        for (const auto& [hwnd, peer] : peers_) {
            wxWindow* w = peer.window;
            if (!w || w == top || w->IsTopLevel() || !w->IsShownOnScreen() || wxGetTopLevelParent(w) != top)
                continue;
            const std::string name = NameOf(peer);
            if (w->GetRect() != ToWxRect(peer.state.rect))
                faults.push_back(name + ": drawn elsewhere than the model has it");
            const wxSize room = w->GetParent()->GetClientSize();
            const wxRect r = w->GetRect();
            if (r.x < 0 || r.y < 0 || r.GetRight() >= room.x || r.GetBottom() >= room.y)
                faults.push_back(name + ": outside its parent");
            CollectTextFaults(peer, faults);
            siblings[w->GetParent()].push_back(&peer);
        }
        for (const auto& [parent, group] : siblings)
            for (size_t i = 0; i < group.size(); ++i)
                for (size_t j = i + 1; j < group.size(); ++j) {
                    wxWindow *a = group[i]->window, *b = group[j]->window;
                    const wxRect ra = a->GetRect(), rb = b->GetRect();
                    if (!ra.Intersects(rb) || Holds(a, rb) || Holds(b, ra) ||
                        templateOverlaps(group[i]->state.id, group[j]->state.id))
                        continue;
                    faults.push_back(NameOf(*group[i]) + " and " + NameOf(*group[j]) + " overlap");
                }
    }

    bool Click(HWND hwnd) {
        auto it = peers_.find(hwnd);
        if (it == peers_.end() || !it->second.window || !it->second.window->IsShownOnScreen()) return false;
        const wxRect r = ScreenRectOf(it->second.window);
        wxUIActionSimulator input;
        return input.MouseMove(r.x + r.width / 2, r.y + r.height / 2) && input.MouseClick();
    }

    void Run(std::promise<bool>& started) {
        pthread_setname_np(pthread_self(), "lpr-view");  // as the view's thread shows in the process
        int argc = 1;
        char name[] = "lpr-view";
        char* argv[] = {name, nullptr};
        // Scroll bars always shown, as a dialog's are, not only while the mouse is over them.
        setenv("GTK_OVERLAY_SCROLLING", "0", 0);
        wxApp::SetInstance(new wxApp);
        if (!wxEntryStart(argc, argv) || !wxTheApp->CallOnInit()) {
            started.set_value(false);
            wxEntryCleanup();
            return;
        }
        wxTheApp->SetExitOnFrameDelete(false);
        // A check of the toolkit that fails is logged; it never stops the view with a dialog of its own.
        wxSetAssertHandler(
            [](const wxString& file, int line, const wxString&, const wxString& cond, const wxString& msg) {
                ErrorPrintf("UI view: toolkit check failed at %s:%d: %s %s\n", file.utf8_str().data(), line,
                            cond.utf8_str().data(), msg.utf8_str().data());
            });
        wxImage::AddHandler(new wxPNGHandler);
        gtk::UseCompactStyle();
        dialogFont_ = ChooseDialogFont();
        started.set_value(true);
        wxTheApp->OnRun();
        {
            std::lock_guard<std::mutex> hold(loopLock_);
            loopEnded_ = true;
        }
        wxEntryCleanup();
    }

    wxWindow* ParentWindow(const PeerState& s) {
        if (!s.parent) return nullptr;
        auto it = peers_.find(s.parent);
        return it == peers_.end() ? nullptr : it->second.window;
    }

    // The peer (or the combo box whose dropped list it is) that a window of the toolkit belongs to.
    HWND PeerHwndOf(wxWindow* w) const {
        for (; w; w = w->IsTopLevel() ? nullptr : w->GetParent()) {
            for (const auto& [hwnd, peer] : peers_)
                if (peer.window == w) return hwnd;
            for (const auto& [hwnd, list] : droppedLists_)
                if (list == w) return hwnd;
        }
        return nullptr;
    }

    // Enter, Escape and Tab are the dialog's keys: they go to the model window that has the keyboard,
    // which ends an edit with them, moves the focus or hands them to its dialog (its default and
    // Cancel buttons). A multi-line edit keeps Enter; the peers take every other key themselves.
    bool DialogKey(HWND top, const wxKeyEvent& e) const {
        UINT key = 0;
        switch (e.GetKeyCode()) {
            case WXK_RETURN:
            case WXK_NUMPAD_ENTER:
                key = VK_RETURN;
                break;
            case WXK_ESCAPE:
                key = VK_ESCAPE;
                break;
            case WXK_TAB:
                key = VK_TAB;
                break;
            default:
                return false;
        }
        if (e.ControlDown() || e.AltDown()) return false;
        wxWindow* focus = wxWindow::FindFocus();
        if (auto* edit = dynamic_cast<wxTextCtrl*>(focus); edit && edit->IsMultiLine() && key == VK_RETURN)
            return false;
        const HWND target = PeerHwndOf(focus);
        ActOnPeer(target ? target : top, PeerAction::Key, static_cast<int>(key), e.ShiftDown() ? 1 : 0);
        return true;
    }

    // The user gave a control the keyboard (a click on it): the model hears of it unless it gave it.
    void UserFocused(wxWindow* top) {
        const HWND hwnd = PeerHwndOf(wxWindow::FindFocus());
        if (!hwnd || focusOf_[top] == hwnd) return;
        focusOf_[top] = hwnd;
        ActOnPeer(hwnd, PeerAction::Focus);
    }
    // The model gave a control its thread's focus: its peer takes the keyboard, as far as its window
    // has it (the desktop gives the keyboard to a window).
    void FollowModelFocus(HWND hwnd, wxWindow* w) {
        if (w->IsTopLevel()) return;
        focusOf_[wxGetTopLevelParent(w)] = hwnd;
        if (w->IsEnabled() && wxWindow::FindFocus() != w) w->SetFocus();
    }

    // A top-level window: the title bar its template asks for (caption, system menu and close box),
    // over its owner, which it stays above. A request of the desktop to close it is the model window's
    // own close; moving it moves the model window.
    wxWindow* MakeTopLevel(const PeerState& s) {
        const HWND hwnd = s.hwnd;
        const bool caption = (s.style & WS_CAPTION) == WS_CAPTION;
        long style = caption ? wxCAPTION : wxBORDER_NONE;
        if (s.style & WS_SYSMENU) style |= wxSYSTEM_MENU | wxCLOSE_BOX;
        if (s.owner) style |= wxFRAME_NO_TASKBAR;
        auto* frame = new wxFrame(nullptr, wxID_ANY, ToWx(s.text), wxDefaultPosition, wxDefaultSize, style);
        frame->SetBackgroundColour(wxSystemSettings::GetColour(wxSYS_COLOUR_BTNFACE));
        frame->Bind(wxEVT_CLOSE_WINDOW, [hwnd](wxCloseEvent& e) {
            if (!e.CanVeto()) return e.Skip();  // the toolkit itself ends
            e.Veto();
            ActOnPeer(hwnd, PeerAction::Close);
        });
        frame->Bind(wxEVT_MOVE, [this, hwnd](wxMoveEvent& e) {
            e.Skip();
            UserMoved(hwnd);
        });
        gtk::OnConfigure(frame, &WxView::OnConfigured, this);
        frame->Bind(wxEVT_CHAR_HOOK, [this, hwnd](wxKeyEvent& e) {
            if (!DialogKey(hwnd, e)) e.Skip();
        });
        frame->Bind(wxEVT_CHILD_FOCUS, [this, frame](wxChildFocusEvent& e) {
            e.Skip();
            UserFocused(frame);
        });
        // Mapped is not yet drawn, and a paint event comes before the toolkit has put the frame
        // on the screen: the window counts as drawn once that paint cycle has ended.
        // So is a change of a control in it: the paint cycle that begins next draws it.
        frame->Bind(wxEVT_PAINT, [this, hwnd, frame](wxPaintEvent& e) {
            e.Skip();
            frame->CallAfter([this, hwnd, covered = changeCount_] {
                if (!peers_.count(hwnd)) return;
                painted_.insert(hwnd);
                drawn_[hwnd] = std::max(drawn_[hwnd], covered);
            });
        });
        return frame;
    }
    // Every configure notice of the desktop's, also one the toolkit's own move event leaves out (it
    // compares with its own record of the place, which differs from the desktop's when the toolkit
    // draws the title bar): the place the window settled at after the desktop mapped it reaches the
    // model, not only a passing one read while it was being mapped.
    static int OnConfigured(void* widget, void* /*event*/, void* view) {
        auto* self = static_cast<WxView*>(view);
        wxTheApp->CallAfter([self, widget] {
            for (const auto& [hwnd, peer] : self->peers_)
                if (peer.window && peer.window->GetHandle() == widget) {
                    self->KeepModelSize(hwnd);
                    return self->UserMoved(hwnd);
                }
        });
        return 0;  // the toolkit handles it as well
    }
    // The window settled at a size other than the model's: its client area takes the model's size
    // again. (While the desktop maps a window, the toolkit may size it by a guess of what is drawn
    // around the client area that turns out wrong: at the larger text sizes a window stayed taller and
    // wider than its dialog.) The toolkit's record of what lies around the client area follows the size
    // it took only once it has laid the window out at it, so that one ask may end at yet another size,
    // or a late notice bring back one seen before, and the next at the model's; SizeAsks bounds the asks
    // of a size the toolkit keeps whatever it is asked.
    void KeepModelSize(HWND hwnd) {
        auto it = peers_.find(hwnd);
        auto* top = it == peers_.end() ? nullptr : dynamic_cast<wxTopLevelWindow*>(it->second.window.get());
        if (!top || !top->IsShown()) return;
        Peer& peer = it->second;
        const wxSize model = ToWxRect(peer.placed).GetSize(), shown = top->GetClientSize(),
                     outer = top->GetSize();
        if (model.x <= 0 || model.y <= 0) return;  // not placed yet
        if (peer.sizeAsks.ShouldAsk({model.x, model.y}, {shown.x, shown.y}, {outer.x, outer.y}))
            top->SetClientSize(model);
    }
    static void OnSystemMenuButton(void* button, void* view) {
        auto* self = static_cast<WxView*>(view);
        for (const auto& [hwnd, peer] : self->peers_)
            if (peer.menuButton == button) return self->ShowSystemMenu(hwnd);
    }
    // The system menu under its button: the model window's own items; the one chosen is its command.
    void ShowSystemMenu(HWND hwnd) {
        auto it = peers_.find(hwnd);
        if (it == peers_.end() || !it->second.window) return;
        const auto items = it->second.state.systemMenu;
        wxMenu menu;
        for (size_t i = 0; i < items.size(); ++i)
            if (items[i].first == 0)
                menu.AppendSeparator();
            else
                menu.Append(kFirstMenuItem + static_cast<int>(i), ToWx(items[i].second));
        wxWindow* window = it->second.window;
        NoteAsking();
        int chosen = -1;
        {
            Showing showing(*this, window, 0, [&menu] { gtk::CancelMenu(menu); });
            chosen = window->GetPopupMenuSelectionFromUser(menu, wxPoint(0, 0)) - kFirstMenuItem;
        }
        --asking_;
        if (chosen >= 0 && chosen < static_cast<int>(items.size()) &&
            items[static_cast<size_t>(chosen)].first)
            ActOnPeer(hwnd, PeerAction::SystemCommand,
                      static_cast<int>(items[static_cast<size_t>(chosen)].first));
    }
    // A menu or dialog of the view's own goes on the screen: the window on top before it is noted.
    void NoteAsking() {
        int x, y, w, h;
        topBeforeAsking_ = 0;
        TopmostWindow(topBeforeAsking_, x, y, w, h);
        ++asking_;
    }

    // The user (or the desktop) moved a top-level window: the model window moves with it.
    void UserMoved(HWND hwnd) {
        auto it = peers_.find(hwnd);
        auto* top = it == peers_.end() ? nullptr : dynamic_cast<wxTopLevelWindow*>(it->second.window.get());
        int x = 0, y = 0;
        if (!top || !top->IsShown() || !gtk::PlaceOf(top, x, y)) return;
        RECT& placed = it->second.placed;
        if (x == placed.left && y == placed.top) return;
        placed = RECT{x, y, x + placed.Width(), y + placed.Height()};
        it->second.reportedPlaces.emplace_back(x, y);
        ActOnPeer(hwnd, PeerAction::Move, x, y);
    }
    // The model's place and size of a top-level window, when the model moved or sized it: the client
    // area takes the model's size, the window (its title bar) the model's top left. A place the desktop
    // reported comes back from the model as its echo, which moves nothing: the desktop may have moved
    // the window on since (while it maps a window it reports passing places), and following the echo
    // would send the window back there, away from where the user sees it.
    static void PlaceTopLevel(wxTopLevelWindow& top, Peer& peer) {
        RECT r = peer.state.rect;
        auto& reported = peer.reportedPlaces;
        if (const auto echo = std::find(reported.begin(), reported.end(), std::make_pair(r.left, r.top));
            echo != reported.end()) {
            reported.erase(reported.begin(), echo + 1);
            r = RECT{peer.placed.left, peer.placed.top, peer.placed.left + r.Width(),
                     peer.placed.top + r.Height()};
        } else if (r.left != peer.placed.left || r.top != peer.placed.top) {
            reported.clear();
        }
        if (r == peer.placed && top.GetClientSize() == ToWxRect(r).GetSize()) return;
        top.SetClientSize(r.Width(), r.Height());
        gtk::MoveTo(&top, r.left, r.top);
        peer.placed = r;
    }

    // Every peer draws with the dialog font.
    wxWindow* MakePeer(const PeerState& s, wxWindow* parent) {
        wxWindow* w = MakePeerOfKind(s, parent);
        if (w) w->SetFont(dialogFont_);
        if (auto* label = dynamic_cast<wxStaticText*>(w)) WrapIfTall(label, s);
        return w;
    }
    // A static of more than one line's height breaks its text into lines at the words, unless its
    // style keeps it on one line.
    void WrapIfTall(wxStaticText* label, const PeerState& s) {
        const uint32_t type = s.style & kStaticTypeMask;
        if (type != SS_LEFT && type != SS_CENTER && type != SS_RIGHT) return;
        if (s.rect.bottom - s.rect.top < 2 * kDialogBaseUnitY) return;
        using Fn = void(void*, int);
        static Fn* wrap = gtk::Find<Fn>("gtk_label_set_line_wrap");
        if (wrap && label->GetHandle()) wrap(label->GetHandle(), 1);
    }

    wxWindow* MakePeerOfKind(const PeerState& s, wxWindow* parent) {
        const HWND hwnd = s.hwnd;
        if (!parent) return MakeTopLevel(s);
        switch (s.kind) {
            case WindowKind::Static:
                if (s.surface || (s.style & kStaticTypeMask) == SS_BITMAP) return new PicturePeer(parent);
                return new wxStaticText(parent, wxID_ANY, ToWx(s.text), wxDefaultPosition, wxDefaultSize,
                                        wxST_NO_AUTORESIZE);
            case WindowKind::Button: {
                const uint32_t type = s.style & BS_TYPEMASK;
                if (type == BS_GROUPBOX) return new wxStaticBox(parent, wxID_ANY, ToWx(s.text));
                if (type == BS_CHECKBOX || type == BS_AUTOCHECKBOX) {
                    auto* box = new wxCheckBox(parent, wxID_ANY, ToWx(s.text));
                    box->Bind(wxEVT_CHECKBOX, [hwnd](wxCommandEvent& e) {
                        ActOnPeer(hwnd, e.IsChecked() ? PeerAction::Check : PeerAction::Uncheck);
                    });
                    return box;
                }
                if (type == BS_RADIOBUTTON || type == BS_AUTORADIOBUTTON) {
                    auto* radio = new wxRadioButton(parent, wxID_ANY, ToWx(s.text));
                    radio->Bind(wxEVT_RADIOBUTTON,
                                [hwnd](wxCommandEvent&) { ActOnPeer(hwnd, PeerAction::Click); });
                    return radio;
                }
                // A shaded button shows its icon as its face.
                wxButton* button = s.icon ? new wxBitmapButton(parent, wxID_ANY, PortFace())
                                          : new wxButton(parent, wxID_ANY, ToWx(s.text));
                button->Bind(wxEVT_BUTTON, [hwnd](wxCommandEvent&) { ActOnPeer(hwnd, PeerAction::Click); });
                return button;
            }
            case WindowKind::Edit: {
                long style = 0;
                if (s.style & ES_MULTILINE) style |= wxTE_MULTILINE;
                if (s.style & ES_PASSWORD) style |= wxTE_PASSWORD;
                if (s.style & ES_READONLY) style |= wxTE_READONLY;
                auto* edit =
                    new wxTextCtrl(parent, wxID_ANY, ToWx(s.text), wxDefaultPosition, wxDefaultSize, style);
                edit->Bind(wxEVT_TEXT, [this, hwnd, edit](wxCommandEvent&) {
                    typed_[hwnd].push_back(edit->GetValue().ToStdWstring());
                    ActOnPeer(hwnd, PeerAction::Type, -1, 0, typed_[hwnd].back());
                });
                return edit;
            }
            case WindowKind::ComboBox: {
                auto* choice = new wxChoice(parent, wxID_ANY);
                choice->Bind(wxEVT_CHOICE, [hwnd](wxCommandEvent& e) {
                    ActOnPeer(hwnd, PeerAction::Select, e.GetSelection());
                });
                return choice;
            }
            case WindowKind::ListView:
                return new ListPeer(parent, hwnd, (s.style & LVS_NOCOLUMNHEADER) == 0,
                                    [this](wxWindow* list) { MarkChanged(list); });
            case WindowKind::Tab: {
                auto* tabs = new wxNotebook(parent, wxID_ANY);
                tabs->Bind(wxEVT_NOTEBOOK_PAGE_CHANGED, [hwnd](wxBookCtrlEvent& e) {
                    ActOnPeer(hwnd, PeerAction::Select, e.GetSelection());
                });
                return tabs;
            }
            case WindowKind::Foreign:
                return new wxPanel(parent, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxBORDER_SIMPLE);
            case WindowKind::Header:
                return nullptr;  // the report list's peer draws its own header
            case WindowKind::Frame:
            case WindowKind::Dialog:
                return new wxPanel(parent, wxID_ANY);
        }
        return nullptr;
    }

    // Brings a peer's content in line with the copy of its model window.
    // The model's echo of what the user typed is not written back while later keys are on their
    // way: an older text would overwrite them. A text the user did not type is the model's own.
    bool IsEchoOfTyping(HWND hwnd, const std::wstring& text) {
        auto it = typed_.find(hwnd);
        if (it == typed_.end()) return false;
        auto& sent = it->second;
        auto match = std::find(sent.begin(), sent.end(), text);
        if (match == sent.end()) {
            // The model types a text over the old one key by key: a start of a text on its way is
            // that text's echo, not yet whole.
            if (std::any_of(sent.begin(), sent.end(),
                            [&text](const std::wstring& t) { return t.starts_with(text); }))
                return true;
            typed_.erase(it);
            return false;
        }
        sent.erase(sent.begin(), match + 1);
        return true;
    }

    void SyncContent(wxWindow* w, const PeerState& s) {
        const wxString text = ToWx(s.text);
        if (auto* edit = dynamic_cast<wxTextCtrl*>(w)) {
            if (!IsEchoOfTyping(s.hwnd, s.text) && edit->GetValue() != text) edit->ChangeValue(text);
        } else if (auto* box = dynamic_cast<wxCheckBox*>(w)) {
            box->SetLabel(text);
            box->SetValue(s.check == BST_CHECKED);
        } else if (auto* radio = dynamic_cast<wxRadioButton*>(w)) {
            radio->SetLabel(text);
            radio->SetValue(s.check == BST_CHECKED);
        } else if (auto* choice = dynamic_cast<wxChoice*>(w)) {
            wxArrayString items;
            for (const auto& item : s.items) items.Add(ToWx(item));
            if (choice->GetStrings() != items) choice->Set(items);
            // A list without a chosen item shows its text when an item has it.
            choice->SetSelection(s.curSel >= 0 ? s.curSel : choice->FindString(text, true));
            ShowDroppedList(choice, s);
        } else if (auto* tabs = dynamic_cast<wxNotebook*>(w)) {
            if (tabs->GetPageCount() != s.items.size()) {
                tabs->DeleteAllPages();
                // Empty pages: the model's page controls stay the dialog's children above the strip.
                for (const auto& item : s.items)
                    tabs->AddPage(new wxPanel(tabs, wxID_ANY, wxDefaultPosition, wxSize(0, 0)), ToWx(item));
            }
            for (size_t i = 0; i < s.items.size(); ++i) tabs->SetPageText(i, ToWx(s.items[i]));
            if (s.curSel >= 0 && static_cast<size_t>(s.curSel) < s.items.size())
                tabs->ChangeSelection(static_cast<size_t>(s.curSel));
            tabs->Lower();
        } else if (auto* list = dynamic_cast<ListPeer*>(w)) {
            list->Sync(s);
        } else if (auto* picture = dynamic_cast<PicturePeer*>(w)) {
            picture->SetSurface(s.surface);
        } else if (auto* top = dynamic_cast<wxTopLevelWindow*>(w)) {
            if (top->GetTitle() != text) gtk::SetTitle(top, text);
        } else if (dynamic_cast<wxPanel*>(w) == nullptr && dynamic_cast<wxBitmapButton*>(w) == nullptr) {
            w->SetLabel(text);
        }
        w->Enable(s.enabled);
    }

    // A combo box the model has dropped down shows its list under it, over the dialog, as the
    // platform's own does; a click on an item chooses it.
    void ShowDroppedList(wxChoice* choice, const PeerState& s) {
        const HWND hwnd = s.hwnd;
        auto it = droppedLists_.find(hwnd);
        if (it != droppedLists_.end() && !it->second) {  // gone with its window
            droppedLists_.erase(it);
            it = droppedLists_.end();
        }
        if (!s.dropped || !s.visible || s.items.empty()) {
            if (it != droppedLists_.end()) {
                it->second->Destroy();
                droppedLists_.erase(it);
            }
            return;
        }
        wxWindow* top = wxGetTopLevelParent(choice);
        wxPoint at(0, s.rect.bottom - s.rect.top);
        for (wxWindow* w = choice; w && w != top; w = w->GetParent()) at += w->GetPosition();
        if (it == droppedLists_.end()) {
            auto* list = new wxListBox(top, wxID_ANY);
            list->SetFont(dialogFont_);
            list->Bind(wxEVT_LISTBOX,
                       [hwnd](wxCommandEvent& e) { ActOnPeer(hwnd, PeerAction::Select, e.GetSelection()); });
            it = droppedLists_.emplace(hwnd, list).first;
        }
        wxListBox* list = it->second;
        if (list->GetStrings() != choice->GetStrings()) list->Set(choice->GetStrings());
        if (s.curSel >= 0 && static_cast<unsigned>(s.curSel) < list->GetCount()) list->SetSelection(s.curSel);
        constexpr int kShownItems = 8;
        const int lines = std::min<int>(kShownItems, static_cast<int>(s.items.size()));
        list->SetSize(at.x, at.y, s.rect.right - s.rect.left, lines * (dialogFont_.GetPixelSize().y + 6) + 4);
        list->Show();
        list->Raise();
    }

    void Apply(const PeerState& s) {
        auto it = peers_.find(s.hwnd);
        if (it != peers_.end() && !it->second.window) {
            // The toolkit destroyed the peer on its own: it is never used again, but made anew.
            peers_.erase(it);
            it = peers_.end();
        }
        if (it == peers_.end()) {
            wxWindow* parent = ParentWindow(s);
            if (s.parent && !parent) {
                pending_[s.hwnd] = s;  // its parent's peer comes first
                return;
            }
            wxWindow* w = MakePeer(s, parent);
            it = peers_.emplace(s.hwnd, Peer{w, s, nullptr, {}, {}, {}}).first;
            if (auto* top = dynamic_cast<wxTopLevelWindow*>(w)) DressTopLevel(*top, it->second);
        }
        if (wxWindow* old = it->second.window;
            s.icon && dynamic_cast<wxButton*>(old) && !dynamic_cast<wxBitmapButton*>(old)) {
            // The program made the button a shaded one once it had it: the peer is made anew with its face.
            it->second.window = MakePeer(s, old->GetParent());
            old->Destroy();
        }
        const std::wstring before = it->second.state.text;
        it->second.state = s;
        wxWindow* w = it->second.window;
        if (!w) return;
        SyncContent(w, s);
        auto* top = dynamic_cast<wxTopLevelWindow*>(w);
        if (top)
            PlaceTopLevel(*top, it->second);
        else
            w->SetSize(ToWxRect(s.rect));
        const bool show = top ? s.visible : (s.style & WS_VISIBLE) != 0;
        if (w->IsShown() != show) {
            // A window shown again is drawn anew before it counts as on the screen.
            if (show) painted_.erase(s.hwnd);
            // A window that comes up goes on top and takes the keyboard, as a dialog the program opens does.
            if (show && top)
                gtk::ShowActive(top);
            else
                w->Show(show);
        }
        if (!top) MarkChanged(w);
        if (s.tookFocus) FollowModelFocus(s.hwnd, w);
        if (!top && s.text != before && w->IsShownOnScreen()) NoteLateTextFaults(it->second);
        // Children that waited for this peer.
        std::vector<PeerState> waiting;
        for (auto p = pending_.begin(); p != pending_.end();) {
            if (p->second.parent == s.hwnd) {
                waiting.push_back(p->second);
                p = pending_.erase(p);
            } else {
                ++p;
            }
        }
        for (const auto& child : waiting) Apply(child);
    }

    // The title bar the template asks for, and the owner it stays above (the desktop keeps an owned
    // window on top of its owner and out of the task bar).
    void DressTopLevel(wxTopLevelWindow& top, Peer& peer) {
        const PeerState& s = peer.state;
        if ((s.style & WS_CAPTION) == WS_CAPTION) {
            peer.menuButton =
                gtk::AddTitleBar(&top, (s.style & WS_SYSMENU) != 0, &WxView::OnSystemMenuButton, this);
            gtk::SetTitle(&top, ToWx(s.text));
        }
        if (auto owner = peers_.find(s.owner); owner != peers_.end() && owner->second.window)
            if (auto* ownerTop = dynamic_cast<wxTopLevelWindow*>(owner->second.window.get()))
                gtk::SetOwner(&top, ownerTop);
    }

    // The top-level window a peer lies in.
    HWND TopHwndOf(HWND hwnd) const {
        for (auto it = peers_.find(hwnd); it != peers_.end() && it->second.state.parent;
             it = peers_.find(it->second.state.parent))
            hwnd = it->second.state.parent;
        return hwnd;
    }
    // A text the program sets while its control is on the screen has to fit as those checked when the
    // window was captured do: what does not is kept for the window's next layout check.
    void NoteLateTextFaults(const Peer& peer) {
        std::vector<std::string> faults;
        CollectTextFaults(peer, faults);
        if (faults.empty()) return;
        auto& kept = lateFaults_[TopHwndOf(peer.state.hwnd)];
        for (const auto& fault : faults) kept.insert(fault + " (a text set while shown)");
    }

    void Drop(HWND hwnd) {
        pending_.erase(hwnd);
        if (auto dropped = droppedLists_.find(hwnd); dropped != droppedLists_.end()) {
            if (dropped->second) dropped->second->Destroy();
            droppedLists_.erase(dropped);
        }
        typed_.erase(hwnd);
        auto it = peers_.find(hwnd);
        if (it == peers_.end()) return;
        wxWindow* w = it->second.window;
        peers_.erase(it);
        // Peers below it go with their parent's window.
        auto below = [w](wxWindow* c) {
            for (wxWindow* p = c ? c->GetParent() : nullptr; p; p = p->GetParent())
                if (p == w) return true;
            return false;
        };
        for (auto c = peers_.begin(); c != peers_.end();) {
            if (w && below(c->second.window))
                c = peers_.erase(c);
            else
                ++c;
        }
        painted_.erase(hwnd);
        changed_.erase(hwnd);
        drawn_.erase(hwnd);
        lateFaults_.erase(hwnd);
        focusOf_.erase(w);
        if (w) {
            if (!w->IsTopLevel()) MarkChanged(w);
            w->Hide();  // a top-level window is deleted later, at idle time; it leaves the screen now
            // A menu or dialog the view shows over the window ends with it, and the window stays until
            // that call has returned: the toolkit would delete a dialog with its parent, or a window
            // whose menu call is still running.
            if (EndShownOver(w))
                leftOver_.emplace_back(w);
            else
                w->Destroy();
        }
    }

    // A control changed, appeared or went: its window is drawn again, and does not count as drawn
    // until a paint cycle that began after the change has ended.
    void MarkChanged(wxWindow* w) {
        wxWindow* top = wxGetTopLevelParent(w);
        if (!top || !top->IsShown()) return;
        for (const auto& [hwnd, peer] : peers_)
            if (peer.window == top) {
                changed_[hwnd] = ++changeCount_;
                top->Refresh();
                return;
            }
    }
    bool DrawnSinceChanged(HWND top) const {
        auto changed = changed_.find(top);
        if (changed == changed_.end()) return true;
        auto drawn = drawn_.find(top);
        return drawn != drawn_.end() && drawn->second >= changed->second;
    }

    bool Capture(HWND hwnd, const std::string& path) {
        auto it = peers_.find(hwnd);
        if (it == peers_.end() || !it->second.window) return false;
        const wxRect r = ScreenRectOf(it->second.window);
        std::vector<uint8_t> rgb;
        if (!GrabScreen(r.x, r.y, r.width, r.height, rgb)) return false;
        wxImage image(r.width, r.height);
        std::copy(rgb.begin(), rgb.end(), image.GetData());
        return image.SaveFile(wxString::FromUTF8(path), wxBITMAP_TYPE_PNG);
    }

    std::thread thread_;
    std::promise<void> threadEnded_;  // set as the view thread ends
    std::future<void> ended_;
    std::atomic<bool> over_{false};  // the view thread has ended
    std::atomic<uint64_t> posted_{0}, applied_{0};
    std::atomic<uint64_t> lastRequest_{0};  // the number of the last request asked (AskUser)
    std::atomic<bool> stopped_{false};
    std::atomic<bool> ending_{false};   // told to stop (EndAsking): every later request gets its Escape
    std::mutex endLock_;                // guards the two below
    std::set<uint64_t> endedRequests_;  // requests told to end (EndShown) whose call has not ended
    uint64_t endedThrough_ = 0;         // every request up to this one was told to end (EndShown(0))
    mutable std::mutex loopLock_;       // held while a call is handed to the view thread
    bool loopEnded_ = false;            // guarded by loopLock_: the view thread's loop has returned
    int asking_ = 0;                    // view thread only: real dialogs and menus open
    std::vector<std::shared_ptr<Shown>> shown_;    // view thread only: those open, outermost first
    std::vector<wxWeakRef<wxWindow>> leftOver_;    // view thread only: removed, to go once uncovered
    unsigned long topBeforeAsking_ = 0;            // view thread only: the window on top before the last one
    std::unordered_map<HWND, Peer> peers_;         // view thread only
    std::unordered_map<HWND, PeerState> pending_;  // view thread only
    std::set<HWND> painted_;                       // view thread only: top-level peers drawn once
    uint64_t changeCount_ = 0;                     // view thread only: changes of controls so far
    std::unordered_map<HWND, uint64_t> changed_, drawn_;        // view thread only: per top-level peer, the
                                                                // last change below it and the last drawn
    std::unordered_map<HWND, std::deque<std::wstring>> typed_;  // view thread only: texts not yet echoed
    std::unordered_map<HWND, wxWeakRef<wxListBox>> droppedLists_;  // view thread only: combo lists shown down
    wxFont dialogFont_;                                            // view thread only, chosen at the start
    std::unordered_map<wxWindow*, HWND> focusOf_;  // view thread only: per top-level window, the control
                                                   // with the keyboard as the model last heard or said
    std::unordered_map<HWND, std::set<std::string>>
        lateFaults_;  // view thread only: per top-level
                      // window, texts set while shown that do not fit
};

}  // namespace
}  // namespace platform::ui::view

extern "C" __attribute__((visibility("default"))) platform::ui::view::ViewSink* LprUiViewStart() {
    using platform::ui::view::WxView;
    auto* view = new WxView;
    if (!view->Start()) {
        delete view;
        return nullptr;  // the display cannot be opened: the caller runs headless
    }
    return view;
}
