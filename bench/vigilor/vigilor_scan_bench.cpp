// The watchdog's scan of all running processes (command lines read, normalised against each process's
// program and compared with the registrations) against the least any scan must do: reading every
// /proc/<pid>/cmdline, in the same run.
#include <benchmark/benchmark.h>
#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <map>
#include <string>

#include "bench/common/ratio.h"
#include "vigilor/watchdog.h"

namespace {

const bool kTarget = lprbench::DeclareTarget("vigilor_scan", 3.0);

void WatchdogScan(benchmark::State& state) {
    for (auto _ : state) {
        // Registrations that no process has, so every process is looked at.
        std::map<std::wstring, std::wstring> lines{
            {L"/nonexistent/a /service", L"\"/nonexistent/a\" /Service"},
            {L"/nonexistent/b", L"/nonexistent/b"}};
        vigilor::RemoveRunning(lines);
        benchmark::DoNotOptimize(lines);
    }
}

void BareCommandLineRead(benchmark::State& state) {
    std::string buffer(4096, '\0');
    for (auto _ : state) {
        size_t total = 0;
        DIR* proc = opendir("/proc");
        while (dirent* d = proc ? readdir(proc) : nullptr) {
            if (d->d_name[0] < '0' || d->d_name[0] > '9') continue;
            const int fd =
                open((std::string("/proc/") + d->d_name + "/cmdline").c_str(), O_RDONLY | O_CLOEXEC);
            if (fd < 0) continue;
            const ssize_t n = read(fd, buffer.data(), buffer.size());
            if (n > 0) total += static_cast<size_t>(n);
            close(fd);
        }
        if (proc) closedir(proc);
        benchmark::DoNotOptimize(total);
    }
}

}  // namespace

BENCHMARK(WatchdogScan)->Name("vigilor_scan/subject")->UseRealTime();
BENCHMARK(BareCommandLineRead)->Name("vigilor_scan/baseline")->UseRealTime();
