// The one hook for platform dialogs, with the queue of answers that tests fill and the record of what
// was shown. Answers are taken per kind in order; a handler installed by a view is asked before the
// headless answer.
#include "platform/ui/platform_dialogs.h"

#include <deque>
#include <map>
#include <mutex>

namespace platform::ui {
namespace {

// Each dialog call fills a request and passes it to Ask, which records it, then takes the oldest
// queued answer of that kind, then tries the installed handler, and otherwise reports that nobody
// answered. The callers translate the outcome: a message box into a button id, the choosers and
// the entry into true or false, a menu into a command id. The queues, the record and the handler
// are shared by the whole process and are touched under one mutex. Reset empties the queues and
// the record but leaves the handler installed.
struct Hook {
    std::mutex mutex;
    PlatformDialogHandler handler;
    std::map<PlatformDialogKind, std::deque<PlatformDialogAnswer>> answers;
    std::vector<PlatformDialogRequest> shown;
};
Hook& TheHook() {
    // Built on first use, so code that runs during static initialization elsewhere can already use
    // the hook.
    static Hook hook;
    return hook;
}

// The answer of the user, or of nobody (nullopt).
std::optional<PlatformDialogAnswer> Ask(const PlatformDialogRequest& request) {
    PlatformDialogHandler handler;
    {
        std::lock_guard<std::mutex> guard(TheHook().mutex);
        // Recorded before an answer is sought, so a dialog that nobody answers also appears in
        // Shown.
        TheHook().shown.push_back(request);
        auto& queue = TheHook().answers[request.kind];
        if (!queue.empty()) {
            PlatformDialogAnswer answer = queue.front();
            queue.pop_front();
            return answer;
        }
        // Copied under the lock but called after its release: the mutex is not recursive, so a
        // handler that opens another dialog would deadlock if it were called here.
        handler = TheHook().handler;
    }
    if (handler) return handler(request);
    return std::nullopt;
}

}  // namespace

void SetPlatformDialogHandler(PlatformDialogHandler handler) {
    std::lock_guard<std::mutex> guard(TheHook().mutex);
    TheHook().handler = std::move(handler);
}

std::vector<int> MessageBoxButtons(UINT type) {
    // The mask drops the icon and default-button bits: 0x124 (MB_YESNO, question icon, second
    // button) leaves 0x4, which gives Yes and No.
    switch (type & MB_TYPEMASK) {
        case MB_OKCANCEL:
            return {IDOK, IDCANCEL};
        case MB_ABORTRETRYIGNORE:
            return {IDABORT, IDRETRY, IDIGNORE};
        case MB_YESNOCANCEL:
            return {IDYES, IDNO, IDCANCEL};
        case MB_YESNO:
            return {IDYES, IDNO};
        case MB_RETRYCANCEL:
            return {IDRETRY, IDCANCEL};
        default:
            return {IDOK};
    }
}

int MessageBoxDefault(UINT type) {
    const auto buttons = MessageBoxButtons(type);
    // The default-button values step by 0x100, so the shift makes them an index: 0x124 gives 1,
    // which is IDNO for a Yes/No box. An index past the last button falls back to the first.
    const size_t index = (type & MB_DEFMASK) >> 8;
    return index < buttons.size() ? buttons[index] : buttons.front();
}

int MessageBox(HWND owner, const std::wstring& text, const std::wstring& caption, UINT type) {
    PlatformDialogRequest request;
    request.kind = PlatformDialogKind::MessageBox;
    request.owner = owner;
    request.text = text;
    request.caption = caption;
    request.type = type;
    const auto answer = Ask(request);
    if (!answer) return MessageBoxDefault(type);
    // Only a button the box has can be pressed.
    const auto buttons = MessageBoxButtons(type);
    for (int b : buttons)
        if (b == answer->code) return b;
    // A code the box has no button for, such as IDCANCEL for a Yes/No box, counts as the default
    // button.
    return MessageBoxDefault(type);
}

bool BrowseForFolder(HWND owner, const std::wstring& title, std::wstring& folder) {
    PlatformDialogRequest request;
    request.kind = PlatformDialogKind::FolderChooser;
    request.owner = owner;
    request.text = title;
    request.value = folder;
    const auto answer = Ask(request);
    if (!answer || answer->code != IDOK) return false;
    folder = answer->value;
    return true;
}

bool BrowseForFolder(HWND owner, const FolderChooserOptions& options, std::wstring& folder) {
    PlatformDialogRequest request;
    request.kind = PlatformDialogKind::FolderChooser;
    request.owner = owner;
    // Here the title travels as the caption and the prompt as the text; the plain overload puts
    // its title in the text.
    request.caption = options.title;
    request.text = options.prompt;
    request.value = folder;
    request.folderCheck = options.check;
    request.statusLine = options.statusLine;
    const auto answer = Ask(request);
    if (!answer || answer->code != IDOK) return false;
    std::wstring status;
    // The check runs on the answered folder whoever gave it, and its status text is dropped.
    // `folder` keeps its starting value on refusal.
    if (options.check && !options.check(answer->value, status)) return false;
    folder = answer->value;
    return true;
}

bool AskEntry(HWND owner, const std::wstring& entryType, const std::wstring& prompt, std::wstring& value) {
    PlatformDialogRequest request;
    request.kind = PlatformDialogKind::Entry;
    request.owner = owner;
    request.entryType = entryType;
    request.text = prompt;
    request.value = value;
    const auto answer = Ask(request);
    if (!answer || answer->code != IDOK) return false;
    value = answer->value;
    return true;
}

int AskPortConfig(HWND owner, const std::wstring& portName, std::vector<uint8_t>& record) {
    PlatformDialogRequest request;
    request.kind = PlatformDialogKind::PortConfig;
    request.owner = owner;
    request.text = portName;
    request.record = record;
    const auto answer = Ask(request);
    if (!answer) return IDCANCEL;
    // With any code but IDOK the caller's record stays as it was.
    if (answer->code == IDOK) record = answer->record;
    return answer->code;
}

UINT ShowMenuChoice(HWND owner, const std::vector<std::pair<UINT, std::wstring>>& choices) {
    PlatformDialogRequest request;
    request.kind = PlatformDialogKind::Menu;
    request.owner = owner;
    request.choices = choices;
    const auto answer = Ask(request);
    // Zero and negative codes mean dismissed; testing the sign first keeps a negative code from
    // turning into a large command id.
    return answer && answer->code > 0 ? static_cast<UINT>(answer->code) : 0;
}

namespace testing {

void QueueAnswer(PlatformDialogKind kind, PlatformDialogAnswer answer) {
    std::lock_guard<std::mutex> guard(TheHook().mutex);
    TheHook().answers[kind].push_back(std::move(answer));
}

std::vector<PlatformDialogRequest> Shown() {
    std::lock_guard<std::mutex> guard(TheHook().mutex);
    // Returns a copy made under the lock, so the caller can inspect it while further dialogs are
    // recorded.
    return TheHook().shown;
}

void Reset() {
    std::lock_guard<std::mutex> guard(TheHook().mutex);
    TheHook().answers.clear();
    TheHook().shown.clear();
}

}  // namespace testing
}  // namespace platform::ui
