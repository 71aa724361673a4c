// The recorder's side of a lane core run that a test drives across real processes: the run laid out,
// the simulated recorder started with its scenario and answering on its control link, and the suite's
// hand-over daemon when the run has the remote-server control. Stop ends them and sweeps every process
// still running from the run's folder (the programs the test's programs started in turn).
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "lanekeeper/stores/BKRecogLog.h"
#include "platform/proc/proc.h"
#include "tools/corerun/core_run.h"

namespace corerun {

// The whole file, empty when it cannot be read (a test's view of a program's output or records).
std::string ReadWholeFile(const std::filesystem::path& file);

// Every record of an installation's backup log in id order, read with the stores' own reader once
// the program has ended; with `pictures`, the path of each record's backed-up picture beside it.
std::vector<lanekeeper::BKRecogLogEntry> ReadBackupLog(
    const std::filesystem::path& installation, std::vector<std::filesystem::path>* pictures = nullptr);

// Starts `program` with the command line `line` in `folder`, ending with the calling thread.
platform::ChildProcess SpawnForTest(const std::string& program, const std::string& line,
                                    const std::string& folder);

// Starts `program` with `arguments` (already quoted as a command line) through the shell, its
// standard output and error both written to `out`.
platform::ChildProcess SpawnWithOutput(const std::filesystem::path& program, const std::string& arguments,
                                       const std::filesystem::path& out, const std::filesystem::path& folder);

// A run of the program Lanekeeper with its remote-server control, one lane reading "1234", laid out in
// `folder` from the programs built in `builtFolder`. Sets the environment the program's tests run it
// in: the recorder stands in for the desktop shell and log-on processes, debug output goes to stderr.
CoreRunOptions LanekeeperTestRun(const std::filesystem::path& builtFolder,
                                 const std::filesystem::path& folder);

class RecorderRun {
  public:
    RecorderRun() = default;
    RecorderRun(const RecorderRun&) = delete;
    RecorderRun& operator=(const RecorderRun&) = delete;
    ~RecorderRun() { Stop(); }

    // Lays the run out, starts `recsimProgram` on its scenario and waits until its control link
    // answers, then (with remoteServer) the hand-over daemon. False, with a reason, at the first step
    // that fails.
    bool Start(const CoreRunOptions& options, const std::string& recsimProgram, std::string* error);
    // Ends the recorder (SIGTERM), the daemon and every process started from the run's folder.
    void Stop();
    // Ends the hand-over daemon with `signal` (SIGKILL: as a crash ends it) and starts a new one, as
    // its unit does; false when the old one did not end or the new one did not come up.
    bool RestartHandOverDaemon(int signal);
    // One pulse on input `pin` of the recorder's IO module 0 (high, then low), acted on at once: a lane
    // whose trigger is that input makes a record of it. False when the recorder refused or did not answer.
    bool PulseInput(int pin) const;

    const CoreRun& Run() const { return run_; }

  private:
    std::filesystem::path folder_;
    CoreRun run_;
    platform::ChildProcess recorder_, daemon_;
};

}  // namespace corerun
