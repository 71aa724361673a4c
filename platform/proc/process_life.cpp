// Signs of life of a program read from /proc: its state letter and its threads' scheduler statistics.
#include "platform/proc/process_life.h"

#include <dirent.h>

#include <fstream>
#include <sstream>
#include <string>

namespace platform {

// Sums each thread's run and wait times from /proc into one snapshot per process, then compares it
// with the snapshot kept in seen_ from the previous Look. Progressed fills a fresh map while still
// comparing against the old one, and Look swaps them only at the end. Because the state lives
// between calls, each answer covers the time since the last Look.
ProcessActivity ReadProcessActivity(int pid) {
    ProcessActivity activity;
    if (pid <= 0) return activity;
    const std::string dir = "/proc/" + std::to_string(pid);
    std::string stat;
    {
        std::ifstream in(dir + "/stat");
        if (!std::getline(in, stat)) return activity;
    }
    // "pid (name) state ...": the name may hold ") ".
    const size_t close = stat.rfind(')');
    // In "7 (a) b) S 1" the last ')' is at index 7, so the state is at 9.
    if (close == std::string::npos || close + 2 >= stat.size()) return activity;
    const char state = stat[close + 2];
    if (state == 'Z' || state == 'X' || state == 'x') return activity;
    activity.present = true;
    activity.stopped = state == 'T' || state == 't';
    DIR* tasks = opendir((dir + "/task").c_str());
    if (!tasks) return activity;
    while (const dirent* t = readdir(tasks)) {
        if (t->d_name[0] == '.') continue;
        std::ifstream in(dir + "/task/" + t->d_name + "/schedstat");
        unsigned long long ran = 0, waited = 0;
        // A thread may end between the listing and this read; it is then left out of the count
        // too.
        if (!(in >> ran >> waited)) continue;
        activity.ranNs += ran;
        activity.waitedNs += waited;
        ++activity.threads;
    }
    closedir(tasks);
    return activity;
}

bool LifeWatch::Progressed(int pid, std::map<int, Seen>& now, bool& up) {
    const ProcessActivity a = ReadProcessActivity(pid);
    up = a.present && !a.stopped;
    if (!a.present) return false;
    const Seen seen{a.ranNs, a.waitedNs, a.threads};
    // Recorded even when stopped, so a later look compares with the figures from the stop.
    now[pid] = seen;
    if (a.stopped) return false;
    const auto before = seen_.find(pid);
    // A thread that ended takes its figures with it: any change is something done.
    return before == seen_.end() || before->second.ranNs != seen.ranNs ||
           before->second.waitedNs != seen.waitedNs || before->second.threads != seen.threads;
}

bool LifeWatch::Look(int main, const std::vector<int>& helpers) {
    std::map<int, Seen> now;
    bool mainUp = true, up = false, alive = false;
    if (main > 0) alive = Progressed(main, now, mainUp);
    // No early exit: a helper left out of `now` would pass for newly started next time.
    for (const int pid : helpers)
        if (pid != main && Progressed(pid, now, up)) alive = true;
    seen_ = std::move(now);
    return alive && mainUp;
}

}  // namespace platform
