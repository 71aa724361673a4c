// A start's verdict from the signs of life seen while it ran: slow, lifeless, or too long.
#include "tools/common/start_watch.h"

#include <algorithm>

namespace tools {

// Keeps the time of the last sign of life and the longest gap between signs, until the first Read
// or Ended settles the outcome. The queries take the current time, so a gap still open counts
// before another sign arrives.
StartWatch::StartWatch(int64_t beganMs, Limits limits)
    : limits_(limits), began_(beganMs), lastSign_(beganMs) {}

void StartWatch::Look(int64_t ms, bool alive) {
    if (read_ || ended_ || !alive || ms < lastSign_) return;
    if (ms - lastSign_ > longest_.ms) longest_ = Stretch{lastSign_, ms - lastSign_};
    lastSign_ = ms;
}

void StartWatch::Read(int64_t ms) {
    if (read_ || ended_) return;
    // Has to come before read_ is set, since Look ignores calls after that; it closes the last
    // gap.
    Look(ms, true);
    read_ = std::max(ms, began_);
}

void StartWatch::Ended(int64_t ms) {
    if (read_ || ended_) return;
    ended_ = std::max(ms, lastSign_);
}

int64_t StartWatch::Until(int64_t ms) const {
    if (read_) return *read_;
    if (ended_) return *ended_;
    return std::max(ms, began_);
}

int64_t StartWatch::Took(int64_t ms) const { return Until(ms) - began_; }

StartWatch::Stretch StartWatch::LongestLifeless(int64_t ms) const {
    // With the last sign at 400 and now at 1500, the open gap of 1100 beats a recorded 600.
    const int64_t open = read_ ? 0 : Until(ms) - lastSign_;
    return open > longest_.ms ? Stretch{lastSign_, open} : longest_;
}

bool StartWatch::Lifeless(int64_t ms) const { return LongestLifeless(ms).ms >= limits_.lifelessMs; }

bool StartWatch::TooLong(int64_t ms) const { return Took(ms) > limits_.longestMs; }

bool StartWatch::Starting(int64_t ms) const { return !read_ && !ended_ && !Lifeless(ms) && !TooLong(ms); }

int64_t StartWatch::Credit(int64_t ms) const {
    if (Lifeless(ms) || (ended_ && !read_)) return 0;
    // A lively start that overran still earns the full limit.
    return std::min(Took(ms), limits_.longestMs);
}

}  // namespace tools
