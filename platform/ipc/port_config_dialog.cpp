// The port configuration dialog on the platform-dialog hook (see port_config_dialog.h).
#include "platform/ipc/port_config_dialog.h"

#include <sys/stat.h>

#include <cstring>
#include <vector>

#include "platform/ui/platform_dialogs.h"

namespace platform {

// Checks a port name and its device, then lets the dialog work on a byte copy of the settings,
// which replaces the caller's only after a confirmed answer.
int PortNumberOfName(const std::wstring& portName) {
    if (portName.size() < 4 || portName.size() > 6 || portName.compare(0, 3, L"COM") != 0) return 0;
    int number = 0;
    for (size_t i = 3; i < portName.size(); ++i) {
        if (portName[i] < L'0' || portName[i] > L'9') return 0;
        number = number * 10 + (portName[i] - L'0');
    }
    // A leading zero is refused, so "COM07" gives 0, as does "COM257"; at most three digits get
    // here, so the sum cannot overflow.
    return portName[3] == L'0' || number > 256 ? 0 : number;
}

int CommConfigDialog(const std::wstring& portName, ui::HWND owner, CommConfig& config) {
    const int port = PortNumberOfName(portName);
    struct stat st {};
    // stat follows links, so a "COM<n>" link whose target is gone counts as not found.
    if (port == 0 || ::stat(SerialDevicePath(port).c_str(), &st) != 0) return kPortConfigNotFound;
    std::vector<uint8_t> record(sizeof(CommConfig));
    std::memcpy(record.data(), &config, sizeof(CommConfig));
    const int code = ui::AskPortConfig(owner, portName, record);
    if (code == ui::IDCANCEL) return kPortConfigCancelled;
    // The size must match before the copy below, which reads a full CommConfig from the record.
    if (code != ui::IDOK || record.size() != sizeof(CommConfig)) return kPortConfigFailed;
    std::memcpy(&config, record.data(), sizeof(CommConfig));
    return kPortConfigDone;
}

}  // namespace platform
