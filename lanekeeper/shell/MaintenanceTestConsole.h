// The maintenance window's test console for service staff: buttons that trigger recognitions, toggle
// recorder outputs, open the configuration dialogs, work on the registered-vehicle list and simulate
// events. The window owns one console and hands it every command of a test control (OnCommand); the
// console keeps the values those controls use and the counters that live for the whole process.
// Everything here runs on the UI thread. Result texts go to the daily log.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "lanekeeper/shell/LaneViewerSenders.h"
#include "platform/base/locks.h"
#include "platform/base/time.h"
#include "platform/ui/dialog.h"

namespace lanekeeper {

class CVCoreProc;

// Control ids of the test console in dialog 102.
namespace console_ids {
inline constexpr platform::ui::UINT kPaneFirst = 1000;  // 1000..1015: four rows of four panes
inline constexpr platform::ui::UINT kSwitchPage = 1018;
inline constexpr platform::ui::UINT kPageLabel = 1023;
inline constexpr platform::ui::UINT kLaneFirst = 1024;  // 1024..1031: lanes 0..7
inline constexpr platform::ui::UINT kLaneLast = 1031;
inline constexpr platform::ui::UINT kImgBkCfg = 1043;
inline constexpr platform::ui::UINT kQueryStart = 1044;
inline constexpr platform::ui::UINT kQueryEnd = 1045;
inline constexpr platform::ui::UINT kQuery = 1046;
inline constexpr platform::ui::UINT kIOTriggerCfg = 1048;
inline constexpr platform::ui::UINT kOutputFirst = 1052;  // 1052..1059: pins 0..7 of IO module 0
inline constexpr platform::ui::UINT kOutputLast = 1059;
inline constexpr platform::ui::UINT kSaveRegToDB = 1060;
inline constexpr platform::ui::UINT kReloadRegFromFile = 1061;
inline constexpr platform::ui::UINT kWarningDlg = 1064;
inline constexpr platform::ui::UINT kGateCfg = 1066;
inline constexpr platform::ui::UINT kRegPlateCount = 1068;
inline constexpr platform::ui::UINT kPlateEdit = 1069;
inline constexpr platform::ui::UINT kRemovePlate = 1070;
inline constexpr platform::ui::UINT kQueryPlate = 1071;
inline constexpr platform::ui::UINT kAddPlate = 1072;
inline constexpr platform::ui::UINT kRegIdEdit = 1073;
inline constexpr platform::ui::UINT kQueryRegId = 1074;
inline constexpr platform::ui::UINT kRepeatEdit = 1078;
inline constexpr platform::ui::UINT kSetRepeatLogCount = 1079;
inline constexpr platform::ui::UINT kSaveRegToCsv = 1081;
inline constexpr platform::ui::UINT kTriggerSource = 1082;
inline constexpr platform::ui::UINT kRecogCfg = 1085;
inline constexpr platform::ui::UINT kAllowAccept = 1086;
inline constexpr platform::ui::UINT kIOLostList = 1088;
inline constexpr platform::ui::UINT kSendIOLost = 1089;
inline constexpr platform::ui::UINT kCloseConsole = 1097;
inline constexpr platform::ui::UINT kExportCfg = 1101;
}  // namespace console_ids

// Trigger sources of combo box 1082, in its order.
enum class ConsoleTriggerSource { SingleIO = 0, Hotkey = 1, Manager = 2 };

// What the console asks of the lane core. CoreConsoleCalls below forwards to the real core; a test
// puts a recording one in its place.
class ConsoleCoreCalls {
  public:
    virtual ~ConsoleCoreCalls() = default;
    virtual int IsLaneManualTriggerable(int lane) = 0;
    virtual int FKTriggerRecog(int lane, int userParam) = 0;
    virtual int ToggleOutputPin(int module, int pin, int value) = 0;
    virtual void OnDVRIOModuleLostUpdate(uint32_t status, const platform::SystemTime& first,
                                         const platform::SystemTime& second) = 0;
    // Posts to the core's main window; false while there is none.
    virtual bool PostToMainDlg(uint32_t msg, uintptr_t wParam, intptr_t lParam) = 0;
    // Registered-vehicle list.
    virtual void ExportRegPlateToCSV() = 0;
    virtual void SaveRegInfoToDB() = 0;
    virtual void LoadRegInfoFromBinaryFile() = 0;
    virtual int GetRegPlateCount() = 0;
    virtual void RemoveRegPlate(const std::wstring& plate) = 0;
    virtual bool GetRegPlateInfo(const std::wstring& plate, tagRegistered_Info_inner& out) = 0;
    virtual bool GetRegPlateInfoByRegID(int regId, tagRegistered_Info_inner& out) = 0;
    virtual void AddRegisteredPlate(tagRegistered_Info_inner& info) = 0;
    // Stores the repeat live-log count under the core's live-log lock.
    virtual void SetRepeatLiveLogCount(int count) = 0;
};

class CoreConsoleCalls : public ConsoleCoreCalls {
  public:
    explicit CoreConsoleCalls(CVCoreProc& core) : m_Core(core) {}
    int IsLaneManualTriggerable(int lane) override;
    // 0 while recognition is not set up.
    int FKTriggerRecog(int lane, int userParam) override;
    // 0 while the recorder link is not set up.
    int ToggleOutputPin(int module, int pin, int value) override;
    void OnDVRIOModuleLostUpdate(uint32_t status, const platform::SystemTime& first,
                                 const platform::SystemTime& second) override;
    bool PostToMainDlg(uint32_t msg, uintptr_t wParam, intptr_t lParam) override;
    void ExportRegPlateToCSV() override;
    void SaveRegInfoToDB() override;
    void LoadRegInfoFromBinaryFile() override;
    int GetRegPlateCount() override;
    void RemoveRegPlate(const std::wstring& plate) override;
    bool GetRegPlateInfo(const std::wstring& plate, tagRegistered_Info_inner& out) override;
    bool GetRegPlateInfoByRegID(int regId, tagRegistered_Info_inner& out) override;
    void AddRegisteredPlate(tagRegistered_Info_inner& info) override;
    void SetRepeatLiveLogCount(int count) override;

