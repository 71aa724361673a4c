// The LPR UI library's settings page (see Laneface.h).
#include "suite/Laneface/Laneface.h"

#include <unistd.h>

#include <memory>

#include "platform/base/ini.h"
#include "platform/base/openat_safe.h"
#include "platform/base/paths.h"
#include "platform/base/sandbox.h"
#include "platform/ui/dialog.h"

namespace {

namespace ui = platform::ui;

// Shows a child page with one checkbox and keeps its state in an ini file. ShowLPRDialog builds
// the page, whose OnInitDialog ticks the box from the stored value; Save writes the box back and
// Relese drops the page. They share g_page, which owns the single current page, so Save stores
// something only between a successful ShowLPRDialog and the page's end. Each entry point also
// leaves a line through Record.
const ui::DialogTemplate& PageTemplate() {
    using K = ui::WindowKind;
    static const ui::DialogTemplate tmpl{0,
                                         L"",
                                         ui::WS_CHILD | ui::DS_CONTROL,
                                         {0, 0, 530, 285},
                                         {
                                             {K::Button,
                                              kLanefaceLocalSettingId,
                                              L"Local Settings",
                                              ui::WS_VISIBLE | ui::WS_TABSTOP | ui::BS_AUTOCHECKBOX,
                                              {20, 20, 300, 32}},
                                             {K::Static,
                                              kLanefaceNoteId,
                                              L"The lanes are read from LanefaceCore.ini after a restart.",
                                              ui::WS_VISIBLE,
                                              {20, 40, 460, 52}},
                                         }};
    return tmpl;
}

std::filesystem::path SettingsFile() {
    // The address of a function in this library makes the path follow the library's folder, not
    // that of the program that loaded it.
    return platform::ModuleFolderOf(reinterpret_cast<const void*>(&PageTemplate)) / "LPR" /
           "LanefaceCore.ini";
}

// Appends one line to the calls record, a file of this account's own in the runtime root's "laneface"
// folder, reached without following a link (see platform/base/openat_safe.h).
void Record(const std::string& line) {
    const int folder = platform::OpenRuntimeFolder("laneface");
    // Without the folder the line is dropped and the caller carries on.
    if (folder < 0) return;
    platform::AppendToOwnFileAt(folder, "calls.log", line + "\n", 0600,
                                platform::RuntimeRoot() + "/laneface/calls.log");
    ::close(folder);
}

class SettingsPage : public ui::CDialog {
  public:
    SettingsPage() : CDialog(PageTemplate()) {}
    bool OnInitDialog() override {
        CDialog::OnInitDialog();
        CheckDlgButton(kLanefaceLocalSettingId, Stored() != 0 ? ui::BST_CHECKED : ui::BST_UNCHECKED);
        return true;
    }
    // Enter and Escape inside the page end nothing.
    void OnOK() override {}
    void OnCancel() override {}
    // Reads the file anew at each call; a missing entry counts as 0, so the box starts unticked.
    static int Stored() { return platform::IniReadInt(SettingsFile(), L"Common", L"LocalSetting", 0); }
};

std::unique_ptr<SettingsPage> g_page;

}  // namespace

LANEFACE_API ui::HWND ShowLPRDialog(ui::HWND parent) {
    Record("ShowLPRDialog");
    // Runs before the parent check, so a call with a null parent also removes the earlier page.
    g_page.reset();
    if (!parent) return nullptr;
    auto page = std::make_unique<SettingsPage>();
    if (!page->Create(parent)) return nullptr;
    // Handed over only after Create succeeded; a failed call leaves no page behind.
    g_page = std::move(page);
    return g_page->m_hWnd;
}

LANEFACE_API bool Save() {
    bool changed = false;
    if (g_page && g_page->m_hWnd) {
        const int value = g_page->IsDlgButtonChecked(kLanefaceLocalSettingId) == ui::BST_CHECKED ? 1 : 0;
        // Must be read before the write below, or the two would match. With 0 stored and the box
        // ticked the first Save returns true and a second one false. A stored 2 also shows as
        // ticked, but saving turns it into 1 and counts as a change.
        changed = value != SettingsPage::Stored();
        platform::CreateFolders(SettingsFile().parent_path());
        platform::IniWriteInt(SettingsFile(), L"Common", L"LocalSetting", value);
    }
    Record(changed ? "Save 1" : "Save 0");
    return changed;
}

LANEFACE_API void Relese() {
    Record("Relese");
    g_page.reset();
}
