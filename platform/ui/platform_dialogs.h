// Dialogs that the platform shows on behalf of the program: message boxes, the folder chooser, typed
// entries (a port, a server address), popup menus and a port's configuration (its settings record). All pass
// through one hook: a view shows them for real; tests queue the answers and read what was shown. Without an
// answer a message box gives its default button and anything else is cancelled.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/ui/types.h"

namespace platform::ui {

inline constexpr UINT MB_OK = 0x0, MB_OKCANCEL = 0x1, MB_ABORTRETRYIGNORE = 0x2, MB_YESNOCANCEL = 0x3,
                      MB_YESNO = 0x4, MB_RETRYCANCEL = 0x5, MB_TYPEMASK = 0xF, MB_ICONERROR = 0x10,
                      MB_ICONQUESTION = 0x20, MB_ICONWARNING = 0x30, MB_ICONINFORMATION = 0x40,
                      MB_DEFBUTTON1 = 0x0, MB_DEFBUTTON2 = 0x100, MB_DEFBUTTON3 = 0x200, MB_DEFMASK = 0xF00;

enum class PlatformDialogKind { MessageBox, FolderChooser, Entry, Menu, PortConfig };

// A folder chooser's check of the folder the user selects: whether OK may be pressed for it, and the
// text of the chooser's status line.
using FolderCheck = std::function<bool(const std::wstring& folder, std::wstring& status)>;

// What the program asked to show.
struct PlatformDialogRequest {
    PlatformDialogKind kind = PlatformDialogKind::MessageBox;
    HWND owner = nullptr;
    std::wstring entryType;  // for Entry: what is asked for, e.g. "port"
    std::wstring text;       // message, prompt or title
    std::wstring caption;
    UINT type = 0;                                       // message box type bits
    std::wstring value;                                  // the initial value of an entry or folder
    std::vector<std::pair<UINT, std::wstring>> choices;  // menu items that can be chosen
    std::vector<uint8_t> record;                         // for PortConfig: the port's settings record
    // Folder choosers opened with options: the check of each selection and whether a status line shows.
    FolderCheck folderCheck;
    bool statusLine = false;
};

// The user's answer: a button or command id, and for folders and entries the text.
struct PlatformDialogAnswer {
    PlatformDialogAnswer() = default;
    PlatformDialogAnswer(int answerCode, std::wstring answerValue = {},
                         std::vector<uint8_t> answerRecord = {})
        : code(answerCode), value(std::move(answerValue)), record(std::move(answerRecord)) {}
    int code = IDCANCEL;
    std::wstring value;
    std::vector<uint8_t> record;  // for PortConfig with IDOK: the settings record the user confirmed
};

// The one hook. Returns nullopt to fall back to the headless answer (see above).
using PlatformDialogHandler =
    std::function<std::optional<PlatformDialogAnswer>(const PlatformDialogRequest&)>;
void SetPlatformDialogHandler(PlatformDialogHandler handler);

// Button ids of a message box type in order, and the default one.
std::vector<int> MessageBoxButtons(UINT type);
int MessageBoxDefault(UINT type);

int MessageBox(HWND owner, const std::wstring& text, const std::wstring& caption, UINT type = MB_OK);
// True with the chosen folder in `folder` (which holds the starting folder on entry).
bool BrowseForFolder(HWND owner, const std::wstring& title, std::wstring& folder);
// The same with a window title (caption), a prompt above the tree (text) and the caller's check: a
// folder the check refuses cannot be confirmed, so an answer with it is a cancel.
struct FolderChooserOptions {
    std::wstring title;
    std::wstring prompt;
    bool statusLine = false;
    FolderCheck check;
};
bool BrowseForFolder(HWND owner, const FolderChooserOptions& options, std::wstring& folder);
// A typed entry; true with the text in `value` (which holds the proposal on entry).
bool AskEntry(HWND owner, const std::wstring& entryType, const std::wstring& prompt, std::wstring& value);
// The configuration of the port named `portName` (text) in its settings record (`record`, replaced when
// the user confirms). The answer's code: IDOK confirmed, IDCANCEL cancelled (also when nobody answers),
// any other code a failure of the dialog.
int AskPortConfig(HWND owner, const std::wstring& portName, std::vector<uint8_t>& record);
// Used by menus: the chosen command, 0 when dismissed.
UINT ShowMenuChoice(HWND owner, const std::vector<std::pair<UINT, std::wstring>>& choices);

// For tests: answers taken in order by the next dialogs of that kind, and the record of what was shown.
namespace testing {
void QueueAnswer(PlatformDialogKind kind, PlatformDialogAnswer answer);
std::vector<PlatformDialogRequest> Shown();
void Reset();
}  // namespace testing

}  // namespace platform::ui
