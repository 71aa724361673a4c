/*
 * Shows the program's parameters as a two-column list, lets the user edit the value cells and
 * writes the changes when OK is pressed. OnInitDialog fills the rows from the settings; each
 * finished edit comes in through OnEndEditCell, which hands it to a handler that checks it, writes
 * the cell and puts the row on the global or the lane change list or takes it off. OnBnClickedOk
 * drains both lists into the settings and the country's file. The cells hold the pending values,
 * so later checks read the cell texts. The list, combo boxes and change lists live in one static
 * state that OnInitDialog refills and OnDestroy empties.
 */
#include "readmill/paramdlg/param_dialog.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cwctype>
#include <deque>
#include <fstream>
#include <memory>

#include "platform/base/debug.h"
#include "platform/base/ini.h"
#include "platform/base/secrets.h"
#include "platform/base/text.h"
#include "platform/ui/metrics.h"
#include "readmill/paramdlg/param_values.h"
#include "readmill/params/language.h"
#include "readmill/params/readmill_app.h"

namespace readmill {
namespace ui = platform::ui;
using namespace paramdlg;

namespace {

constexpr int kButtonWidth = 75, kButtonHeight = 25;

// Built once and reused for every opening. The in-place editors lack WS_VISIBLE and so stay hidden
// until they are moved over a cell; most rectangles are placeholders, since OnInitDialog lays the
// controls out again.
const ui::DialogTemplate& ParamDialogTemplate() {
    static const ui::DialogTemplate t = [] {
        ui::DialogTemplate d;
        d.id = kDialogId;
        d.caption = L"";
        d.style = ui::WS_POPUP | ui::WS_CAPTION | ui::WS_SYSMENU | ui::WS_VISIBLE;
        d.rect = {0, 0, 495, 297};
        const ui::RECT button{0, 0, kButtonWidth, kButtonHeight};
        using K = ui::WindowKind;
        const uint32_t child = ui::WS_CHILD, shown = ui::WS_CHILD | ui::WS_VISIBLE;
        d.controls = {
            {K::ListView,
             kList,
             L"",
             shown | ui::LVS_REPORT | ui::LVS_SINGLESEL | ui::LVS_SHOWSELALWAYS | ui::LVS_NOCOLUMNHEADER |
                 ui::LVS_NOSORTHEADER,
             {0, 0, 495, 200}},
            {K::Edit, kRuleEdit, L"", child, {0, 0, 10, 10}},
            {K::Edit, kNumberEdit, L"", child | ui::ES_NUMBER, {0, 0, 10, 10}},
            {K::ComboBox, kSwitchCombo, L"", child | ui::CBS_DROPDOWNLIST | ui::WS_VSCROLL, {0, 0, 10, 10}},
            {K::ComboBox, kCountryCombo, L"", child | ui::CBS_DROPDOWNLIST | ui::WS_VSCROLL, {0, 0, 10, 10}},
            {K::ComboBox,
             kBackgroundCombo,
             L"",
             child | ui::CBS_DROPDOWNLIST | ui::WS_VSCROLL,
             {0, 0, 10, 10}},
            {K::Static, kHint, L"", shown, {0, 0, 10, 10}},
            {K::Button, kHintFrame, L"", shown | ui::BS_GROUPBOX, {0, 0, 10, 10}},
            {K::Button, kViewButton, L"Expand", shown, button},
            {K::Button, kDefault, L"Default", shown, button},
            {K::Edit, kUserEdit, L"", child | ui::WS_BORDER | ui::ES_PASSWORD | ui::WS_TABSTOP, button},
            {K::Edit, kPasswordEdit, L"", child | ui::WS_BORDER | ui::ES_PASSWORD | ui::WS_TABSTOP, button},
            {K::Button, ui::IDOK, L"OK", shown, button},
            {K::Button, ui::IDCANCEL, L"Cancel", shown, button},
        };
        return d;
    }();
    return t;
}

// Module-level state: the list and its editors outlive one opening of the dialog.
struct DialogState {
    CListCtrlEx list;
    ui::CComboBox switchCombo, countryCombo, backgroundCombo;
    ui::CStatic hint, frame;
    // English texts that OnInitDialog replaces with those of the language file. The cells hold
    // these words and are read back by comparing with them, so they must not change while the list
    // is filled.
    std::wstring enableText = L"Enable", disableText = L"Disable", lightText = L"Light", darkText = L"Dark",
                 ruleLabel = L"License plate rule",
                 ruleHint = L"must consist of 'A', 'D' and 'X' (A=alphabets, D=digits, X=any)",
                 wordsText = L"words";
    // Rows edited as numbers and rows edited by a choice, gathered while the list is filled;
    // OnBeginEditCell uses them to pick how an editor is prepared.
    std::vector<int> numberRows, choiceRows;
    // Rows whose cell waits to be written, in the order they were first changed. OK takes them
    // from the front.
    std::deque<int> globalChanges, laneChanges;
    // True while another country is chosen but not yet confirmed; until then the lane rows show
    // values of the old country and must not be queued.
    bool countryChanged = false;
    // Lets the static edit callbacks reach the open dialog; null when none is open.
    CParamDlg* dialog = nullptr;
};
DialogState& State() {
    static DialogState state;
    return state;
}
// The list, and with it the message hook, is built when the library loads, on the loading thread.
[[maybe_unused]] const bool g_builtAtLoad = (State(), true);

std::deque<int>& ListOf(int row) { return IsLaneRow(row) ? State().laneChanges : State().globalChanges; }
void PutOnList(int row) {
    auto& list = ListOf(row);
    // A row edited twice is queued once and keeps its first place; its text is read from the cell
    // only at OK.
    if (std::find(list.begin(), list.end(), row) == list.end()) list.push_back(row);
}
void TakeOffList(int row) { std::erase(ListOf(row), row); }
void MarkChanged(int row, bool changed) { changed ? PutOnList(row) : TakeOffList(row); }

// The decimal value the text begins with (optional sign), saturated to the row's width.
int64_t LeadingNumber(const std::wstring& text, bool wide) {
    size_t i = 0;
    while (i < text.size() && std::iswspace(text[i])) ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == L'-' || text[i] == L'+')) negative = text[i++] == L'-';
    const int64_t limit = wide ? INT64_MAX : INT32_MAX;
    int64_t value = 0;
    for (; i < text.size() && text[i] >= L'0' && text[i] <= L'9'; ++i) {
        const int digit = text[i] - L'0';
        // Tests before multiplying, so nothing overflows. With the 32-bit limit 2147483647, the
        // value 214748364 and a next digit 8, the bound is (2147483647 - 8) / 10 = 214748363, so
        // the result becomes the limit; with a next digit 7 the bound is 214748364 and the exact
        // value is kept. Further digits leave the limit in place, and a text without digits gives
        // 0.
        value = value > (limit - digit) / 10 ? limit : value * 10 + digit;
    }
    return negative ? -value : value;
}

