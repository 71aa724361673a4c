// The main job's ledger of a run: service runs and their gaps, input pulses matched with the records
// whose frames they set off, and the verdict at the end.
#include "tools/corerun/run_ledger.h"

#include <time.h>

#include <cstdio>

namespace corerun {

namespace {

std::string SecondsText(int64_t ms) {
    char text[32];
    std::snprintf(text, sizeof text, "%.1f s", static_cast<double>(ms) / 1000.0);
    return text;
}

std::string Process(int pid) { return "Lanekeeper (process " + std::to_string(pid) + ")"; }

}  // namespace

std::string ClockText(int64_t ms) {
    const time_t seconds = static_cast<time_t>(ms / 1000);
    tm parts{};
    gmtime_r(&seconds, &parts);
    char text[32];
    std::snprintf(text, sizeof text, "%02d:%02d:%02d.%03d", parts.tm_hour, parts.tm_min, parts.tm_sec,
                  static_cast<int>(ms % 1000));
    return text;
}

RunLedger::RunLedger(int lanes, Limits limits)
    : limits_(limits), pulses_(static_cast<size_t>(lanes > 0 ? lanes : 0)) {}

RunLedger::Change RunLedger::Seen(int pid, int64_t ms) {
    std::lock_guard hold(lock_);
    Change change;
    if (pid == 0) {
        if (!runs_.empty() && !runs_.back().gone) {
            runs_.back().gone = true;
            change.kind = Change::kGone;
            change.pid = runs_.back().pid;
        }
        return change;
    }
    if (!runs_.empty() && runs_.back().pid == pid) {
        runs_.back().lastSeen = ms;
        runs_.back().gone = false;
        return change;
    }
    if (!runs_.empty()) {
        Run& before = runs_.back();
        change.kind = Change::kBack;
        change.pid = pid;
        change.previous = before.pid;
        change.unnoticed = !before.gone;
        change.goneMs = ms - before.lastSeen;
        before.gone = true;
    }
    runs_.push_back(Run{pid, ms, ms, std::nullopt, false});
    return change;
}

int64_t RunLedger::GoneFor(int64_t ms) const {
    std::lock_guard hold(lock_);
    return !runs_.empty() && runs_.back().gone ? ms - runs_.back().lastSeen : 0;
}

void RunLedger::Pulse(int lane, int64_t ms) {
    std::lock_guard hold(lock_);
    if (lane < 0 || lane >= static_cast<int>(pulses_.size()) || runs_.empty() || ms < runs_.front().from)
        return;
    pulses_[static_cast<size_t>(lane)].push_back(PulseEntry{ms, false});
}

void RunLedger::Record(int lane, int64_t eventMs, int64_t ms) {
    std::lock_guard hold(lock_);
    // The run that showed it: the latest one, also when it was found gone just after it showed it.
    if (!runs_.empty() && !runs_.back().firstRecord) runs_.back().firstRecord = ms;
    if (lane < 0 || lane >= static_cast<int>(pulses_.size())) return;
    // The pulse that set the frame off: the lane's latest one noted before the frame was taken.
    std::vector<PulseEntry>& pulses = pulses_[static_cast<size_t>(lane)];
    for (auto it = pulses.rbegin(); it != pulses.rend(); ++it) {
        if (it->ms > eventMs + limits_.earlyMs) continue;
        if (eventMs <= it->ms + limits_.answerMs) it->answered = true;
        break;
    }
}

RunLedger::Verdict RunLedger::Judge(int64_t endMs) const {
    std::lock_guard hold(lock_);
    Verdict verdict;
    const auto fault = [&](const std::string& line) {
        verdict.whole = false;
        verdict.faults.push_back(line);
    };
    if (runs_.empty()) fault("Lanekeeper never ran");
    for (size_t i = 0; i < runs_.size(); ++i) {
        const Run& run = runs_[i];
        if (i > 0) {
            const int64_t gap = run.from - runs_[i - 1].lastSeen;
            verdict.goneMs += gap;
            if (gap > limits_.restartMs)
                fault("Lanekeeper was gone for " + SecondsText(gap) + " before " + Process(run.pid) +
                      " came");
        }
        if (!run.firstRecord)
            fault(Process(run.pid) + " read nothing in the " + SecondsText(run.lastSeen - run.from) +
                  " it was seen");
    }
    if (!runs_.empty() && runs_.back().gone) {
        const int64_t gap = endMs - runs_.back().lastSeen;
        verdict.goneMs += gap;
        if (gap > limits_.restartMs)
            fault(Process(runs_.back().pid) + " went and nothing came in its place for " + SecondsText(gap));
    }
    verdict.restarts = runs_.empty() ? 0 : static_cast<int>(runs_.size()) - 1;

    for (size_t lane = 0; lane < pulses_.size(); ++lane) {
        LanePulses counted;
        for (const PulseEntry& pulse : pulses_[lane]) {
            // A pulse too close to the end had no time for its record: not judged.
            if (pulse.ms + limits_.answerMs > endMs) continue;
            ++counted.pulses;
            if (pulse.answered) continue;
            counted.lost.push_back(pulse.ms);
            // Held against the program when one run was up and had read already, from before the
            // pulse until its record was due: a vehicle lost in a restart is only reported.
            for (const Run& run : runs_)
                if (run.from <= pulse.ms && run.lastSeen >= pulse.ms + limits_.answerMs && run.firstRecord &&
                    *run.firstRecord < pulse.ms) {
                    fault("lane " + std::to_string(lane) + ": the input pulse at " + ClockText(pulse.ms) +
                          " got no record although " + Process(run.pid) + " was reading");
                    break;
                }
        }
        verdict.lanes.push_back(counted);
    }
    return verdict;
}

}  // namespace corerun
