// Asked to show its UI without a display, a program runs headless: the view is not loaded, and
// neither is the toolkit under it.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include "platform/ui/view.h"
#include "platform/ui/window.h"

namespace ui = platform::ui;

TEST(UiViewHeadless, NoDisplayLoadsNeitherViewNorToolkit) {
    setenv("LPR_SHOW_UI", "1", 1);
    unsetenv("DISPLAY");
    ui::CreateParams params;
    params.caption = L"headless";
    params.style = ui::WS_VISIBLE;
    params.rect = {0, 0, 100, 50};
    ui::HWND frame = ui::CreateWindowModel(params);
    ASSERT_NE(frame, nullptr);
    EXPECT_TRUE(ui::IsWindowVisible(frame));
    EXPECT_EQ(ui::view::RunningView(), nullptr);

    std::ifstream maps("/proc/self/maps");
    std::string line;
    while (std::getline(maps, line)) {
        EXPECT_EQ(line.find("libplatform_uiview"), std::string::npos) << line;
        EXPECT_EQ(line.find("libwx_"), std::string::npos) << line;
        EXPECT_EQ(line.find("libgtk"), std::string::npos) << line;
    }
    ui::DestroyWindow(frame);
}
