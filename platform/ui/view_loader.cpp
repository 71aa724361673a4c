// Loading the real-window view, and the model's side of it: the observer that copies a window's
// state on its own thread and hands the copy over, and the way back for a user's action on a peer.
#include <stdlib.h>

#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <mutex>

#include "platform/base/debug.h"
#include "platform/base/locks.h"
#include "platform/base/paths.h"
#include "platform/proc/proc.h"
#include "platform/ui/controls.h"
#include "platform/ui/driver.h"
#include "platform/ui/header.h"
#include "platform/ui/keyboard.h"
#include "platform/ui/model.h"
#include "platform/ui/platform_dialogs.h"
#include "platform/ui/shade_button.h"
#include "platform/ui/view.h"

namespace platform::ui::view {
namespace {

constexpr const char* kViewLibraryName = "libplatform_uiview.so";

// The colours of every cell, as the list's object answers them; empty when it colours none. Called
// outside the model's lock: the list's own code answers.
std::vector<std::vector<PeerState::CellColors>> CellColorsOf(HWND hwnd, const PeerState& s) {
    const auto* list = dynamic_cast<const CListCtrl*>(FromHandle(hwnd));
    if (!list) return {};
    std::vector<std::vector<PeerState::CellColors>> colors(s.rows.size());
    bool any = false;
    for (size_t row = 0; row < s.rows.size(); ++row) {
        colors[row].resize(s.columns.size());
        for (size_t column = 0; column < s.columns.size(); ++column) {
            auto& cell = colors[row][column];
            cell.set = list->GetCellDrawColors(static_cast<int>(row), static_cast<int>(column),
                                               cell.background, cell.text);
            any = any || cell.set;
        }
    }
    if (!any) colors.clear();
    return colors;
}

// The items of a window's system menu as it shows them: its "Close" item when the program made none.
std::vector<std::pair<UINT, std::wstring>> SystemMenuItems(HWND hwnd) {
    std::vector<std::pair<UINT, std::wstring>> items;
    const std::shared_ptr<CMenu> menu = GetSystemMenu(hwnd);
    if (!menu) return items;
    for (const auto& item : menu->Items()) {
        if (item.flags & MF_SEPARATOR)
            items.emplace_back(0, L"");
        else if (!item.popup && !(item.flags & (MF_GRAYED | MF_DISABLED)))
            items.emplace_back(item.id, item.text);
    }
    return items;
}

PeerState Snapshot(HWND hwnd) {
    PeerState s;
    s.hwnd = hwnd;
    auto data = detail::Lookup(hwnd);
    if (!data) return s;
    {
        std::shared_lock guard(detail::ModelLock());
        s.parent = data->parent;
        s.id = data->id;
        s.kind = data->kind;
        s.text = data->caption;
        s.rect = data->rect;
        s.style = data->style;
    }
    s.owner = GetOwner(hwnd);
    s.visible = IsWindowVisible(hwnd);
    s.enabled = IsWindowEnabled(hwnd);
    if (!s.parent && (s.style & WS_SYSMENU)) s.systemMenu = SystemMenuItems(hwnd);
    if (const auto* shaded = dynamic_cast<const CShadeButtonST*>(FromHandle(hwnd))) s.icon = shaded->Icon();
    // The control's own state is only touched on its thread, which is where observers are called.
    if (detail::OnOwnerThread(*data)) {
        const detail::ControlState& c = data->ctl;
        s.check = c.check;
        if (s.kind == WindowKind::Tab) {
            s.items = c.tabs;
            s.curSel = c.tabSel;
        } else {
            for (const auto& item : c.items) s.items.push_back(item.first);
            s.curSel = c.curSel;
            s.dropped = c.dropped;
        }
        for (const auto& col : c.columns) {
            s.columns.push_back(col.text);
            s.columnWidths.push_back(col.width);
        }
        for (const auto& row : c.rows) {
            s.rows.push_back(row.cells);
            s.rowChecked.push_back(row.checked);
        }
        s.listExStyle = c.listExStyle;
        s.listTopRow = c.listTopRow;
        if (s.kind == WindowKind::ListView) s.listHeader = detail::ListHeaderHeight(*data);
        s.surface = c.surface;
    }
    if (s.kind == WindowKind::ListView && detail::OnOwnerThread(*data)) s.cellColors = CellColorsOf(hwnd, s);
    return s;
}

class ModelObserver final : public WindowObserver {
  public:
    explicit ModelObserver(ViewSink* sink) : sink_(sink) {}
    void WindowCreated(HWND hwnd) override { sink_->Update(Snapshot(hwnd)); }
    void WindowDestroyed(HWND hwnd) override { sink_->Remove(hwnd); }
    void WindowChanged(HWND hwnd, WindowChange change) override {
        if (!IsWindow(hwnd)) return;
        PeerState s = Snapshot(hwnd);
        s.tookFocus = change == WindowChange::Focus;
        sink_->Update(s);
        // Showing a window shows its children with it.
        if (change == WindowChange::Visibility)
            for (HWND child : GetChildren(hwnd)) sink_->Update(Snapshot(child));
    }

