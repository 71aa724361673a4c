// The headless window model: windows with kind, parent, caption, styles, state and rectangle; the
// per-thread message queue (posts from any thread, cross-thread sends, timers on the process clock);
// thread-wide hooks that see each message after its window procedure; and CWnd, the class that code
// above us derives from, with message maps, reflection of child notifications and pre-translation.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/ui/types.h"

namespace platform::ui {

class CWnd;

// What a window is; the kind chooses the built-in behaviour that DefWindowProc gives it.
enum class WindowKind { Frame, Dialog, Static, Button, Edit, ComboBox, ListView, Tab, Foreign, Header };

// The default behaviour of a foreign window (one that an outside component creates in our tree).
using WindowProcFn = std::function<LRESULT(HWND, UINT, WPARAM, LPARAM)>;

struct CreateParams {
    WindowKind kind = WindowKind::Frame;
    HWND parent = nullptr;
    HWND owner = nullptr;  // a top-level window's owner, which it stays above (a modal dialog's)
    UINT id = 0;
    std::wstring caption;
    uint32_t style = 0;
    uint32_t exStyle = 0;
    RECT rect;
    CWnd* object = nullptr;    // the object whose WindowProc handles the window's messages
    WindowProcFn foreignProc;  // for WindowKind::Foreign
};

// ---- windows ----
// Creates a window on the calling thread (its messages are handled there) and sends WM_CREATE.
// WS_VISIBLE in the style shows it at once. Null when the parent does not exist.
HWND CreateWindowModel(const CreateParams& params);
bool DestroyWindow(HWND hwnd);
bool IsWindow(HWND hwnd);
WindowKind GetWindowKind(HWND hwnd);
HWND GetParent(HWND hwnd);
// The owner a top-level window was made with; null for a child or an unowned window, or once the
// owner is gone.
HWND GetOwner(HWND hwnd);
std::vector<HWND> GetChildren(HWND hwnd);
// Moves a child window below another parent (a child stays a child); the old parent, null on failure.
HWND SetParent(HWND hwnd, HWND parent);
HWND GetDlgItem(HWND parent, UINT id);  // a direct child with this id
UINT GetDlgCtrlID(HWND hwnd);
CWnd* FromHandle(HWND hwnd);  // the window's object, null for a plain one
std::wstring GetWindowText(HWND hwnd);
bool SetWindowText(HWND hwnd, const std::wstring& text);
uint32_t GetStyle(HWND hwnd);
uint32_t GetExStyle(HWND hwnd);
void ModifyStyle(HWND hwnd, uint32_t remove, uint32_t add);
void ModifyStyleEx(HWND hwnd, uint32_t remove, uint32_t add);
bool IsWindowVisible(HWND hwnd);  // the window and all its parents are shown
bool IsWindowEnabled(HWND hwnd);
bool EnableWindow(HWND hwnd, bool enable);
// Shows or hides through WM_WINDOWPOSCHANGING, whose handler may change the show bit.
bool ShowWindow(HWND hwnd, int command);
bool SetWindowPos(HWND hwnd, HWND insertAfter, int x, int y, int cx, int cy, UINT flags);
bool MoveWindow(HWND hwnd, const RECT& rect);
RECT GetWindowRect(HWND hwnd);  // in the parent's client coordinates
RECT GetClientRect(HWND hwnd);  // origin 0,0
// Focus of the calling thread. SetFocus sends WM_KILLFOCUS (wParam: the window getting it) and
// WM_SETFOCUS (wParam: the window losing it); controls raise their own focus notifications.
HWND SetFocus(HWND hwnd);
HWND GetFocus();
bool IsChild(HWND parent, HWND hwnd);  // hwnd is below parent
HWND GetTopLevel(HWND hwnd);
// A top-level window whose caption is exactly this text (first created wins).
HWND FindWindowByCaption(const std::wstring& caption);
// The same name gives the same number in every process.
UINT RegisterWindowMessage(const std::wstring& name);
// Process-wide identity of a thread for PostThreadMessage; 0 for no thread.
uint32_t GetCurrentThreadUiId();
uint32_t GetWindowThreadUiId(HWND hwnd);

// ---- messages ----
// Fails (false) when the window does not exist. Posts from one sender keep their order.
bool PostMessage(HWND hwnd, UINT message, WPARAM wParam = 0, LPARAM lParam = 0);
bool PostThreadMessage(uint32_t threadUiId, UINT message, WPARAM wParam = 0, LPARAM lParam = 0);
// Handled at once on the window's own thread; from another thread the caller blocks until it was
// handled and meanwhile serves sends to its own windows. 0 when the window does not exist or is
// destroyed before the message is handled (ok, when given, tells which).
LRESULT SendMessage(HWND hwnd, UINT message, WPARAM wParam = 0, LPARAM lParam = 0, bool* ok = nullptr);
// As SendMessage, but a caller on another thread waits at most timeoutMs for the answer: a window whose
// thread is held elsewhere cannot hold the caller. Past the limit it answers 0 with *ok false; the
// message stays queued and is handled when the window's thread comes to it.
LRESULT SendMessageTimeout(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam, uint32_t timeoutMs,
                           bool* ok = nullptr);
// Runs fn on the window's thread as part of its message loop (an outside component delivering an
// event). False when the window does not exist.
bool PostCall(HWND hwnd, std::function<void()> fn);
void PostQuitMessage(int exitCode);

// Blocks until a message arrives for the calling thread; false for WM_QUIT (msg.wParam the code).
bool GetMessage(MSG& msg);
// One message when there is one; sends are served either way.
bool PeekMessage(MSG& msg, bool remove = true);
LRESULT DispatchMessage(const MSG& msg);
// Offers a message to CWnd::PreTranslateMessage of its window and of every parent up to the top
// (as the modal loop and the thread loop do); true when one of them took it.
bool WalkPreTranslateTree(const MSG& msg);
// The whole input path: pre-translation, then dispatch.
void ProcessMessage(const MSG& msg);
// Runs the thread's loop until WM_QUIT; returns its code.
int RunMessageLoop();
// Runs the loop until done() holds (checked after each message). False on WM_QUIT, which stays queued.
bool PumpUntil(const std::function<bool()>& done);
// Handles every message that is ready now, then returns.
void PumpPending();

// ---- timers ----
// Explicit ids; the same id on the same window replaces the running timer. Elapse in milliseconds of
// the process clock. Timers fire as WM_TIMER, in due order, when no posted message waits.
UINT_PTR SetTimer(HWND hwnd, UINT_PTR id, uint32_t elapseMs);
bool KillTimer(HWND hwnd, UINT_PTR id);

// ---- hooks ----
// Sees every message of the installing thread after its window procedure returned (sent or
// dispatched), with the result.
struct CWPRETSTRUCT {
    LRESULT lResult = 0;
    LPARAM lParam = 0;
    WPARAM wParam = 0;
    UINT message = 0;
    HWND hwnd = nullptr;
};
using CallWndProcRetHook = std::function<void(const CWPRETSTRUCT&)>;
int AddCallWndProcRetHook(CallWndProcRetHook hook);
void RemoveCallWndProcRetHook(int id);

// ---- observer ----
// One optional observer (a real-window view) follows the model: creation, destruction and every
// change of text, state, style, position or visibility. Called on the window's thread.
enum class WindowChange { Text, Style, Rect, Visibility, State, Focus, Content };
class WindowObserver {
  public:
    virtual ~WindowObserver() = default;
    virtual void WindowCreated(HWND) {}
    virtual void WindowDestroyed(HWND) {}
    virtual void WindowChanged(HWND, WindowChange) {}
};
void SetWindowObserver(WindowObserver* observer);
// For control code: tells the observer that a window's content changed.
void NotifyWindowChanged(HWND hwnd, WindowChange change);

// ---- CWnd ----
class CDataExchange;

class CWnd {
  public:
    CWnd() = default;
    virtual ~CWnd();
    CWnd(const CWnd&) = delete;
    CWnd& operator=(const CWnd&) = delete;

