// A shared library that opens a modal dialog of its own on the caller's thread, as a recognition
// library opens its settings dialog inside a host program.
#include "platform/ui/dialog.h"

namespace {

using namespace platform::ui;

const DialogTemplate kTemplate{
    4711,
    L"Library settings",
    WS_POPUP | WS_CAPTION | WS_VISIBLE,
    {0, 0, 200, 100},
    {
        {WindowKind::Edit, 1001, L"", WS_VISIBLE | WS_TABSTOP, {10, 10, 190, 30}},
        {WindowKind::Button, IDOK, L"OK", WS_VISIBLE | WS_TABSTOP | BS_DEFPUSHBUTTON, {10, 60, 90, 90}},
        {WindowKind::Button, IDCANCEL, L"Cancel", WS_VISIBLE | WS_TABSTOP, {100, 60, 190, 90}},
    }};

class SettingsDialog : public CDialog {
  public:
    using CDialog::CDialog;
    std::wstring text;
    void DoDataExchange(CDataExchange* pDX) override { DDX_Text(pDX, 1001, text); }
};

}  // namespace

extern "C" __attribute__((visibility("default"))) int RunPluginDialog(HWND owner, wchar_t* out,
                                                                      int capacity) {
    CWnd* ownerObject = FromHandle(owner);
    SettingsDialog dialog(kTemplate, ownerObject);
    const intptr_t result = dialog.DoModal();
    const int n = std::min<int>(static_cast<int>(dialog.text.size()), capacity - 1);
    std::copy_n(dialog.text.data(), n, out);
    out[n] = 0;
    return static_cast<int>(result);
}
