// A program that runs one dialog until it is closed; it tells its parent through a named event when
// the dialog is up and exits 0 only when the dialog ended through OnClose. Asked to, the dialog first
// opens sub-dialogs over itself, each owned by the one before: `closed` of them are opened and closed
// again by their Cancel, then `open` more are opened one inside the other and left open; the event is
// set once the innermost is up. Every sub-dialog left open must end through its own close as well.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/kobj/kobj.h"
#include "platform/proc/proc.h"
#include "platform/ui/dialog.h"
#include "platform/ui/signal_bridge.h"

namespace {

using namespace platform::ui;

const DialogTemplate kTemplate{1, L"Service", WS_POPUP | WS_CAPTION, {0, 0, 100, 100}, {}};
const DialogTemplate kSubTemplate{2, L"Sub-dialog", WS_POPUP | WS_CAPTION, {10, 10, 60, 60}, {}};
constexpr UINT kOpenSubDialogs = WM_APP + 1;

int g_subDialogsClosed = 0;

void SetReady(const std::string& name) {
    auto ready = platform::NamedEvent::Open(name);
    if (ready) ready.Set();
}

// Opens `depth` more sub-dialogs inside itself; the innermost sets the event.
class SubDialog : public CDialog {
  public:
    SubDialog(CWnd* owner, int depth, std::string readyName)
        : CDialog(kSubTemplate, owner), depth_(depth), readyName_(std::move(readyName)) {}
    bool OnInitDialog() override {
        PostMessage(kOpenSubDialogs);
        OnMessage(kOpenSubDialogs, [this](WPARAM, LPARAM) {
            if (depth_ > 1) {
                SubDialog inner(this, depth_ - 1, readyName_);
                inner.DoModal();
            } else {
                SetReady(readyName_);
            }
            return LRESULT{0};
        });
        return CDialog::OnInitDialog();
    }
    void OnClose() override {
        ++g_subDialogsClosed;
        CDialog::OnClose();
    }

  private:
    int depth_;
    std::string readyName_;
};

// Cancelled as soon as it is up, as a user's Escape would.
class PassingSubDialog : public CDialog {
  public:
    explicit PassingSubDialog(CWnd* owner) : CDialog(kSubTemplate, owner) {}
    bool OnInitDialog() override {
        PostMessage(WM_COMMAND, IDCANCEL);
        return CDialog::OnInitDialog();
    }
};

class ServiceDialog : public CDialog {
  public:
    ServiceDialog(std::string readyName, int closedFirst, int leftOpen)
        : CDialog(kTemplate),
          readyName_(std::move(readyName)),
          closedFirst_(closedFirst),
          leftOpen_(leftOpen) {}
    bool closed = false;
    bool OnInitDialog() override {
        CloseWindowOnTerminate(m_hWnd);
        OnMessage(kOpenSubDialogs, [this](WPARAM, LPARAM) {
            for (int i = 0; i < closedFirst_; ++i) {
                PassingSubDialog sub(this);
                if (sub.DoModal() != IDCANCEL)
                    std::fprintf(stderr, "a sub-dialog did not end by its Cancel\n");
            }
            if (leftOpen_ > 0) {
                SubDialog sub(this, leftOpen_, readyName_);
                sub.DoModal();
            } else {
                SetReady(readyName_);
            }
            return LRESULT{0};
        });
        PostMessage(kOpenSubDialogs);
        return CDialog::OnInitDialog();
    }
    void OnClose() override {
        closed = true;
        CDialog::OnClose();
    }

  private:
    std::string readyName_;
    int closedFirst_, leftOpen_;
};

}  // namespace

int main(int argc, char** argv) {
    platform::EndWithParent();
    if (argc < 2) return 2;
    const int closedFirst = argc > 2 ? std::atoi(argv[2]) : 0;
    const int leftOpen = argc > 3 ? std::atoi(argv[3]) : 0;
    ServiceDialog dialog(argv[1], closedFirst, leftOpen);
    const intptr_t result = dialog.DoModal();
    CloseWindowOnTerminate(nullptr);
    if (!dialog.closed || result != IDCANCEL || g_subDialogsClosed != leftOpen) {
        std::fprintf(stderr, "dialog ended with %ld, closed %d, sub-dialogs closed %d of %d\n",
                     static_cast<long>(result), dialog.closed, g_subDialogsClosed, leftOpen);
        return 3;
    }
    return 0;
}
