#include "platform/ui/metrics.h"

namespace platform::ui {

int GetSystemMetrics(int index) {
    switch (index) {
        case SM_CXSCREEN:
            return 1920;
        case SM_CYSCREEN:
            return 1080;
        case SM_CXVSCROLL:
            return 17;
        default:
            return 0;
    }
}

}  // namespace platform::ui
