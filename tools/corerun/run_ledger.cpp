// The main job's ledger of a run: service runs and their gaps, input pulses matched with the records
// whose frames they set off, and the verdict at the end.
#include "tools/corerun/run_ledger.h"

#include <time.h>

#include <algorithm>
#include <cstdio>
#include <iterator>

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
    : limits_(limits),
      pulses_(static_cast<size_t>(lanes > 0 ? lanes : 0)),
      frames_(static_cast<size_t>(lanes > 0 ? lanes : 0)) {}

void RunLedger::Started(int64_t ms) {
    std::lock_guard hold(lock_);
    if (!countFrom_) countFrom_ = ms;
}

void RunLedger::Went() {
    Run& last = runs_.back();
    last.gone = true;
    last.start.Ended(last.lastSeen);
}

RunLedger::Change RunLedger::Seen(int pid, int64_t ms) {
    std::lock_guard hold(lock_);
    Change change;
    if (pid == 0) {
        if (!runs_.empty() && !runs_.back().gone) {
            Went();
            change.kind = Change::kGone;
            change.pid = runs_.back().pid;
        }
        return change;
    }
    if (!runs_.empty() && runs_.back().pid == pid) {
        Run& last = runs_.back();
        last.lastSeen = ms;
        if (last.gone) last.start.Back();
        last.gone = false;
        return change;
    }
    if (!runs_.empty()) {
        const Run& before = runs_.back();
        change.kind = Change::kBack;
        change.pid = pid;
        change.previous = before.pid;
        change.unnoticed = !before.gone;
        change.goneMs = ms - before.lastSeen;
        if (!before.gone) Went();
    }
    if (!countFrom_) countFrom_ = ms;
    runs_.push_back(Run{pid, ms, ms, tools::StartWatch(ms, {limits_.lifelessMs, limits_.startUpMs}), false});
    return change;
}

int64_t RunLedger::GoneFor(int64_t ms) const {
    std::lock_guard hold(lock_);
    return !runs_.empty() && runs_.back().gone ? ms - runs_.back().lastSeen : 0;
}

void RunLedger::Life(int pid, int64_t ms, bool alive) {
    std::lock_guard hold(lock_);
    if (!runs_.empty() && runs_.back().pid == pid && !runs_.back().gone) runs_.back().start.Look(ms, alive);
}

int64_t RunLedger::StartCredit(int64_t ms) const {
    std::lock_guard hold(lock_);
    int64_t credit = 0;
    for (const Run& run : runs_) credit += run.start.Credit(ms);
    return std::min(credit, limits_.startUpMs);
}

void RunLedger::Pulse(int lane, int64_t ms) {
    std::lock_guard hold(lock_);
    if (lane < 0 || lane >= static_cast<int>(pulses_.size()) || !countFrom_ || ms < *countFrom_) return;
    pulses_[static_cast<size_t>(lane)].push_back(ms);
}

void RunLedger::Record(int lane, int64_t recordMs, int64_t ms) {
    std::lock_guard hold(lock_);
    // The run that showed it: the latest one, also when it was found gone just after it showed it.
    if (!runs_.empty()) runs_.back().start.Read(ms);
    if (lane < 0 || lane >= static_cast<int>(frames_.size())) return;
    frames_[static_cast<size_t>(lane)].push_back(recordMs + limits_.leadMs);
}

void RunLedger::Kept(int lane, int64_t recordMs) {
    std::lock_guard hold(lock_);
    if (lane < 0 || lane >= static_cast<int>(frames_.size())) return;
    frames_[static_cast<size_t>(lane)].push_back(recordMs + limits_.leadMs);
}

