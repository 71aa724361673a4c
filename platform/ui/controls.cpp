// Built-in behaviour of each window kind (what DefWindowProc gives) and the control classes. State
// lives in the window's record and is touched only on the window's own thread; notifications go to
// the parent as WM_COMMAND or WM_NOTIFY, as the desktop controls send them.
#include "platform/ui/controls.h"

#include <algorithm>
#include <cwctype>

#include "platform/ui/font.h"
#include "platform/ui/header.h"
#include "platform/ui/header_proc.h"
#include "platform/ui/metrics.h"
#include "platform/ui/model.h"
#include "platform/ui/platform_dialogs.h"
#include "platform/ui/private_messages.h"

namespace platform::ui {

using namespace detail;

// ---- picture surface ----

void PictureSurface::Resize(int width, int height) {
    // The old picture is not kept: the new one starts black, even when the size is unchanged.
    // Negative sizes count as 0, which leaves no pixels.
    std::lock_guard<std::mutex> guard(mutex_);
    width_ = std::max(0, width);
    height_ = std::max(0, height);
    pixels_.assign(static_cast<size_t>(width_) * height_ * 3, 0);
    ++generation_;
}
int PictureSurface::Width() const {
    std::lock_guard<std::mutex> guard(mutex_);
    return width_;
}
int PictureSurface::Height() const {
    std::lock_guard<std::mutex> guard(mutex_);
    return height_;
}
// Reads width * height * 3 bytes without padding between rows, so 4 by 2 pixels take 24 bytes; the
// caller must supply that many. The surface takes on the new size.
void PictureSurface::Fill(int width, int height, const uint8_t* bgr) {
    std::lock_guard<std::mutex> guard(mutex_);
    width_ = std::max(0, width);
    height_ = std::max(0, height);
    pixels_.assign(bgr, bgr + static_cast<size_t>(width_) * height_ * 3);
    ++generation_;
}
void PictureSurface::FillColor(uint8_t b, uint8_t g, uint8_t r) {
    std::lock_guard<std::mutex> guard(mutex_);
    for (size_t i = 0; i + 2 < pixels_.size(); i += 3) {
        pixels_[i] = b;
        pixels_[i + 1] = g;
        pixels_[i + 2] = r;
    }
    ++generation_;
}
// A point outside the picture is ignored and does not count as a change, so the generation stays
// as it was.
void PictureSurface::SetPixel(int x, int y, uint8_t b, uint8_t g, uint8_t r) {
    std::lock_guard<std::mutex> guard(mutex_);
    if (x < 0 || y < 0 || x >= width_ || y >= height_) return;
    // Rows lie one after the other, three bytes a pixel: in a picture 10 wide, the point (3, 2)
    // starts at (2 * 10 + 3) * 3 = 69.
    const size_t at = (static_cast<size_t>(y) * width_ + x) * 3;
    pixels_[at] = b;
    pixels_[at + 1] = g;
    pixels_[at + 2] = r;
    ++generation_;
}
std::optional<uint32_t> PictureSurface::Pixel(int x, int y) const {
    std::lock_guard<std::mutex> guard(mutex_);
    if (x < 0 || y < 0 || x >= width_ || y >= height_) return std::nullopt;
    const size_t at = (static_cast<size_t>(y) * width_ + x) * 3;
    // Blue goes into the lowest byte: b = 1, g = 2, r = 3 gives 0x030201.
    return static_cast<uint32_t>(pixels_[at]) | static_cast<uint32_t>(pixels_[at + 1]) << 8 |
           static_cast<uint32_t>(pixels_[at + 2]) << 16;
}
std::vector<uint8_t> PictureSurface::Copy() const {
    std::lock_guard<std::mutex> guard(mutex_);
    return pixels_;
}
// The number goes up with each change made through Resize, Fill, FillColor or SetPixel, so a
// reader can compare it with the last one it saw before paying for a Copy.
uint64_t PictureSurface::Generation() const {
    std::lock_guard<std::mutex> guard(mutex_);
    return generation_;
}

// The surface is made at the first request, in the window's size at that moment. The caller shares
// ownership, so the pixels stay valid for it after the window is gone. An unknown handle gives
// null.
std::shared_ptr<PictureSurface> GetPictureSurface(HWND staticWindow) {
    auto d = Lookup(staticWindow);
    if (!d) return nullptr;
    std::shared_ptr<PictureSurface> surface;
    bool made = false;
    {
        // Looking and making happen under one lock, so two threads asking at once get the same
        // surface. Resize takes the surface's own mutex inside the model's lock; code that needs
        // both must keep that order.
        std::lock_guard<ModelMutex> guard(ModelLock());
        if (!d->ctl.surface) {
            d->ctl.surface = std::make_shared<PictureSurface>();
            d->ctl.surface->Resize(d->rect.Width(), d->rect.Height());
            made = true;
        }
        surface = d->ctl.surface;
    }
    // A view shows the surface only once it knows of it: a surface made after the window is news,
    // told on the window's own thread (where its control state is read).
    if (made && OnOwnerThread(*d)) NotifyWindowChanged(staticWindow, WindowChange::Content);
    return surface;
}

namespace {

// Compares the first `count` characters and is false when either text is shorter. A count of 0 is
// true for any two texts.
bool EqualNoCase(const std::wstring& a, const std::wstring& b, size_t count) {
    if (a.size() < count || b.size() < count) return false;
    for (size_t i = 0; i < count; ++i)
        if (std::towlower(a[i]) != std::towlower(b[i])) return false;
    return true;
}

// The lock covers the assignment and is released before the notice, so whatever the observer does
// in answer does not run inside this function's lock.
void SetCaption(WindowData& d, const std::wstring& text) {
    {
        std::lock_guard<ModelMutex> guard(ModelLock());
        d.caption = text;
    }
    NotifyObserverChanged(d.handle, WindowChange::Text);
}

// Gives a copy taken under the lock. Callers such as EditInsert change their copy freely and store
// it with SetCaption.
std::wstring Caption(const WindowData& d) {
    std::lock_guard<ModelMutex> guard(ModelLock());
    return d.caption;
}

uint32_t Style(const WindowData& d) {
    std::lock_guard<ModelMutex> guard(ModelLock());
    return d.style;
}

// ---- buttons ----

void UncheckRadioGroup(HWND button) {
    // A group starts at the nearest sibling with WS_GROUP, at or before the button (or at the
    // first child), and ends before the next WS_GROUP. With A (group), B, C, D (group), a click on
    // C walks back to A, then visits A, B and C and stops at D.
    HWND parent = GetParent(button);
    auto siblings = GetChildren(parent);
    auto self = std::find(siblings.begin(), siblings.end(), button);
    if (self == siblings.end()) return;
    auto first = self;
    while (first != siblings.begin() && !(GetStyle(*first) & WS_GROUP)) --first;
    for (auto it = first; it != siblings.end(); ++it) {
        if (it != first && (GetStyle(*it) & WS_GROUP)) break;
        // Another kind of control between the radio buttons is passed over; it ends the group only
        // if it carries WS_GROUP itself.
        if (*it == button || GetWindowKind(*it) != WindowKind::Button) continue;
        // Sent as a message, so the sibling's own BM_SETCHECK code updates it and tells the
        // observer if its state really changed. Plain BS_RADIOBUTTON siblings are left to their
        // program.
        if ((GetStyle(*it) & BS_TYPEMASK) == BS_AUTORADIOBUTTON) SendMessage(*it, BM_SETCHECK, BST_UNCHECKED);
    }
}

// `handled` is set at the start and taken back in the default branch. ControlProc then gives the
// message to the handling that all kinds share, which is how a button's text and font are served.
LRESULT ButtonProc(WindowData& d, UINT message, WPARAM wParam, LPARAM, bool* handled) {
    const uint32_t type = Style(d) & BS_TYPEMASK;
    *handled = true;
    switch (message) {
        case BM_GETCHECK:
            return d.ctl.check;
        case BM_SETCHECK:
            // Setting the state a button already has sends no notice, so UncheckRadioGroup can go
            // over the whole group without causing needless redraws.
            if (d.ctl.check != static_cast<int>(wParam)) {
                d.ctl.check = static_cast<int>(wParam);
                NotifyObserverChanged(d.handle, WindowChange::State);
            }
            return 0;
        case BM_CLICK:
            // A disabled button and a group box swallow the click: no state changes and the parent
            // gets no BN_CLICKED.
            if (!IsWindowEnabled(d.handle) || type == BS_GROUPBOX) return 0;
            if (type == BS_AUTOCHECKBOX) {
                // A state other than BST_CHECKED turns into checked, so a box left in a third
                // state becomes checked at the next click.
                SendMessage(d.handle, BM_SETCHECK, d.ctl.check == BST_CHECKED ? BST_UNCHECKED : BST_CHECKED);
            } else if (type == BS_AUTORADIOBUTTON) {
                SendMessage(d.handle, BM_SETCHECK, BST_CHECKED);
                UncheckRadioGroup(d.handle);
            }
            // The parent is told last, when this button and its group already have their new
            // states, so a BN_CLICKED handler that asks for them reads the result of the click.
            NotifyParentCommand(d.handle, BN_CLICKED);
            return 0;
        case WM_GETDLGCODE:
            if (type == BS_DEFPUSHBUTTON) return DLGC_BUTTON | DLGC_DEFPUSHBUTTON;
            if (type == BS_PUSHBUTTON) return DLGC_BUTTON | DLGC_UNDEFPUSHBUTTON;
            if (type == BS_RADIOBUTTON || type == BS_AUTORADIOBUTTON) return DLGC_BUTTON | DLGC_RADIOBUTTON;
            if (type == BS_GROUPBOX) return DLGC_STATIC;
            // What remains here, check boxes among them, is a button that is neither a push button
            // nor a radio button for the dialog's keyboard handling.
            return DLGC_BUTTON;
        default:
            *handled = false;
            return 0;
    }
}

// ---- edits ----

uint32_t EditLimit(const WindowData& d) { return d.ctl.limit ? d.ctl.limit : 30000; }

// Replaces the selection by `text` as typing does: style checks, limit, then EN_UPDATE and EN_CHANGE.
bool EditInsert(WindowData& d, std::wstring text) {
    // ES_READONLY and ES_NUMBER are not looked at here. The typing branches of EditProc check them
    // first, so EM_REPLACESEL can put any text into such an edit.
    const uint32_t style = Style(d);
    for (wchar_t& c : text) {
        if (style & ES_UPPERCASE) c = static_cast<wchar_t>(std::towupper(c));
        if (style & ES_LOWERCASE) c = static_cast<wchar_t>(std::towlower(c));
    }
    std::wstring caption = Caption(d);
    const int len = static_cast<int>(caption.size());
    // The ends may be stored in reverse and may lie beyond a text that has become shorter. Sorting
    // and clamping make 5 and 2 the range 2 to 5, and in a text of 3 characters the range 2 to 3.
    const int start = std::clamp(std::min(d.ctl.selStart, d.ctl.selEnd), 0, len);
    const int end = std::clamp(std::max(d.ctl.selStart, d.ctl.selEnd), 0, len);
    // The replaced characters make room first: 10 characters with 3 selected and 5 inserted give
    // 12. Text that would pass the limit is refused whole, not cut, and the parent gets
    // EN_MAXTEXT.
    const size_t newLen = caption.size() - (end - start) + text.size();
    if (newLen > EditLimit(d)) {
        NotifyParentCommand(d.handle, EN_MAXTEXT);
        return false;
    }
    caption.replace(start, end - start, text);
    // The caret goes behind the inserted text, and nothing stays selected. This and the caption
    // are set before the notices, so a parent that reads the edit in EN_UPDATE or EN_CHANGE sees
    // the finished change.
    d.ctl.selStart = d.ctl.selEnd = start + static_cast<int>(text.size());
    SetCaption(d, caption);
    NotifyParentCommand(d.handle, EN_UPDATE);
    NotifyParentCommand(d.handle, EN_CHANGE);
    return true;
}

// A selection is removed whichever key was pressed; `before` matters only without one. Where there
// is nothing to remove, at the start for Backspace or at the end for Delete, no notice goes out.
void EditDelete(WindowData& d, bool before) {
    std::wstring caption = Caption(d);
    const int len = static_cast<int>(caption.size());
    int start = std::clamp(std::min(d.ctl.selStart, d.ctl.selEnd), 0, len);
    int end = std::clamp(std::max(d.ctl.selStart, d.ctl.selEnd), 0, len);
    if (start == end) {
        // With the caret at 2 in "abcd", Backspace widens the empty range to 1..2 and removes 'b';
        // Delete widens it to 2..3 and removes 'c'.
        if (before && start > 0)
            --start;
        else if (!before && end < len)
            ++end;
        else
            return;
    }
    caption.erase(start, end - start);
    d.ctl.selStart = d.ctl.selEnd = start;
    SetCaption(d, caption);
    NotifyParentCommand(d.handle, EN_UPDATE);
    NotifyParentCommand(d.handle, EN_CHANGE);
}

LRESULT EditProc(WindowData& d, UINT message, WPARAM wParam, LPARAM lParam, bool* handled) {
    *handled = true;
    const uint32_t style = Style(d);
    switch (message) {
        case WM_GETDLGCODE: {
            LRESULT code = DLGC_WANTCHARS | DLGC_HASSETSEL | DLGC_WANTARROWS;
            // Both styles are needed before the edit claims all keys; otherwise Enter stays with
            // the dialog, which uses it for its default button.
            if ((style & ES_MULTILINE) && (style & ES_WANTRETURN)) code |= DLGC_WANTALLKEYS;
            return code;
        }
        case WM_SETTEXT:
            // Text set by the program does not pass through EditInsert: the limit and the case
            // styles do not apply to it, and the parent gets EN_CHANGE without EN_UPDATE. The
            // caret returns to the start.
            SetCaption(d, lParam ? reinterpret_cast<const wchar_t*>(lParam) : L"");
            d.ctl.selStart = d.ctl.selEnd = 0;
            NotifyParentCommand(d.handle, EN_CHANGE);
            return 1;
        case WM_CHAR: {
            if (style & ES_READONLY) return 0;
            const wchar_t c = static_cast<wchar_t>(wParam);
            // Backspace arrives as a character, while Delete has none and is handled in
            // WM_KEYDOWN.
            if (c == VK_BACK) {
                EditDelete(d, true);
            } else if (c == L'\r') {
                if (style & ES_MULTILINE) EditInsert(d, L"\r\n");
            } else if (c >= 0x20) {
                // ES_NUMBER is applied to typed characters here, one at a time.
                if ((style & ES_NUMBER) && !(c >= L'0' && c <= L'9')) return 0;
                EditInsert(d, std::wstring(1, c));
            }
            return 0;
        }
        case WM_KEYDOWN:
            if (wParam == VK_DELETE && !(style & ES_READONLY))
                EditDelete(d, false);
            else if (wParam == VK_RETURN && (style & ES_MULTILINE) && (style & ES_WANTRETURN) &&
                     !(style & ES_READONLY))
                EditInsert(d, L"\r\n");
            return 0;
        case EM_SETSEL: {
            // Positions are kept within the current text. In "hello", 0 and -1 select everything,
            // stored as 0 and 5; a start behind the end is stored as given and sorted by whoever
            // reads it.
            const int len = static_cast<int>(Caption(d).size());
            int start = static_cast<int>(static_cast<intptr_t>(wParam));
            int end = static_cast<int>(lParam);
            if (start == -1) {
                d.ctl.selStart = d.ctl.selEnd = std::clamp(d.ctl.selEnd, 0, len);  // no selection, caret kept
                return 0;
            }
            if (end == -1 || end > len) end = len;
            d.ctl.selStart = std::clamp(start, 0, len);
            d.ctl.selEnd = std::clamp(end, 0, len);
            return 0;
        }
        case EM_GETSEL:
            // Either pointer may be null. The smaller position comes first, whichever way round
            // the selection was stored.
            if (wParam) *reinterpret_cast<int*>(wParam) = std::min(d.ctl.selStart, d.ctl.selEnd);
            if (lParam) *reinterpret_cast<int*>(lParam) = std::max(d.ctl.selStart, d.ctl.selEnd);
            return static_cast<LRESULT>(
                MakeWParam(std::min(d.ctl.selStart, d.ctl.selEnd), std::max(d.ctl.selStart, d.ctl.selEnd)));
        case EM_REPLACESEL:
            EditInsert(d, lParam ? reinterpret_cast<const wchar_t*>(lParam) : L"");
            return 0;
        case EM_LIMITTEXT:
            // A limit of 0 brings back the default of EditLimit. Text that is already longer is
            // not cut; the limit counts from the next insertion.
            d.ctl.limit = static_cast<uint32_t>(wParam);
            return 0;
        case EM_GETLIMITTEXT:
            return EditLimit(d);
        case EM_SETREADONLY:
            // The flag is kept in the window's style, which each message reads afresh, so typing
            // is barred or allowed from the next key on.
            ModifyStyle(d.handle, wParam ? 0 : ES_READONLY, wParam ? ES_READONLY : 0);
            return 1;
        case WM_SETFOCUS:
            NotifyParentCommand(d.handle, EN_SETFOCUS);
            return 0;
        case WM_KILLFOCUS:
            NotifyParentCommand(d.handle, EN_KILLFOCUS);
            return 0;
        default:
            *handled = false;
            return 0;
    }
}

// ---- combo boxes ----

int ComboFind(const WindowData& d, int start, const std::wstring& text, bool exact) {
    // Searches in a circle from the item after `start` and looks at `start` itself last. `start`
    // must lie between -1 and count - 1, which the callers see to; an empty list gives CB_ERR.
    const int count = static_cast<int>(d.ctl.items.size());
    for (int n = 0; n < count; ++n) {
        // With three items, start 0 visits 1, 2, 0, and start -1 visits 0, 1, 2.
        const int i = (start + 1 + n + count) % count;
        const std::wstring& item = d.ctl.items[i].first;
        // Without `exact`, `text` need only be the beginning of the item, so an empty text matches
        // the first item visited. Case is ignored either way.
        if (exact ? (item.size() == text.size() && EqualNoCase(item, text, text.size()))
                  : EqualNoCase(item, text, text.size()))
            return i;
    }
    return static_cast<int>(CB_ERR);
}

// The caption follows the selection: the item's text, or nothing for a negative index. An index of
// 0 or more must name an existing item. The parent is not told here; a caller acting for the user
// sends CBN_SELCHANGE itself.
void ComboSelect(WindowData& d, int index) {
    d.ctl.curSel = index;
    SetCaption(d, index >= 0 ? d.ctl.items[index].first : std::wstring());
}

void ComboDrop(WindowData& d, bool drop) {
    // A list already in the wanted state causes no notice, so losing the focus can ask for closing
    // without first checking whether the list was open.
    if (d.ctl.dropped == drop) return;
    d.ctl.dropped = drop;
    NotifyObserverChanged(d.handle, WindowChange::State);
    NotifyParentCommand(d.handle, drop ? CBN_DROPDOWN : CBN_CLOSEUP);
}

LRESULT ComboProc(WindowData& d, UINT message, WPARAM wParam, LPARAM lParam, bool* handled) {
    *handled = true;
    auto& items = d.ctl.items;
    // Counted before the message changes the list. So CB_ADDSTRING returns it as the new item's
    // index, and CB_DELETESTRING returns one less as the number of items left.
    const int count = static_cast<int>(items.size());
    const int index = static_cast<int>(static_cast<intptr_t>(wParam));
    switch (message) {
        case WM_GETDLGCODE:
            // While the list is open the box claims all keys, so that Enter and Escape close the
            // list instead of ending the dialog.
            return DLGC_WANTCHARS | DLGC_WANTARROWS | (d.ctl.dropped ? DLGC_WANTALLKEYS : 0);
        case CB_ADDSTRING:
            items.emplace_back(reinterpret_cast<const wchar_t*>(lParam), 0);
            NotifyObserverChanged(d.handle, WindowChange::Content);
            return count;
        case CB_INSERTSTRING: {
            // An index outside the list, -1 included, puts the item at the end.
            const int at = index < 0 || index > count ? count : index;
            items.emplace(items.begin() + at, reinterpret_cast<const wchar_t*>(lParam), 0);
            // The same item stays selected: with item 2 selected, an insertion at 1 makes it item
            // 3. No selection (-1) is below every place and stays.
            if (d.ctl.curSel >= at) ++d.ctl.curSel;
            NotifyObserverChanged(d.handle, WindowChange::Content);
            return at;
        }
        case CB_DELETESTRING:
            if (index < 0 || index >= count) return CB_ERR;
            items.erase(items.begin() + index);
            // Removing the selected item clears the selection and the caption. Removing an earlier
            // one moves the index down, so that it still names the same item.
            if (d.ctl.curSel == index)
                ComboSelect(d, -1);
            else if (d.ctl.curSel > index)
                --d.ctl.curSel;
            NotifyObserverChanged(d.handle, WindowChange::Content);
            return count - 1;
        case CB_RESETCONTENT:
            items.clear();
            ComboSelect(d, -1);
            NotifyObserverChanged(d.handle, WindowChange::Content);
            return 0;
        case CB_GETCOUNT:
            return count;
        case CB_GETCURSEL:
            return d.ctl.curSel;
        case CB_SETCURSEL:
            // An index outside the list clears the selection. -1 is the usual way to ask for that,
            // and it too returns CB_ERR.
            if (index < 0 || index >= count) {
                ComboSelect(d, -1);
                return CB_ERR;
            }
            ComboSelect(d, index);
            return index;
        case CB_GETLBTEXT:
            if (index < 0 || index >= count) return CB_ERR;
            // lParam points to a std::wstring, not to a character buffer, so the text cannot be
            // cut short. With a null pointer the message just gives the length.
            if (lParam) *reinterpret_cast<std::wstring*>(lParam) = items[index].first;
            return static_cast<LRESULT>(items[index].first.size());
        case CB_GETLBTEXTLEN:
            return index < 0 || index >= count ? CB_ERR : static_cast<LRESULT>(items[index].first.size());
        case CB_GETITEMDATA:
            return index < 0 || index >= count ? CB_ERR : items[index].second;
        case CB_SETITEMDATA:
            if (index < 0 || index >= count) return CB_ERR;
            items[index].second = lParam;
            return 0;
        case CB_FINDSTRING:
        case CB_FINDSTRINGEXACT:
            if (!lParam || count == 0) return CB_ERR;
            // wParam names the item after which the search begins. An index outside the list
            // becomes -1, a search from the top, which keeps ComboFind's range rule.
            return ComboFind(d, index < -1 || index >= count ? -1 : index,
                             reinterpret_cast<const wchar_t*>(lParam), message == CB_FINDSTRINGEXACT);
        case CB_SELECTSTRING: {
            if (!lParam || count == 0) return CB_ERR;
            const int found = ComboFind(d, index < -1 || index >= count ? -1 : index,
                                        reinterpret_cast<const wchar_t*>(lParam), false);
            // When nothing matches, the selection stays as it was. A selection made by this
            // message is not reported to the parent.
            if (found >= 0) ComboSelect(d, found);
            return found;
        }
        case CB_SHOWDROPDOWN:
            ComboDrop(d, wParam != 0);
            return 1;
        case CB_GETDROPPEDSTATE:
            return d.ctl.dropped ? 1 : 0;
        case WM_KEYDOWN:
            if (wParam == VK_DOWN || wParam == VK_UP) {
                const int next = std::clamp(d.ctl.curSel + (wParam == VK_DOWN ? 1 : -1), 0, count - 1);
                if (count > 0 && next != d.ctl.curSel) {
                    ComboSelect(d, next);
                    // Sent after the selection and caption have changed, and not when the arrow
                    // key met the end of the list. Keys are the user's act; CB_SETCURSEL makes the
                    // same change without this notice.
                    NotifyParentCommand(d.handle, CBN_SELCHANGE);
                }
            } else if (wParam == VK_F4) {
                ComboDrop(d, !d.ctl.dropped);
            } else if ((wParam == VK_RETURN || wParam == VK_ESCAPE) && d.ctl.dropped) {
                // The parent learns how the list was left before it learns that it closed:
                // CBN_SELENDOK or CBN_SELENDCANCEL, then CBN_CLOSEUP from ComboDrop.
                NotifyParentCommand(d.handle, wParam == VK_RETURN ? CBN_SELENDOK : CBN_SELENDCANCEL);
                ComboDrop(d, false);
            }
            return 0;
        case WM_CHAR:
            if ((Style(d) & CBS_TYPEMASK) == CBS_DROPDOWN && wParam >= 0x20) {
                SetCaption(d, Caption(d) + static_cast<wchar_t>(wParam));
                NotifyParentCommand(d.handle, CBN_EDITCHANGE);
            }
            return 0;
        case WM_SETFOCUS:
            NotifyParentCommand(d.handle, CBN_SETFOCUS);
            return 0;
        case WM_KILLFOCUS:
            // An open list closes first, so the parent gets CBN_CLOSEUP before CBN_KILLFOCUS.
            ComboDrop(d, false);
            NotifyParentCommand(d.handle, CBN_KILLFOCUS);
            return 0;
        default:
            *handled = false;
            return 0;
    }
}

// ---- report lists ----

void ListItemChanged(WindowData& d, int row, UINT oldState, UINT newState) {
    // `row` must exist, because its data goes along in lParam. The observer is told before the
    // parent.
    NMLISTVIEW nm;
    nm.iItem = row;
    nm.uOldState = oldState;
    nm.uNewState = newState;
    nm.uChanged = LVIF_STATE;
    nm.lParam = d.ctl.rows[row].data;
    NotifyObserverChanged(d.handle, WindowChange::Content);
    NotifyParent(d.handle, nm.hdr, LVN_ITEMCHANGED);
}

// The check is reported as a state image number in the bits from 12 up: 1 for unchecked gives
// 0x1000, 2 for checked gives 0x2000.
UINT CheckStateBits(bool checked) { return (checked ? 2u : 1u) << 12; }

// Bits that only one row may have are first taken from the other rows, each with its own
// LVN_ITEMCHANGED, and then set on this row. So the parent hears of the loss before the gain.
void ListSetState(WindowData& d, int row, UINT state, UINT mask) {
    auto& rows = d.ctl.rows;
    if (row < 0 || row >= static_cast<int>(rows.size())) return;
    // Focus is unique; so is the selection of a single-selection list.
    UINT unique = mask & state & LVIS_FOCUSED;
    // `unique` holds bits that are being switched on; clearing a bit leaves the other rows alone.
    // In a list with multiple selection, setting focus and selection together takes the focus from
    // the others but leaves them selected.
    if (Style(d) & LVS_SINGLESEL) unique |= mask & state & LVIS_SELECTED;
    if (unique) {
        for (int i = 0; i < static_cast<int>(rows.size()); ++i) {
            if (i == row || !(rows[i].state & unique)) continue;
            const UINT old = rows[i].state;
            rows[i].state &= ~unique;
            ListItemChanged(d, i, old, rows[i].state);
        }
    }
    const UINT old = rows[row].state;
    // Bits outside the mask keep their value: a selected row given the focus with a mask of
    // LVIS_FOCUSED ends up with both. Bits other than these two are not changed, so a check cannot
    // be set this way.
    rows[row].state =
        (old & ~(mask & (LVIS_FOCUSED | LVIS_SELECTED))) | (state & mask & (LVIS_FOCUSED | LVIS_SELECTED));
    if (rows[row].state != old) ListItemChanged(d, row, old, rows[row].state);
}

// The rows a report list shows whole below its header.
int ListRowsPerPage(const WindowData& d) {
    // A row shown in part does not count. If the client area were 205 high, the header 20 and a
    // row 18, 185 / 18 would give 10. A window lower than its header gives 0.
    return std::max(0, (GetClientRect(d.handle).Height() - ListHeaderHeight(d)) / kListRowHeight);
}

// Makes `top` the first row shown, from 0 to `last`; the view learns of a change.
void ListScrollTo(WindowData& d, int top, int last) {
    // `last` is negative when the rows do not fill a page; the list then stays at row 0.
    top = std::clamp(top, 0, std::max(0, last));
    if (top == d.ctl.listTopRow) return;
    d.ctl.listTopRow = top;
    NotifyObserverChanged(d.handle, WindowChange::Content);
}

// Scrolled by the list itself, the last rows fill its page at the lowest.
void ListScrollWithin(WindowData& d, int top) {
    // With 30 rows and a page of 10, the lowest first row is 20.
    ListScrollTo(d, top, static_cast<int>(d.ctl.rows.size()) - ListRowsPerPage(d));
}

LRESULT ListProc(WindowData& d, UINT message, WPARAM wParam, LPARAM lParam, bool* handled) {
    *handled = true;
    auto& rows = d.ctl.rows;
    auto& columns = d.ctl.columns;
    const int rowCount = static_cast<int>(rows.size());
    // wParam names a row in the item messages and a column in the column messages, so the column
    // branches check it against the columns and not with validRow.
    const int row = static_cast<int>(static_cast<intptr_t>(wParam));
    const bool validRow = row >= 0 && row < rowCount;
    switch (message) {
        case WM_GETDLGCODE:
            return DLGC_WANTARROWS | DLGC_WANTCHARS;
        case LVM_INSERTCOLUMN: {
            const auto* info = reinterpret_cast<const ListColumnInfo*>(lParam);
            // An index out of range is moved to the nearest end; the return value tells where the
            // column really went.
            const int at = std::clamp(row, 0, static_cast<int>(columns.size()));
            columns.insert(columns.begin() + at, ListColumn{info->text, info->width, info->format});
            // The cells move along with the columns, so text right of the new column stays under
            // its own heading. A row with fewer than `at` cells is left alone, since a missing
            // cell reads as empty.
            for (auto& r : rows)
                if (static_cast<int>(r.cells.size()) >= at)
                    r.cells.insert(r.cells.begin() + at, std::wstring());
            NotifyObserverChanged(d.handle, WindowChange::Content);
            return at;
        }
        case LVM_DELETECOLUMN:
            if (row < 0 || row >= static_cast<int>(columns.size())) return 0;
            // Each row's cell goes with its column, so that the cells to the right stay under
            // their headings; rows too short to have that cell are unchanged.
            columns.erase(columns.begin() + row);
            for (auto& r : rows)
                if (row < static_cast<int>(r.cells.size())) r.cells.erase(r.cells.begin() + row);
            NotifyObserverChanged(d.handle, WindowChange::Content);
            return 1;
        case LVM_GETCOLUMNCOUNT:
            return static_cast<LRESULT>(columns.size());
        case LVM_GETCOLUMN:
            if (row < 0 || row >= static_cast<int>(columns.size())) return 0;
            *reinterpret_cast<ListColumnInfo*>(lParam) =
                ListColumnInfo{columns[row].text, columns[row].width, columns[row].format};
            return 1;
        case LVM_GETCOLUMNWIDTH:
            return row >= 0 && row < static_cast<int>(columns.size()) ? columns[row].width : 0;
        case LVM_SETCOLUMNWIDTH:
            if (row < 0 || row >= static_cast<int>(columns.size())) return 0;
            columns[row].width = std::max(0, static_cast<int>(lParam));
            NotifyObserverChanged(d.handle, WindowChange::Content);
            return 1;
        case LVM_GETHEADER:
            return reinterpret_cast<LRESULT>(ListHeader(d.handle));
        case WM_NOTIFY:
            // The header is a child of the list and sends its notices here, to its parent.
            return ListChildNotify(d.handle, lParam);
        case LVM_INSERTITEM: {
            const auto* item = reinterpret_cast<const LVITEM*>(lParam);
            // The place comes from the item, not from wParam, and is moved into range, so a large
            // index appends. The caller should use the returned index.
            const int at = std::clamp(item->iItem, 0, rowCount);
            ListRow r;
            // At least one cell is made, so the row's text has a place even before the first
            // column exists.
            r.cells.assign(std::max<size_t>(1, columns.size()), std::wstring());
            if ((item->mask & LVIF_TEXT) && item->pszText) r.cells[0] = item->pszText;
            if (item->mask & LVIF_PARAM) r.data = item->lParam;
            rows.insert(rows.begin() + at, std::move(r));
            NotifyObserverChanged(d.handle, WindowChange::Content);
            return at;
        }
        case LVM_SETITEMTEXT: {
            const auto* item = reinterpret_cast<const LVITEM*>(lParam);
            if (!validRow || item->iSubItem < 0) return 0;
            auto& cells = rows[row].cells;
            // A column that neither the row nor the list has is refused. One that just the row
            // lacks is made below: a row of one cell in a list of four columns grows to three
            // cells when column 2 is set.
            if (item->iSubItem >= static_cast<int>(std::max(cells.size(), columns.size()))) return 0;
            if (item->iSubItem >= static_cast<int>(cells.size())) cells.resize(item->iSubItem + 1);
            cells[item->iSubItem] = item->pszText ? item->pszText : L"";
            NotifyObserverChanged(d.handle, WindowChange::Content);
            return 1;
        }
        case LVM_GETITEMTEXT: {
            auto* item = reinterpret_cast<LVITEM*>(lParam);
            std::wstring text;
            if (validRow && item->iSubItem >= 0 && item->iSubItem < static_cast<int>(rows[row].cells.size()))
                text = rows[row].cells[item->iSubItem];
            if (!item->pszText || item->cchTextMax <= 0) return 0;
            // One place is kept for the closing zero: a buffer of 5 takes 4 characters. Longer
            // text is cut, and the return value counts what was copied.
            const size_t n = std::min(text.size(), static_cast<size_t>(item->cchTextMax - 1));
            std::copy_n(text.data(), n, item->pszText);
            item->pszText[n] = 0;
            return static_cast<LRESULT>(n);
        }
        case kListGetCellText: {
            // Hands over the whole text in a std::wstring, free of the buffer limit of
            // LVM_GETITEMTEXT. The text is cleared first, so a cell that does not exist reads as
            // empty.
            auto* request = reinterpret_cast<CellTextRequest*>(lParam);
            request->text.clear();
            if (!validRow || request->column < 0 ||
                request->column >= static_cast<int>(rows[row].cells.size()))
                return 0;
            request->text = rows[row].cells[request->column];
            return 1;
        }
        case LVM_SETITEMDATA:
            if (!validRow) return 0;
            // The observer is not told, because this value belongs to the program and is no part
            // of what the list shows.
            rows[row].data = lParam;
            return 1;
        case LVM_GETITEMDATA:
            return validRow ? rows[row].data : 0;
        case LVM_GETITEMCOUNT:
            return rowCount;
        case LVM_DELETEITEM:
            if (!validRow) return 0;
            rows.erase(rows.begin() + row);
            // Called after the row is gone, so that the new count applies: with a page of 10 and
            // the first shown row 1, going from 11 rows to 10 brings the list back to row 0.
            ListScrollWithin(d, d.ctl.listTopRow);
            NotifyObserverChanged(d.handle, WindowChange::Content);
            return 1;
        case LVM_DELETEALLITEMS:
            rows.clear();
            d.ctl.listTopRow = 0;
            NotifyObserverChanged(d.handle, WindowChange::Content);
            return 1;
        case LVM_SETCHECKSTATE:
            if (!validRow) return 0;
            // The check has a field of its own beside the state bits. For the parent it is joined
            // to them, so checking a row is reported as a change from 0x1000 to 0x2000 on top of
            // an unchanged state.
            if (rows[row].checked != (lParam != 0)) {
                const UINT old = rows[row].state | CheckStateBits(rows[row].checked);
                rows[row].checked = lParam != 0;
                ListItemChanged(d, row, old, rows[row].state | CheckStateBits(rows[row].checked));
            }
            return 1;
        case LVM_GETCHECKSTATE:
            return validRow && rows[row].checked ? 1 : 0;
        case LVM_SETITEMSTATE: {
            const auto* item = reinterpret_cast<const LVITEM*>(lParam);
            // Row -1 stands for all rows. They are changed one by one, and each row that really
            // changes sends its own notice.
            if (row == -1) {
                for (int i = 0; i < rowCount; ++i) ListSetState(d, i, item->state, item->stateMask);
                return 1;
            }
            if (!validRow) return 0;
            ListSetState(d, row, item->state, item->stateMask);
            return 1;
        }
        case LVM_GETITEMSTATE:
            return validRow
                       ? (rows[row].state | CheckStateBits(rows[row].checked)) & static_cast<UINT>(lParam)
                       : 0;
        case LVM_GETNEXTITEM: {
            // The search starts behind the given row, or at the top for -1. A row must have all
            // the bits asked for; with neither bit given, the next row matches.
            const UINT flags = static_cast<UINT>(lParam) & (LVNI_FOCUSED | LVNI_SELECTED);
            for (int i = std::max(row + 1, 0); i < rowCount; ++i)
                if ((rows[i].state & flags) == flags) return i;
            return -1;
        }
        case LVM_ENSUREVISIBLE: {
            if (!validRow) return 0;
            const int top = d.ctl.listTopRow, page = ListRowsPerPage(d);
            // The row below the last whole one shows in part when the page leaves room for a part.
            const bool partShown =
                (GetClientRect(d.handle).Height() - ListHeaderHeight(d)) % kListRowHeight != 0;
            // A row above becomes the first one shown; a row below becomes the last whole one.
            // With first row 5 and a page of 10, rows 5 to 14 are whole, and row 20 needs 20 - 10
            // + 1 = 11 as the first. Row 15 may stay as it is if lParam accepts a part and a part
            // is shown. A page of 0 is taken as 1, which puts the row at the top.
            if (row < top)
                ListScrollWithin(d, row);
            else if (row >= top + page && !(lParam && partShown && row == top + page))
                ListScrollWithin(d, row - std::max(page, 1) + 1);
            return 1;
        }
        case LVM_GETTOPINDEX:
            return d.ctl.listTopRow;
        case LVM_GETCOUNTPERPAGE:
            return ListRowsPerPage(d);
        case WM_VSCROLL:
            // The user's scroll bar or wheel left the list with the row at the thumb's position first
            // (a report list's position counts rows). The view draws the rows with a page of its
            // own: the row is kept as it is, and told back, so that the view knows the list has it.
            if (LoWord(wParam) != SB_THUMBPOSITION) return 0;
            // The limit is the last row, not the last full page as in ListScrollWithin: of 30
            // rows, position 25 is kept, although a page of 10 would stop at 20.
            d.ctl.listTopRow = std::clamp(static_cast<int>(HiWord(wParam)), 0, std::max(0, rowCount - 1));
            NotifyObserverChanged(d.handle, WindowChange::Content);
            return 0;
        case LVM_GETSUBITEMRECT: {
            auto* rect = reinterpret_cast<RECT*>(lParam);
            // The caller passes the column in `top` of the rectangle that also takes the answer,
            // so it has to be read before the rectangle is written.
            const int column = rect->top;
            if (!validRow || column < 0 || column >= static_cast<int>(std::max<size_t>(1, columns.size())))
                return 0;
            // With widths 50, 80 and 40, column 1 starts at 50 and the whole row is 170 wide.
            int left = 0, total = 0;
            for (int i = 0; i < static_cast<int>(columns.size()); ++i) {
                if (i < column) left += columns[i].width;
                total += columns[i].width;
            }
            // Counted from the first shown row: with a header of 20, rows of 18 and first row 3,
            // row 5 starts at 20 + 2 * 18 = 56. Rows scrolled out above get a smaller or negative
            // position, not a failure.
            const int top = ListHeaderHeight(d) + (row - d.ctl.listTopRow) * kListRowHeight;
            // Column 0 stands for the whole row, as the desktop control reports it.
            const int width = column == 0 ? total : columns[column].width;
            const int x = (column == 0 ? 0 : left) - d.ctl.listScrollX;
            *rect = RECT{x, top, x + width, top + kListRowHeight};
            return 1;
        }
        case LVM_SCROLL: {
            // Sideways within the columns' width; down by the nearest whole number of rows.
            int total = 0;
            for (const auto& c : columns) total += c.width;
            // The columns' right edge can be moved as far as the window's right edge; columns that
            // all fit cannot be scrolled.
            const int limit = std::max(0, total - GetClientRect(d.handle).Width());
            d.ctl.listScrollX = std::clamp(d.ctl.listScrollX + static_cast<int>(wParam), 0, limit);
            const int dy = static_cast<int>(lParam);
            // Division drops the fraction toward zero, so half a row is added in the direction of
            // the movement. With rows of 18, 10 gives 19 / 18 = 1, 8 gives 17 / 18 = 0, and -10
            // gives -19 / 18 = -1.
            const int half = (dy < 0 ? -kListRowHeight : kListRowHeight) / 2;
            ListScrollWithin(d, d.ctl.listTopRow + (dy + half) / kListRowHeight);
            // Needed although ListScrollWithin may have told the observer: that covers a change of
            // the first row, not a movement sideways.
            NotifyObserverChanged(d.handle, WindowChange::Content);
            return 1;
        }
        case LVM_SETEXTENDEDLISTVIEWSTYLE: {
            const uint32_t old = d.ctl.listExStyle;
            // A mask of 0 means that all bits are replaced. With old style 0x21, mask 0x20 and
            // value 0, the result is 0x01. The old style is returned, so a caller can put it back.
            const uint32_t mask = wParam ? static_cast<uint32_t>(wParam) : 0xFFFFFFFFu;
            d.ctl.listExStyle = (old & ~mask) | (static_cast<uint32_t>(lParam) & mask);
            NotifyObserverChanged(d.handle, WindowChange::Style);
            return old;
        }
        case LVM_GETEXTENDEDLISTVIEWSTYLE:
            return d.ctl.listExStyle;
        case WM_KEYDOWN: {
            NMLVKEYDOWN nm;
            nm.wVKey = static_cast<uint16_t>(wParam);
            NotifyParent(d.handle, nm.hdr, LVN_KEYDOWN);
            if ((wParam == VK_DOWN || wParam == VK_UP) && IsWindow(d.handle) && rowCount > 0) {
                int focused = -1;
                for (int i = 0; i < rowCount; ++i)
                    if (rows[i].state & LVIS_FOCUSED) focused = i;
                // Without a focused row the count starts at -1, so both Down and Up go to row 0.
                // At either end the row stays where it is.
                const int next = std::clamp(focused + (wParam == VK_DOWN ? 1 : -1), 0, rowCount - 1);
                ListSetState(d, next, LVIS_FOCUSED | LVIS_SELECTED, LVIS_FOCUSED | LVIS_SELECTED);
            }
            return 0;
        }
        case WM_SETFOCUS: {
            NMHDR nm;
            NotifyParent(d.handle, nm, NM_SETFOCUS);
            return 0;
        }
        case WM_KILLFOCUS: {
            NMHDR nm;
            NotifyParent(d.handle, nm, NM_KILLFOCUS);
            return 0;
        }
        default:
            *handled = false;
            return 0;
    }
}

// ---- tabs ----

LRESULT TabProc(WindowData& d, UINT message, WPARAM wParam, LPARAM lParam, bool* handled) {
    *handled = true;
    auto& tabs = d.ctl.tabs;
    const int count = static_cast<int>(tabs.size());
    const int index = static_cast<int>(static_cast<intptr_t>(wParam));
    switch (message) {
        case TCM_INSERTITEM: {
            const int at = std::clamp(index, 0, count);
            tabs.insert(tabs.begin() + at, reinterpret_cast<const wchar_t*>(lParam));
            // The first tab is selected as soon as it exists. Later insertions keep the same tab
            // selected: with tab 1 selected, a tab put in at 0 makes it tab 2.
            if (d.ctl.tabSel < 0)
                d.ctl.tabSel = 0;
            else if (d.ctl.tabSel >= at && count > 0)
                ++d.ctl.tabSel;
            NotifyObserverChanged(d.handle, WindowChange::Content);
            return at;
        }
        case TCM_GETITEMCOUNT:
            return count;
        case TCM_GETCURSEL:
            return d.ctl.tabSel;
        case TCM_SETCURSEL: {
            if (index < 0 || index >= count) return -1;
            // A change by the program: the view is told, but the parent gets neither
            // TCN_SELCHANGING nor TCN_SELCHANGE. The user's choice comes through kTabUserSelect.
            const int old = d.ctl.tabSel;
            d.ctl.tabSel = index;
            NotifyObserverChanged(d.handle, WindowChange::State);
            return old;
        }
        case TCM_DELETEALLITEMS:
            tabs.clear();
            d.ctl.tabSel = -1;
            NotifyObserverChanged(d.handle, WindowChange::Content);
            return 1;
        case TCM_GETITEMTEXT:
            if (index < 0 || index >= count) return 0;
            *reinterpret_cast<std::wstring*>(lParam) = tabs[index];
            return 1;
        case TCM_GETITEMRECT: {
            if (index < 0 || index >= count || !lParam) return 0;
            // The width is reckoned from the number of characters, not measured with a font. With
            // a unit of 6 and a margin of 8, a tab of 4 characters would be 4 * 6 + 2 * 8 = 40
            // wide.
            auto width = [&tabs](int i) {
                return static_cast<int>(tabs[i].size()) * kDialogBaseUnitX + 2 * kTabTextMargin;
            };
            int left = 0;
            for (int i = 0; i < index; ++i) left += width(i);
            *reinterpret_cast<RECT*>(lParam) = RECT{left, 0, left + width(index), kTabItemHeight};
            return 1;
        }
        case kTabUserSelect: {
            // Choosing the tab that is already selected does nothing and does not ask the parent.
            if (index < 0 || index >= count || index == d.ctl.tabSel) return 0;
            NMHDR nm;
            if (NotifyParent(d.handle, nm, TCN_SELCHANGING) != 0) return 0;  // the parent refused
            // Changed between the two notices: a parent asking for the selection during
            // TCN_SELCHANGING still gets the old page to save, and during TCN_SELCHANGE the new
            // one to show.
            d.ctl.tabSel = index;
            NotifyObserverChanged(d.handle, WindowChange::State);
            NMHDR changed;
            NotifyParent(d.handle, changed, TCN_SELCHANGE);
            return 1;
        }
        default:
            *handled = false;
            return 0;
    }
}

}  // namespace

namespace detail {
// The header's own height: a view sets it to the header it really draws.
int ListHeaderHeight(const WindowData& d) {
    // A list without a header gives the whole client area to its rows. The functions that place,
    // count and scroll rows all go through here, so they agree on where the first row starts.
    if (Style(d) & LVS_NOCOLUMNHEADER) return 0;
    for (HWND child : GetChildren(d.handle))
        if (GetWindowKind(child) == WindowKind::Header) return GetWindowRect(child).Height();
    // Used for a list that has no header window among its children.
    return kListHeaderHeight;
}
}  // namespace detail

namespace detail {

// The window's kind gets the message first; what it leaves unhandled goes to the handling shared
// by all kinds below. If `handled` is still false on return, the 0 is no answer, and the caller
// decides what happens.
LRESULT ControlProc(WindowData& d, UINT message, WPARAM wParam, LPARAM lParam, bool* handled) {
    *handled = false;
    LRESULT result = 0;
    switch (d.kind) {
        case WindowKind::Foreign:
            *handled = true;
            // Counted as handled whatever the procedure returns, so the shared handling of text,
            // font and closing below does not reach such a window; its own procedure has to
            // provide it.
            return d.foreignProc ? d.foreignProc(d.handle, message, wParam, lParam) : 0;
        case WindowKind::Button:
            result = ButtonProc(d, message, wParam, lParam, handled);
            break;
        case WindowKind::Edit:
            result = EditProc(d, message, wParam, lParam, handled);
            break;
        case WindowKind::ComboBox:
            result = ComboProc(d, message, wParam, lParam, handled);
            break;
        case WindowKind::ListView:
            result = ListProc(d, message, wParam, lParam, handled);
            break;
        case WindowKind::Tab:
            result = TabProc(d, message, wParam, lParam, handled);
            break;
        case WindowKind::Header:
            result = HeaderProc(d, message, wParam, lParam, handled);
            break;
        case WindowKind::Static:
            if (message == WM_GETDLGCODE) {
                *handled = true;
                return DLGC_STATIC;
            }
            break;
        default:
            break;
    }
    if (*handled) return result;
    *handled = true;
    switch (message) {
        case WM_SETTEXT:
            // Edits answer this message themselves, because they also reset the selection and
            // notify the parent.
            SetCaption(d, lParam ? reinterpret_cast<const wchar_t*>(lParam) : L"");
            return 1;
        case WM_GETTEXT: {
            const std::wstring text = Caption(d);
            auto* buffer = reinterpret_cast<wchar_t*>(lParam);
            if (!buffer || wParam == 0) return 0;
            // The size in wParam includes the closing zero: 5 gives at most 4 characters. Size 0
            // was turned away above, where the subtraction would have wrapped around.
            const size_t n = std::min(text.size(), static_cast<size_t>(wParam - 1));
            std::copy_n(text.data(), n, buffer);
            buffer[n] = 0;
            return static_cast<LRESULT>(n);
        }
        case WM_GETTEXTLENGTH:
            return static_cast<LRESULT>(Caption(d).size());
        case WM_SETFONT:
            d.ctl.font = static_cast<uintptr_t>(wParam);
            return 0;
        case WM_GETFONT:
            return static_cast<LRESULT>(d.ctl.font);
        case WM_CLOSE:
            // A dialog turns Close into Cancel; any other window goes away.
            if (d.kind == WindowKind::Dialog)
                SendMessage(d.handle, WM_COMMAND, MakeWParam(IDCANCEL, BN_CLICKED),
                            reinterpret_cast<LPARAM>(GetDlgItem(d.handle, IDCANCEL)));
            else
                DestroyWindow(d.handle);
            return 0;
        case WM_SYSCOMMAND:
            // The low four bits of a system command are for the system's own use and must be
            // masked out: 0xF063 is still SC_CLOSE, 0xF060. The rest goes through WM_CLOSE, so a
            // dialog cancels here as well.
            if ((wParam & 0xFFF0) == SC_CLOSE) SendMessage(d.handle, WM_CLOSE);
            return 0;
        case DM_GETDEFID:
            // DC_HASDEFID in the high word tells a dialog's answer from the plain 0 that other
            // windows give.
            return d.kind == WindowKind::Dialog ? static_cast<LRESULT>(MakeWParam(d.ctl.defId, DC_HASDEFID))
                                                : 0;
        case DM_SETDEFID:
            if (d.kind != WindowKind::Dialog) return 0;
            d.ctl.defId = static_cast<UINT>(wParam);
            return 1;
        default:
            *handled = false;
            return 0;
    }
}

}  // namespace detail

// ---- control classes ----

namespace {
// WS_CHILD is added here for all the control classes, so their callers may leave it out.
bool CreateControl(CWnd& w, WindowKind kind, const std::wstring& text, uint32_t style, const RECT& rect,
                   CWnd* parent, UINT id) {
    return w.CreateEx(kind, text, style | WS_CHILD, rect, parent, id);
}
}  // namespace

bool CStatic::Create(const std::wstring& text, uint32_t style, const RECT& rect, CWnd* parent, UINT id) {
    return CreateControl(*this, WindowKind::Static, text, style, rect, parent, id);
}
std::shared_ptr<PictureSurface> CStatic::Surface() const { return GetPictureSurface(m_hWnd); }

bool CButton::Create(const std::wstring& text, uint32_t style, const RECT& rect, CWnd* parent, UINT id) {
    return CreateControl(*this, WindowKind::Button, text, style, rect, parent, id);
}

bool CEdit::Create(uint32_t style, const RECT& rect, CWnd* parent, UINT id) {
    return CreateControl(*this, WindowKind::Edit, L"", style, rect, parent, id);
}
// Passes the addresses of the caller's variables, which EM_GETSEL fills with the smaller position
// first.
void CEdit::GetSel(int& start, int& end) const {
    SendMessage(EM_GETSEL, reinterpret_cast<WPARAM>(&start), reinterpret_cast<LPARAM>(&end));
}

bool CComboBox::Create(uint32_t style, const RECT& rect, CWnd* parent, UINT id) {
    return CreateControl(*this, WindowKind::ComboBox, L"", style, rect, parent, id);
}
// An index outside the list leaves the text empty, the same as an item without text.
std::wstring CComboBox::GetLBText(int index) const {
    std::wstring text;
    SendMessage(CB_GETLBTEXT, static_cast<WPARAM>(index), reinterpret_cast<LPARAM>(&text));
    return text;
}

bool CListCtrl::Create(uint32_t style, const RECT& rect, CWnd* parent, UINT id) {
    return CreateControl(*this, WindowKind::ListView, L"", style, rect, parent, id);
}
bool CListCtrl::SetColumnWidth(int index, int width) const {
    return SendMessage(LVM_SETCOLUMNWIDTH, static_cast<WPARAM>(index), width) != 0;
}
HWND CListCtrl::GetHeaderCtrl() const { return GetListHeader(m_hWnd); }
int CListCtrl::InsertColumn(int index, const std::wstring& heading, int format, int width) const {
    // A negative width stands for "not given" and becomes 80.
    ListColumnInfo info{heading, width < 0 ? 80 : width, format};
    return static_cast<int>(
        SendMessage(LVM_INSERTCOLUMN, static_cast<WPARAM>(index), reinterpret_cast<LPARAM>(&info)));
}
int CListCtrl::InsertItem(int index, const std::wstring& text, LPARAM data) const {
    // The item's pointer is not const, so it gets a copy to point to. The list stores its own
    // string, and the copy may go when the call returns.
    std::wstring copy = text;
    LVITEM item;
    item.mask = LVIF_TEXT | LVIF_PARAM;
    item.iItem = index;
    item.pszText = copy.data();
    item.lParam = data;
    return static_cast<int>(SendMessage(LVM_INSERTITEM, 0, reinterpret_cast<LPARAM>(&item)));
}
bool CListCtrl::SetItemText(int row, int column, const std::wstring& text) const {
    std::wstring copy = text;
    LVITEM item;
    item.iSubItem = column;
    item.pszText = copy.data();
    return SendMessage(LVM_SETITEMTEXT, static_cast<WPARAM>(row), reinterpret_cast<LPARAM>(&item)) != 0;
}
std::wstring CListCtrl::GetItemText(int row, int column) const {
    // The column travels in the request and the row in wParam. An unknown cell gives an empty
    // text.
    CellTextRequest request{column, {}};
    SendMessage(kListGetCellText, static_cast<WPARAM>(row), reinterpret_cast<LPARAM>(&request));
    return request.text;
}
// Row -1 applies the change to all rows.
bool CListCtrl::SetItemState(int row, UINT state, UINT mask) const {
    LVITEM item;
    item.state = state;
    item.stateMask = mask;
    return SendMessage(LVM_SETITEMSTATE, static_cast<WPARAM>(row), reinterpret_cast<LPARAM>(&item)) != 0;
}
bool CListCtrl::GetSubItemRect(int row, int column, RECT& rect) const {
    // LVM_GETSUBITEMRECT expects the column in `top`. After a failed call the rectangle still
    // holds this request, so the result must be checked before it is used.
    rect = RECT{0, column, 0, 0};
    return SendMessage(LVM_GETSUBITEMRECT, static_cast<WPARAM>(row), reinterpret_cast<LPARAM>(&rect)) != 0;
}

bool CTabCtrl::Create(uint32_t style, const RECT& rect, CWnd* parent, UINT id) {
    return CreateControl(*this, WindowKind::Tab, L"", style, rect, parent, id);
}
std::wstring CTabCtrl::GetItemText(int index) const {
    std::wstring text;
    SendMessage(TCM_GETITEMTEXT, static_cast<WPARAM>(index), reinterpret_cast<LPARAM>(&text));
    return text;
}

// ---- menus ----

const CMenu::Item* CMenu::Find(UINT item, UINT flags) const {
    // A position counts within this menu alone, separators and popups included. An id is also
    // looked for inside the popups, depth first, and the first match wins.
    if (flags & MF_BYPOSITION) return item < items_.size() ? &items_[item] : nullptr;
    for (const Item& i : items_) {
        // Separators and popup entries cannot be found by id; AppendPopup gives its entries id 0,
        // which a search for 0 would otherwise hit.
        if (!(i.flags & (MF_SEPARATOR | MF_POPUP)) && i.id == item) return &i;
        if (i.popup)
            if (const Item* inner = i.popup->Find(item, flags)) return inner;
    }
    return nullptr;
}

bool CMenu::AppendMenu(UINT flags, UINT id, const std::wstring& text) {
    items_.push_back(Item{id, text, flags, nullptr});
    return true;
}
bool CMenu::AppendPopup(const std::wstring& text, std::shared_ptr<CMenu> popup) {
    if (!popup) return false;
    items_.push_back(Item{0, text, MF_POPUP, std::move(popup)});
    return true;
}
bool CMenu::InsertMenu(UINT position, UINT flags, UINT id, const std::wstring& text) {
    // `position` is taken as an index whatever the flags say; one past the end appends.
    const size_t at = std::min<size_t>(position, items_.size());
    // MF_BYPOSITION describes the call, not the item, and would otherwise show up in GetMenuState.
    items_.insert(items_.begin() + at, Item{id, text, flags & ~MF_BYPOSITION, nullptr});
    return true;
}
bool CMenu::RemoveMenu(UINT item, UINT flags) {
    const Item* found = Find(item, flags);
    if (!found) return false;
    // Find may have returned an item of a popup, so this menu's items are compared by address.
    // Comparing ids could hit a different item.
    for (auto it = items_.begin(); it != items_.end(); ++it)
        if (&*it == found) {
            items_.erase(it);
            return true;
        }
    return false;  // inside a sub-menu: removed there by its own owner
}
UINT CMenu::CheckMenuItem(UINT item, UINT flags) {
    Item* found = Find(item, flags);
    // -1 means no such item; an unchecked item returns 0, so the two can be told apart.
    if (!found) return static_cast<UINT>(-1);
    const UINT old = found->flags & MF_CHECKED;
    // Just the check bit is taken from `flags`; MF_BYPOSITION and the like do not get into the
    // stored item.
    found->flags = (found->flags & ~MF_CHECKED) | (flags & MF_CHECKED);
    return old;
}
UINT CMenu::EnableMenuItem(UINT item, UINT flags) {
    Item* found = Find(item, flags);
    if (!found) return static_cast<UINT>(-1);
    const UINT old = found->flags & (MF_GRAYED | MF_DISABLED);
    // Both bits are replaced together, so flags with neither of them enable the item again.
    found->flags = (found->flags & ~(MF_GRAYED | MF_DISABLED)) | (flags & (MF_GRAYED | MF_DISABLED));
    return old;
}
UINT CMenu::GetMenuState(UINT item, UINT flags) const {
    const Item* found = Find(item, flags);
    return found ? found->flags : static_cast<UINT>(-1);
}
UINT CMenu::GetMenuItemID(int position) const {
    if (position < 0 || position >= static_cast<int>(items_.size())) return static_cast<UINT>(-1);
    // A popup has no command of its own and answers -1, as a position outside the menu does.
    return items_[position].popup ? static_cast<UINT>(-1) : items_[position].id;
}
std::wstring CMenu::GetMenuString(UINT item, UINT flags) const {
    const Item* found = Find(item, flags);
    return found ? found->text : std::wstring();
}

namespace {
// Flattens the menu into one list in the order shown, with a popup's items in the popup's place.
// Separators and items that are greyed or disabled are left out.
void CollectChoices(const CMenu& menu, std::vector<std::pair<UINT, std::wstring>>& out) {
    for (const auto& item : menu.Items()) {
        if (item.popup)
            CollectChoices(*item.popup, out);
        else if (!(item.flags & (MF_SEPARATOR | MF_GRAYED | MF_DISABLED)))
            out.emplace_back(item.id, item.text);
    }
}
}  // namespace

UINT CMenu::TrackPopupMenu(UINT flags, int, int, HWND owner) const {
    if (!IsWindow(owner)) return 0;
    // The owner is told before the choices are collected, so the items it greys, checks or adds in
    // answer are already taken into account.
    SendMessage(owner, WM_INITMENUPOPUP, 0, 0);
    SendMessage(owner, WM_MENUSELECT, 0, 0);
    std::vector<std::pair<UINT, std::wstring>> choices;
    CollectChoices(*this, choices);
    const UINT chosen = ShowMenuChoice(owner, choices);
    // The answer counts only if it is one of the ids offered. 0 means that nothing was chosen, so
    // an item with id 0 cannot be picked.
    const bool offered =
        std::any_of(choices.begin(), choices.end(), [&](const auto& c) { return c.first == chosen; });
    if (chosen == 0 || !offered) return 0;
    // With TPM_RETURNCMD the id is the result and no command goes out. Otherwise the command is
    // posted, so it runs after this call has returned, and the result 1 just says that something
    // was chosen.
    if (flags & TPM_RETURNCMD) return chosen;
    PostMessage(owner, WM_COMMAND, MakeWParam(chosen, 0), 0);
    return 1;
}
UINT CMenu::TrackPopupMenu(UINT flags, int x, int y, CWnd* owner) const {
    return TrackPopupMenu(flags, x, y, owner ? owner->m_hWnd : nullptr);
}

std::shared_ptr<CMenu> GetSystemMenu(HWND hwnd) {
    auto d = Lookup(hwnd);
    if (!d) return nullptr;
    std::lock_guard<ModelMutex> guard(ModelLock());
    // Made with its Close entry at the first request. Later calls return the same menu, so items a
    // program adds or greys stay that way. The lock keeps two threads from making one each.
    if (!d->ctl.systemMenu) {
        d->ctl.systemMenu = std::make_shared<CMenu>();
        d->ctl.systemMenu->AppendMenu(MF_STRING, SC_CLOSE, L"Close");
    }
    return d->ctl.systemMenu;
}

HWND CreateForeignWindow(HWND parent, UINT id, const RECT& rect, uint32_t style, WindowProcFn proc) {
    CreateParams p;
    p.kind = WindowKind::Foreign;
    p.parent = parent;
    p.id = id;
    // Created as a child whatever style is given. From then on `proc` gets the window's messages
    // through the Foreign branch of ControlProc.
    p.style = style | WS_CHILD;
    p.rect = rect;
    p.foreignProc = std::move(proc);
    return CreateWindowModel(p);
}

}  // namespace platform::ui
