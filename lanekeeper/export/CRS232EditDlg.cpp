// The serial user-name text dialog (see CRS232EditDlg.h).
#include "lanekeeper/export/CRS232EditDlg.h"

#include "lanekeeper/export/ExportDialogTexts.h"

namespace lanekeeper {

namespace ui = platform::ui;
using export_dialogs::Box;

namespace {
// Lets the operator edit one line of text, with an example shown below it. The constructor copies
// the caller's text into m_strText, OnInitDialog puts it in the edit box and OnBnClickedOk reads
// it back, so GetEditText returns the caller's text until OK is pressed. The language object is
// kept as a plain pointer and must still exist when the dialog opens.
constexpr wchar_t kUserNameDefault[] = L"{$user_or_plateno}";
}

const ui::DialogTemplate& RS232EditDialogTemplate() {
    using K = ui::WindowKind;
    using namespace ui::template_styles;
    static const ui::DialogTemplate tmpl{
        kRS232EditDialogId,
        L"edit",
        ui::WS_POPUP | ui::WS_CAPTION | ui::WS_SYSMENU | ui::WS_VISIBLE,
        Box(0, 0, 292, 114),
        {
            {K::Static, kRS232EditLabelId, L"user name or plateno:", ui::WS_VISIBLE, Box(7, 7, 278, 10)},
            {K::Edit, kRS232EditTextId, L"", kShown | ui::WS_BORDER | ui::ES_AUTOHSCROLL,
             Box(7, 19, 278, 14)},
            {K::Edit, kRS232EditExampleId, L"Ex: Welcome {$user_or_plateno}",
             ui::WS_VISIBLE | ui::ES_MULTILINE | ui::ES_READONLY, Box(7, 38, 278, 46)},
            {K::Button, ui::IDOK, L"OK", kShown | ui::BS_DEFPUSHBUTTON, Box(178, 93, 50, 14)},
            {K::Button, ui::IDCANCEL, L"Cancel", kShown, Box(235, 93, 50, 14)},
        }};
    return tmpl;
}

// Scans once from left to right. The four characters a, backslash, n, b become a, CR, LF, b. A
// backslash at the end or before another character is copied as it is, so two backslashes before
// an n give one backslash and a line break.
std::wstring ExpandTextEscapes(const std::wstring& text) {
    std::wstring out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == L'\\' && i + 1 < text.size() && (text[i + 1] == L'n' || text[i + 1] == L't')) {
            // A multiline edit control breaks lines at CR LF, not at a lone LF.
            out += text[i + 1] == L'n' ? L"\r\n" : L"\t";
            // Steps over the letter, which has been used up together with its backslash.
            ++i;
        } else {
            out += text[i];
        }
    }
    return out;
}

CRS232EditDlg::CRS232EditDlg(ui::CWnd* parent, CLanguage* language, const std::wstring& text)
    : CDialog(RS232EditDialogTemplate(), parent), m_strText(text), m_pLanguage(language) {
    OnClicked(ui::IDOK, [this] { OnBnClickedOk(); });
}

void CRS232EditDlg::DoDataExchange(ui::CDataExchange* pDX) {
    ui::DDX_Control(pDX, kRS232EditTextId, m_editText);
    ui::DDX_Control(pDX, kRS232EditExampleId, m_editExample);
}

bool CRS232EditDlg::OnInitDialog() {
    // Must come first: it binds m_editText and m_editExample through DoDataExchange, and both are
    // used below.
    CDialog::OnInitDialog();
    if (m_pLanguage) {
        CLanguage* lang = m_pLanguage;
        SetWindowText(CLanguage::GetText(lang, L"Modify", L"edit"));
        SetDlgItemText(kRS232EditLabelId,
                       CLanguage::GetText(lang, L"IDS_USER_NAME_OR_PLATENO", L"user name or plateno") + L":");
        m_editExample.SetWindowText(ExpandTextEscapes(
            CLanguage::GetText(lang, L"IDS_USER_NAME_OR_PLATENO_EX", L"Ex: Welcome {$user_or_plateno}")));
        SetDlgItemText(ui::IDOK, CLanguage::GetText(lang, L"OK", L"OK"));
        SetDlgItemText(ui::IDCANCEL, CLanguage::GetText(lang, L"Cancel", L"Cancel"));
    }
    m_editText.SetLimitText(kRS232EditTextMax);
    m_editText.SetWindowText(m_strText);
    return true;
}

void CRS232EditDlg::OnBnClickedOk() {
    m_strText = m_editText.GetWindowText();
    // Only a text of zero length is replaced; one made of spaces is kept.
    if (m_strText.empty()) m_strText = kUserNameDefault;
    EndDialog(ui::IDOK);
}

}  // namespace lanekeeper
