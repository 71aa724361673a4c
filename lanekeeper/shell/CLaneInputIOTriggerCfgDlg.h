// The lane input IO trigger dialog: per lane the recorder inputs (module and pin) of its four local
// trigger inputs with their switches, and the lane's trigger settings (repeated recognition and its
// time-out, the inputs' order check and its group time, the trigger delay, and the stop of repeated
// recognition for guest plates). It edits the tables its opener hands in and writes no file.
#pragma once

#include <cstdint>
#include <vector>

#include "lanekeeper/core/LaneIOTypes.h"
#include "lanekeeper/shell/CDataListCtrl.h"
#include "platform/ui/dialog.h"

namespace lanekeeper {

inline constexpr ui::UINT kIOTriggerCfgDialogId = 103;
inline constexpr ui::UINT kInputModuleListId = 1050, kInputPinListId = 1049, kRepeatRecogListId = 1051,
                          kCheckIOOrderListId = 1052, kGuestPlateListId = 1075;

const ui::DialogTemplate& IOTriggerCfgDialogTemplate();

class CLaneInputIOTriggerCfgDlg : public ui::CDialog {
  public:
    explicit CLaneInputIOTriggerCfgDlg(ui::CWnd* parent = nullptr);

    // Empties and sizes the mapping table, the trigger table and the guest-plate switches to n lanes.
    void SetLaneCount(int n);
    // The three exchanges take place only with a table of exactly lane-count rows.
    void SetIOMapping(const std::vector<LaneIOMapp2DVRIO>& table);
    void GetIOMapping(std::vector<LaneIOMapp2DVRIO>& table) const;
    // Marks every row it takes with the leading flag 1.
    void SetTriggerInfo(const std::vector<tagLaneInIOTriggerInfo>& table);

    bool OnInitDialog() override;
    void DoDataExchange(ui::CDataExchange* pDX) override;

    CDataListCtrl m_ModuleList, m_PinList, m_RepeatRecogList, m_CheckOrderList, m_GuestPlateList;
    std::vector<std::wstring> m_ModuleChoices, m_PinChoices;
    int32_t m_nLaneCount = 0;
    std::vector<LaneIOMapp2DVRIO> m_IOMapping;
    std::vector<tagLaneInIOTriggerInfo> m_TriggerInfo;  // read back by the opener directly
    std::vector<int32_t> m_GuestPlateStopRepeatRecog;   // filled and read by the opener directly

  private:
    void BuildTriggerLists();
    void OnBnClickedOk();
};

}  // namespace lanekeeper
