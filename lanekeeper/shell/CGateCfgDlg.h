// The gate configuration dialog: per lane the recorder output (module and pin) that opens the gate,
// whether the gate is used, and the lane's default gate schedule. It edits the tables its opener hands
// in and writes no file; the opener takes the tables back on OK.
#pragma once

#include <cstdint>
#include <vector>

#include "lanekeeper/core/LaneGateInfo.h"
#include "lanekeeper/shell/CDataListCtrl.h"
#include "platform/ui/dialog.h"

namespace lanekeeper {

inline constexpr ui::UINT kGateCfgDialogId = 133;
inline constexpr ui::UINT kGateModuleListId = 1065, kGatePinListId = 1066, kGateScheduleListId = 1067;

const ui::DialogTemplate& GateCfgDialogTemplate();

class CGateCfgDlg : public ui::CDialog {
  public:
    explicit CGateCfgDlg(ui::CWnd* parent = nullptr);

    // Empties and sizes the gate table and the default schedules to n lanes.
    void SetLaneCount(int n);
    // Copied only when the lane count is above 0 and the table has at least that many rows.
    void SetGateInfo(const std::vector<tagLaneGateInfo>& table);
    // Copied only when the table has no more rows than the dialog's.
    void GetGateInfo(std::vector<tagLaneGateInfo>& table) const;

    bool OnInitDialog() override;
    void DoDataExchange(ui::CDataExchange* pDX) override;

    CDataListCtrl m_ModuleList, m_PinList, m_ScheduleList;
    std::vector<std::wstring> m_ModuleChoices, m_PinChoices;
    int32_t m_nLaneCount = 0;
    std::vector<tagLaneGateInfo> m_GateInfo;
    std::vector<uint8_t> m_DefaultSchedules;  // the opener fills and reads it directly

  private:
    void BuildGateLists();
    void OnBnClickedOk();
};

}  // namespace lanekeeper
