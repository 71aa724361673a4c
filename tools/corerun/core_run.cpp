// Lays out a run of the lane core: the road's installation with the core's host, the lanes' settings
// in the core's settings file, the registered plate through the vehicle store, and the recorder's
// frames and scenario.
#include "tools/corerun/core_run.h"

#include <json/json.h>

#include <chrono>
#include <fstream>
#include <system_error>

#include "lanekeeper/stores/RegInfoAccess.h"
#include "lanekeeper/stores/StoreHelpers.h"
#include "platform/base/ini.h"
#include "platform/base/sandbox.h"
#include "platform/base/text.h"
#include "suite/ZnServerDll/handover_wire.h"
#include "tools/lanehost/installation.h"
#include "tools/picturemaker/picture_maker.h"

namespace corerun {

namespace {

namespace fs = std::filesystem;

bool Fail(std::string* error, const std::string& reason) {
    if (error) *error = reason;
    return false;
}

// The lanes' rows in the core's settings file.
bool WriteLaneSettings(const fs::path& installation, int lanes) {
    std::error_code ec;
    fs::create_directories(installation / "LPR", ec);
    platform::IniBatch batch(installation / "LPR" / "Lanekeeper.ini");
    for (int lane = 0; lane < lanes; ++lane) {
        const std::wstring n = std::to_wstring(lane);
        batch.Write(L"LocalLaneBasicWorkInfo_" + n, L"EnLane", L"1");
        batch.Write(L"LocalLaneSrcInfo_" + n, L"BCfg", L"1");
        batch.Write(L"LocalLaneSrcInfo_" + n, L"RecogCam", std::to_wstring(lane + 1));
        // Triggers of the input accepted, motion detection off.
        batch.Write(L"LocalLaneSrcInfo_" + n, L"Recog_TriggerMode", L"0");
        batch.Write(L"GateMapping_OfLane_" + n, L"EnGate", L"1");
        batch.Write(L"GateMapping_OfLane_" + n, L"Sel_Output_Module", L"0");
        batch.Write(L"GateMapping_OfLane_" + n, L"Sel_Output_Pin", n);
        const std::wstring io = L"Lane_" + n + L"_InputIO_Info";
        batch.Write(io, L"LocalPin_0_IsEnable", L"1");
        batch.Write(io, L"LocalPin_0_Mapping_DVRModule_", L"0");
        batch.Write(io, L"LocalPin_0_Mapping_DVRPin_", n);
    }
    return batch.Commit();
}

// The plate through the vehicle store of the installation, open on every lane at all times.
void RegisterPlate(const fs::path& installation, const std::string& plate) {
    lanekeeper::SetExeDirectoryOverride(installation.wstring() + L"/");
    {
        lanekeeper::CRegInfoAccess store;
        store.LoadRegInfoFromBinaryFile();
        lanekeeper::tagRegistered_Info_inner info;
        info.RegPlateID = std::wstring(plate.begin(), plate.end());
        info.ValidReg = 1;
        info.EnDeactivationTime = 0;  // no end to its registration
        for (int& schedule : info.ScheduleID_OPGate) schedule = 255;
        store.AddRegPlate(info);
    }
    lanekeeper::SetExeDirectoryOverride(L"");
}

// The daemon listens on free ports of the loopback address (a free port on every address can be
// missing while many local connections hold ports on some of them); the control's TLS key is made by
// the key tool and named in the control's settings beside it.
bool LayOutRemoteServer(const CoreRunOptions& options, const fs::path& installation, std::string* error) {
    const fs::path daemonSettings = installation / "ZnServer.ini";
    for (int id : {126, 127, 129, 130}) {
        platform::IniWriteString(daemonSettings, L"Service" + std::to_wstring(id), L"Address", L"127.0.0.1");
        platform::IniWriteInt(daemonSettings, L"Service" + std::to_wstring(id), L"Port", 0);
    }
    // The key of an earlier run in this folder goes with it: the tool makes a new one only in an empty place.
    std::error_code ec;
    fs::remove_all(options.folder / "tls", ec);
    const std::string znkey = (options.builtFolder / "znkey").string();
    platform::SpawnOptions spawn;
    spawn.program = znkey;
    spawn.commandLine =
        platform::JoinCommandLine({znkey, "--settings", (installation / "ZnServerCtl.ini").string(),
                                   (options.folder / "tls").string()});
    platform::ChildProcess keyTool = platform::SpawnProcess(spawn);
    if (!keyTool || keyTool.Wait(60000).value_or(-1) != 0)
        return Fail(error, "cannot make the TLS key with " + znkey);
    return true;
}

// One camera of the recorder's scenario playing a raw frame of `text` drawn in `quarter`, written into
// the recorder's folder.
bool AddCamera(Json::Value& scenario, const fs::path& recorder, int id, const std::string& text, int quarter,
               int width, int height, std::string* error, double fps = 10, int stampLagMs = 0) {
    std::vector<uint8_t> frame;
    std::string reason;
    if (!picturemaker::MakeFrame(picturemaker::Format::Yuv422, width, height, {{text, quarter}}, frame,
                                 &reason))
        return Fail(error, "frame of \"" + text + "\": " + reason);
    const std::string name = "camera" + std::to_string(id) + ".yuv";
    std::ofstream out(recorder / name, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(frame.data()), static_cast<std::streamsize>(frame.size()));
    if (!out) return Fail(error, "cannot write " + (recorder / name).string());
    Json::Value camera;
    camera["id"] = id;
    // No hardware size: the recorder reports the frames' own, as a site's configuration leaves it out.
    camera["width"] = width;
    camera["height"] = height;
    camera["source"]["pictures"].append((recorder / name).string());
    camera["source"]["fps"] = fps;
    if (stampLagMs > 0) camera["stamp_lag_ms"] = stampLagMs;
    scenario["cameras"].append(camera);
    return true;
}

}  // namespace

platform::ChildProcess StartHandOverDaemon(const CoreRun& run) {
    const std::string daemon = (run.installation / "ZnServerDaemon").string();
    platform::SpawnOptions spawn;
    spawn.program = daemon;
    spawn.commandLine = platform::JoinCommandLine({daemon});
    spawn.workingDirectory = run.installation.string();
    spawn.endWithParent = true;
    platform::ChildProcess process = platform::SpawnProcess(spawn);
    if (!process) return process;
    const std::string state = platform::RuntimePath(znserver::kServiceStateName);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    while (std::chrono::steady_clock::now() < deadline) {
        if (platform::IniReadInt(state, L"General", L"Pid", 0) == process.Id()) return process;
        if (process.Wait(20).has_value()) break;
    }
    process.Terminate();
    return platform::ChildProcess();
}

bool LayOutCoreRun(const CoreRunOptions& options, CoreRun& run, std::string* error) {
    if (options.texts.empty() || options.texts.size() > 4) return Fail(error, "one to four plate texts");
    run.installation = options.folder / "installation";
    const fs::path recorder = options.folder / "recorder";
    lanehost::InstallOptions install;
    install.builtFolder = options.builtFolder;
    install.folder = run.installation;
    install.hostProgram = options.hostProgram;
    install.extraFiles = {"libDAZEZ.so", "libReDeradEra.so", "libPinboard.so", "Centrex"};
    install.extraFiles.insert(install.extraFiles.end(), options.hostFiles.begin(), options.hostFiles.end());
    if (options.remoteServer)
        for (const char* file : {"libZnServer.so", "libZnServerDll.so", "libUsergate.so", "ZnServerDaemon"})
            install.extraFiles.push_back(file);
    if (options.overlayPlugin) install.extraFiles.push_back("libZnVideoAnalytics.so");
    if (!lanehost::LayOutInstallation(install, error)) return false;
    if (options.remoteServer && !LayOutRemoteServer(options, run.installation, error)) return false;

    const int lanes = static_cast<int>(options.texts.size());
    if (!WriteLaneSettings(run.installation, lanes))
        return Fail(error, "cannot write the lane settings in " + run.installation.string());
    if (!options.registeredPlate.empty()) RegisterPlate(run.installation, options.registeredPlate);

    std::error_code ec;
    fs::remove_all(recorder, ec);
    fs::create_directories(recorder, ec);
    if (ec) return Fail(error, "cannot make " + recorder.string() + ": " + ec.message());
    Json::Value scenario;
    scenario["io_modules"] = 1;
    scenario["polyeye_manager"] = options.managerRunning;
    scenario["cameras"] = Json::Value(Json::arrayValue);
    scenario["timeline"] = Json::Value(Json::arrayValue);
    for (int lane = 0; lane < lanes; ++lane) {
        const size_t n = static_cast<size_t>(lane);
        if (!AddCamera(scenario, recorder, lane + 1, options.texts[lane], lane, options.width, options.height,
                       error, n < options.fps.size() ? options.fps[n] : 10,
                       n < options.stampLagMs.size() ? options.stampLagMs[n] : 0))
            return false;
        // The lanes' pulses take turns, half a period apart.
        for (int k = 0; k < options.pulses; ++k) {
            const int at = options.firstPulseMs + k * options.pulseEveryMs + lane * options.pulseEveryMs / 2;
            for (int state : {1, 0}) {
                Json::Value entry;
                entry["at"] = at + (state ? 0 : 300);
                entry["event"] = "input";
                entry["module"] = 0;
                entry["pin"] = lane;
                entry["state"] = state;
                scenario["timeline"].append(entry);
            }
        }
    }
    for (size_t k = 0; k < options.spareCameras.size(); ++k)
        if (!AddCamera(scenario, recorder, lanes + 1 + static_cast<int>(k), options.texts[0], 0,
                       options.spareCameras[k].first, options.spareCameras[k].second, error))
            return false;
    run.scenario = recorder / "scenario.json";
    std::ofstream(run.scenario) << scenario.toStyledString();
    if (!fs::exists(run.scenario, ec)) return Fail(error, "cannot write " + run.scenario.string());
    return true;
}

}  // namespace corerun
