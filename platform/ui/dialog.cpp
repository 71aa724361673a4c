// Dialog creation from templates, the modal loop, data exchange and the dialog manager's keys. The
// modal loop is the thread's ordinary loop run until the dialog ends: posts, sends and timers of the
// thread's other windows keep flowing while a dialog is up.
#include "platform/ui/dialog.h"

#include <algorithm>

#include "platform/ui/driver.h"
#include "platform/ui/keyboard.h"
#include "platform/ui/metrics.h"
#include "platform/ui/model.h"

namespace platform::ui {

void CreateTemplateControls(HWND parent, const std::vector<ControlTemplate>& controls) {
    for (const ControlTemplate& c : controls) {
        CreateParams p;
        p.kind = c.kind;
        p.parent = parent;
        p.id = c.id;
        p.caption = c.text;
        p.style = c.style | WS_CHILD;
        p.exStyle = c.exStyle;
        p.rect = MapDialogRect(c.rect);
        HWND hwnd = CreateWindowModel(p);
        if (hwnd && c.kind == WindowKind::Button && (c.style & BS_TYPEMASK) == BS_DEFPUSHBUTTON)
            SendMessage(parent, DM_SETDEFID, c.id);
    }
}

// ---- data exchange ----

namespace {
HWND ExchangeItem(CDataExchange* pDX, UINT id) { return GetDlgItem(pDX->m_pDlgWnd->m_hWnd, id); }
}  // namespace

void DDX_Text(CDataExchange* pDX, UINT id, std::wstring& value) {
    HWND item = ExchangeItem(pDX, id);
    if (pDX->m_bSaveAndValidate)
        value = GetWindowText(item);
    else
        SetWindowText(item, value);
}

void DDX_Text(CDataExchange* pDX, UINT id, int& value) {
    HWND item = ExchangeItem(pDX, id);
    if (!pDX->m_bSaveAndValidate) {
        SetWindowText(item, std::to_wstring(value));
        return;
    }
    const std::wstring text = GetWindowText(item);
    try {
        size_t used = 0;
        const int parsed = std::stoi(text, &used);
        if (used != text.size()) throw std::invalid_argument("trailing text");
        value = parsed;
    } catch (...) {
        pDX->Fail(id);
    }
}

void DDX_Check(CDataExchange* pDX, UINT id, int& value) {
    HWND item = ExchangeItem(pDX, id);
    if (pDX->m_bSaveAndValidate)
        value = static_cast<int>(SendMessage(item, BM_GETCHECK));
    else
        SendMessage(item, BM_SETCHECK, static_cast<WPARAM>(value));
}

void DDX_Radio(CDataExchange* pDX, UINT firstId, int& value) {
    HWND first = ExchangeItem(pDX, firstId);
    auto siblings = GetChildren(pDX->m_pDlgWnd->m_hWnd);
    auto it = std::find(siblings.begin(), siblings.end(), first);
    if (it == siblings.end()) return;
    if (pDX->m_bSaveAndValidate) value = -1;
    int index = 0;
    for (auto at = it; at != siblings.end(); ++at) {
        if (at != it && (GetStyle(*at) & WS_GROUP)) break;
        if (GetWindowKind(*at) != WindowKind::Button) continue;
        const uint32_t type = GetStyle(*at) & BS_TYPEMASK;
        if (type != BS_RADIOBUTTON && type != BS_AUTORADIOBUTTON) continue;
        if (pDX->m_bSaveAndValidate) {
            if (SendMessage(*at, BM_GETCHECK) == BST_CHECKED) value = index;
        } else {
            SendMessage(*at, BM_SETCHECK, index == value ? BST_CHECKED : BST_UNCHECKED);
        }
        ++index;
    }
}

void DDX_CBIndex(CDataExchange* pDX, UINT id, int& index) {
    HWND item = ExchangeItem(pDX, id);
    if (pDX->m_bSaveAndValidate)
        index = static_cast<int>(SendMessage(item, CB_GETCURSEL));
    else
        SendMessage(item, CB_SETCURSEL, static_cast<WPARAM>(index));
}

void DDX_CBString(CDataExchange* pDX, UINT id, std::wstring& value) {
    HWND item = ExchangeItem(pDX, id);
    if (pDX->m_bSaveAndValidate) {
        value = GetWindowText(item);
    } else if ((GetStyle(item) & CBS_TYPEMASK) == CBS_DROPDOWNLIST) {
        SendMessage(item, CB_SELECTSTRING, static_cast<WPARAM>(-1), reinterpret_cast<LPARAM>(value.c_str()));
    } else {
        SetWindowText(item, value);
    }
}

void DDX_Control(CDataExchange* pDX, UINT id, CWnd& control) {
    if (!control.m_hWnd) control.SubclassDlgItem(id, pDX->m_pDlgWnd);
}

// ---- CDialog ----

namespace {
// An owned dialog's template place counts from its owner's top left, so it opens over its owner; it is
// moved back onto the screen where that would push it off.
RECT PlaceOverOwner(const RECT& rect, const RECT& owner) {
    const int width = rect.Width(), height = rect.Height();
    const int left =
        std::clamp(owner.left + rect.left, 0, std::max(0, GetSystemMetrics(SM_CXSCREEN) - width));
    const int top = std::clamp(owner.top + rect.top, 0, std::max(0, GetSystemMetrics(SM_CYSCREEN) - height));
    return RECT{left, top, left + width, top + height};
}
}  // namespace

namespace {
// The modal dialogs the thread runs now, the outermost first: each runs its loop inside the one before.
thread_local std::vector<CDialog*> t_modalDialogs;
}  // namespace

std::vector<HWND> RunningModalDialogs() {
    std::vector<HWND> windows;
    for (CDialog* dialog : t_modalDialogs)
        if (dialog->m_hWnd) windows.push_back(dialog->m_hWnd);
    return windows;
}

CDialog::CDialog(const DialogTemplate& tmpl, CWnd* parent) : m_pParentWnd(parent), tmpl_(tmpl) {}

CDialog::~CDialog() {
    if (m_hWnd) ui::DestroyWindow(UnsubclassWindow());
}

bool CDialog::CreateWindowFromTemplate(HWND parent) {
    CreateParams p;
    p.kind = WindowKind::Dialog;
    const bool child = (tmpl_.style & WS_CHILD) != 0;
    p.parent = child ? parent : nullptr;
    p.owner = child ? nullptr : GetTopLevel(parent);
    p.caption = tmpl_.caption;
    p.style = tmpl_.style & ~WS_VISIBLE;
    p.rect = MapDialogRect(tmpl_.rect);
    if (p.owner) p.rect = PlaceOverOwner(p.rect, ui::GetWindowRect(p.owner));
    p.object = this;
    if (!CreateWindowModel(p)) return false;
    CreateTemplateControls(m_hWnd, tmpl_.controls);
    if (SendMessage(WM_INITDIALOG, 0, 0) != 0 && m_hWnd) {
        // The first enabled, visible tab stop takes the focus.
        for (HWND child : GetChildren(m_hWnd)) {
            const uint32_t style = ui::GetStyle(child);
            if ((style & WS_TABSTOP) && (style & WS_VISIBLE) && !(style & WS_DISABLED)) {
                ui::SetFocus(child);
                break;
            }
        }
    }
    if (!m_hWnd) return false;
    if (tmpl_.style & WS_VISIBLE) ShowWindow(SW_SHOW);
    return m_hWnd != nullptr;
}

intptr_t CDialog::DoModal() {
    if (m_hWnd) return -1;
    HWND owner = m_pParentWnd ? m_pParentWnd->m_hWnd : nullptr;
    modal_ = true;
    ended_ = false;
    result_ = IDCANCEL;
    if (!CreateWindowFromTemplate(owner)) {
        modal_ = false;
        return -1;
    }
    // The owner takes no input while its modal dialog is up.
    const bool disableOwner = owner && ui::IsWindowEnabled(owner) && !(tmpl_.style & WS_CHILD);
    if (disableOwner) ui::EnableWindow(owner, false);
    t_modalDialogs.push_back(this);
    testing::detail::RunDriverFor(*this);
    while (!ended_ && m_hWnd) {
        MSG msg;
        if (!GetMessage(msg)) {
            PostQuitMessage(static_cast<int>(msg.wParam));  // the thread's own loop ends after us
            result_ = -1;
            break;
        }
        ProcessMessage(msg);
    }
    std::erase(t_modalDialogs, this);
    if (disableOwner && IsWindow(owner)) ui::EnableWindow(owner, true);
    if (m_hWnd) ui::DestroyWindow(m_hWnd);
    modal_ = false;
    return result_;
}

bool CDialog::Create(CWnd* parent) { return Create(parent ? parent->m_hWnd : nullptr); }

bool CDialog::Create(HWND parent) {
    if (m_hWnd) return false;
    modal_ = false;
    ended_ = false;
    return CreateWindowFromTemplate(parent);
}

void CDialog::EndDialog(intptr_t result) {
    // A modeless dialog or a page has no loop to end: the call changes nothing.
    if (!modal_) return;
    result_ = result;
    ended_ = true;
    // The end may come from a message another thread sent, served inside GetMessage, which would go on
    // waiting: a posted no-op makes the modal loop look at the flag at once.
    if (m_hWnd) ui::PostMessage(m_hWnd, WM_NULL, 0, 0);
}

bool CDialog::OnInitDialog() {
    UpdateData(false);
    return true;
}

void CDialog::OnOK() {
    if (!UpdateData(true)) return;
    EndDialog(IDOK);
}

void CDialog::OnCancel() { EndDialog(IDCANCEL); }

bool CDialog::UpdateData(bool saveAndValidate) {
    CDataExchange dx(this, saveAndValidate);
    DoDataExchange(&dx);
    if (dx.m_bFailed) {
        if (HWND item = GetDlgItem(dx.m_failedId)) ui::SetFocus(item);
        return false;
    }
    return true;
}

bool CDialog::PreTranslateMessage(MSG* msg) {
    if (msg->message != WM_KEYDOWN) return false;
    return IsDialogMessage(m_hWnd, *msg);
}

bool CDialog::OnCommand(WPARAM wParam, LPARAM lParam) {
    if (CWnd::OnCommand(wParam, lParam)) return true;
    if (HiWord(wParam) != BN_CLICKED) return false;
    switch (LoWord(wParam)) {
        case IDOK:
            OnOK();
            return true;
        case IDCANCEL:
            OnCancel();
            return true;
        default:
            return false;
    }
}

LRESULT CDialog::WindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_INITDIALOG && !HasMessageHandler(WM_INITDIALOG)) return OnInitDialog() ? 1 : 0;
    return CWnd::WindowProc(message, wParam, lParam);
}

