// The small dialog in which the operator edits the text of the serial line's user-name item (its
// "{$user_or_plateno}", "{$user}" and "{$plateno}" fields and the words around them). The caller hands
// in the text its serial action holds and takes the edited one back after OK.
#pragma once

#include <string>

#include "lanekeeper/shell/CLanguage.h"
#include "platform/ui/dialog.h"

namespace lanekeeper {

inline constexpr platform::ui::UINT kRS232EditDialogId = 142;
inline constexpr platform::ui::UINT kRS232EditLabelId = 1164, kRS232EditTextId = 1163,
                                    kRS232EditExampleId = 1166;
// The longest text the edit box takes, in characters.
inline constexpr platform::ui::UINT kRS232EditTextMax = 149;

const platform::ui::DialogTemplate& RS232EditDialogTemplate();

class CRS232EditDlg : public platform::ui::CDialog {
  public:
    // `language` may be null: the controls then keep the template's texts.
    CRS232EditDlg(platform::ui::CWnd* parent, CLanguage* language, const std::wstring& text);

    std::wstring GetEditText() const { return m_strText; }

    bool OnInitDialog() override;
    void DoDataExchange(platform::ui::CDataExchange* pDX) override;

  private:
    void OnBnClickedOk();

    std::wstring m_strText;
    platform::ui::CEdit m_editText;
    platform::ui::CEdit m_editExample;
    CLanguage* m_pLanguage;
};

// The example text of the language file with its escapes "\n" (a line break) and "\t" (a tab) turned
// into the characters they stand for.
std::wstring ExpandTextEscapes(const std::wstring& text);

}  // namespace lanekeeper
