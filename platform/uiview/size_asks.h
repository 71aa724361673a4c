// When a top-level window that the desktop configured at a size other than its dialog's is asked for
// the dialog's size again. While the desktop maps a window, the toolkit may size it by a wrong guess of
// what lies around its client area and learn the truth only later, so one ask may end at yet another
// wrong size, and a late notice may bring back one seen before (at the larger text sizes: 425 x 101,
// 411 x 159, 425 x 101 and 411 x 159 again for a dialog of 401 x 101). Every wrong size is asked away,
// until the window has the dialog's size again; but a size the toolkit keeps whatever it is asked is
// asked away a few times only, and the asks of one spell end after a bound in all, so that no pair of
// sizes the toolkit goes back and forth between is asked for without end.
#pragma once

#include <algorithm>
#include <vector>

namespace platform::ui::view {

class SizeAsks {
  public:
    struct Size {
        int width = 0;
        int height = 0;
        bool operator==(const Size&) const = default;
    };
    static constexpr int kAsksPerSize = 3;  // asks at one wrong size (with what lies around it)
    static constexpr int kAsksInAll = 12;   // asks until the window has its dialog's size again

    // At a configure notice: whether the window, its client area `shown` and its whole `outer` (as the
    // toolkit counts them), is to be asked for the dialog's size `model` now.
    bool ShouldAsk(Size model, Size shown, Size outer) {
        if (shown == model) {
            seen_.clear();
            return false;
        }
        int asked = 0;
        for (const Seen& s : seen_) asked += s.asks;
        if (asked >= kAsksInAll) return false;
        auto it = std::find_if(seen_.begin(), seen_.end(),
                               [&](const Seen& s) { return s.shown == shown && s.outer == outer; });
        if (it == seen_.end()) it = seen_.insert(seen_.end(), Seen{shown, outer, 0});
        if (it->asks >= kAsksPerSize) return false;
        ++it->asks;
        return true;
    }

  private:
    struct Seen {
        Size shown, outer;
        int asks = 0;
    };
    std::vector<Seen> seen_;  // the wrong sizes asked away since the window last had the dialog's
};

}  // namespace platform::ui::view
