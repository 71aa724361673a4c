// Accelerator tables of the window model: entries kept per handle under one lock, matched against a
// key message and the modifier state of the calling thread.
#include "platform/ui/accelerator.h"

#include <map>
#include <mutex>
#include <vector>

#include "platform/ui/keyboard.h"
#include "platform/ui/window.h"

namespace platform::ui {

namespace {

// A handle is the map key cast to a pointer. Counting starts at 1 so that no table gets the null
// handle, which stands for failure, and a destroyed table's number is not handed out again.
struct Tables {
    std::mutex lock;
    std::map<uintptr_t, std::vector<ACCEL>> entries;
    uintptr_t next = 1;
};
Tables& TheTables() {
    static Tables tables;
    return tables;
}

bool Held(UINT virtualKey) { return GetKeyState(virtualKey) < 0; }

// Compares in both directions: an entry with FCONTROL alone matches Ctrl+S but not Ctrl+Shift+S.
bool ModifiersMatch(const ACCEL& entry) {
    return Held(VK_SHIFT) == ((entry.fVirt & FSHIFT) != 0) &&
           Held(VK_CONTROL) == ((entry.fVirt & FCONTROL) != 0) &&
           Held(VK_MENU) == ((entry.fVirt & FALT) != 0);
}

}  // namespace

HACCEL CreateAcceleratorTable(const ACCEL* entries, int count) {
    if (!entries || count <= 0) return nullptr;
    Tables& t = TheTables();
    std::lock_guard<std::mutex> guard(t.lock);
    const uintptr_t id = t.next++;
    t.entries[id].assign(entries, entries + count);
    return reinterpret_cast<HACCEL>(id);
}

bool DestroyAcceleratorTable(HACCEL table) {
    Tables& t = TheTables();
    std::lock_guard<std::mutex> guard(t.lock);
    return t.entries.erase(reinterpret_cast<uintptr_t>(table)) != 0;
}

// Works on a copy of the entries, so the lock is free while SendMessage runs the command. A
// handler that creates or destroys a table would otherwise wait for a lock its own thread holds.
bool TranslateAccelerator(HWND target, HACCEL table, const MSG& msg) {
    const bool keyDown = msg.message == WM_KEYDOWN || msg.message == WM_SYSKEYDOWN;
    const bool character = msg.message == WM_CHAR || msg.message == WM_SYSCHAR;
    if (!IsWindow(target) || (!keyDown && !character)) return false;
    std::vector<ACCEL> entries;
    {
        Tables& t = TheTables();
        std::lock_guard<std::mutex> guard(t.lock);
        auto it = t.entries.find(reinterpret_cast<uintptr_t>(table));
        if (it == t.entries.end()) return false;
        entries = it->second;
    }
    for (const ACCEL& entry : entries) {
        const bool virtualKey = (entry.fVirt & FVIRTKEY) != 0;
        if (virtualKey != keyDown || entry.key != msg.wParam) continue;
        // A character entry checks Alt alone, because Shift has already shaped the character: 'A'
        // and 'a' are different keys here.
        if (virtualKey ? !ModifiersMatch(entry) : Held(VK_MENU) != ((entry.fVirt & FALT) != 0)) continue;
        SendMessage(target, WM_COMMAND, MakeWParam(entry.cmd, 1), 0);
        return true;
    }
    return false;
}

}  // namespace platform::ui
