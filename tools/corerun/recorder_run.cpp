/*
 * Runs the programs of a test against a simulated recorder and ends them again. Start lays out the
 * run's folder, starts the recorder, waits for its control link and then, if the options ask for
 * it, starts the hand-over daemon. The child handles and the folder are kept in the object, so
 * RestartHandOverDaemon and PulseInput make sense only after Start, and Stop ends whatever of it
 * still runs. The free functions prepare the options, start child processes and read the files
 * that a run leaves behind.
 */
#include "tools/corerun/recorder_run.h"

#include <json/json.h>
#include <signal.h>

#include <cstdlib>
#include <fstream>
#include <iterator>

#include "lanekeeper/stores/StoreHelpers.h"
#include "platform/base/paths.h"
#include "platform/proc/process_sweep.h"
#include "platform/testing/wait_until.h"
#include "suite/recsim/link.h"

namespace corerun {

namespace fs = std::filesystem;

// How long the end of a run may take to end what its programs started (a program started again by a
// watchdog while the others go included).
constexpr uint32_t kSweepLimitMs = 60000;

// A file that cannot be opened gives an empty string, the same as an empty file.
std::string ReadWholeFile(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::vector<lanekeeper::BKRecogLogEntry> ReadBackupLog(const fs::path& installation,
                                                       std::vector<fs::path>* pictures) {
    std::vector<lanekeeper::BKRecogLogEntry> out;
    // The log class takes no path, so the installation is set as the exe directory for the whole
    // process while it reads. Reads of different installations must therefore not run at the same
    // time.
    lanekeeper::SetExeDirectoryOverride(installation.wstring() + L"/");
    lanekeeper::ResetImageDataPathForTesting();
    {
        // The inner block closes the log's lifetime before the directory is set back below.
        lanekeeper::CBKRecogLogBAcc log;
        if (log.OpenBKLogFile() == 1) {
            const int newest = log.GetMaxValidRecogID();
            for (int id = 0; id <= newest; ++id) {
                lanekeeper::BKRecogLogEntry entry{};
                // Ids that the log no longer gives are skipped, so an entry's index in the result
                // need not be its id.
                if (log.GetBKLogByRecogID(id, entry) != 1) continue;
                out.push_back(entry);
                // One path is added for each entry, so with a list that starts empty, picture n
                // belongs to entry n.
                if (pictures) pictures->push_back(platform::NativePath(log.PicturePathOf(entry)));
            }
        }
    }
    lanekeeper::SetExeDirectoryOverride(L"");
    lanekeeper::ResetImageDataPathForTesting();
    return out;
}

platform::ChildProcess SpawnForTest(const std::string& program, const std::string& line,
                                    const std::string& folder) {
    platform::SpawnOptions spawn(program, line, folder);
    spawn.endWithParent = true;
    return platform::SpawnProcess(spawn);
}

// `exec` puts the program in the shell's place, so the returned process is the program itself and
// signals and exit status are its own. The arguments go to the shell unquoted and are split there,
// while the two paths stand in single quotes and so must not contain one.
platform::ChildProcess SpawnWithOutput(const fs::path& program, const std::string& arguments,
                                       const fs::path& out, const fs::path& folder) {
    return SpawnForTest("/bin/sh",
                        platform::JoinCommandLine({"/bin/sh", "-c",
                                                   "exec '" + program.string() + "' " + arguments + " > '" +
                                                       out.string() + "' 2>&1"}),
                        folder.string());
}

CoreRunOptions LanekeeperTestRun(const fs::path& builtFolder, const fs::path& folder) {
    // These change the environment of the calling process, which its children inherit, so call
    // this before the programs are started.
    setenv("LPR_SHELL_PROCESS", "recsim", 1);
    setenv("LPR_LOGON_PROCESS", "recsim", 1);
    setenv("LPR_DEBUG_OUTPUT", "stderr", 1);
    CoreRunOptions options;
    options.builtFolder = builtFolder;
    options.folder = folder;
    options.texts = {"1234"};
    options.hostProgram = "Lanekeeper";
    options.hostFiles = {"libCrashkeep.so"};
    options.remoteServer = true;
    return options;
}

bool RecorderRun::Start(const CoreRunOptions& options, const std::string& recsimProgram, std::string* error) {
    // Kept before anything can fail, so Stop can sweep the folder even after a failed Start. A
    // failed Start does not end what it has already started.
    folder_ = options.folder;
    if (!LayOutCoreRun(options, run_, error)) return false;
    recorder_ = SpawnForTest(
        recsimProgram, platform::JoinCommandLine({recsimProgram, run_.scenario.string()}), folder_.string());
    if (!recorder_) {
        if (error) *error = "the recorder did not start";
        return false;
    }
    // A recorder that has exited ends the wait as well, instead of letting it run to its limit;
    // the check below then tells the two cases apart.
    const bool linked = platform::testing::WaitUntil([&] {
        recsim::Link probe(recsim::kRoleControl);
        return probe.Open() || recorder_.Wait(0).has_value();
    });
    if (!linked || recorder_.Wait(0).has_value()) {
        if (error) *error = "the recorder's control link did not answer";
        return false;
    }
    if (options.remoteServer) {
        daemon_ = StartHandOverDaemon(run_);
        if (!daemon_) {
            if (error) *error = "the hand-over daemon did not start";
            return false;
        }
    }
    return true;
}

// A daemon that has already exited is just started again. One that does not exit within 10 s of
// the signal gives false, and no second one is started beside it.
bool RecorderRun::RestartHandOverDaemon(int signal) {
    if (!daemon_) return false;
    // Not reaped yet, the pid is still the daemon's.
    if (!daemon_.Wait(0).has_value()) kill(daemon_.Id(), signal);
    if (!daemon_.Wait(10000).has_value()) return false;
    daemon_ = StartHandOverDaemon(run_);
    return static_cast<bool>(daemon_);
}

bool RecorderRun::PulseInput(int pin) const {
    recsim::Link link(recsim::kRoleControl);
    if (!link.Open()) return false;
    link.Start(false);
    Json::StreamWriterBuilder writer;
    writer["indentation"] = "";
    // The input goes on and then off, two requests in this order over one link. Each must be
    // answered with the OK status before the next is sent.
    for (int state : {1, 0}) {
        Json::Value msg;
        msg["command"] = "inject";
        msg["event"]["event"] = "input";
        msg["event"]["module"] = 0;
        msg["event"]["pin"] = pin;
        msg["event"]["state"] = state;
        const std::string text = Json::writeString(writer, msg);
        std::vector<uint8_t> reply;
        uint32_t status = 0;
        if (!link.Request(recsim::kMsgControl, text.data(), text.size(), reply, status) ||
            status != recsim::kStatusOk)
            return false;
    }
    return true;
}

// The recorder is first asked to end with SIGTERM and terminated only if it is still there after
// 10 s. Processes that have already exited are passed over, as are those never started.
void RecorderRun::Stop() {
    if (recorder_ && !recorder_.Wait(0).has_value()) {
        kill(recorder_.Id(), SIGTERM);
        if (!recorder_.Wait(10000).has_value()) recorder_.Terminate();
    }
    if (daemon_ && !daemon_.Wait(0).has_value()) {
        daemon_.Terminate();
        daemon_.Wait(10000);
    }
    // No folder means that Start was never called, so there is nothing to sweep by.
    if (folder_.empty()) return;
    // Comes last, to end processes of the folder that this object has no handle for, such as those
    // started by the programs themselves.
    platform::EndProcessesOfFolder(folder_.string(), kSweepLimitMs);
}

}  // namespace corerun
