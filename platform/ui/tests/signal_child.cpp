// A program that runs one dialog until it is closed; it tells its parent through a named event when
// the dialog is up and exits 0 only when the dialog ended through OnClose.
#include <cstdio>

#include "platform/kobj/kobj.h"
#include "platform/proc/proc.h"
#include "platform/ui/dialog.h"
#include "platform/ui/signal_bridge.h"

namespace {

using namespace platform::ui;

const DialogTemplate kTemplate{1, L"Service", WS_POPUP | WS_CAPTION, {0, 0, 100, 100}, {}};

class ServiceDialog : public CDialog {
  public:
    ServiceDialog(std::string readyName) : CDialog(kTemplate), readyName_(std::move(readyName)) {}
    bool closed = false;
    bool OnInitDialog() override {
        CloseWindowOnTerminate(m_hWnd);
        auto ready = platform::NamedEvent::Open(readyName_);
        if (ready) ready.Set();
        return CDialog::OnInitDialog();
    }
    void OnClose() override {
        closed = true;
        CDialog::OnClose();
    }

  private:
    std::string readyName_;
};

}  // namespace

int main(int argc, char** argv) {
    platform::EndWithParent();
    if (argc < 2) return 2;
    ServiceDialog dialog(argv[1]);
    const intptr_t result = dialog.DoModal();
    CloseWindowOnTerminate(nullptr);
    if (!dialog.closed || result != IDCANCEL) {
        std::fprintf(stderr, "dialog ended with %ld, closed %d\n", static_cast<long>(result), dialog.closed);
        return 3;
    }
    return 0;
}
