// The service table's bridge to systemd. On an installed system whose init is systemd, a service with
// a unit of its name ("<name>.service") is started, stopped and read through `systemctl`; every other
// service stays in the file-backed table. LPR_SERVICE_MANAGER chooses: "systemd" always asks systemd
// (a `systemctl` on PATH), "table" never does; unset, systemd is asked when no sandbox root is set and
// systemd is running ("/run/systemd/system" exists).
#pragma once

#include <optional>
#include <string_view>

#include "platform/proc/service.h"

namespace platform::systemd_services {

// What systemd reports of a service's unit; nothing when systemd is not asked or knows no such unit.
struct UnitState {
    ServiceConfig config;
    ServiceStatus status;
};
std::optional<UnitState> QueryUnit(std::string_view name);

// `systemctl start|stop --no-block` of the service's unit; true when systemctl took the request.
bool StartUnit(std::string_view name);
bool StopUnit(std::string_view name);

}  // namespace platform::systemd_services
