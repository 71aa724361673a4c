// The maintenance window's test console: one handler per test control, run on the UI thread.
#include "lanekeeper/shell/MaintenanceTestConsole.h"

#include <algorithm>
#include <utility>

#include "lanekeeper/core/LPRFunctions.h"
#include "lanekeeper/core/VCoreProc.h"
#include "lanekeeper/remote/CGeneralSvrProcDlg.h"
#include "lanekeeper/stores/DailyLog.h"
#include "platform/base/clock.h"
#include "platform/base/debug.h"
#include "platform/base/text.h"
#include "platform/kobj/kobj.h"

namespace lanekeeper {

namespace ui = platform::ui;
namespace ids = console_ids;

namespace {

// Lays out the test window, routes its command ids to handlers and turns each press into a call on
// the core, a message to the viewer or a settings dialog. OnCommand is the way in; commands that
// need typed values first pull them from the edits through TakeValues and DoDataExchange, and
// InitControls pushes the members the other way once the window exists. Controls are looked up
// through Item, and one that is not there is skipped, so a window with only part of the layout
// still works. The page number is the one member kept under a lock here.
constexpr char kUserHideConsoleEvent[] = "Global\\_VYR_LANEKEEPER_USER_HIDE_MAIM_TESTDLG";
constexpr wchar_t kAcceptAllowedCaption[] = L"~Allow ZN Accept";
constexpr wchar_t kAcceptRefusedCaption[] = L"Allow ZN Accept";
// The position here is the combo box index, which is cast straight to ConsoleTriggerSource; a
// changed order would make a button trigger under another source than the one shown.
constexpr const wchar_t* kTriggerSourceNames[] = {L"SingleIO", L"Hotkey", L"Manager"};

std::wstring PageLabelText(int page) { return L"Cur Page : " + std::to_wstring(page); }

}  // namespace

// ---- The real core -------------------------------------------------------------------------------

int CoreConsoleCalls::IsLaneManualTriggerable(int lane) { return m_Core.IsLaneManualTriggerable(lane); }

// Without a recognition controller the answer is 0 and nothing is triggered.
int CoreConsoleCalls::FKTriggerRecog(int lane, int userParam) {
    return m_Core.m_pRecogCtrl ? m_Core.m_pRecogCtrl->FKTriggerRecog(lane, userParam) : 0;
}

int CoreConsoleCalls::ToggleOutputPin(int module, int pin, int value) {
    return m_Core.m_pLPRIPC ? m_Core.m_pLPRIPC->ToggleOutputPin(module, pin, value) : 0;
}

// The core takes pointers to times it may write to, so the constant arguments are copied; the
// copies live only until the call returns.
void CoreConsoleCalls::OnDVRIOModuleLostUpdate(uint32_t status, const platform::SystemTime& first,
                                               const platform::SystemTime& second) {
    platform::SystemTime a = first;
    platform::SystemTime b = second;
    m_Core.OnDVRIOModuleLostUpdate(status, &a, &b, 0);
}

bool CoreConsoleCalls::PostToMainDlg(uint32_t msg, uintptr_t wParam, intptr_t lParam) {
    return m_Core.PostToMainDlg(msg, wParam, lParam);
}

void CoreConsoleCalls::ExportRegPlateToCSV() { m_Core.m_RegInfoAccess.ExportRegPlateToCSV(); }
void CoreConsoleCalls::SaveRegInfoToDB() { m_Core.m_RegInfoAccess.SaveRegInfoToDB(); }
void CoreConsoleCalls::LoadRegInfoFromBinaryFile() { m_Core.m_RegInfoAccess.LoadRegInfoFromBinaryFile(); }
int CoreConsoleCalls::GetRegPlateCount() { return m_Core.m_RegInfoAccess.GetRegPlateCount(); }
void CoreConsoleCalls::RemoveRegPlate(const std::wstring& plate) {
    m_Core.m_RegInfoAccess.RemoveRegPlate(plate);
}

bool CoreConsoleCalls::GetRegPlateInfo(const std::wstring& plate, tagRegistered_Info_inner& out) {
    return m_Core.m_RegInfoAccess.GetRegPlateInfo(plate, out);
}

bool CoreConsoleCalls::GetRegPlateInfoByRegID(int regId, tagRegistered_Info_inner& out) {
    return m_Core.m_RegInfoAccess.GetRegPlateInfoByRegID(regId, out);
}

void CoreConsoleCalls::AddRegisteredPlate(tagRegistered_Info_inner& info) { m_Core.AddRegisteredPlate(info); }

// The count is set under the core's live-log lock, so it cannot change in the middle of work done
// under that lock.
void CoreConsoleCalls::SetRepeatLiveLogCount(int count) {
    platform::ScopedLock<platform::CriticalSection> hold(m_Core.m_csLiveLog);
    m_Core.m_nRepeatLiveLogCnt = count;
}

// The openers keep a reference to the core, not a copy, so the core must outlive them. Controller
// and function pointers are looked up at each call, not when the openers are made.
ConsoleDialogOpeners ConsoleDialogOpeners::ForCore(CVCoreProc& core) {
    ConsoleDialogOpeners openers;
    openers.showRecogImgCfg = [&core](void* parent) { return core.ShowRecogImgCfgDlg(parent); };
    openers.showInIOTriggerCfg = [&core](void* parent) {
        return core.m_IORecogCtrlManager.ShowInIOTriggerCfgDlg(parent);
    };
    // With no gate action there is no dialog to show, and the caller gets the same answer as from
    // a cancelled one.
    openers.showGateCfg = [&core](void* parent) {
        return core.m_pGateAction ? core.m_pGateAction->m_GateInfo.ShowGateCfgDlg(parent)
                                  : static_cast<int>(ui::IDCANCEL);
    };
    openers.showExportCfg = [] { return CVCoreProc::ShowExportCfgDlg(); };
    openers.openRecogSettings = [] {
        // The entry is a function pointer that can be null; it is read once, so the pointer tested
        // is the pointer called.
        const auto open = LPR().OpenSettingDlg;
        return open ? static_cast<int>(open()) : 0;
    };
    return openers;
}

// ---- The console ------------------------------------------------------------------------------------

MaintenanceTestConsole::MaintenanceTestConsole(ui::CDialog& window, ConsoleCoreCalls& calls,
                                               LaneViewerSenders& viewer, ConsoleDialogOpeners openers)
    : m_Window(window), m_Calls(calls), m_Viewer(viewer), m_Openers(std::move(openers)) {}

// Members are initialised in the order the class declares them, not in the order of this list:
// m_pOwnCalls has to be declared before m_Calls, which refers to the object it owns. The core and
// the viewer are held by reference and must outlive the console.
MaintenanceTestConsole::MaintenanceTestConsole(ui::CDialog& window, CVCoreProc& core,
                                               LaneViewerSenders& viewer)
    : m_Window(window),
      m_pOwnCalls(std::make_unique<CoreConsoleCalls>(core)),
      m_Calls(*m_pOwnCalls),
      m_Viewer(viewer),
      m_Openers(ConsoleDialogOpeners::ForCore(core)) {}

// m_IOLostList holds a window only when InitControls had to attach it; if the list already had a
// control object of its own, there is nothing to undo.
MaintenanceTestConsole::~MaintenanceTestConsole() {
    // The list belongs to the window: hand it back rather than destroy it with the console.
    if (m_IOLostList.m_hWnd) m_IOLostList.UnsubclassWindow();
}

// Works from constants alone and needs no window. The ids of panes, lane buttons and output
// buttons run on without gaps from their first id, and the handlers get the index back by
// subtracting or adding that first id.
std::vector<ui::ControlTemplate> MaintenanceTestConsole::ControlTemplates() {
    using K = ui::WindowKind;
    using namespace ui::template_styles;
    constexpr uint32_t kButton = kShown;
    constexpr uint32_t kPane = ui::WS_VISIBLE | ui::SS_BITMAP;
    std::vector<ui::ControlTemplate> c;
    // Picture panes: two rows of 90 x 64, two rows of 33 x 13.
    for (int i = 0; i < kPaneRows * kPanesPerRow; ++i) {
        // Panes are numbered row by row, the numbering OnSwitchPage relies on when it greys a
        // column.
        const int row = i / kPanesPerRow, col = i % kPanesPerRow;
        const bool large = row < 2;
        const int w = large ? 90 : 33, h = large ? 64 : 13;
        // The gap between panes is 4 in both directions. Row 1, column 2 is large: x = 7 + 2 * 94
        // = 195, y = 75. Row 3, column 2 is small: x = 7 + 2 * 37 = 81, y = 150 + 17 = 167.
        const int x = 7 + col * (w + 4), y = large ? 7 + row * 68 : 150 + (row - 2) * 17;
        c.push_back(
            {K::Static, ids::kPaneFirst + static_cast<ui::UINT>(i), L"", kPane, {x, y, x + w, y + h}});
    }
    // Page 1 is only the text at creation; InitControls replaces it with the page in force.
    c.push_back({K::Static, ids::kPageLabel, PageLabelText(1), ui::WS_VISIBLE, {380, 7, 460, 17}});
    c.push_back({K::Button, ids::kSwitchPage, L"Switch Page", kButton, {380, 20, 460, 34}});
    c.push_back({K::Button, 1092, L"Trigger Recog", kGroup, {7, 185, 190, 225}});
    // Captions count from 1 while ids and handlers count lanes from 0: the button "1" is lane 0.
    // The last one spans x 166 to 186, just inside the group that ends at 190.
    for (int lane = 0; lane < 8; ++lane) {
        const int x = 12 + lane * 22;
        c.push_back({K::Button,
                     ids::kLaneFirst + static_cast<ui::UINT>(lane),
                     std::to_wstring(lane + 1),
                     kButton,
                     {x, 209, x + 20, 223}});
    }
    // The rectangle reaches down over the lane buttons because the height of a drop-down combo box
    // includes its opened list.
    c.push_back({K::ComboBox, ids::kTriggerSource, L"", kShown | ui::CBS_DROPDOWNLIST, {12, 195, 90, 250}});
    c.push_back({K::Button, 0, L"Toggle Output", kGroup, {195, 185, 380, 225}});
    // Unlike the lane buttons, these show the pin number itself, counted from 0.
    for (int pin = 0; pin < kOutputButtons; ++pin) {
        const int x = 200 + pin * 22;
        c.push_back({K::Button,
                     ids::kOutputFirst + static_cast<ui::UINT>(pin),
                     std::to_wstring(pin),
                     kButton,
                     {x, 209, x + 20, 223}});
    }
    c.push_back({K::Button, 0, L"Query", kGroup, {7, 230, 240, 330}});
    c.push_back({K::Static, 0, L"Start", ui::WS_VISIBLE, {12, 242, 40, 252}});
    c.push_back({K::Edit, ids::kQueryStart, L"", kEdit, {42, 240, 90, 252}});
    c.push_back({K::Static, 0, L"End", ui::WS_VISIBLE, {95, 242, 115, 252}});
    c.push_back({K::Edit, ids::kQueryEnd, L"", kEdit, {118, 240, 166, 252}});
    c.push_back({K::Button, ids::kQuery, L"Query", kButton, {170, 240, 235, 254}});
    c.push_back({K::Static, 1090, L"Reg ID:", ui::WS_VISIBLE, {12, 260, 50, 270}});
    c.push_back({K::Edit, ids::kRegIdEdit, L"", kEdit, {52, 258, 110, 270}});
    c.push_back({K::Static, 1091, L"Reg Plate :", ui::WS_VISIBLE, {115, 260, 155, 270}});
    c.push_back({K::Edit, ids::kPlateEdit, L"", kEdit, {157, 258, 235, 270}});
    const std::pair<ui::UINT, const wchar_t*> registry[] = {
        {ids::kAddPlate, L"Add Plate"},          {ids::kRemovePlate, L"Remove Plate"},
        {ids::kQueryPlate, L"Q Plate"},          {ids::kQueryRegId, L"Q Reg ID"},
        {ids::kRegPlateCount, L"Reg Plate Cnt"}, {ids::kSaveRegToCsv, L"Save Reg2CSV"},
        {ids::kSaveRegToDB, L"Save Reg 2 DB"},   {ids::kReloadRegFromFile, L"Reload Reg from BFile"}};
    // Four to a row; the last caption is long and has a row of its own.
    for (size_t i = 0; i < std::size(registry); ++i) {
        // The last entry must stay last in the table, as its place alone gives it the wide button.
        const bool last = i + 1 == std::size(registry);
        const int x = last ? 12 : 12 + static_cast<int>(i % 4) * 57;
        // Entry 5 lands at x = 12 + 57 = 69, y = 276 + 18 = 294. The last one takes row 2, y =
        // 312; in its regular place, x = 183, its width of 112 would run past the group's edge at
        // 240.
        const int y = 276 + static_cast<int>(last ? 2 : i / 4) * 18, w = last ? 112 : 55;
        c.push_back({K::Button, registry[i].first, registry[i].second, kButton, {x, y, x + w, y + 14}});
    }
    c.push_back({K::Static, 0, L"Repeat Live Log", ui::WS_VISIBLE, {250, 242, 310, 252}});
    c.push_back({K::Edit, ids::kRepeatEdit, L"", kEdit, {312, 240, 350, 252}});
    c.push_back({K::Button, ids::kSetRepeatLogCount, L"Set Repeat Log Cnt", kButton, {355, 240, 440, 254}});
    c.push_back({K::ListView, ids::kIOLostList, L"", kList, {250, 260, 330, 330}});
    c.push_back({K::Button, ids::kSendIOLost, L"Send IO Lost", kButton, {335, 260, 400, 274}});
    const std::pair<ui::UINT, const wchar_t*> tools[] = {{ids::kImgBkCfg, L"Img BK Cfg"},
                                                         {ids::kIOTriggerCfg, L"IO Trigger CFG"},
                                                         {ids::kGateCfg, L"Gate Cfg"},
                                                         {ids::kExportCfg, L"Export Cfg"},
                                                         {ids::kRecogCfg, L"Recog Cfg"},
                                                         {ids::kWarningDlg, L"Warring Dlg"},
                                                         {ids::kAllowAccept, kAcceptAllowedCaption}};
    for (size_t i = 0; i < std::size(tools); ++i) {
        // The column starts below the Switch Page button, which ends at 34; the seventh button
        // lies at 148 to 162.
        const int y = 40 + static_cast<int>(i) * 18;
        c.push_back({K::Button, tools[i].first, tools[i].second, kButton, {380, y, 490, y + 14}});
    }
    c.push_back({K::Button, 0, L"ZnSvr OCX", kGroup, {7, 335, 300, 400}});
    c.push_back({K::Button, ids::kCloseConsole, L"Close", kButton, {320, 380, 370, 394}});
    return c;
}

// Null means either that the window has not been created or that it has no such control; callers
// treat both alike and leave the control out.
ui::HWND MaintenanceTestConsole::Item(ui::UINT id) const {
    const ui::HWND window = m_Window.m_hWnd;
    return window ? ui::GetDlgItem(window, id) : nullptr;
}

// Can be called again on the same window: the combo box and the list are emptied before they are
// filled, and the column is added only when there is none.
void MaintenanceTestConsole::InitControls() {
    if (const ui::HWND combo = Item(ids::kTriggerSource)) {
        ui::SendMessage(combo, ui::CB_RESETCONTENT);
        for (const wchar_t* name : kTriggerSourceNames)
            ui::SendMessage(combo, ui::CB_ADDSTRING, 0, reinterpret_cast<ui::LPARAM>(name));
    }
    if (const ui::HWND list = Item(ids::kIOLostList)) {
        // The cast is unchecked, so an object already attached to this list has to be a CListCtrl.
        // Only when there is none does the console attach its own.
        auto* control = static_cast<ui::CListCtrl*>(ui::FromHandle(list));
        if (!control && m_IOLostList.SubclassWindow(list)) control = &m_IOLostList;
        if (control) {
            // The check boxes are what OnSendIOLost reads; adding the bit to the present style
            // keeps the others.
            control->SetExtendedStyle(control->GetExtendedStyle() | ui::LVS_EX_CHECKBOXES);
            control->DeleteAllItems();
            if (control->GetColumnCount() == 0) control->InsertColumn(0, L"IO Lost", ui::LVCFMT_LEFT, 60);
            // The row number doubles as the bit number in the status, so rows must stay in this
            // order.
            for (int row = 0; row < kIOLostRows; ++row) control->InsertItem(row, std::to_wstring(row));
        }
    }
    if (const ui::HWND accept = Item(ids::kAllowAccept))
        ui::SetWindowText(accept, m_bAllowAccept ? kAcceptAllowedCaption : kAcceptRefusedCaption);
    if (const ui::HWND label = Item(ids::kPageLabel)) ui::SetWindowText(label, PageLabelText(Page()));
    // False copies from the members to the controls. This comes last because the combo box can
    // select an index only once its entries are there.
    ui::CDataExchange dx(&m_Window, false);
    DoDataExchange(&dx);
}

// Serves both directions, chosen by m_bSaveAndValidate. Each control is tested first, so an absent
// one leaves its member as it was.
void MaintenanceTestConsole::DoDataExchange(ui::CDataExchange* pDX) {
    if (Item(ids::kTriggerSource)) {
        int source = static_cast<int>(m_TriggerSource);
        ui::DDX_CBIndex(pDX, ids::kTriggerSource, source);
        // An index outside 0 to 2, such as the -1 of an empty selection, becomes Manager, the
        // source under which a lane button does nothing.
        if (pDX->m_bSaveAndValidate)
            m_TriggerSource = (source >= 0 && source <= 2) ? static_cast<ConsoleTriggerSource>(source)
                                                           : ConsoleTriggerSource::Manager;
    }
    if (Item(ids::kPlateEdit)) ui::DDX_Text(pDX, ids::kPlateEdit, m_strPlate);
    if (Item(ids::kRegIdEdit)) ui::DDX_Text(pDX, ids::kRegIdEdit, m_nRegId);
    if (Item(ids::kRepeatEdit)) ui::DDX_Text(pDX, ids::kRepeatEdit, m_nRepeatCount);
    if (Item(ids::kQueryStart)) ui::DDX_Text(pDX, ids::kQueryStart, m_nQueryStart);
    if (Item(ids::kQueryEnd)) ui::DDX_Text(pDX, ids::kQueryEnd, m_nQueryEnd);
}

// One failure flag covers all the edits together, so a bad entry in the query range also holds
// back a command that uses only the plate.
bool MaintenanceTestConsole::TakeValues() {
    ui::CDataExchange dx(&m_Window, true);
    DoDataExchange(&dx);
    return !dx.m_bFailed;
}

// Takes the lock that OnSwitchPage holds for the whole switch, so a caller on another thread waits
// and then sees the new page.
int MaintenanceTestConsole::Page() const {
    platform::ScopedLock<platform::CriticalSection> hold(m_csPage);
    return m_nPage;
}

int MaintenanceTestConsole::OutputPressCount(int button) const {
    return (button >= 0 && button < kOutputButtons) ? m_OutputPresses[static_cast<size_t>(button)] : 0;
}

// True means the id belongs to the console, even if the press had no effect; false leaves it to
// the caller.
bool MaintenanceTestConsole::OnCommand(int id) {
    const ui::UINT uid = static_cast<ui::UINT>(id);
    if (uid >= ids::kLaneFirst && uid <= ids::kLaneLast) {
        OnLaneButton(id - static_cast<int>(ids::kLaneFirst));
        return true;
    }
    if (uid >= ids::kOutputFirst && uid <= ids::kOutputLast) {
        OnOutputButton(id - static_cast<int>(ids::kOutputFirst));
        return true;
    }
    // A void pointer forgets its type, so the window is first made a CWnd pointer: the receiver
    // has to cast back to exactly that type.
    void* parent = static_cast<ui::CWnd*>(&m_Window);
    switch (uid) {
        case ids::kSwitchPage:
            OnSwitchPage();
            return true;
        case ids::kImgBkCfg:
            if (m_Openers.showRecogImgCfg) m_Openers.showRecogImgCfg(parent);
            return true;
        case ids::kIOTriggerCfg:
            if (m_Openers.showInIOTriggerCfg) m_Openers.showInIOTriggerCfg(parent);
            // Posted once the opener has returned, whatever its result, so a cancelled dialog
            // sends it too.
            m_Calls.PostToMainDlg(kMsgIOModuleLostUpdate, 0, 0);
            return true;
        case ids::kGateCfg:
            if (m_Openers.showGateCfg) m_Openers.showGateCfg(parent);
            // As for the IO trigger dialog, the message goes out without a look at the result.
            m_Calls.PostToMainDlg(kMsgIOModuleLostUpdate, 0, 0);
            return true;
        case ids::kExportCfg:
            if (m_Openers.showExportCfg) m_Openers.showExportCfg();
            return true;
        case ids::kRecogCfg:
            if (m_Openers.openRecogSettings) m_Openers.openRecogSettings();
            return true;
        case ids::kQuery:
            return true;
        case ids::kWarningDlg:
            // Posted rather than sent: the window handles it after this command has returned.
            if (const ui::HWND window = m_Window.m_hWnd) ui::PostMessage(window, kMsgActionNotify, 0, 0);
            return true;
        case ids::kSetRepeatLogCount:
            // An entry above kMaxRepeatLiveLogCount is cut to that limit; one that cannot be read
            // leaves the core's count alone.
            if (TakeValues()) m_Calls.SetRepeatLiveLogCount(std::min(m_nRepeatCount, kMaxRepeatLiveLogCount));
            return true;
        case ids::kAllowAccept:
            OnAllowAccept();
            return true;
        case ids::kSendIOLost:
            OnSendIOLost();
            return true;
        case ids::kCloseConsole:
            OnCloseConsole();
            return true;
        case ids::kSaveRegToCsv:
        case ids::kSaveRegToDB:
        case ids::kReloadRegFromFile:
        case ids::kRegPlateCount:
        case ids::kRemovePlate:
        case ids::kQueryPlate:
        case ids::kAddPlate:
        case ids::kQueryRegId:
            OnRegistryCommand(id);
            return true;
        default:
            return false;
    }
}

// The lane counts from 0. The selection is read directly rather than through TakeValues, so a bad
// number in some edit cannot block a trigger.
void MaintenanceTestConsole::OnLaneButton(int lane) {
    // The source shown in the combo box is the one in force.
    if (const ui::HWND combo = Item(ids::kTriggerSource)) {
        const int source = static_cast<int>(ui::SendMessage(combo, ui::CB_GETCURSEL));
        m_TriggerSource = (source >= 0 && source <= 2) ? static_cast<ConsoleTriggerSource>(source)
                                                       : ConsoleTriggerSource::Manager;
    }
    switch (m_TriggerSource) {
        case ConsoleTriggerSource::SingleIO:
            // Only this source asks first whether the lane may be triggered by hand; Hotkey goes
            // straight to the trigger. The user parameter tells the two apart for the core.
            if (m_Calls.IsLaneManualTriggerable(lane)) m_Calls.FKTriggerRecog(lane, kSingleIOUserParam);
            break;
        case ConsoleTriggerSource::Hotkey:
            m_Calls.FKTriggerRecog(lane, kHotkeyUserParam);
            break;
        case ConsoleTriggerSource::Manager:
            break;
    }
}

void MaintenanceTestConsole::OnSwitchPage() {
    // Held until the panes are redrawn, and each message to the viewer may wait up to kPipeWaitMs
    // on a busy pipe. The label below therefore uses m_nPage directly instead of calling Page.
    platform::ScopedLock<platform::CriticalSection> hold(m_csPage);
    m_nPage = (m_nPage == 1) ? 2 : 1;
    if (const ui::HWND label = Item(ids::kPageLabel)) ui::SetWindowText(label, PageLabelText(m_nPage));
    for (int i = 0; i < kPanesPerRow; ++i) {
        // Each step covers two cameras, i and i + 4, with the lane equal to the camera: step 1
        // sends an empty plate for 1 and for 5.
        m_Viewer.SendLiveLogNoCard(i, i, std::wstring());
        m_Viewer.SendLiveLogNoCard(i + 4, i + 4, std::wstring());
        for (int row = 0; row < kPaneRows; ++row)
            DrawGreyPicture(ids::kPaneFirst + static_cast<ui::UINT>(row * kPanesPerRow + i));
    }
}

// A pane that is missing or has no picture surface is left alone. The shared pointer keeps the
// surface alive while it is being drawn on.
void MaintenanceTestConsole::DrawGreyPicture(ui::UINT paneId) {
    const ui::HWND pane = Item(paneId);
    if (!pane) return;
    const std::shared_ptr<ui::PictureSurface> surface = ui::GetPictureSurface(pane);
    if (!surface) return;
    // Resized before the fill, so that the colour covers the picture at its new size.
    surface->Resize(kGreyWidth, kGreyHeight);
    surface->FillColor(kGreyValue, kGreyValue, kGreyValue);
}

// The index is used unchecked: OnCommand's id range must not span more than kOutputButtons ids.
void MaintenanceTestConsole::OnOutputButton(int button) {
    int& presses = m_OutputPresses[static_cast<size_t>(button)];
    ++presses;
    // The count is raised first, so presses 1, 2, 3 of a button send 1, 3, 1. Each button counts
    // for itself, and the module is always 0.
    m_Calls.ToggleOutputPin(0, button, (presses % 2 == 1) ? 1 : 3);
}

// The flag flips even when no server window is found; then only the button's caption shows the
// change.
void MaintenanceTestConsole::OnAllowAccept() {
    m_bAllowAccept = m_bAllowAccept ? 0 : 1;
    const ui::HWND server = ui::FindWindowByCaption(remote::kGeneralSvrProcCaption);
    // A registered message has the same number for everyone who registers the same text, so sender
    // and receiver need to share only the string.
    if (server)
        ui::PostMessage(server, ui::RegisterWindowMessage(remote::kAllowAcceptMessage),
                        static_cast<ui::WPARAM>(m_bAllowAccept), 0);
    if (const ui::HWND accept = Item(ids::kAllowAccept))
        ui::SetWindowText(accept, m_bAllowAccept ? kAcceptAllowedCaption : kAcceptRefusedCaption);
}

// Row n sets bit n: ticks in rows 0 and 3 give 1 + 8 = 9. No tick gives 0.
uint32_t MaintenanceTestConsole::IOLostStatus(const std::array<bool, kIOLostRows>& ticked) {
    uint32_t status = 0;
    for (int row = 0; row < kIOLostRows; ++row)
        if (ticked[static_cast<size_t>(row)]) status |= 1u << row;
    return status;
}

std::string MaintenanceTestConsole::IOLostDigits(const std::array<bool, kIOLostRows>& ticked) {
    std::string digits;
    // Runs from the highest row down, so the digits read like a binary number, with dashes after
    // the first and the fifth. With nine rows, ticks in rows 0 and 3 give 0-0000-1001.
    for (int row = kIOLostRows - 1, n = 0; row >= 0; --row, ++n) {
        digits += ticked[static_cast<size_t>(row)] ? '1' : '0';
        if (n == 0 || n == 4) digits += '-';
    }
    return digits;
}

// Feeds the core a made-up module report. Without the list no row counts as ticked, and a status
// of 0 is still reported.
void MaintenanceTestConsole::OnSendIOLost() {
    std::array<bool, kIOLostRows> ticked{};
    if (const ui::HWND list = Item(ids::kIOLostList)) {
        for (int row = 0; row < kIOLostRows; ++row)
            ticked[static_cast<size_t>(row)] =
                ui::SendMessage(list, ui::LVM_GETCHECKSTATE, static_cast<ui::WPARAM>(row)) != 0;
    }
    const uint32_t status = IOLostStatus(ticked);
    platform::DebugPrintf("\n Test IO Lost [ dwStatus = %x] [%s] \n", status, IOLostDigits(ticked).c_str());
    // Read once and passed twice, so both times of the report are equal.
    const platform::SystemTime now = platform::ClockNowLocal();
    m_Calls.OnDVRIOModuleLostUpdate(status, now, now);
}

// Does not hide the window itself; it only signals the named event for whoever waits on it. Being
// auto-reset, one signal releases a single waiter and then clears.
void MaintenanceTestConsole::OnCloseConsole() {
    platform::NamedEvent event = platform::NamedEvent::CreateOrOpen(
        kUserHideConsoleEvent, platform::EventReset::Auto, false, GetNullDaclSecurityAttributes());
    if (event) event.Set();
    event.Close();
}

// The text goes in as an argument, not as the format, so a percent sign in a plate is logged as it
// stands.
void MaintenanceTestConsole::ShowResult(const std::wstring& text) {
    m_strLastResult = text;
    LogPrint(L"%ls", text.c_str());
}

// Works in two stages: commands that need no typed value run at once and cannot be stopped by a
// bad entry; the others follow after TakeValues.
void MaintenanceTestConsole::OnRegistryCommand(int id) {
    switch (static_cast<ui::UINT>(id)) {
        case ids::kSaveRegToCsv:
            m_Calls.ExportRegPlateToCSV();
            return;
        case ids::kSaveRegToDB:
            m_Calls.SaveRegInfoToDB();
            return;
        case ids::kReloadRegFromFile:
            m_Calls.LoadRegInfoFromBinaryFile();
            return;
        case ids::kRegPlateCount:
            ShowResult(platform::FormatW(L"Lanekeeper : # of Reg Plate = %d ", m_Calls.GetRegPlateCount()));
            return;
        default:
            break;
    }
    // The rest work on the values of the edits; an entry that is no number changes nothing.
    if (!TakeValues()) return;
    // Both ends count as valid, 0 and kMaxRegId. Only adding a plate and querying by ID look at
    // this; the plate commands ignore the ID.
    const bool idInRange = m_nRegId >= 0 && m_nRegId <= kMaxRegId;
    tagRegistered_Info_inner info;
    switch (static_cast<ui::UINT>(id)) {
        case ids::kRemovePlate:
            m_Calls.RemoveRegPlate(m_strPlate);
            return;
        case ids::kQueryPlate:
            if (m_Calls.GetRegPlateInfo(m_strPlate, info))
                ShowResult(platform::FormatW(L"Reg Plate [%ls] is exist. [Reg ID = %d]", m_strPlate.c_str(),
                                             info.RegID));
            else
                ShowResult(platform::FormatW(L"! Reg Plate [%ls] is not exist ", m_strPlate.c_str()));
            return;
        case ids::kAddPlate:
            // Ends without a message, so m_strLastResult keeps the text of the command before.
            if (!idInRange) return;
            // Clears the record first, so that apart from the ID and the plate it carries only the
            // values Reset gives.
            info.Reset();
            info.RegID = m_nRegId;
            info.RegPlateID = m_strPlate;
            m_Calls.AddRegisteredPlate(info);
            return;
        case ids::kQueryRegId:
            if (!idInRange) return;
            if (m_Calls.GetRegPlateInfoByRegID(m_nRegId, info))
                ShowResult(platform::FormatW(L"Reg ID  [%d] is exist. PlateID is [%ls]", m_nRegId,
                                             info.RegPlateID.c_str()));
            else
                ShowResult(platform::FormatW(L"! Reg ID [%d] is not exist ", m_nRegId));
            return;
        default:
            return;
    }
}

}  // namespace lanekeeper
