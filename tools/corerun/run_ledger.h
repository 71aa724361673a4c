// What the main job saw of the program during its run, and whether the program stayed up and kept
// reading: its service runs (one process each, and the gaps between them), how each one started, the
// lanes' input pulses as the recorder noted them and the records that came of them. A run is whole only
// when no gap was longer than a watchdog restart takes, every service run read (but a start that gave way
// to one that read within a restart's time), every start showed signs of life until its first record and
// took no longer than a start may take (tools/common/start_watch.h: a slow start is no outage, a start that
// shows no sign of life is one), and no pulse went without a record while the program was reading (from a
// run's first record on). The pulses a start missed are named with it. Times are milliseconds of the wall
// clock (the recorder stamps its inputs and frames on it; a record carries its frame's time less a fixed
// lead). A record answers the pulse that set its frame off, matched at the end, whatever order the job
// saw pulses and records in.
#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "tools/common/start_watch.h"

namespace corerun {

class RunLedger {
  public:
    struct Limits {
        int64_t restartMs = 10000;   // the longest gap between two service runs that counts as a restart
        int64_t answerMs = 5000;     // how long after its pulse a record's frame may be taken
        int64_t earlyMs = 500;       // how long before its pulse (as the recorder noted it) a frame may be
        int64_t leadMs = 2000;       // how far a record's time lies before its frame's time
        int64_t startUpMs = 120000;  // how long a service run may take to read while it shows signs of life
        int64_t lifelessMs = 10000;  // how long a starting service run may show no sign of life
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
    // A look at the service run `pid` at `ms`: whether it showed a sign of life since the last look (the
    // looks count while it starts, until its first record).
    void Life(int pid, int64_t ms, bool alive);
    // How much the service runs' starts count for the job's time as of `ms`: what they took while showing
    // signs of life (tools::StartWatch::Credit), in all at most as long as one start may take.
    int64_t StartCredit(int64_t ms) const;

    // The program was started (as a user starts it, before its service run) at `ms`: pulses are counted
    // from then on. Without it, from the first service run on.
    void Started(int64_t ms);
    // An input pulse of `lane` noted by the recorder at `ms`; pulses before the program was started are
    // not counted.
    void Pulse(int lane, int64_t ms);
    // A record of `lane` with the time `recordMs` (its frame's time less the lead), received at `ms`.
    void Record(int lane, int64_t recordMs, int64_t ms);
    // A record the program kept (in its backup log) with the time `recordMs`: it answers its pulse,
    // whether or not it was received.
    void Kept(int lane, int64_t recordMs);

    struct LanePulses {
        int pulses = 0;             // counted and judged (old enough at the end to have had their record)
        std::vector<int64_t> lost;  // those of them that got no record, by time
    };
    struct Verdict {
        bool whole = true;
        std::vector<std::string> faults;  // one line each, naming the outage
        std::vector<LanePulses> lanes;
        // The pulses counted and judged were noted from .. until these times (each lane's own pulses).
        int64_t countedFrom = 0, countedUntil = 0;
        int restarts = 0;
        int64_t goneMs = 0;  // no service run seen, in all
        // One line per service run that read: how long its start took to its first record, and, for a
        // slow start, the pulses it missed while starting.
        std::vector<std::string> starts;
    };
    // The run judged at its end `endMs`.
    Verdict Judge(int64_t endMs) const;

  private:
    struct Run {
        int pid = 0;
        int64_t from = 0, lastSeen = 0;
        tools::StartWatch start;  // from when it was first seen until its first record
        bool gone = false;
    };
    // Marks the last run gone, its start ended with it.
    void Went();
    Limits limits_;
    mutable std::mutex lock_;
    std::optional<int64_t> countFrom_;  // pulses before it are not counted
    std::vector<Run> runs_;
    std::vector<std::vector<int64_t>> pulses_;  // per lane, as noted
    std::vector<std::vector<int64_t>> frames_;  // per lane, the frame times of the records
};

// "HH:MM:SS.mmm" (UTC) of a wall-clock millisecond.
std::string ClockText(int64_t ms);

}  // namespace corerun