  private:
    ViewSink* sink_;
};

struct Loaded {
    std::once_flag once;
    std::atomic<ViewSink*> sink{nullptr};
    SharedLibrary library;
    std::unique_ptr<ModelObserver> observer;
};
Loaded& TheView() {
    static Loaded* loaded = new Loaded;  // lives as long as the view thread it started
    return *loaded;
}

// The platform dialogs in real windows. The caller's thread keeps serving its windows' posts and
// timers while the dialog is open; test answers queued in the hook still come first.
std::optional<PlatformDialogAnswer> AskInView(const PlatformDialogRequest& request) {
    ViewSink* sink = RunningView();
    if (!sink) return std::nullopt;
    struct Reply {
        std::mutex mutex;
        std::condition_variable ready;
        bool done = false;
        std::optional<PlatformDialogAnswer> answer;
    };
    auto reply = std::make_shared<Reply>();
    const uint32_t caller = GetCurrentThreadUiId();
    PlatformDialogRequest shown = request;
    shown.folderCheck = nullptr;  // the caller's check runs on the caller's thread, below
    const uint64_t asked = sink->AskUser(shown, [reply, caller](std::optional<PlatformDialogAnswer> answer) {
        {
            std::lock_guard guard(reply->mutex);
            reply->answer = std::move(answer);
            reply->done = true;
        }
        reply->ready.notify_all();
        PostThreadMessage(caller, WM_NULL);  // wakes the caller's loop
    });
    auto done = [&reply] {
        std::lock_guard guard(reply->mutex);
        return reply->done;
    };
    std::optional<PlatformDialogAnswer> answer;
    if (PumpUntil(done)) {
        std::lock_guard guard(reply->mutex);
        answer = reply->answer;
    } else {
        // WM_QUIT came first: it stays queued for the caller's loop, which is ending. What the view shows
        // for this request ends as its user's Cancel would; a view that does not answer within its limit
        // is not waited for (the answer is a cancel).
        sink->EndShown(asked);
        std::unique_lock lock(reply->mutex);
        if (reply->ready.wait_for(lock, kViewEndLimit, [&reply] { return reply->done; }))
            answer = reply->answer;
        else
            answer = PlatformDialogAnswer(IDCANCEL);
    }
    if (answer && answer->code == IDOK && request.kind == PlatformDialogKind::FolderChooser &&
        request.folderCheck) {
        // A folder the check refuses cannot be confirmed.
        std::wstring status;
        if (!request.folderCheck(answer->value, status)) answer = PlatformDialogAnswer(IDCANCEL);
    }
    return answer;
}

std::atomic<bool> g_askedByProgram{false};

bool Asked() {
    if (g_askedByProgram.load()) return true;
    const char* on = std::getenv("LPR_SHOW_UI");
    return on && *on && std::string(on) != "0";
}

bool HasDisplay() {
    const char* display = std::getenv("DISPLAY");
    return display && *display;
}

}  // namespace

bool AskForView() {
    g_askedByProgram.store(true);
    return HasDisplay();
}

ViewSink* StartViewIfAsked() {
    Loaded& v = TheView();
    // Not asked yet: a later request (AskForView) may still start the view with a later window.
    if (!Asked()) return v.sink.load();
    std::call_once(v.once, [&v] {
        if (!HasDisplay()) {
            ErrorPrintf("UI view: no display, running without windows\n");
            return;
        }
        const auto path = ModuleFolderOf(reinterpret_cast<const void*>(&StartViewIfAsked)) / kViewLibraryName;
        v.library = SharedLibrary::Load(path.string());
        auto* entry = v.library ? v.library.Function<ViewEntryFn>(kViewEntry) : nullptr;
        ViewSink* sink = entry ? entry() : nullptr;
        if (!sink) {
            ErrorPrintf("UI view: %s, running without windows\n",
                        v.library ? "the display cannot be opened" : v.library.Error().c_str());
            return;
        }
        v.observer = std::make_unique<ModelObserver>(sink);
        v.sink.store(sink);
        SetWindowObserver(v.observer.get());
        SetPlatformDialogHandler(AskInView);
        // The view thread ends before the process tears its libraries down under it. A thread still
        // held past the stop's limit would run in the toolkit while it is torn down: the process then
        // ends with its status, without the teardown.
        on_exit(
            [](int status, void*) {
                SetWindowObserver(nullptr);
                SetPlatformDialogHandler(nullptr);
                ViewSink* running = TheView().sink.exchange(nullptr);
                if (running && !running->Stop()) EndWithoutTeardown(status);
            },
            nullptr);
    });
    return v.sink.load();
}

ViewSink* RunningView() { return TheView().sink.load(); }

namespace {
// The actions on the window itself rather than on a control of a dialog; false for any other.
bool ActOnWindow(HWND hwnd, PeerAction action, int index, int column) {
    switch (action) {
        case PeerAction::HeaderHeight:
            // The rows and the editors over them follow the header the view draws.
            if (HWND header = GetListHeader(hwnd); header && index > 0) {
                SetWindowPos(header, nullptr, 0, 0, GetClientRect(hwnd).Width(), index,
                             SWP_NOMOVE | SWP_NOZORDER);
                NotifyWindowChanged(hwnd, WindowChange::Content);
            }
            return true;
        case PeerAction::Move:
            SetWindowPos(hwnd, nullptr, index, column, 0, 0, SWP_NOSIZE | SWP_NOZORDER);
            return true;
        case PeerAction::Close:
            // As a click on the system close does: the window's own close (a dialog's is its Cancel).
            if (IsWindowEnabled(hwnd)) SendMessage(hwnd, WM_SYSCOMMAND, SC_CLOSE);
            return true;
        case PeerAction::SystemCommand:
            if (IsWindowEnabled(hwnd)) SendMessage(hwnd, WM_SYSCOMMAND, static_cast<WPARAM>(index));
            return true;
        case PeerAction::Focus:
            if (IsWindowEnabled(hwnd) && GetFocus() != hwnd) SetFocus(hwnd);
            return true;
        default:
            return false;
    }
}
}  // namespace

bool ActOnPeer(HWND hwnd, PeerAction action, int index, int column, std::wstring text) {
    return PostCall(hwnd, [=] {
        if (!IsWindow(hwnd) || ActOnWindow(hwnd, action, index, column) || !IsWindowEnabled(hwnd)) return;
        auto* dialog = dynamic_cast<CDialog*>(FromHandle(GetTopLevel(hwnd)));
        if (!dialog) return;
        ui::testing::DialogUser user(*dialog);
        const UINT id = GetDlgCtrlID(hwnd);
        switch (action) {
            case PeerAction::Click:
                user.Click(id);
                break;
            case PeerAction::Check:
                user.Check(id, true);
                break;
            case PeerAction::Uncheck:
                user.Check(id, false);
                break;
            case PeerAction::Select:
                user.Select(id, index);
                break;
            case PeerAction::Type:
                user.Type(id, text);
                break;
            case PeerAction::ClickCell:
                user.ClickCell(id, index, column);
                break;
            case PeerAction::DoubleClickCell:
                user.DoubleClickCell(id, index, column);
                break;
            case PeerAction::RightClickCell:
                user.RightClickCell(id, index, column);
                break;
            case PeerAction::CheckRow:
                user.CheckRow(id, index, column != 0);
                break;
            case PeerAction::Scroll:
                user.ScrollList(id, index);
                break;
            case PeerAction::Key:
                if (GetFocus() != hwnd) SetFocus(hwnd);
                if (column != 0)
                    user.Key(static_cast<UINT>(index), {VK_SHIFT});
                else
                    user.Key(static_cast<UINT>(index));
                break;
            default:
                break;
        }
    });
}

namespace testing {
namespace {
std::atomic<ChangeHook> g_changeHook{nullptr};
}  // namespace
void SetChangeHook(ChangeHook hook) { g_changeHook.store(hook); }
void ChangeCarriedOut(HWND hwnd) {
    if (ChangeHook hook = g_changeHook.load()) hook(hwnd);
}
}  // namespace testing

}  // namespace platform::ui::view