    HWND m_hWnd = nullptr;
    HWND GetSafeHwnd() const { return this ? m_hWnd : nullptr; }

    bool CreateEx(WindowKind kind, const std::wstring& caption, uint32_t style, const RECT& rect,
                  CWnd* parent, UINT id, uint32_t exStyle = 0);
    // Takes over the handling of an existing window (a control of a dialog template).
    bool SubclassWindow(HWND hwnd);
    bool SubclassDlgItem(UINT id, CWnd* parent);
    HWND UnsubclassWindow();
    bool DestroyWindow();

    virtual LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam);
    // The built-in behaviour of the window's kind.
    LRESULT DefWindowProc(UINT message, WPARAM wParam, LPARAM lParam);
    virtual bool PreTranslateMessage(MSG* msg);
    // A notification of this control, first offered to it by its parent (reflection); true when handled.
    virtual bool OnChildNotify(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* result);
    virtual bool OnCommand(WPARAM wParam, LPARAM lParam);
    virtual bool OnNotify(WPARAM wParam, LPARAM lParam, LRESULT* result);
    virtual void OnTimer(UINT_PTR id);
    virtual void OnClose();
    virtual void OnDestroy();
    // After the window is gone; self-owning windows delete themselves here.
    virtual void PostNcDestroy() {}

