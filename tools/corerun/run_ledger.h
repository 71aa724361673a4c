// What the main job saw of the program during its run, and whether the program stayed up and kept
// reading: its service runs (one process each, and the gaps between them), the lanes' input pulses as
// the recorder noted them and the records that came of them. A run is whole only when no gap was longer
// than a watchdog restart takes, every service run read, and no pulse went without a record while the
// program was reading. Times are milliseconds of the wall clock (the recorder stamps its inputs and
// frames on it, and a record carries its frame's time).
#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace corerun {

class RunLedger {
  public:
    struct Limits {
        int64_t restartMs = 10000;  // the longest gap between two service runs that counts as a restart
        int64_t answerMs = 5000;    // how long after its pulse a record's frame may be taken
        int64_t earlyMs = 500;      // how long before its pulse (as the recorder noted it) a frame may be
    };
    RunLedger(int lanes, Limits limits);

    // What a look at the service runs changed, for the job to say.
    struct Change {
        enum Kind { kNothing, kGone, kBack } kind = kNothing;
        int pid = 0;             // kGone: the run that went; kBack: the new run
        int previous = 0;        // kBack: the run before it
        bool unnoticed = false;  // kBack: the run before went between two looks (no kGone came)
        int64_t goneMs = 0;      // kBack: at most how long no run was seen
    };
    // The service run seen at `ms`; 0: none. Another process than the last one is a new run.
    Change Seen(int pid, int64_t ms);
    // How long no service run has been seen at `ms` (0 while one runs).
    int64_t GoneFor(int64_t ms) const;

    // An input pulse of `lane` noted by the recorder at `ms`; pulses before the first service run are
    // not counted (the program was not started yet).
    void Pulse(int lane, int64_t ms);
    // A record of `lane` whose frame was taken at `eventMs`, received at `ms`.
    void Record(int lane, int64_t eventMs, int64_t ms);

    struct LanePulses {
        int pulses = 0;             // counted and judged (old enough at the end to have had their record)
        std::vector<int64_t> lost;  // those of them that got no record, by time
    };
    struct Verdict {
        bool whole = true;
        std::vector<std::string> faults;  // one line each, naming the outage
        std::vector<LanePulses> lanes;
        int restarts = 0;
        int64_t goneMs = 0;  // no service run seen, in all
    };
    // The run judged at its end `endMs`.
    Verdict Judge(int64_t endMs) const;

  private:
    struct Run {
        int pid = 0;
        int64_t from = 0, lastSeen = 0;
        std::optional<int64_t> firstRecord;  // when its first record came
        bool gone = false;
    };
    struct PulseEntry {
        int64_t ms = 0;
        bool answered = false;
    };

    Limits limits_;
    mutable std::mutex lock_;
    std::vector<Run> runs_;
    std::vector<std::vector<PulseEntry>> pulses_;
};

// "HH:MM:SS.mmm" (UTC) of a wall-clock millisecond.
std::string ClockText(int64_t ms);

}  // namespace corerun
