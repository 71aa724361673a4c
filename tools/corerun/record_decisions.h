// What the program decided about each record of a run, as a person at the lane would want to see it:
// the record's message id from the program's backup log (registered, not registered, refused by
// schedule, ...) and whether the lane's gate output was pulsed at the recorder, from the simulated
// recorder's records; and a summary per lane at the end.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "tools/corerun/record_viewer.h"

namespace corerun {

// What a message id of a record means ("registered, allowed by its schedule", ...).
std::string MessageMeaning(int messageId);

class RecordDecisions {
  public:
    // The program's installation and how many lanes it has; lane n's gate is output n of IO module 0.
    RecordDecisions(std::filesystem::path installation, int lanes);

    // The record's line with its decision and gate output: its message id and what it means, found in
    // the backup log, and whether the lane's gate was pulsed, waiting for either at most until
    // `deadline` (a gate is waited for only when the decision opens it). Counts it for the summary.
    std::string Decide(const LiveRecord& record, std::chrono::steady_clock::time_point deadline);

    // One line per lane: records by decision, gate pulses, frames without a plate.
    std::vector<std::string> Summary() const;

    struct Kept {
        int lane = -1;
        int64_t timeMs = 0;  // the record's time, milliseconds of the wall clock
    };
    // Every record the backup log holds now, in slot order.
    std::vector<Kept> KeptRecords() const;

  private:
    struct LaneCount {
        int records = 0, registered = 0, notRegistered = 0, refused = 0, other = 0, undecided = 0;
        int noPlate = 0;
        int pulsesClaimed = 0;
    };

    // The message id of the record in the backup log, searched from the first id not yet matched;
    // false when it is not there (yet).
    bool FindMessage(const LiveRecord& record, int& messageId);
    // Gate pulses of `lane` the recorder received so far.
    int GatePulses(int lane) const;

    std::filesystem::path backupLog_;
    int nextId_ = 0;
    mutable std::mutex lock_;
    std::vector<LaneCount> lanes_;
};

}  // namespace corerun