    // Message maps: handlers registered by the class, usually in its constructor.
    using MessageHandler = std::function<LRESULT(WPARAM, LPARAM)>;
    void OnMessage(UINT message, MessageHandler handler);
    void OnCommandId(UINT id, UINT code, std::function<void()> handler);
    void OnClicked(UINT id, std::function<void()> handler) {
        OnCommandId(id, BN_CLICKED, std::move(handler));
    }
    void OnNotifyCode(UINT id, UINT code, std::function<LRESULT(NMHDR*)> handler);
    // Reflected notifications of this control: the handler returns true when the parent is not to see it.
    void OnReflectNotify(UINT code, std::function<bool(NMHDR*, LRESULT*)> handler);
    void OnReflectCommand(UINT code, std::function<bool()> handler);

    // Conveniences in MFC's shape.
    LRESULT SendMessage(UINT message, WPARAM wParam = 0, LPARAM lParam = 0) const;
    bool PostMessage(UINT message, WPARAM wParam = 0, LPARAM lParam = 0) const;
    CWnd* GetParent() const;
    HWND GetDlgItem(UINT id) const { return ui::GetDlgItem(m_hWnd, id); }
    UINT GetDlgCtrlID() const { return ui::GetDlgCtrlID(m_hWnd); }
    std::wstring GetWindowText() const { return ui::GetWindowText(m_hWnd); }
    void SetWindowText(const std::wstring& text) const { ui::SetWindowText(m_hWnd, text); }
    std::wstring GetDlgItemText(UINT id) const { return ui::GetWindowText(GetDlgItem(id)); }
    void SetDlgItemText(UINT id, const std::wstring& text) const { ui::SetWindowText(GetDlgItem(id), text); }
    int GetDlgItemInt(UINT id, bool* ok = nullptr) const;
    void SetDlgItemInt(UINT id, int value) const { SetDlgItemText(id, std::to_wstring(value)); }
    int IsDlgButtonChecked(UINT id) const;
    void CheckDlgButton(UINT id, int check) const;
    bool ShowWindow(int command) const { return ui::ShowWindow(m_hWnd, command); }
    bool EnableWindow(bool enable = true) const { return ui::EnableWindow(m_hWnd, enable); }
    bool IsWindowVisible() const { return ui::IsWindowVisible(m_hWnd); }
    bool IsWindowEnabled() const { return ui::IsWindowEnabled(m_hWnd); }
    HWND SetFocus() const { return ui::SetFocus(m_hWnd); }
    UINT_PTR SetTimer(UINT_PTR id, uint32_t elapseMs) const { return ui::SetTimer(m_hWnd, id, elapseMs); }
    bool KillTimer(UINT_PTR id) const { return ui::KillTimer(m_hWnd, id); }
    RECT GetClientRect() const { return ui::GetClientRect(m_hWnd); }
    RECT GetWindowRect() const { return ui::GetWindowRect(m_hWnd); }
    void MoveWindow(const RECT& rect) const { ui::MoveWindow(m_hWnd, rect); }
    uint32_t GetStyle() const { return ui::GetStyle(m_hWnd); }
    void ModifyStyle(uint32_t remove, uint32_t add) const { ui::ModifyStyle(m_hWnd, remove, add); }
    void ModifyStyleEx(uint32_t remove, uint32_t add) const { ui::ModifyStyleEx(m_hWnd, remove, add); }

  protected:
    bool HasMessageHandler(UINT message) const { return messageMap_.count(message) != 0; }
    bool ReflectToChild(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* result);

  private:
    std::map<UINT, MessageHandler> messageMap_;
    std::map<std::pair<UINT, UINT>, std::function<void()>> commandMap_;
    std::map<std::pair<UINT, UINT>, std::function<LRESULT(NMHDR*)>> notifyMap_;
    std::map<UINT, std::function<bool(NMHDR*, LRESULT*)>> reflectNotifyMap_;
    std::map<UINT, std::function<bool()>> reflectCommandMap_;
    friend void DetachObject(HWND, CWnd*);
};

// Sends WM_COMMAND (id, code) from a control to its parent, as a control does.
void NotifyParentCommand(HWND control, UINT code);
// Sends WM_NOTIFY with a record whose header this fills in; returns the parent's answer.
LRESULT NotifyParent(HWND control, NMHDR& header, UINT code);

}  // namespace platform::ui
