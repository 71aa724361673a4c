// The user-name text dialog of the serial export: the default text for an emptied box, the length
// limit, the example's line breaks from the language file, and Cancel.
#include "lanekeeper/export/CRS232EditDlg.h"
#include "lanekeeper/export/tests/ExportDialogTestSupport.h"

namespace lanekeeper::testing {
namespace {

// Each case hands a starting text to Edit, which runs the dialog with a scripted user and returns
// the text its caller would go on with. Checks on the controls run inside the script while the
// dialog is open, and checks on the outcome use the returned text. A language object is passed
// only where the displayed texts matter; the other cases pass null.
class RS232EditDlgTest : public ExportDialogTest {
  protected:
    // Runs the dialog as the export dialog does; the text after OK, the old one otherwise.
    std::wstring Edit(CLanguage* language, const std::wstring& text, ui::testing::DialogScript script,
                      intptr_t* result = nullptr) {
        ui::testing::SetScriptForClass<CRS232EditDlg>(std::move(script));
        CRS232EditDlg dlg(nullptr, language, text);
        const intptr_t r = dlg.DoModal();
        if (result) *result = r;
        return r == ui::IDOK ? dlg.GetEditText() : text;
    }
};

TEST_F(RS232EditDlgTest, AnEmptiedTextBecomesTheUserOrPlateField) {
    const std::wstring out = Edit(nullptr, L"Hello {$user}", [](User& user) {
        EXPECT_EQ(ui::GetWindowText(user.Item(kRS232EditTextId)), L"Hello {$user}");
        user.Type(kRS232EditTextId, L"");
        // The box itself stays empty; the default field appears only in the text read after OK.
        EXPECT_EQ(ui::GetWindowText(user.Item(kRS232EditTextId)), L"");
        user.Click(ui::IDOK);
    });
    EXPECT_EQ(out, L"{$user_or_plateno}");
}

TEST_F(RS232EditDlgTest, TheBoxRefusesThe150thCharacter) {
    // Of 160 typed characters the first 149 stay and the last 11 are dropped.
    const std::wstring typed(160, L'x');
    const std::wstring out = Edit(nullptr, L"", [&typed](User& user) {
        user.Type(kRS232EditTextId, typed);
        user.Click(ui::IDOK);
    });
    EXPECT_EQ(out, std::wstring(149, L'x'));
}

TEST_F(RS232EditDlgTest, LanguageTextsWithEscapedLineBreaksAndTheirDefaults) {
    // The doubled backslashes put a literal backslash and letter into the language file; the
    // dialog turns them into a line break, shown as CR LF, and a tab.
    WriteLanguage(
        {{"IDS_USER_NAME_OR_PLATENO_EX", "Ex: Welcome {$user}\\nor {$plateno}\\tend"}, {"OK", "Confirm"}});
    CLanguage language;
    ASSERT_TRUE(language.Load((exeDir_ / "ExportLogV.xml").wstring()));
    Edit(&language, L"x", [](User& user) {
        EXPECT_EQ(ui::GetWindowText(user.Item(kRS232EditExampleId)),
                  L"Ex: Welcome {$user}\r\nor {$plateno}\tend");
        // The title, the label and the Cancel button have no entry in this language file, so they
        // show their built-in texts, while OK takes the stored one.
        EXPECT_EQ(ui::GetWindowText(user.Dialog().m_hWnd), L"edit");
        EXPECT_EQ(ui::GetWindowText(user.Item(kRS232EditLabelId)), L"user name or plateno:");
        EXPECT_EQ(ui::GetWindowText(user.Item(ui::IDOK)), L"Confirm");
        EXPECT_EQ(ui::GetWindowText(user.Item(ui::IDCANCEL)), L"Cancel");
        user.Click(ui::IDCANCEL);
    });
}

// Edit returns its own argument after Cancel, so the result code is checked too, to show how the
// dialog was closed.
TEST_F(RS232EditDlgTest, CancelKeepsTheOldText) {
    intptr_t result = 0;
    const std::wstring out = Edit(
        nullptr, L"Old {$plateno}",
        [](User& user) {
            user.Type(kRS232EditTextId, L"New text");
            user.Click(ui::IDCANCEL);
        },
        &result);
    EXPECT_EQ(result, ui::IDCANCEL);
    EXPECT_EQ(out, L"Old {$plateno}");
}

}  // namespace
}  // namespace lanekeeper::testing