RunLedger::Verdict RunLedger::Judge(int64_t endMs) const {
    std::lock_guard hold(lock_);
    Verdict verdict;
    const auto fault = [&](const std::string& line) {
        verdict.whole = false;
        verdict.faults.push_back(line);
    };
    if (runs_.empty()) fault("Lanekeeper never ran");
    // For each run, when the next run that read came (none: never). A run that read nothing is no
    // outage of its own when one that read came within a restart's time of it: a start that gave way
    // at once (to a start of the watchdog's that came after it) costs the lane no more than a restart.
    std::vector<std::optional<int64_t>> readingAfter(runs_.size());
    for (size_t i = runs_.size(); i-- > 1;)
        readingAfter[i - 1] =
            runs_[i].start.ReadAt() ? std::optional<int64_t>(runs_[i].from) : readingAfter[i];
    for (size_t i = 0; i < runs_.size(); ++i) {
        const Run& run = runs_[i];
        if (i > 0) {
            const int64_t gap = run.from - runs_[i - 1].lastSeen;
            verdict.goneMs += gap;
            if (gap > limits_.restartMs)
                fault("Lanekeeper was gone for " + SecondsText(gap) + " before " + Process(run.pid) +
                      " came");
        }
        const tools::StartWatch& start = run.start;
        if (start.Lifeless(endMs)) {
            const tools::StartWatch::Stretch still = start.LongestLifeless(endMs);
            fault(Process(run.pid) + " showed no sign of life for " + SecondsText(still.ms) + " from " +
                  ClockText(still.fromMs) +
                  " UTC while it started (stopped or hung; a start may show none for " +
                  SecondsText(limits_.lifelessMs) + ")");
        } else if (!start.ReadAt()) {
            if (!(readingAfter[i] && *readingAfter[i] - run.from <= limits_.restartMs))
                fault(Process(run.pid) + " read nothing in the " + SecondsText(run.lastSeen - run.from) +
                      " it was seen");
        } else if (start.TooLong(endMs)) {
            fault(Process(run.pid) + " took " + SecondsText(start.Took(endMs)) +
                  " to its first record (a start may take " + SecondsText(limits_.startUpMs) + ")");
        }
    }
    if (!runs_.empty() && runs_.back().gone) {
        const int64_t gap = endMs - runs_.back().lastSeen;
        verdict.goneMs += gap;
        if (gap > limits_.restartMs)
            fault(Process(runs_.back().pid) + " went and nothing came in its place for " + SecondsText(gap));
    }
    verdict.restarts = runs_.empty() ? 0 : static_cast<int>(runs_.size()) - 1;
    verdict.countedFrom = countFrom_.value_or(endMs);
    verdict.countedUntil = endMs - limits_.answerMs;

    // Per run, the pulses it missed while it started, per lane: those before its first record, from when
    // it came (the first run: from when the program was started).
    std::vector<std::vector<std::vector<int64_t>>> missed(runs_.size(),
                                                          std::vector<std::vector<int64_t>>(pulses_.size()));
    for (size_t lane = 0; lane < pulses_.size(); ++lane) {
        std::vector<int64_t> pulses = pulses_[lane];
        std::sort(pulses.begin(), pulses.end());
        // The pulse that set a frame off: the lane's latest one noted before the frame was taken.
        std::vector<bool> answered(pulses.size(), false);
        for (const int64_t frame : frames_[lane]) {
            const auto after = std::upper_bound(pulses.begin(), pulses.end(), frame + limits_.earlyMs);
            if (after == pulses.begin()) continue;
            const auto pulse = std::prev(after);
            if (frame <= *pulse + limits_.answerMs)
                answered[static_cast<size_t>(pulse - pulses.begin())] = true;
        }
        LanePulses counted;
        for (size_t i = 0; i < pulses.size(); ++i) {
            const int64_t pulseMs = pulses[i];
            // A pulse too close to the end had no time for its record: not judged.
            if (pulseMs + limits_.answerMs > endMs) continue;
            ++counted.pulses;
            if (answered[i]) continue;
            counted.lost.push_back(pulseMs);
            // Held against the program when one run was up from before the pulse until its record was
            // due and was reading by then. A vehicle lost in a start or a restart is only reported.
            bool held = false;
            for (const Run& run : runs_) {
                if (run.from > pulseMs || run.lastSeen < pulseMs + limits_.answerMs) continue;
                if (run.start.ReadAt() && *run.start.ReadAt() < pulseMs) {
                    fault("lane " + std::to_string(lane) + ": the input pulse at " + ClockText(pulseMs) +
                          " got no record although " + Process(run.pid) + " was reading");
                    held = true;
                    break;
                }
            }
            if (held) continue;
            for (size_t r = 0; r < runs_.size(); ++r) {
                const int64_t from = r == 0 ? std::min(runs_[r].from, verdict.countedFrom) : runs_[r].from;
                const std::optional<int64_t> read = runs_[r].start.ReadAt();
                if (pulseMs >= from && (!read || pulseMs < *read)) {
                    missed[r][lane].push_back(pulseMs);
                    break;
                }
            }
        }
        verdict.lanes.push_back(counted);
    }
    for (size_t r = 0; r < runs_.size(); ++r) {
        const Run& run = runs_[r];
        if (!run.start.ReadAt()) continue;
        std::string line = Process(run.pid) + " took " + SecondsText(run.start.Took(endMs)) +
                           " from its start to its first record";
        size_t count = 0;
        std::string which;
        for (size_t lane = 0; lane < missed[r].size(); ++lane) {
            if (missed[r][lane].empty()) continue;
            which += std::string(which.empty() ? "" : "; ") + "lane " + std::to_string(lane) + " at ";
            for (size_t k = 0; k < missed[r][lane].size(); ++k)
                which += (k == 0 ? "" : ", ") + ClockText(missed[r][lane][k]);
            count += missed[r][lane].size();
        }
        if (count > 0)
            line += ", a slow start: it missed " + std::to_string(count) +
                    " input pulse(s) while starting (" + which + " UTC)";
        verdict.starts.push_back(line);
    }
    return verdict;
}

}  // namespace corerun