// ---- the dialog manager's keys ----

namespace {
// The tab stops of a dialog in order, those of its pages (child dialogs made as controls) in their place.
void CollectTabStops(HWND parent, std::vector<HWND>& stops) {
    for (HWND child : GetChildren(parent)) {
        const uint32_t style = GetStyle(child);
        if (!(style & WS_VISIBLE) || (style & WS_DISABLED)) continue;
        if (GetWindowKind(child) == WindowKind::Dialog && (style & DS_CONTROL))
            CollectTabStops(child, stops);
        else if (style & WS_TABSTOP)
            stops.push_back(child);
    }
}

// Tab and Shift+Tab go round the tab stops of the dialog that holds the page.
void MoveFocusToNextTabStop(HWND dialog, HWND from, bool backward) {
    while ((GetStyle(dialog) & DS_CONTROL) && GetWindowKind(GetParent(dialog)) == WindowKind::Dialog)
        dialog = GetParent(dialog);
    std::vector<HWND> stops;
    CollectTabStops(dialog, stops);
    if (stops.empty()) return;
    if (backward) std::reverse(stops.begin(), stops.end());
    auto it = std::find(stops.begin(), stops.end(), from);
    SetFocus(it == stops.end() || it + 1 == stops.end() ? stops.front() : *(it + 1));
}
}  // namespace

