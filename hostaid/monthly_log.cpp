// The access-control product's monthly event log: one text file per program and local calendar month,
// one numbered event per line with its local and UTC time. Device and host events are written only
// when the id's state changed since the last line about it in this process. All processes of one
// account append in turn under the error-log mutex.
#include <fcntl.h>
#include <unistd.h>

#include <optional>
#include <string>

#include "hostaid/guarded.h"
#include "hostaid/hostaid.h"
#include "hostaid/module_state.h"
#include "platform/base/access.h"
#include "platform/base/clock.h"
#include "platform/base/fileio.h"
#include "platform/base/text.h"

namespace hostaid {
namespace {

// Holds the error-log mutex (when it could be made) for one call.
class ErrorLogLock {
  public:
    ErrorLogLock() : held_(ErrorLogMutex() && !ErrorLogMutex().Wait(0xFFFFFFFFu).IsTimeout()) {}
    ~ErrorLogLock() {
        if (held_) ErrorLogMutex().Release();
    }
    ErrorLogLock(const ErrorLogLock&) = delete;
    ErrorLogLock& operator=(const ErrorLogLock&) = delete;

  private:
    bool held_;
};

// What a code writes: its text, the id label ("" for none) and its device-state map (-1 for none).
struct CodeLine {
    const char* text;
    const char* label;
    int map;
};

constexpr int kControllers = 0, kLprUnits = 1, kIoBoxes = 2, kHosts = 3;

const CodeLine kCodes[40] = {
    {"DoorwardService Start", "", -1},
    {"DoorwardService Exit", "", -1},
    {"Database Connected", "", -1},
    {"Database Disconnected", "", -1},
    {"Controller Connected", "ControllerId", kControllers},
    {"Controller Disconnected", "ControllerId", kControllers},
    {"Controller Connect Failed", "ControllerId", kControllers},
    {"Controller Connect Failed (Login Failed)", "ControllerId", kControllers},
    {"Controller Connect Failed (Duplication Connection)", "ControllerId", kControllers},
    {"Controller Connect Failed (Hardware Error)", "ControllerId", kControllers},
    {"Controller Connect Failed (Type Incorrect)", "ControllerId", kControllers},
    {"Controller Connect Failed (Not Supported)", "ControllerId", kControllers},
    {"Controller Connect Failed (Mac Address Incorrect)", "ControllerId", kControllers},
    {"LPR Connected", "LPRId", kLprUnits},
    {"LPR Disconnected", "LPRId", kLprUnits},
    {"LPR Connect Failed", "LPRId", kLprUnits},
    {"LPR Connect Failed (Login Failed)", "LPRId", kLprUnits},
    {"LPR Connect Failed (Duplication Connection)", "LPRId", kLprUnits},
    {"IOBox Connected", "IOBoxId", kIoBoxes},
    {"IOBox Disconnected", "IOBoxId", kIoBoxes},
    {"IOBox Connect Failed", "IOBoxId", kIoBoxes},
    {"IOBox Connect Failed (Login Failed)", "IOBoxId", kIoBoxes},
    {"IOBox Connect Failed (Duplication Connection)", "IOBoxId", kIoBoxes},
    {"IOBox Connect Failed (Type Incorrect)", "IOBoxId", kIoBoxes},
    {"VyrWebServer Start", "", -1},
    {"VyrWebServer Exit", "", -1},
    {"Doorward Start", "", -1},
    {"Doorward Exit", "", -1},
    {"Doorward Exit (Forced)", "", -1},
    {"RADizevo Start", "", -1},
    {"RADizevo Exit", "", -1},
    {"RADizevo Exit (Forced)", "", -1},
    {"DoorwardService Connected", "HostId", kHosts},
    {"DoorwardService Disconnected", "HostId", kHosts},
    {"DoorwardService Connect Failed", "HostId", kHosts},
    {"DoorwardService Connect Failed (Login Failed)", "HostId", kHosts},
    {"[Command: Lock Down (App)] User: ", "", -1},
    {"[Command: Force Unlock (App)] User: ", "", -1},
    {"Database Compact Begin", "", -1},
    {"Database Compact End", "", -1},
};

std::string TimePrefix(const platform::SystemTime& local, const platform::SystemTime& utc) {
    return platform::Format("[Local: %d/%d/%d %.2d:%.2d:%.2d] [UTC: %d/%d/%d %.2d:%.2d:%.2d]", local.wYear,
                            local.wMonth, local.wDay, local.wHour, local.wMinute, local.wSecond, utc.wYear,
                            utc.wMonth, utc.wDay, utc.wHour, utc.wMinute, utc.wSecond);
}

// The line of an event, or nothing for an unknown code or a repeated device state (the map then
// holds the code).
std::optional<std::string> BuildLine(const std::string& prefix, int32_t code, int32_t deviceId,
                                     int32_t hostId, const wchar_t* text) {
    if (code < 0 || code > 39) return std::nullopt;
    const CodeLine& entry = kCodes[code];
    if (entry.map >= 0) {
        const int32_t id = entry.map == kHosts ? hostId : deviceId;
        auto& last = Log().lastCode[entry.map];
        const auto found = last.find(id);
        const bool repeat = found != last.end() && found->second == code;
        last[id] = code;
        if (repeat) return std::nullopt;
        return platform::Format("%s [%s: %.4d] %s\r\n", prefix.c_str(), entry.label, id, entry.text);
    }
    if (code >= 36) {
        // A null text prints as the empty text.
        const std::string given = text ? platform::ToUtf8(text) : std::string();
        return prefix + " " + entry.text + given + "\r\n";
    }
    return prefix + " " + entry.text + "\r\n";
}

int32_t Write(int32_t code, int32_t deviceId, int32_t hostId, const wchar_t* text) {
    const platform::SystemTime utc = platform::ClockNowUtc();
    const platform::SystemTime local = platform::ClockNowLocal();
    const ErrorLogLock lock;
    const LogState& state = Log();
    const std::string file = platform::ToUtf8(state.folder) +
                             platform::Format("%d-%.2d_", local.wYear, local.wMonth) +
                             platform::ToUtf8(state.appName) + ".txt";
    const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC,
                          platform::FileModeFor(platform::Sharing::Group));
    if (fd < 0) return 0;
    int32_t result = 0;
    if (::lseek(fd, 0, SEEK_END) >= 0) {
        const std::optional<std::string> line =
            BuildLine(TimePrefix(local, utc), code, deviceId, hostId, text);
        if (line && platform::WriteFully(fd, line->data(), line->size())) result = 1;
    }
    ::close(fd);
    return result;
}

}  // namespace
}  // namespace hostaid

using namespace hostaid;

extern "C" {

void SetAppNameAndDirectory(const wchar_t* appName, const wchar_t* folder) {
    Guarded(
        [&] {
            const ErrorLogLock lock;
            if (appName) Log().appName = appName;
            if (folder) Log().folder = folder;
            return 0;
        },
        0);
}

int32_t WriteLog(int32_t code, int32_t deviceId, int32_t hostId, const wchar_t* text) {
    return Guarded([&] { return Write(code, deviceId, hostId, text); }, 0);
}

}  // extern "C"
