// What another process of a test uses, read from /proc: its threads now or at most while the test
// waits, its open descriptors (now or at most over a stretch), the CPU time it has spent, its state and how
// long it has run, for tests that show a program's threads and descriptors stay bounded, that some work was
// never done, or what a process held off looks like to others.
#pragma once

#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/proc/process_life.h"
#include "platform/testing/wait_until.h"

namespace platform::testing {

// The process's threads now; -1 when it cannot be read.
inline int ThreadsOf(int pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(in, line);)
        if (line.rfind("Threads:", 0) == 0) return std::stoi(line.substr(8));
    return -1;
}

// The process's open descriptors now; -1 when they cannot be read.
inline int DescriptorsOf(int pid) {
    std::error_code ec;
    int n = 0;
    for (std::filesystem::directory_iterator it("/proc/" + std::to_string(pid) + "/fd", ec), end;
         !ec && it != end; it.increment(ec))
        ++n;
    return ec ? -1 : n;
}

// The fields of /proc/<pid>/stat from the third (the state) on; empty when it cannot be read. The
// command name, in parentheses, may hold blanks: the fields are counted after its end.
inline std::vector<std::string> StatFieldsOf(int pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string stat;
    std::getline(in, stat);
    const size_t close = stat.rfind(')');
    std::vector<std::string> fields;
    if (close == std::string::npos || close + 2 > stat.size()) return fields;
    std::istringstream rest(stat.substr(close + 2));
    for (std::string field; rest >> field;) fields.push_back(field);
    return fields;
}

// The CPU time, user and system, the process has spent so far, in seconds; -1 when it cannot be read.
inline double CpuSecondsOf(int pid) {
    const std::vector<std::string> fields = StatFieldsOf(pid);
    if (fields.size() < 13) return -1;
    const unsigned long long user = std::stoull(fields[11]), system = std::stoull(fields[12]);  // 14, 15
    return static_cast<double>(user + system) / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

// The CPU time the process spent while `work` ran, and how long that took. With `atLeast`, the window
// is held open until that long has passed since it began: two measures of one program then compare
// over windows of one length, so what it spends meanwhile on its own (a lane reading its camera, its
// timers) counts alike in both, however long a back-off made the one wait.
struct CpuWindow {
    double seconds = 0;
    std::chrono::steady_clock::duration wall{};
};
inline CpuWindow CpuWhile(int pid, const std::function<void()>& work,
                          std::chrono::steady_clock::duration atLeast = {}) {
    const auto start = std::chrono::steady_clock::now();
    const double before = CpuSecondsOf(pid);
    work();
    const auto end = start + atLeast;
    if (std::chrono::steady_clock::now() < end) std::this_thread::sleep_until(end);
    CpuWindow window;
    window.seconds = CpuSecondsOf(pid) - before;
    window.wall = std::chrono::steady_clock::now() - start;
    return window;
}

// How long the process's threads now alive have been ready to run while no core ran them, in seconds
// (the second figure of each thread's scheduler statistics); -1 when it cannot be read. A process that
// used little CPU on a busy machine may so have waited for a core rather than been idle.
inline double RunQueueSecondsOf(int pid) {
    const platform::ProcessActivity activity = platform::ReadProcessActivity(pid);
    return activity.threads > 0 ? static_cast<double>(activity.waitedNs) / 1e9 : -1;
}

// The process's state letter ('R' running, 'S' sleeping, 'T' stopped, 'Z' ended but not reaped...); 0
// when it cannot be read.
inline char StateLetterOf(int pid) {
    const std::vector<std::string> fields = StatFieldsOf(pid);
    return fields.empty() || fields[0].empty() ? 0 : fields[0][0];
}

// How long the process has run, in milliseconds (its kernel start time against the boot clock); -1 when
// it is gone or a zombie.
inline long long RunMsOf(int pid) {
    const std::vector<std::string> fields = StatFieldsOf(pid);
    if (fields.size() < 20 || fields[0] == "Z" || fields[0] == "X") return -1;
    const unsigned long long started = std::stoull(fields[19]);  // field 22
    timespec now{};
    ::clock_gettime(CLOCK_BOOTTIME, &now);
    const long long nowMs = static_cast<long long>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
    return nowMs -
           static_cast<long long>(started * 1000 / static_cast<unsigned long long>(::sysconf(_SC_CLK_TCK)));
}

// Waits for `condition` as WaitUntil does and gives the most threads the process had meanwhile (its
// count sampled at each look); `came` tells whether the condition held within the limit.
inline int MostThreadsUntil(int pid, const std::function<bool()>& condition, int limitMs, bool& came) {
    int most = ThreadsOf(pid);
    came = WaitUntil(
        [&] {
            most = std::max(most, ThreadsOf(pid));
            return condition();
        },
        limitMs);
    return most;
}

// The most threads and open descriptors a process has had, sampled on a thread of its own every few
// milliseconds from its start until Stop (or `limit`), so that a peak between a test's own looks is
// seen too.
class UsagePeaks {
  public:
    UsagePeaks(int pid, std::chrono::milliseconds limit)
        : threads_(ThreadsOf(pid)), descriptors_(DescriptorsOf(pid)) {
        sampler_ = std::thread([this, pid, limit] {
            const auto end = std::chrono::steady_clock::now() + limit;
            while (!stop_ && std::chrono::steady_clock::now() < end) {
                threads_ = std::max(threads_.load(), ThreadsOf(pid));
                descriptors_ = std::max(descriptors_.load(), DescriptorsOf(pid));
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
        });
    }
    ~UsagePeaks() { Stop(); }
    UsagePeaks(const UsagePeaks&) = delete;
    UsagePeaks& operator=(const UsagePeaks&) = delete;
    void Stop() {
        stop_ = true;
        if (sampler_.joinable()) sampler_.join();
    }
    int Threads() const { return threads_; }
    int Descriptors() const { return descriptors_; }

  private:
    std::atomic<bool> stop_{false};
    std::atomic<int> threads_;
    std::atomic<int> descriptors_;
    std::thread sampler_;
};

}  // namespace platform::testing
