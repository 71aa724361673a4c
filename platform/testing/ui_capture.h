// Tests that run with real windows on a virtual display: waits until the view has caught up with a
// dialog (pumping the dialog thread's loop meanwhile), checks that every window below it has a shown
// peer laid out readably, and saves a PNG of it into the test's sandbox (folder "ui"), named after the
// dialog.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cwctype>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/testing/desktop.h"
#include "platform/testing/wait_until.h"
#include "platform/ui/dialog.h"
#include "platform/ui/driver.h"
#include "platform/ui/metrics.h"
#include "platform/ui/view.h"

namespace platform::testing {

// "ui" holds the screenshots worth showing; checks that look at pixels only may write elsewhere.
inline std::filesystem::path UiCaptureFolder(const char* name = "ui") {
    const char* root = std::getenv("LPR_SANDBOX_ROOT");
    std::filesystem::path folder = std::filesystem::path(root ? root : ".") / name;
    std::filesystem::create_directories(folder);
    return folder;
}

// Pumps the calling thread's loop while waiting, so that its posts and the view's actions flow.
inline bool PumpUntilWithView(const std::function<bool()>& done) {
    return WaitUntil([&] {
        ui::PumpPending();
        return done();
    });
}

// A point of a top-level window's client area (the model's coordinates of the window) moved to where
// it lies in a screenshot of the window, which shows the title bar and frame around it.
inline bool ToScreenshot(ui::view::ViewSink& view, ui::HWND top, int& x, int& y) {
    ui::RECT client{}, frame{};
    if (!view.PeerScreenRect(top, client) || !view.FrameScreenRect(top, frame)) return false;
    x += client.left - frame.left;
    y += client.top - frame.top;
    return true;
}

inline void ExpectShownPeersBelow(ui::view::ViewSink& view, ui::HWND parent) {
    for (ui::HWND child : ui::GetChildren(parent)) {
        if (!ui::IsWindowVisible(child) || ui::GetWindowKind(child) == ui::WindowKind::Header) continue;
        bool shown = false;
        EXPECT_TRUE(view.HasPeer(child, &shown)) << "control " << ui::GetDlgCtrlID(child);
        EXPECT_TRUE(shown) << "control " << ui::GetDlgCtrlID(child);
        ExpectShownPeersBelow(view, child);
    }
}

// Every shown control of the dialog as a user reads it: its text fits, it lies inside its parent and
// over no sibling but its group frame or tab control, at the model's rectangle.
// Siblings may overlap where their dialog's template (or a page's) overlaps them.
inline void AddTemplateOverlaps(ui::HWND window, std::vector<std::pair<ui::UINT, ui::UINT>>& pairs) {
    if (const auto* dialog = dynamic_cast<const ui::CDialog*>(ui::FromHandle(window))) {
        const auto& controls = dialog->Template().controls;
        // In pixels, a drop-down combo box as tall as it shows itself.
        auto shown = [](const ui::ControlTemplate& c) {
            ui::RECT r = ui::MapDialogRect(c.rect);
            if (c.kind == ui::WindowKind::ComboBox && (c.style & ui::CBS_TYPEMASK) != ui::CBS_SIMPLE)
                r.bottom = r.top + std::min(r.Height(), ui::kComboBoxClosedHeight);
            return r;
        };
        for (size_t i = 0; i < controls.size(); ++i)
            for (size_t j = i + 1; j < controls.size(); ++j) {
                const ui::RECT a = shown(controls[i]), b = shown(controls[j]);
                if (a.left < b.right && b.left < a.right && a.top < b.bottom && b.top < a.bottom)
                    pairs.emplace_back(controls[i].id, controls[j].id);
            }
    }
    for (ui::HWND child : ui::GetChildren(window)) AddTemplateOverlaps(child, pairs);
}

inline void ExpectLayoutHolds(ui::view::ViewSink& view, ui::HWND dialog) {
    std::vector<std::pair<ui::UINT, ui::UINT>> overlapping;
    AddTemplateOverlaps(dialog, overlapping);
    for (const std::string& fault : view.LayoutFaults(dialog, overlapping)) ADD_FAILURE() << fault;
}

// The tab controls below a window, in creation order.
inline void CollectTabControls(ui::HWND window, std::vector<ui::HWND>& tabs) {
    for (ui::HWND child : ui::GetChildren(window)) {
        if (ui::GetWindowKind(child) == ui::WindowKind::Tab) tabs.push_back(child);
        CollectTabControls(child, tabs);
    }
}

// A tab's text as a file name's part: lower case, words joined by '-'.
inline std::string PageName(const std::wstring& tab) {
    std::string name;
    for (wchar_t c : tab) {
        if (std::iswalnum(c) && c < 0x80)
            name += static_cast<char>(std::towlower(c));
        else if (!name.empty() && name.back() != '-')
            name += '-';
    }
    while (!name.empty() && name.back() == '-') name.pop_back();
    return name;
}

// The view, caught up with `dialog`, every visible control with a shown peer laid out as a user reads
// it (ExpectLayoutHolds), and `name`.png saved (into `folder`, the shown screenshots' by default). Each
// other page of its tab controls is chosen in turn as a user chooses a tab, checked the same way and
// saved as `name`-<tab text>.png; the page shown first is chosen again at the end.
inline void CaptureDialog(ui::HWND dialog, const std::string& name,
                          const std::filesystem::path& folder = UiCaptureFolder()) {
    ui::view::ViewSink* view = ui::view::RunningView();
    ASSERT_NE(view, nullptr) << "the view did not start on the display";
    auto capture = [&](const std::string& shot) {
        ASSERT_TRUE(PumpUntilWithView([&] { return view->CaughtUp(); }));
        ExpectShownPeersBelow(*view, dialog);
        ExpectLayoutHolds(*view, dialog);
        EXPECT_TRUE(view->SaveScreenshot(dialog, (folder / (shot + ".png")).string()));
    };
    capture(name);
    auto* owner = dynamic_cast<ui::CDialog*>(ui::FromHandle(dialog));
    if (!owner) return;
    ui::testing::DialogUser user(*owner);
    std::vector<ui::HWND> tabs;
    CollectTabControls(dialog, tabs);
    for (ui::HWND tab : tabs) {
        const int count = static_cast<int>(ui::SendMessage(tab, ui::TCM_GETITEMCOUNT));
        const int first = static_cast<int>(ui::SendMessage(tab, ui::TCM_GETCURSEL));
        for (int page = 0; page < count && first >= 0; ++page) {
            if (page == first) continue;
            std::wstring text;
            ui::SendMessage(tab, ui::TCM_GETITEMTEXT, static_cast<ui::WPARAM>(page),
                            reinterpret_cast<ui::LPARAM>(&text));
            user.Select(ui::GetDlgCtrlID(tab), page);
            SCOPED_TRACE("page \"" + PageName(text) + "\"");
            capture(name + "-" + PageName(text));
        }
        if (first >= 0) user.Select(ui::GetDlgCtrlID(tab), first);
    }
}

// How far a top-level window's client area lies from where the desktop reports the window (its title
// bar and frame around it), as this display draws the title bars the view gives: a dialog of this
// process shown for the measure.
inline std::optional<std::pair<int, int>> ClientOffsetOnThisDesktop() {
    static const ui::DialogTemplate probe{
        1, L"Probe", ui::WS_POPUP | ui::WS_CAPTION | ui::WS_SYSMENU | ui::WS_VISIBLE, {0, 0, 200, 100}, {}};
    ui::CDialog dialog(probe);
    if (!dialog.Create(static_cast<ui::HWND>(nullptr))) return std::nullopt;
    ui::view::ViewSink* view = ui::view::RunningView();
    if (!view || !PumpUntilWithView([&] {
            return view->CaughtUp() && view->HasKeyboard(dialog.m_hWnd) && ActiveWindowIs("Probe");
        }))
        return std::nullopt;
    ui::RECT client{};
    const auto place = ActiveWindowPlace();
    if (!place || !view->PeerScreenRect(dialog.m_hWnd, client)) return std::nullopt;
    dialog.DestroyWindow();
    return std::make_pair(client.left - place->x, client.top - place->y);
}

}  // namespace platform::testing
