// A program's start, from when it began until its first reading, as looks now and then saw it: a start
// that shows signs of life (platform/proc/process_life.h) is a slow start at worst, however long a busy
// machine makes it, up to the longest a start may take; one that shows none for the lifeless limit
// (stopped, or hung) is an outage. What a start that showed signs of life took is its credit: a run that
// is held to a time counts that time without it, so a slow start does not eat the run. The main jobs
// (lpr-corerun, lanehost) judge their starts by it. Times are milliseconds of one clock.
#pragma once

#include <cstdint>
#include <optional>

namespace tools {

class StartWatch {
  public:
    struct Limits {
        int64_t lifelessMs = 10000;  // the longest stretch without a sign of life a start may have
        int64_t longestMs = 120000;  // the longest a start may take while it shows signs of life
    };
    // The stretch without a sign of life: from when, and how long.
    struct Stretch {
        int64_t fromMs = 0;
        int64_t ms = 0;
    };

    StartWatch(int64_t beganMs, Limits limits);

    // A look at `ms`: whether the start showed a sign of life since the look before.
    void Look(int64_t ms, bool alive);
    // The first reading (itself a sign of life) ends the start; later calls change nothing.
    void Read(int64_t ms);
    // The program went away at `ms` without reading: the start ends there, with no verdict of its own.
    void Ended(int64_t ms);
    // It was seen again after it was taken for gone: its start goes on.
    void Back() { ended_.reset(); }

    int64_t Began() const { return began_; }
    std::optional<int64_t> ReadAt() const { return read_; }
    // How long it took until its first reading, or until `ms` while it still starts (until it ended).
    int64_t Took(int64_t ms) const;
    // The longest stretch without a sign of life before its first reading, as of `ms`.
    Stretch LongestLifeless(int64_t ms) const;
    // It went the lifeless limit without a sign of life before its first reading.
    bool Lifeless(int64_t ms) const;
    // It took longer than a start may take (it read late, or still reads nothing).
    bool TooLong(int64_t ms) const;
    // Still starting at `ms`, showing signs of life, within the longest a start may take: a run may wait for
    // it.
    bool Starting(int64_t ms) const;
    // What the start counts for a run held to a time: how long it took while it showed signs of life (up to
    // the longest a start may take); nothing for a start that went lifeless or ended without reading.
    int64_t Credit(int64_t ms) const;

  private:
    // Where the start ends as of `ms`: its reading, its end, or `ms`.
    int64_t Until(int64_t ms) const;

    Limits limits_;
    int64_t began_;
    int64_t lastSign_;
    Stretch longest_;  // of the stretches closed by a sign
    std::optional<int64_t> read_;
    std::optional<int64_t> ended_;
};

}  // namespace tools
