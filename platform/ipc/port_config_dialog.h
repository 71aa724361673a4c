// The port configuration dialog: shows a serial port's settings record for the user to change. The
// port is named "COM<n>"; a port that this machine does not map (neither the "COM<n>" link of the
// runtime root nor /dev/ttyS<n-1> is there) is not found. The dialog itself is one of the window
// model's platform dialogs, so a view shows it and tests answer it.
#pragma once

#include <string>

#include "platform/ipc/serial.h"
#include "platform/ui/window.h"

namespace platform {

// Outcomes of CommConfigDialog, as error codes: 0 the user confirmed.
inline constexpr int kPortConfigDone = 0, kPortConfigNotFound = 2, kPortConfigFailed = 31,
                     kPortConfigCancelled = 1223;

// Runs the dialog for `portName` with `owner` as its owner. On kPortConfigDone `config` holds what the
// user confirmed; on any other outcome it is unchanged. An answer that is not a whole record fails.
int CommConfigDialog(const std::wstring& portName, ui::HWND owner, CommConfig& config);

// The port number of a name "COM<n>" (n from 1 to 256, no blank); 0 for any other name.
int PortNumberOfName(const std::wstring& portName);

}  // namespace platform
