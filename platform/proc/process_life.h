// Whether a program shows signs of life, told from outside it: its threads ran, or were ready to run and
// waited for a processor, since the last look, and it is not stopped. On a busy machine a live program
// gets little of a processor but still waits for one; a program stopped by a signal or a tracer, or one
// whose threads all wait for what never comes, shows neither.
#pragma once

#include <cstdint>
#include <map>
#include <vector>

namespace platform {

// What a process has done so far, from /proc: how long its threads now alive have run and have waited
// for a processor (their scheduler statistics), how many there are, and whether it is stopped.
struct ProcessActivity {
    bool present = false;  // false: gone, or ended and not yet reaped
    bool stopped = false;  // stopped by a signal or held by a tracer
    uint64_t ranNs = 0;
    uint64_t waitedNs = 0;
    int threads = 0;
};
ProcessActivity ReadProcessActivity(int pid);

// Looks at a program now and then: at each look, whether it showed a sign of life since the look before.
// A process seen for the first time shows one (it has just been started).
class LifeWatch {
  public:
    // `main`: the program, which shows no sign of life while it is stopped or gone whatever its helpers do
    // (0: none); `helpers`: the processes it works through (its worker), any of which may show the sign.
    bool Look(int main, const std::vector<int>& helpers);

  private:
    struct Seen {
        uint64_t ranNs = 0, waitedNs = 0;
        int threads = 0;
    };
    // True when `pid` is there, not stopped, and did something since it was last looked at; `up` tells
    // whether it is there and not stopped.
    bool Progressed(int pid, std::map<int, Seen>& now, bool& up);
    std::map<int, Seen> seen_;
};

}  // namespace platform
