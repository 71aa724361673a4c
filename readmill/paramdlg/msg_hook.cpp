/*
 * Turns messages seen by one thread-wide hook into end-of-edit messages for the list whose cell is
 * being edited. Attach enters an editor window in the registry, HookProc finds the watcher behind
 * a message and lets SendEnd tell its target, and Detach takes the entry out again. The registry,
 * the hook id and the count are shared by all watchers, and the hook stays installed while at
 * least one watcher object lives.
 */
#include "readmill/paramdlg/msg_hook.h"

#include <unordered_map>
#include <vector>

namespace readmill {
namespace ui = platform::ui;

namespace {
// Only the hooked thread touches these.
std::unordered_map<ui::HWND, CMsgHook*>& Registry() {
    static std::unordered_map<ui::HWND, CMsgHook*> registry;
    return registry;
}
int g_hookId = -1;
// Counts living watcher objects, attached or not; the first one installs the hook and the last one
// removes it.
int g_count = 0;

// The first window from `w` up its parent chain that is a watched editor.
CMsgHook* FindEditor(ui::HWND w) {
    // Going up from the window itself lets a message to the inner edit field of a combo box find
    // the watcher of the combo box.
    auto& registry = Registry();
    for (; w; w = ui::GetParent(w)) {
        auto it = registry.find(w);
        if (it != registry.end()) return it->second;
    }
    return nullptr;
}

constexpr ui::UINT kDtnDropDown = static_cast<ui::UINT>(-754);
constexpr ui::UINT kDtnCloseUp = static_cast<ui::UINT>(-753);
}  // namespace

int WatchedEditorCount() { return static_cast<int>(Registry().size()); }

CMsgHook::CMsgHook() {
    if (g_count == 0) g_hookId = ui::AddCallWndProcRetHook(&CMsgHook::HookProc);
    ++g_count;
}

CMsgHook::~CMsgHook() {
    Detach();
    if (--g_count == 0 && g_hookId >= 0) {
        ui::RemoveCallWndProcRetHook(g_hookId);
        g_hookId = -1;
    }
}

void CMsgHook::Clear() {
    editor_ = target_ = secondTarget_ = nullptr;
    dropped_ = false;
}

bool CMsgHook::Attach(ui::HWND editor, ui::HWND target) {
    // Both windows are checked before Detach, so a failed call leaves the current watch as it was.
    if (!ui::IsWindow(editor) || !ui::IsWindow(target)) return false;
    Detach();
    editor_ = editor;
    target_ = target;
    secondTarget_ = nullptr;
    dropped_ = false;
    Registry()[editor] = this;
    return true;
}

bool CMsgHook::Detach() {
    auto& registry = Registry();
    auto it = editor_ ? registry.find(editor_) : registry.end();
    // Another watcher may have attached to the same window later and taken over the entry, so only
    // its present owner erases it.
    if (it == registry.end() || it->second != this) {
        Clear();
        return false;
    }
    registry.erase(it);
    Clear();
    return true;
}

void CMsgHook::SendEnd(bool commit) const {
    // SendMessage waits for the list to handle the message, so this watcher may already be
    // detached when the call returns.
    ui::SendMessage(secondTarget_ ? secondTarget_ : target_, kEndEditMessage, commit ? 1 : 0, 0);
}

void CMsgHook::HookProc(const ui::CWPRETSTRUCT& r) {
    auto& registry = Registry();
    switch (r.message) {
        case ui::WM_DESTROY: {
            // Looks up the exact window and not its parents, since the end of a child inside an
            // editor must not stop the watch.
            auto it = registry.find(r.hwnd);
            if (it != registry.end()) it->second->Detach();
            break;
        }
        case ui::WM_KILLFOCUS: {
            CMsgHook* hook = FindEditor(r.hwnd);
            if (!hook || hook->dropped_) break;
            // wParam is the window that receives the focus. A move within the editor keeps the
            // edit going; a null window skips the loop and commits.
            for (ui::HWND w = reinterpret_cast<ui::HWND>(r.wParam); w; w = ui::GetParent(w))
                if (w == hook->editor_) return;
            hook->SendEnd(true);
            break;
        }
        case ui::WM_NOTIFY: {
            const auto* header = reinterpret_cast<const ui::NMHDR*>(r.lParam);
            if (!header || (header->code != kDtnDropDown && header->code != kDtnCloseUp)) break;
            if (CMsgHook* hook = FindEditor(header->hwndFrom)) hook->dropped_ = header->code == kDtnDropDown;
            break;
        }
        case ui::WM_KEYDOWN:
            if (r.wParam == ui::VK_RETURN || r.wParam == ui::VK_ESCAPE)
                if (CMsgHook* hook = FindEditor(r.hwnd)) hook->SendEnd(r.wParam == ui::VK_RETURN);
            break;
        case ui::WM_COMMAND: {
            const ui::UINT code = static_cast<ui::UINT>((r.wParam >> 16) & 0xFFFF);
            if (code != ui::CBN_DROPDOWN && code != ui::CBN_CLOSEUP) break;
            if (CMsgHook* hook = FindEditor(reinterpret_cast<ui::HWND>(r.lParam)))
                hook->dropped_ = code == ui::CBN_DROPDOWN;
            break;
        }
        case ui::WM_HSCROLL:
        case ui::WM_VSCROLL:
        case ui::WM_MENUSELECT:
        case ui::WM_LBUTTONDOWN:
        case ui::WM_RBUTTONDOWN:
        case ui::WM_MBUTTONDOWN:
        case ui::WM_MOUSEWHEEL: {
            if (FindEditor(r.hwnd)) break;
            // Ending an edit detaches its watcher, so walk a copy of the registry.
            std::vector<ui::HWND> editors;
            for (auto& entry : registry) editors.push_back(entry.first);
            for (ui::HWND editor : editors) {
                // Looked up again because an earlier SendEnd in this loop may have removed the
                // entry.
                auto it = registry.find(editor);
                if (it == registry.end()) continue;
                CMsgHook* hook = it->second;
                if (!ui::IsWindow(hook->editor_) || hook->dropped_) continue;
                // Asks the combo box itself too, in case its list is open while dropped_ is not
                // set.
                if (ui::GetWindowKind(hook->editor_) == ui::WindowKind::ComboBox &&
                    ui::SendMessage(hook->editor_, ui::CB_GETDROPPEDSTATE) != 0)
                    continue;
                hook->SendEnd(true);
            }
            break;
        }
        default:
            break;
    }
}

}  // namespace readmill