// Reads the number on screen, which may not be saved yet. Row 12 is the one row parsed at 64 bits.
int64_t CellNumber(int row) { return LeadingNumber(State().list.GetItemText(row, 1), row == 12); }

std::wstring Cut(std::wstring text) {
    if (text.size() > 81) text.resize(81);
    return text;
}

// Opens or locks a value cell that depends on a switch: the given text colour when editable, grey
// when not. A row the list does not hold is skipped.
void SetDependent(int row, bool editable, int32_t text) {
    CListCtrlEx& list = State().list;
    if (row >= list.GetItemCount()) return;
    list.SetCellReadOnly(row, 1, !editable);
    list.SetCellColors(row, 1, kNormalBackground, editable ? text : kGreyText);
}

// Passes a switch's state on to the rows it governs. Rows 22 and 26 open their dependents when on;
// 37 and 38 exclude each other, so turning 37 on locks 38 and turning it off opens 38 again.
void ApplySwitch(int row, bool on) {
    switch (row) {
        case 22:
            SetDependent(23, on, kNormalText);
            SetDependent(24, on, kNormalText);
            SetDependent(25, on, kRed);
            break;
        case 26:
            SetDependent(27, on, kNormalText);
            SetDependent(28, on, kRed);
            break;
        case 37:
            SetDependent(38, !on, kNormalText);
            break;
        case 38:
            SetDependent(37, !on, kNormalText);
            break;
        default:
            break;
    }
}

// Derives a switch's state from its cell text. OnInitDialog adds the off word first and the on
// word second, so the index doubles as the value: 0 for off or light, 1 for on or dark, -1 when
// the text matches neither.
int SwitchIndex(int row) {
    const DialogState& s = State();
    const std::wstring text = s.list.GetItemText(row, 1);
    const ui::CComboBox& combo = row == 31 ? s.backgroundCombo : s.switchCombo;
    return combo.FindStringExact(-1, text);
}

void ApplyAllSwitches() {
    for (int row : {22, 26, 37, 38}) ApplySwitch(row, SwitchIndex(row) == 1);
}

// A rule's colours against the current length limits; true when its length is acceptable.
bool CheckRuleLength(int row, int64_t maxChars, int64_t minChars) {
    // An empty rule is acceptable at any limits. With limits 4 to 8, a rule of 3 characters turns
    // white on red and one of 4 gets the normal colours.
    const auto n = static_cast<int64_t>(State().list.GetItemText(row, 1).size());
    if (n > 0 && (n < minChars || n > maxChars)) {
        State().list.SetCellColors(row, 1, kRed, kWhite);
        return false;
    }
    State().list.SetCellColors(row, 1, kNormalBackground, kNormalText);
    return true;
}

// Run after a length limit changes or the current country is chosen again. Rules that no longer
// fit leave the change list, so OK does not write them; fitting rules that differ from the stored
// ones go on it, which also brings back a rule that was too long before.
void RecheckRules(int64_t maxChars, int64_t minChars) {
    CReadmillApp& app = App();
    for (int row = 41; row <= 46; ++row) {
        if (!CheckRuleLength(row, maxChars, minChars)) {
            TakeOffList(row);
        } else if (State().list.GetItemText(row, 1) != StoredRule(app, row)) {
            PutOnList(row);
        }
    }
}