  private:
    CVCoreProc& m_Core;
};

// The dialogs the console opens, each given the console's window as parent where it takes one.
// ForCore fills them with the real openers of the core, the export settings and the recognition
// library.
struct ConsoleDialogOpeners {
    std::function<int(void* parent)> showRecogImgCfg;     // "Img BK Cfg"
    std::function<int(void* parent)> showInIOTriggerCfg;  // "IO Trigger CFG"
    std::function<int(void* parent)> showGateCfg;         // "Gate Cfg"
    std::function<int()> showExportCfg;                   // "Export Cfg"
    std::function<int()> openRecogSettings;               // "Recog Cfg"
    static ConsoleDialogOpeners ForCore(CVCoreProc& core);
};

class MaintenanceTestConsole {
  public:
    static constexpr int kPaneRows = 4;
    static constexpr int kPanesPerRow = 4;
    static constexpr int kGreyWidth = 160;
    static constexpr int kGreyHeight = 120;
    static constexpr uint8_t kGreyValue = 200;
    static constexpr int kOutputButtons = 8;
    static constexpr int kIOLostRows = 9;
    static constexpr int kMaxRegId = 99999;
    static constexpr int kMaxRepeatLiveLogCount = 256;
    static constexpr int kSingleIOUserParam = 300;
    static constexpr int kHotkeyUserParam = 600;

    // `window` is the maintenance window whose controls the console reads and writes; `calls` and
    // `viewer` outlive the console.
    MaintenanceTestConsole(platform::ui::CDialog& window, ConsoleCoreCalls& calls, LaneViewerSenders& viewer,
                           ConsoleDialogOpeners openers);
    // With the real core: its calls and its dialog openers.
    MaintenanceTestConsole(platform::ui::CDialog& window, CVCoreProc& core, LaneViewerSenders& viewer);
    ~MaintenanceTestConsole();
    MaintenanceTestConsole(const MaintenanceTestConsole&) = delete;
    MaintenanceTestConsole& operator=(const MaintenanceTestConsole&) = delete;

    // The test controls of dialog 102 (with their group boxes and labels), for the window's template.
    static std::vector<platform::ui::ControlTemplate> ControlTemplates();

    // Fills the controls once the window exists: the trigger sources ("Hotkey" chosen), the rows "0"
    // to "8" of the IO-lost list with their check boxes, the accept caption and the values below.
    void InitControls();
    // The console's values with their controls (plate text, registration id, repeat count, query
    // bounds, trigger source); the window's own exchange may call it.
    void DoDataExchange(platform::ui::CDataExchange* pDX);
    // Moves the controls' contents into the values; false when an entry is no number.
    bool TakeValues();

    // Runs the handler of a test control; false for an id that is no test control of the console
    // (OK and Cancel stay with the window, which ends itself and the program).
    bool OnCommand(int id);

    // --- Values (read by the window and by tests) ------------------------------------------------
    ConsoleTriggerSource TriggerSource() const { return m_TriggerSource; }
    const std::wstring& PlateText() const { return m_strPlate; }
    int RegId() const { return m_nRegId; }
    int RepeatCount() const { return m_nRepeatCount; }
    int QueryStart() const { return m_nQueryStart; }
    int QueryEnd() const { return m_nQueryEnd; }
    int Page() const;
    int OutputPressCount(int button) const;
    int IsAcceptAllowed() const { return m_bAllowAccept; }
    // The last result text of "Reg Plate Cnt", "Q Plate" or "Q Reg ID" (also written to the daily log).
    const std::wstring& LastResultText() const { return m_strLastResult; }

    // The status bits and the digit text ("1-0000-0001": row 8 down to row 0) of the ticked rows.
    static uint32_t IOLostStatus(const std::array<bool, kIOLostRows>& ticked);
    static std::string IOLostDigits(const std::array<bool, kIOLostRows>& ticked);

  private:
    void OnLaneButton(int lane);
    void OnSwitchPage();
    void OnOutputButton(int button);
    void OnAllowAccept();
    void OnSendIOLost();
    void OnCloseConsole();
    void OnRegistryCommand(int id);
    void ShowResult(const std::wstring& text);
    void DrawGreyPicture(platform::ui::UINT paneId);
    platform::ui::HWND Item(platform::ui::UINT id) const;

    platform::ui::CDialog& m_Window;
    platform::ui::CListCtrl m_IOLostList;           // bound to list 1088 unless the window bound it itself
    std::unique_ptr<ConsoleCoreCalls> m_pOwnCalls;  // set when built on the real core
    ConsoleCoreCalls& m_Calls;
    LaneViewerSenders& m_Viewer;
    ConsoleDialogOpeners m_Openers;

    ConsoleTriggerSource m_TriggerSource = ConsoleTriggerSource::Hotkey;
    std::wstring m_strPlate;
    int m_nRegId = 1;
    int m_nRepeatCount = 0;
    int m_nQueryStart = 0;
    int m_nQueryEnd = 99;

    mutable platform::CriticalSection m_csPage;  // the page and its label change under it
    int m_nPage = 1;
    std::array<int, kOutputButtons> m_OutputPresses{};
    int m_bAllowAccept = 1;
    std::wstring m_strLastResult;
};

}  // namespace lanekeeper
