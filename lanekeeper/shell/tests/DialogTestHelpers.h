// What the configuration dialogs' tests share: the scripted driver switched on for each test, and the
// user's way of choosing a value in a list cell (a click opens the drop-down, a choice ends it).
#pragma once

#include <gtest/gtest.h>

#include "lanekeeper/shell/CDataListCtrl.h"
#include "platform/ui/driver.h"
#include "platform/ui/platform_dialogs.h"

namespace lanekeeper::testing {

using User = ui::testing::DialogUser;

// The scripted driver switched on for as long as this lives; no script or answer outlives it.
class ScopedDriver {
  public:
    ScopedDriver() {
        ui::testing::EnableDriver(true);
        ui::testing::Reset();
    }
    ~ScopedDriver() {
        ui::testing::ClearScripts();
        ui::testing::Reset();
        ui::testing::EnableDriver(false);
    }
    ScopedDriver(const ScopedDriver&) = delete;
    ScopedDriver& operator=(const ScopedDriver&) = delete;
};

class DriverTest : public ::testing::Test {
  protected:
    ScopedDriver driver_;
};

inline void Choose(User& user, ui::UINT list, int row, int column, const std::wstring& choice) {
    user.ClickCell(list, row, column);
    ASSERT_NE(user.Item(kDataComboBoxId), nullptr)
        << "no drop-down on " << list << " " << row << "," << column;
    user.Select(kDataComboBoxId, choice);
    ASSERT_EQ(user.Item(kDataComboBoxId), nullptr) << "the drop-down stayed open";
}

inline CDataListCtrl& ListOf(User& user, ui::UINT id) {
    return *static_cast<CDataListCtrl*>(ui::FromHandle(user.Item(id)));
}

}  // namespace lanekeeper::testing
