// Entry point of every benchmark program: runs Google Benchmark as usual, keeps the per-iteration
// times of "<group>/subject" and "<group>/baseline" runs and prints one ratio line per group.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>

#include "bench/common/ratio.h"

namespace lprbench {
namespace {

// Collects the time per iteration of each group's two runs while the console report prints as
// usual, then divides them. Targets arrive through DeclareTarget during static initialisation, and
// main joins them to the collected times by group name after the run. The map is a local static,
// so it exists for the first declaration whatever order the source files are initialised in.
std::map<std::string, double>& Targets() {
    static std::map<std::string, double> targets;
    return targets;
}

struct Times {
    double subject = 0, baseline = 0;
};

class RatioReporter : public benchmark::ConsoleReporter {
public:
    std::map<std::string, Times> times;
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& r : runs) {
            if (r.run_type != Run::RT_Iteration || r.iterations == 0) continue;
            std::string name = r.benchmark_name();
            auto slash = name.find('/');
            if (slash == std::string::npos) continue;
            std::string group = name.substr(0, slash), rest = name.substr(slash + 1);
            // This is in the run's own time unit, so both halves of a group must be registered
            // with the same unit.
            double perIter = r.GetAdjustedRealTime();
            // Only the prefix is compared because the library appends options to names, as in
            // "engine/subject/real_time".
            if (rest.rfind("subject", 0) == 0) times[group].subject = perIter;
            if (rest.rfind("baseline", 0) == 0) times[group].baseline = perIter;
        }
    }
};

}  // namespace

bool DeclareTarget(const std::string& group, double maxRatio) {
    Targets()[group] = maxRatio;
    return true;
}

}  // namespace lprbench

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    lprbench::RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    for (const auto& [group, t] : reporter.times) {
        // A half that was filtered out or failed is still 0 and gives no ratio.
        if (t.subject <= 0 || t.baseline <= 0) continue;
        double ratio = t.subject / t.baseline;
        auto it = lprbench::Targets().find(group);
        if (it != lprbench::Targets().end())
            std::printf("ratio %s: %.3f (target at most %.2f) %s\n", group.c_str(), ratio, it->second,
                        ratio <= it->second ? "within" : "ABOVE TARGET");
        else
            std::printf("ratio %s: %.3f\n", group.c_str(), ratio);
    }
    benchmark::Shutdown();
    return 0;
}
