// The maintenance dialog on a bare core: the core is neither initialised nor started, and no exit
// watch runs. The dialog keeps a reference to the core pointer it is given: keep that pointer alive.
#pragma once

#include "lanekeeper/core/VCoreProc.h"
#include "lanekeeper/shell/CLanekeeperDlg.h"

namespace lanekeeper::testing {

class BareCoreDialog : public CLanekeeperDlg {
  public:
    using CLanekeeperDlg::CLanekeeperDlg;
    ~BareCoreDialog() override {
        if (m_hWnd) DestroyWindow();
    }

  protected:
    void StartCoreAndServices() override { Core()->SetMainDlg(this); }
    void StopCoreAndServices() override { Core()->SetMainDlg(nullptr); }
};

}  // namespace lanekeeper::testing
