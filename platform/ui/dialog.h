// Dialogs: templates written as C++ tables, CDialog in MFC's shape (OnInitDialog, data exchange,
// OnOK / OnCancel, message maps, PreTranslateMessage) and the dialog manager's keyboard handling.
// DoModal runs a nested loop that serves every window of the calling thread; a dialog with DS_CONTROL
// and WS_CHILD is a page inside another dialog. Modal dialogs may run hidden on worker threads.
#pragma once

#include <string>
#include <vector>

#include "platform/ui/controls.h"
#include "platform/ui/window.h"

namespace platform::ui {

// One control of a template. The kind and style choose the built-in behaviour; BS_DEFPUSHBUTTON
// makes a button the dialog's default one. Rectangles are in dialog units (MapDialogRect).
struct ControlTemplate {
    WindowKind kind = WindowKind::Static;
    UINT id = 0;
    std::wstring text;
    uint32_t style = WS_VISIBLE;
    RECT rect;
    uint32_t exStyle = 0;
};

struct DialogTemplate {
    UINT id = 0;  // the template's resource id; scripts of the test driver are found by it
    std::wstring caption;
    uint32_t style = WS_POPUP | WS_CAPTION | WS_SYSMENU | WS_VISIBLE;
    RECT rect{0, 0, 300, 200};
    std::vector<ControlTemplate> controls;
};

// The control styles dialog templates use most; a template function says
// `using namespace ui::template_styles;`.
namespace template_styles {
inline constexpr uint32_t kShown = WS_VISIBLE | WS_TABSTOP;
inline constexpr uint32_t kList = kShown | WS_BORDER | LVS_REPORT | LVS_SINGLESEL | LVS_SHOWSELALWAYS;
inline constexpr uint32_t kEdit = kShown | WS_BORDER | ES_AUTOHSCROLL;
inline constexpr uint32_t kGroup = WS_VISIBLE | BS_GROUPBOX;
inline constexpr uint32_t kCheck = kShown | BS_AUTOCHECKBOX;
inline constexpr uint32_t kRadio = kShown | BS_AUTORADIOBUTTON;
}  // namespace template_styles

// Creates the controls of a template below a parent window.
void CreateTemplateControls(HWND parent, const std::vector<ControlTemplate>& controls);

class CDataExchange {
  public:
    CDataExchange(CWnd* dialog, bool saveAndValidate)
        : m_pDlgWnd(dialog), m_bSaveAndValidate(saveAndValidate) {}
    CWnd* m_pDlgWnd;
    bool m_bSaveAndValidate;
    bool m_bFailed = false;
    UINT m_failedId = 0;
    // Marks the exchange failed at a control (its value did not validate); UpdateData then gives false
    // and puts the focus there.
    void Fail(UINT id) {
        m_bFailed = true;
        m_failedId = id;
    }
};

void DDX_Text(CDataExchange* pDX, UINT id, std::wstring& value);
void DDX_Text(CDataExchange* pDX, UINT id, int& value);  // fails on a text that is not a number
void DDX_Check(CDataExchange* pDX, UINT id, int& value);
// The index of the checked button of the radio group that starts at `firstId` (-1 for none).
void DDX_Radio(CDataExchange* pDX, UINT firstId, int& value);
void DDX_CBIndex(CDataExchange* pDX, UINT id, int& index);
void DDX_CBString(CDataExchange* pDX, UINT id, std::wstring& value);
// Binds an object to the template's control (once).
void DDX_Control(CDataExchange* pDX, UINT id, CWnd& control);

class CDialog : public CWnd {
  public:
    CDialog(const DialogTemplate& tmpl, CWnd* parent = nullptr);
    ~CDialog() override;

    // Runs the dialog modally on the calling thread; IDOK, IDCANCEL or the code given to EndDialog,
    // -1 when it could not be created.
    virtual intptr_t DoModal();
    // Creates the dialog without a loop of its own (modeless, or a page when the template is a child).
    bool Create(CWnd* parent = nullptr);
    bool Create(HWND parent);
    void EndDialog(intptr_t result);
    bool IsModal() const { return modal_; }
    bool Ended() const { return ended_; }

    virtual bool OnInitDialog();
    virtual void OnOK();
    virtual void OnCancel();
    virtual void DoDataExchange(CDataExchange*) {}
    bool UpdateData(bool saveAndValidate = true);

    bool PreTranslateMessage(MSG* msg) override;
    bool OnCommand(WPARAM wParam, LPARAM lParam) override;
    LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;

    const DialogTemplate& Template() const { return tmpl_; }
    CWnd* m_pParentWnd;

  private:
    bool CreateWindowFromTemplate(HWND parent);
    const DialogTemplate& tmpl_;
    bool modal_ = false;
    bool ended_ = false;
    intptr_t result_ = IDCANCEL;
};

// The windows of the modal dialogs that the calling thread runs now, the outermost first (each one's
// loop runs inside the loop of the one before it).
std::vector<HWND> RunningModalDialogs();

// The dialog manager's keys for a dialog: Enter goes to the control that asks for it (WM_GETDLGCODE),
// else to the focused push button or the default button; Escape becomes IDCANCEL. True when taken.
bool IsDialogMessage(HWND dialog, const MSG& msg);

}  // namespace platform::ui