std::wstring ReplaceAll(std::wstring text, const std::wstring& from, const std::wstring& to) {
    // An empty search text is found at every position, so the loop would never end.
    if (from.empty()) return text;
    // The search goes on behind the inserted text, so a replacement that contains the searched
    // text is not replaced again.
    for (size_t at = text.find(from); at != std::wstring::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

// Turns the words on screen back into stored digits: the enable and dark words become 1, the
// disable and light words 0. A number such as 35 holds none of these words and passes through
// unchanged.
std::wstring MapChoiceText(std::wstring text) {
    const DialogState& s = State();
    text = ReplaceAll(std::move(text), s.enableText, L"1");
    text = ReplaceAll(std::move(text), s.disableText, L"0");
    text = ReplaceAll(std::move(text), s.darkText, L"1");
    return ReplaceAll(std::move(text), s.lightText, L"0");
}

// The unlock account: the user name and the hash file, when the file is there and only its owner (the
// account running the program) may read it.
std::filesystem::path UnlockFile() { return App().settingsFile.parent_path() / kUnlockFileName; }

std::optional<std::string> UnlockUser() {
    const std::filesystem::path file = UnlockFile();
    struct stat info {};
    if (::stat(file.c_str(), &info) != 0) return std::nullopt;
    // The mask 077 covers every group and other permission bit: mode 0600 passes, while 0640
    // leaves 040 and is refused.
    if (info.st_uid != ::geteuid() || (info.st_mode & 077) != 0) {
        platform::ErrorPrintf("Readmill: %s is open to other accounts; the advanced rows stay locked\n",
                              file.c_str());
        return std::nullopt;
    }
    std::ifstream in(file);
    std::string line;
    // Only the first line counts, and the name is what stands before its first colon. A missing or
    // leading colon gives no user, so neither account field can match.
    if (!std::getline(in, line)) return std::nullopt;
    const size_t colon = line.find(':');
    if (colon == std::string::npos || colon == 0) return std::nullopt;
    return line.substr(0, colon);
}

}  // namespace

CListCtrlEx& ParamList() { return State().list; }
std::vector<int> GlobalChangeList() { return {State().globalChanges.begin(), State().globalChanges.end()}; }
std::vector<int> LaneChangeList() { return {State().laneChanges.begin(), State().laneChanges.end()}; }

CParamDlg::CParamDlg() : CDialog(ParamDialogTemplate()) {
    OnClicked(ui::IDOK, [this] { OnBnClickedOk(); });
    OnClicked(kDefault, [this] { OnBnClickedDefault(); });
    OnClicked(ui::IDCANCEL, [this] { OnBnClickedCancel(); });
    OnClicked(kViewButton, [this] { OnBnClickedExpand(); });
    OnCommandId(kUserEdit, ui::EN_CHANGE, [this] { OnEnChangeUser(); });
    OnCommandId(kPasswordEdit, ui::EN_CHANGE, [this] { OnEnChangePassword(); });
}

void CParamDlg::DoDataExchange(ui::CDataExchange* pDX) {
    DialogState& s = State();
    ui::DDX_Control(pDX, kRuleEdit, ruleEdit_);
    ui::DDX_Control(pDX, kNumberEdit, numberEdit_);
    ui::DDX_Control(pDX, kUserEdit, userEdit_);
    ui::DDX_Control(pDX, kPasswordEdit, passwordEdit_);
    ui::DDX_Control(pDX, kViewButton, viewButton_);
    ui::DDX_Control(pDX, ui::IDOK, okButton_);
    ui::DDX_Control(pDX, kDefault, defaultButton_);
    ui::DDX_Control(pDX, ui::IDCANCEL, cancelButton_);
    // The list object outlives the dialog, so it is bound only while it has no window; a repeated
    // data exchange then leaves the binding alone. OnDestroy unbinds it for the next opening.
    if (!s.list.m_hWnd) s.list.Bind(GetDlgItem(kList));
    ui::DDX_Control(pDX, kSwitchCombo, s.switchCombo);
    ui::DDX_Control(pDX, kCountryCombo, s.countryCombo);
    ui::DDX_Control(pDX, kBackgroundCombo, s.backgroundCombo);
    ui::DDX_Control(pDX, kHint, s.hint);
    ui::DDX_Control(pDX, kHintFrame, s.frame);
}

// Prepares the state for one opening. The texts and combo entries come first because the rows are
// filled with them, the switches are applied after all values are in, and the rows beyond the
// normal set are cut off last.
bool CParamDlg::OnInitDialog() {
    CDialog::OnInitDialog();
    DialogState& s = State();
    CReadmillApp& app = App();
    s.dialog = this;

    std::unique_ptr<CLanguage> language;
    if (std::filesystem::exists(app.languageFile)) {
        language = std::make_unique<CLanguage>();
        // A language file that fails to load is treated like an absent one: the null pointer makes
        // the text lookup fall back to English.
        if (!language->LoadLanguageFile(app.languageFile.wstring())) language.reset();
    }
    auto text = [&](const wchar_t* key, const wchar_t* english) {
        return language ? language->GetText(key) : std::wstring(english);
    };
    s.enableText = text(L"LANG_ENABLE", L"Enable");
    s.disableText = text(L"LANG_DISABLE", L"Disable");
    s.lightText = text(L"LANG_LIGHT", L"Light");
    s.darkText = text(L"LANG_DARK", L"Dark");
    s.ruleLabel = text(app.catalogue.Row(41).labelKey, L"License plate rule");
    s.ruleHint = text(L"LANG_ADX", L"must consist of 'A', 'D' and 'X' (A=alphabets, D=digits, X=any)");
    s.wordsText = text(L"LANG_WORDS", L"words");
    SetWindowText(text(L"LANG_LPRSetting", L"LPR Setting"));

    // Centres a window of 640 by 560; on a screen of 1920 by 1080 its corner lands at 640, 260.
    const int screenW = ui::GetSystemMetrics(ui::SM_CXSCREEN),
              screenH = ui::GetSystemMetrics(ui::SM_CYSCREEN);
    MoveWindow(ui::RECT{(screenW - 640) / 2, (screenH - 560) / 2, (screenW - 640) / 2 + 640,
                        (screenH - 560) / 2 + 560});

    // The order of the entries matters here and in the background combo: index 0 must be off or
    // light and index 1 on or dark, as SwitchIndex and OnEndEditChoice use the index as the value.
    s.switchCombo.ResetContent();
    s.switchCombo.AddString(s.disableText);
    s.switchCombo.AddString(s.enableText);
    s.backgroundCombo.ResetContent();
    s.backgroundCombo.AddString(s.lightText);
    s.backgroundCombo.AddString(s.darkText);
    s.countryCombo.ResetContent();
    {
        // The lock is held over the count and the names, so both belong to the same table. Entries
        // are added in table order, because OnEndEditCountry takes the selected index as the
        // country index.
        std::lock_guard guard(app.countries.Lock());
        const int count = app.countries.Count();
        for (int i = 0; i < count; ++i) s.countryCombo.AddString(app.countries.GetDisplayName(i));
    }

    const ui::RECT client = GetClientRect();
    const ui::RECT cancelRect = cancelButton_.GetWindowRect();
    const int bw = cancelRect.Width(), bh = cancelRect.Height();
    const int top = client.bottom - bh;
    // The buttons line up from the right edge with a gap of one pixel. With a client width of 634
    // and buttons 75 wide, Cancel spans 559 to 634, Default 483 to 558 and OK 407 to 482.
    cancelButton_.MoveWindow(ui::RECT{client.right - bw, top, client.right, client.bottom});
    defaultButton_.MoveWindow(ui::RECT{client.right - 2 * bw - 1, top, client.right - bw - 1, client.bottom});
    okButton_.MoveWindow(ui::RECT{client.right - 3 * bw - 2, top, client.right - 2 * bw - 2, client.bottom});
    cancelButton_.SetWindowText(text(L"LANG_CANCEL", L"Cancel"));
    defaultButton_.SetWindowText(text(L"LANG_DEFAULT", L"Default"));
    okButton_.SetWindowText(text(L"LANG_OK", L"OK"));

    // The setting decides both whether the expand button is shown and whether the rows from
    // kRowsNormal on stay in the list.
    const bool expanded = platform::IniReadInt(app.settingsFile, L"Debug", L"Expand", 0) == 1;
    expandText_ = text(L"LANG_EXPAND", L"Expand");
    inputText_ = text(L"LANG_INPUT", L"Input");
    hideText_ = text(L"LANG_HIDE", L"Hide");
    viewButton_.SetWindowText(expandText_);
    viewButton_.MoveWindow(ui::RECT{0, top, bw, top + bh});
    viewButton_.ShowWindow(expanded ? ui::SW_SHOW : ui::SW_HIDE);
    userEdit_.MoveWindow(ui::RECT{bw + 1, top, 2 * bw + 1, top + bh});
    passwordEdit_.MoveWindow(ui::RECT{2 * bw + 2, top, 3 * bw + 2, top + bh});
    userEdit_.ShowWindow(ui::SW_HIDE);
    passwordEdit_.ShowWindow(ui::SW_HIDE);

    // The hint and its frame are placed upward from the account fields: the frame ends one pixel
    // above them and encloses the hint.
    const int t = passwordEdit_.GetWindowRect().top;
    const int w = client.Width();
    s.hint.MoveWindow(ui::RECT{4, t - 32, 4 + w - 7, t - 32 + 29});
    s.frame.MoveWindow(ui::RECT{1, t - 41, 1 + w - 2, t - 41 + 40});

    CListCtrlEx& list = s.list;
    list.DeleteAllRows();
    // Goes from the last column to the first, so that a deletion does not shift the indexes still
    // to come.
    for (int c = list.GetColumnCount() - 1; c >= 0; --c) list.DeleteColumn(c);
    list.SetExtendedStyle(ui::LVS_EX_FULLROWSELECT | ui::LVS_EX_GRIDLINES);
    list.MoveWindow(ui::RECT{0, 0, w, s.frame.GetWindowRect().top - 1});
    list.InsertColumn(0, text(L"LANG_Parameter", L"Parameter"), ui::LVCFMT_LEFT, 320);
    // The value column takes the remaining width less a vertical scroll bar, which leaves room for
    // the bar without a horizontal one.
    list.InsertColumn(1, text(L"LANG_Value", L"Value"), ui::LVCFMT_LEFT,
                      list.GetClientRect().Width() - 320 - ui::GetSystemMetrics(ui::SM_CXVSCROLL));
    list.SetColumnReadOnly(0);
    list.SetColumnColors(0, kNormalBackground, kNormalText);
    list.SetColumnColors(1, kNormalBackground, kNormalText);

    s.numberRows.clear();
    s.choiceRows.clear();
    s.globalChanges.clear();
    s.laneChanges.clear();
    const int current = app.settings.currentCountry.load();
    // A copy taken once, so the six rule rows show one and the same state of the lane values.
    const CountryLaneValues lane = app.settings.laneValues.Get();
    // All rows of the expanded set are inserted at first, even when fewer will be shown, so a list
    // row always equals its catalogue row and the row numbers used below hold.
    for (int row = 0; row < kRowsExpanded; ++row) {
        const EngineParamDef& def = app.catalogue.Row(row);
        std::wstring label;
        if (row >= 41 && row <= 46) {
            // The rule rows share one label and are numbered from 1: row 41 is rule 1 and row 46
            // is rule 6.
            label = platform::FormatW(L"%ls %d", s.ruleLabel.c_str(), row - 40);
        } else if (row == 47 || row == 48) {
            label = language ? language->GetText(def.labelKey)
                             : std::wstring(row == 47 ? L"Deep learning: Max. character height(pixel)"
                                                      : L"Deep learning: Min. character height(pixel)");
        } else {
            label = language ? language->GetText(def.labelKey) : std::wstring(def.caption);
        }
        list.InsertItem(row, label);
        list.EnsureItemData(row);
        const RowKind kind = KindOf(row);
        std::wstring value;
        ui::CWnd* editor = nullptr;
        switch (kind) {
            case RowKind::Header:
                list.SetRowColors(row, kHeaderBackground, kNormalText);
                list.SetCellReadOnly(row, 1, true);
                break;
            case RowKind::Number:
            case RowKind::Number64:
                // Rows 0 to 2 show their comparison value if there is one; the other number rows
                // show the stored value.
                value = std::to_wstring(row <= 2 ? CompareValue(app, row).value_or(StoredValue(app, row))
                                                 : StoredValue(app, row));
                editor = &numberEdit_;
                break;
            case RowKind::Magnitude:
                // The stored value is shown with its sign turned, so -20 appears as 20. The sign
                // is turned back in OnEndEditNumber before the range check.
                value = std::to_wstring(-StoredValue(app, row));
                editor = &numberEdit_;
                break;
            case RowKind::OnOff:
                value = StoredValue(app, row) ? s.enableText : s.disableText;
                editor = &s.switchCombo;
                break;
            case RowKind::LightDark:
                value = StoredValue(app, row) ? s.darkText : s.lightText;
                editor = &s.backgroundCombo;
                break;
            case RowKind::Country:
                value = app.countries.GetDisplayName(current);
                editor = &s.countryCombo;
                break;
            case RowKind::Version:
                value =
                    std::to_wstring(app.countries.IsValid(current) ? app.countries.GetEngineVer(current) : 0);
                list.SetCellReadOnly(row, 1, true);
                break;
            case RowKind::Rule:
                value = lane.rules[static_cast<size_t>(row - 41)].substr(0, kRuleChars);
                editor = &ruleEdit_;
                break;
            case RowKind::Inert:
                list.SetCellReadOnly(row, 1, true);
                break;
        }
        list.SetItemText(row, 1, value);
        // Header, version and inert rows have no editor and so get no callbacks.
        if (editor)
            list.SetCellEditor(row, 1, &CParamDlg::OnBeginEditCell, &CParamDlg::OnEndEditCell, editor);
        if (IsNumberRow(row)) s.numberRows.push_back(row);
        if (IsChoiceRow(row)) s.choiceRows.push_back(row);
    }
    // Must follow the loop, because the state of each switch is read from its cell text.
    ApplyAllSwitches();
    // Rows 25 and 28 show their number in red, but stay grey when their switch has just locked
    // them.
    for (int row : {25, 28})
        if (!list.IsCellReadOnly(row, 1)) list.SetCellColors(row, 1, kNormalBackground, kRed);
    // Marks stored rules that break the limits in rows 19 (minimum) and 18 (maximum). Only the
    // colour changes; nothing is queued.
    for (int row = 41; row <= 46; ++row) {
        const auto n = static_cast<int64_t>(list.GetItemText(row, 1).size());
        if (n > 0 && (n < CellNumber(19) || n > CellNumber(18))) list.SetCellColors(row, 1, kRed, kWhite);
    }
    LockAdvancedRows(true);
    if (!expanded)
        for (int row = 80; row >= kRowsNormal; --row)
            if (row < list.GetItemCount()) {
                // Runs from the bottom up so the remaining indexes stay valid, and drops the data
                // first because it is looked up by the row that is about to go.
                list.DeleteItemData(row);
                list.DeleteItem(row);
            }
    s.countryChanged = false;
    return true;
}

// Locks or opens the advanced rows from row 50 on. Called before the extra rows are cut off and
// again as the account fields unlock or hide them; the bounds let it run on the shorter list.
void CParamDlg::LockAdvancedRows(bool lock) {
    CListCtrlEx& list = State().list;
    for (int row = 50; row < list.GetItemCount() && row < kRowsExpanded; ++row) {
        if (!IsAdvancedRow(row)) continue;
        list.SetRowColors(row, kNormalBackground, lock ? kGreyText : kNormalText);
        list.SetRowReadOnly(row, lock);
        // The value cell has an editor description of its own, whose flag decides for the cell.
        list.SetCellReadOnly(row, 1, lock);
    }
}

void CParamDlg::ShowAccountEdits(int showCommand, const std::wstring& caption) {
    // Emptying an edit field raises its change event, which runs OnEnChangeUser and
    // OnEnChangePassword inside this call. The flags are cleared first so that those nested calls
    // find no old match and do not unlock again, and cleared once more afterwards because the
    // handlers write them.
    userMatches_ = passwordMatches_ = false;
    userEdit_.SetWindowText(L"");
    passwordEdit_.SetWindowText(L"");
    userMatches_ = passwordMatches_ = false;
    userEdit_.ShowWindow(showCommand);
    passwordEdit_.ShowWindow(showCommand);
    viewButton_.SetWindowText(caption);
}

void CParamDlg::OnBnClickedExpand() {
    // The button's caption is the state: the expand text shows the account fields, the input text
    // hides them again, and the hide text, set after a successful unlock, locks the rows. The
    // first match wins, so the three texts have to differ.
    const std::wstring caption = viewButton_.GetWindowText();
    if (caption == expandText_) {
        ShowAccountEdits(ui::SW_SHOW, inputText_);
    } else if (caption == inputText_) {
        ShowAccountEdits(ui::SW_HIDE, expandText_);
    } else if (caption == hideText_) {
        LockAdvancedRows(true);
        ShowAccountEdits(ui::SW_HIDE, expandText_);
    }
}

void CParamDlg::OnEnChangeUser() {
    const std::optional<std::string> user = UnlockUser();
    const std::string typed = platform::ToUtf8(userEdit_.GetWindowText());
    // Either field may be completed last: each handler updates its own flag and unlocks when both
    // are set. Without a readable account the flag is false.
    userMatches_ = user && typed == *user;
    if (userMatches_ && passwordMatches_) {
        LockAdvancedRows(false);
        ShowAccountEdits(ui::SW_HIDE, hideText_);
    }
}

void CParamDlg::OnEnChangePassword() {
    const std::optional<std::string> user = UnlockUser();
    std::string typed = platform::ToUtf8(passwordEdit_.GetWindowText());
    // An empty password is turned down before the file is consulted.
    passwordMatches_ = user && !typed.empty() && platform::VerifyPasswordEntry(UnlockFile(), *user, typed);
    std::fill(typed.begin(), typed.end(), '\0');
    if (userMatches_ && passwordMatches_) {
        LockAdvancedRows(false);
        ShowAccountEdits(ui::SW_HIDE, hideText_);
    }
}

bool CParamDlg::OnBeginEditCell(ui::CWnd** editor, int row, int, std::wstring& text, intptr_t, CListCtrlEx*,
                                bool) {
    DialogState& s = State();
    CReadmillApp& app = App();
    // Emptied first, so that a row without a hint does not keep the one of the row edited before.
    s.hint.SetWindowText(L"");
    ui::CWnd* window = editor ? *editor : nullptr;
    if (!window) return false;
    if (row >= 41 && row <= 46) {
        const int64_t maxChars = CellNumber(18), minChars = CellNumber(19);
        const int64_t digits = app.catalogue.Row(row).digits;
        // The smaller of the catalogue's width and the maximum in row 18 applies: a width of 12
        // and a maximum of 8 allow 8 characters. The lower bound keeps a negative number from
        // becoming a huge unsigned one in the message.
        const int64_t limit = std::max<int64_t>(0, std::min(digits, maxChars));
        window->SendMessage(ui::EM_LIMITTEXT, static_cast<ui::WPARAM>(limit));
        window->SetWindowText(text);
        s.hint.SetWindowText(platform::FormatW(L"\"%ls\"%ls, %d ~ %d%ls.", s.ruleLabel.c_str(),
                                               s.ruleHint.c_str(), static_cast<int>(minChars),
                                               static_cast<int>(maxChars), s.wordsText.c_str()));
        return true;
    }
    if (std::find(s.numberRows.begin(), s.numberRows.end(), row) != s.numberRows.end()) {
        const EngineParamDef& def = app.catalogue.Row(row);
        window->SendMessage(ui::EM_LIMITTEXT, static_cast<ui::WPARAM>(def.digits));
        window->SetWindowText(text);
        s.hint.SetWindowText(platform::FormatW(L"%d - %d.", def.lower, def.upper));
        return true;
    }
    if (std::find(s.choiceRows.begin(), s.choiceRows.end(), row) != s.choiceRows.end()) {
        // Selects the entry that starts with the cell's text, searching from the top. When none is
        // found, the result -1 clears the selection.
        window->SendMessage(ui::CB_SETCURSEL, static_cast<ui::WPARAM>(window->SendMessage(
                                                  ui::CB_FINDSTRING, static_cast<ui::WPARAM>(-1),
                                                  reinterpret_cast<ui::LPARAM>(text.c_str()))));
        return true;
    }
    return false;
}

// Hands a finished edit to the handler for its row. It returns false on every path, so the list
// does not set the cell itself; the handlers write the accepted text, and a rejected one leaves
// the old text standing.
bool CParamDlg::OnEndEditCell(ui::CWnd** editor, int row, int, std::wstring&, intptr_t, CListCtrlEx*, bool) {
    CParamDlg* dlg = State().dialog;
    ui::CWnd* window = editor ? *editor : nullptr;
    if (!dlg || !window || row < 1 || row > 78) return false;
    if (row >= 41 && row <= 46) {
        dlg->OnEndEditRule(window, row);
    } else if (row == 15) {
        dlg->OnEndEditCountry();
    } else if (IsChoiceRow(row)) {
        dlg->OnEndEditChoice(window, row);
    } else if (IsNumberRow(row)) {
        dlg->OnEndEditNumber(window, row);
    }
    return false;
}

void CParamDlg::OnEndEditNumber(ui::CWnd* editor, int row) {
    CReadmillApp& app = App();
    CListCtrlEx& list = State().list;
    const std::wstring typed = Cut(editor->GetWindowText());
    const int64_t value = LeadingNumber(typed, row == 12);
    const EngineParamDef& def = app.catalogue.Row(row);
    const bool magnitude = row == 25 || row == 28;
    // The range and the stored value are in stored form, so the sign is turned first: 20 typed in
    // row 25 is checked as -20.
    const int64_t checked = magnitude ? -value : value;
    if (checked < def.lower || checked > def.upper) return;
    // Keeps the paired limits in order against the partner's cell, saved or not. Rows 18 and 35
    // may equal their partners 19 and 36, while row 20 must stay above row 21: with 50 in row 21,
    // row 20 takes 51 but not 50.
    switch (row) {
        case 18:
            if (value < CellNumber(19)) return;
            break;
        case 19:
            if (value > CellNumber(18)) return;
            break;
        case 20:
            if (value <= CellNumber(21)) return;
            break;
        case 21:
            if (value >= CellNumber(20)) return;
            break;
        case 35:
            if (value < CellNumber(36)) return;
            break;
        case 36:
            if (value > CellNumber(35)) return;
            break;
        default:
            break;
    }
    const std::optional<int64_t> compare = CompareValue(app, row);
    // Compared with the value in use and not with the previous cell text, so typing the old number
    // again takes the row off the list. A row without a comparison value is never queued here.
    if (compare) {
        MarkChanged(row, checked != *compare);
    } else {
        TakeOffList(row);
    }
    list.SetItemText(row, 1, typed);
    // A new length limit can make rules fit or stop fitting, so all six are checked again with the
    // value just entered.
    if (row == 18) RecheckRules(value, CellNumber(19));
    if (row == 19) RecheckRules(CellNumber(18), value);
}

void CParamDlg::OnEndEditChoice(ui::CWnd* editor, int row) {
    const int index = static_cast<int>(editor->SendMessage(ui::CB_GETCURSEL));
    // Nothing is selected, so the cell keeps its text.
    if (index < 0) return;
    const bool on = index == 1;
    // Compared with the stored state, so switching on and back off leaves nothing to write.
    MarkChanged(row, on != (StoredValue(App(), row) != 0));
    State().list.SetItemText(row, 1, static_cast<ui::CComboBox*>(editor)->GetLBText(index));
    ApplySwitch(row, on);
}

void CParamDlg::OnEndEditCountry() {
    DialogState& s = State();
    CReadmillApp& app = App();
    CListCtrlEx& list = s.list;
    const int chosen = s.countryCombo.GetCurSel();
    const int current = app.settings.currentCountry.load();
    // Another country: its name and version are shown at once, but the lane cells still hold the
    // old country's values. They are locked, greyed and taken off the change list so that none of
    // them is written for the new country.
    if (app.countries.IsValid(chosen) && chosen != current) {
        s.countryChanged = true;
        list.SetItemText(15, 1, app.countries.GetDisplayName(chosen));
        list.SetItemText(16, 1, std::to_wstring(app.countries.GetEngineVer(chosen)));
        for (int row = 17; row <= 46; ++row) {
            list.SetCellReadOnly(row, 1, true);
            list.SetCellColors(row, 1, kNormalBackground, kGreyText);
            TakeOffList(row);
        }
        return;
    }
    // The current country again, or no valid choice: the lane rows open up, and edits made before
    // the switch, still visible in the cells, are found by comparison and queued again.
    s.countryChanged = false;
    list.SetItemText(15, 1, app.countries.GetDisplayName(current));
    list.SetItemText(
        16, 1, std::to_wstring(app.countries.IsValid(current) ? app.countries.GetEngineVer(current) : 0));
    for (int row = 17; row <= 40; ++row) {
        list.SetCellReadOnly(row, 1, false);
        list.SetCellColors(row, 1, kNormalBackground, kNormalText);
        int64_t shown;
        if (IsChoiceRow(row)) {
            // Brought into stored form before comparing: switches as 0 or 1, rows 25 and 28 with
            // the sign turned.
            shown = SwitchIndex(row) == 1;
        } else {
            shown = CellNumber(row);
            if (row == 25 || row == 28) shown = -shown;
        }
        if (shown != StoredValue(app, row)) PutOnList(row);
    }
    for (int row = 41; row <= 46; ++row) list.SetCellReadOnly(row, 1, false);
    RecheckRules(CellNumber(18), CellNumber(19));
    // Red comes before the switches, because a switch that is off must be able to turn these rows
    // grey again.
    for (int row : {25, 28}) list.SetCellColors(row, 1, kNormalBackground, kRed);
    ApplyAllSwitches();
}

void CParamDlg::OnEndEditRule(ui::CWnd* editor, int row) {
    CListCtrlEx& list = State().list;
    const std::wstring typed = Cut(editor->GetWindowText());
    std::wstring kept;
    // Only capital A, D and X survive: "AAxD-9" becomes "AAD". The length checks below count what
    // is left.
    for (wchar_t c : typed)
        if (c == L'A' || c == L'D' || c == L'X') kept.push_back(c);
    const auto n = static_cast<int64_t>(kept.size());
    // An empty rule skips the length and duplicate checks, which is how a rule is cleared.
    if (n > 0) {
        if (n < CellNumber(19) || n > CellNumber(18)) {
            // A rule of the wrong length stays visible in white on red so the user can correct it,
            // but is not queued.
            list.SetItemText(row, 1, kept);
            list.SetCellColors(row, 1, kRed, kWhite);
            TakeOffList(row);
            return;
        }
        for (int other = 41; other <= 46; ++other) {
            // A rule that another row already holds is not accepted a second time; its cell is
            // emptied instead.
            if (other != row && list.GetItemText(other, 1) == kept) {
                list.SetItemText(row, 1, L"");
                list.SetCellColors(row, 1, kNormalBackground, kNormalText);
                return;
            }
        }
    }
    MarkChanged(row, kept != StoredRule(App(), row));
    list.SetItemText(row, 1, kept);
    list.SetCellColors(row, 1, kNormalBackground, kNormalText);
}

// Puts the catalogue's defaults into the cells without writing any setting; that is left to OK.
// Headers, the country, the version and inert rows keep their content.
void CParamDlg::OnBnClickedDefault() {
    DialogState& s = State();
    CReadmillApp& app = App();
    CListCtrlEx& list = s.list;
    // While a country change waits for OK, the lane cells hold the old country's values: they may be
    // reset on screen, but nothing of them may reach the new country's file.
    auto mark = [&](int row, bool changed) {
        if (changed && !(s.countryChanged && IsLaneRow(row))) {
            PutOnList(row);
        } else {
            TakeOffList(row);
        }
    };
    const int rows = list.GetItemCount();
    for (int row = 0; row < rows && row < kRowsExpanded; ++row) {
        const RowKind kind = KindOf(row);
        if (kind == RowKind::Header || kind == RowKind::Country || kind == RowKind::Version ||
            kind == RowKind::Inert)
            continue;
        const int32_t def = app.catalogue.DefaultValue(row);
        if (kind == RowKind::Rule) {
            const std::wstring text = app.catalogue.DefaultText(row);
            const bool differs = list.GetItemText(row, 1) != text;
            if (differs) list.SetItemText(row, 1, text);
            mark(row, differs);
        } else if (kind == RowKind::Magnitude) {
            // The default is negated at 64 bits, so even the smallest 32-bit number has a valid
            // counterpart. A default of -20 is compared with and shown as 20.
            const bool differs = CellNumber(row) != -static_cast<int64_t>(def);
            if (differs) list.SetItemText(row, 1, std::to_wstring(-static_cast<int64_t>(def)));
            mark(row, differs);
        } else if (kind == RowKind::OnOff || kind == RowKind::LightDark) {
            ui::CComboBox& combo = kind == RowKind::LightDark ? s.backgroundCombo : s.switchCombo;
            // The default serves as the combo index as well, since index and value are the same
            // for these rows.
            const bool differs = SwitchIndex(row) != def;
            if (differs) list.SetItemText(row, 1, combo.GetLBText(def));
            mark(row, differs);
            // Lane cells stay read-only while a country change waits.
            if (differs && !(s.countryChanged && IsLaneRow(row))) ApplySwitch(row, def == 1);
        } else {
            const bool differs = CellNumber(row) != def;
            if (differs) list.SetItemText(row, 1, std::to_wstring(def));
            mark(row, differs);
        }
    }
}

// Writes the queued changes in a fixed order: the country first, because it decides which file the
// lane values go to, then the global rows, then the lane rows.
void CParamDlg::OnBnClickedOk() {
    DialogState& s = State();
    CReadmillApp& app = App();
    if (s.countryChanged) {
        const std::wstring name = s.list.GetItemText(15, 1);
        int index = app.countries.FindByName(name);
        // The cell shows the display name, so that is tried when the plain name finds nothing. If
        // the country cannot be selected, the queued lane changes are dropped.
        if (index == -1) index = app.countries.FindByDisplayName(name);
        if (!app.SelectCountry(index)) s.laneChanges.clear();
    }
    while (!s.globalChanges.empty()) {
        const int row = s.globalChanges.front();
        s.globalChanges.pop_front();
        app.SetGlobalParam(row, MapChoiceText(Cut(s.list.GetItemText(row, 1))));
    }
    // Read after SelectCountry, so that it names the country just chosen.
    const int current = app.settings.currentCountry.load();
    const std::filesystem::path file = app.GetCountryConfigIni(current);
    // Remembered now, because the loop below empties the list before the block is written.
    const bool laneChanged = !s.laneChanges.empty();
    if (file.empty()) {
        // The country has no parameter file: there is nothing to write the lane values into.
        if (laneChanged)
            app.Log(
                L"Parameter dialog: no VyrKPEConfig.ini for the current country, lane values not written");
        s.laneChanges.clear();
    }
    while (!s.laneChanges.empty()) {
        const int row = s.laneChanges.front();
        s.laneChanges.pop_front();
        app.SetLaneParam(row, MapChoiceText(Cut(s.list.GetItemText(row, 1))), file);
    }
    if (laneChanged && !file.empty()) {
        wchar_t block[1024] = {};
        // A block that cannot be built ends the handler here, and the dialog stays open.
        if (!app.BuildLaneParamBlock(block, 1024, 1, current, false)) return;
        // The same block goes to all sixteen lanes, under the keys 00 to 15; the finished file
        // then replaces the general parameter file.
        for (int lane = 0; lane < 16; ++lane)
            platform::IniWriteString(file, L"EngineParam", platform::FormatW(L"%02d", lane), block);
        std::error_code ignored;
        // With an error code a failed copy does not throw, and the dialog still closes.
        std::filesystem::copy_file(file, app.paramFile, std::filesystem::copy_options::overwrite_existing,
                                   ignored);
    }
    s.countryChanged = false;
    EndDialog(ui::IDOK);
}

void CParamDlg::OnBnClickedCancel() { EndDialog(ui::IDCANCEL); }

void CParamDlg::OnDestroy() {
    CDialog::OnDestroy();
    DialogState& s = State();
    // The list lives on after the window, so it lets go of it here. The queues are emptied as
    // well, which is how Cancel discards pending changes.
    s.list.Unbind();
    s.globalChanges.clear();
    s.laneChanges.clear();
    s.numberRows.clear();
    s.choiceRows.clear();
    s.dialog = nullptr;
}

// Runs the dialog until it is closed and returns 0 for OK and 2 for any other ending.
int32_t RunParamDialog() {
    CParamDlg dialog;
    return dialog.DoModal() == ui::IDOK ? 0 : 2;
}

}  // namespace readmill