bool IsDialogMessage(HWND dialog, const MSG& msg) {
    if (msg.message != WM_KEYDOWN || !IsWindow(dialog)) return false;
    if (msg.hwnd != dialog && !IsChild(dialog, msg.hwnd)) return false;
    MSG copy = msg;
    const LRESULT code =
        msg.hwnd ? SendMessage(msg.hwnd, WM_GETDLGCODE, msg.wParam, reinterpret_cast<LPARAM>(&copy)) : 0;
    if (code & DLGC_WANTALLKEYS) return false;  // the control takes the key itself
    switch (msg.wParam) {
        case VK_RETURN: {
            UINT id;
            if (msg.hwnd != dialog && (code & (DLGC_DEFPUSHBUTTON | DLGC_UNDEFPUSHBUTTON)))
                id = GetDlgCtrlID(msg.hwnd);
            else
                id = LoWord(static_cast<uintptr_t>(SendMessage(dialog, DM_GETDEFID)));
            HWND button = GetDlgItem(dialog, id);
            if (button && !IsWindowEnabled(button)) return true;
            SendMessage(dialog, WM_COMMAND, MakeWParam(id, BN_CLICKED), reinterpret_cast<LPARAM>(button));
            return true;
        }
        case VK_ESCAPE: {
            HWND button = GetDlgItem(dialog, IDCANCEL);
            SendMessage(dialog, WM_COMMAND, MakeWParam(IDCANCEL, BN_CLICKED),
                        reinterpret_cast<LPARAM>(button));
            return true;
        }
        case VK_TAB:
            if (code & DLGC_WANTTAB) return false;
            MoveFocusToNextTabStop(dialog, msg.hwnd, GetKeyState(VK_SHIFT) < 0);
            return true;
        default:
            return false;
    }
}

}  // namespace platform::ui
