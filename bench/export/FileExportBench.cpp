// Export throughput: one job through the writer's full path (format, exclusive open, append, record in
// the recycling store) against a plain open, write and close of the same lines, in the same run.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <string>

#include "bench/common/ratio.h"
#include "lanekeeper/export/CIExpFileAction.h"
#include "lanekeeper/stores/StoreHelpers.h"
#include "platform/base/sandbox.h"

namespace {

using namespace lanekeeper;
namespace fs = std::filesystem;

// Both benchmarks draw on one shared fixture holding the export action, a filled record and the
// expected output as plain bytes. The subject builds a command once and replays it through
// ExecuteExportCmd; the baseline repeats bare system calls on plain.txt. Both fetch the fixture
// before their timed loop, so its setup is not measured.
const bool kTarget = lprbench::DeclareTarget("export_file", 2.0);

struct Fixture {
    Fixture() {
        root = fs::path(platform::RuntimeRoot()) / "export_bench";
        fs::create_directories(root / "LPR");
        SetExeDirectoryOverride(root.wstring() + L"/");
        action = std::make_unique<CIExpFileAction>();
        action->OpenRecycleStoreAsOwner();
        action->LoadAll_ExpFileSettingFromFile();
        action->EnExportFile = 1;
        for (auto& [name, flag] : action->m_ItemEnable) flag = 1;
        SetRecordText(log.RecogPlateID, L"ABC123");
        SetRecordText(log.MatchPlateID, L"ABC123");
        log.MessageID = 1;
        // The third number is the day of the week, the fourth the day: 2, 5 is Tuesday the 5th,
        // which gives "2024/03/05 07:08:09" in the lines below. The final 10, the milliseconds,
        // does not appear there.
        log.RecogEventLocalTime = {2024, 3, 2, 5, 7, 8, 9, 10};
        log.RecogEventUTCTime = log.RecogEventLocalTime;
        lines =
            "ABC123\r\nABC123\r\n000000\r\n000000000000000000\r\n1\r\n1\r\n0\r\n"
            "2024/03/05 07:08:09\r\n2024/03/05 07:08:09\r\n1\r\n";
        plainPath = root / "LPR" / "Export" / "plain.txt";
    }
    fs::path root;
    std::unique_ptr<CIExpFileAction> action;
    Recognition_Log log;
    std::string lines;
    fs::path plainPath;
};

Fixture& Shared() {
    static Fixture f;
    return f;
}

void BM_ExecuteExportCmd(benchmark::State& state) {
    Fixture& f = Shared();
    const std::unique_ptr<CFileExpCmd> prototype =
        f.action->BuildExportCmd(f.log, tagRegistered_Info_inner{});
    for (auto _ : state) {
        // A fresh copy per iteration keeps the prototype unchanged whatever the execution does to
        // the job; the copy is timed too.
        CFileExpCmd job = *prototype;
        f.action->ExecuteExportCmd(job);
    }
    // However many iterations ran, exactly one record must remain, because each job is a copy of
    // the same command.
    if (f.action->m_Recorder.GetLogCnt() != 1) state.SkipWithError("the export file was not recorded");
}

void BM_PlainWrite(benchmark::State& state) {
    Fixture& f = Shared();
    for (auto _ : state) {
        const int fd = ::open(f.plainPath.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
        benchmark::DoNotOptimize(::write(fd, f.lines.data(), f.lines.size()));
        ::close(fd);
    }
}

}  // namespace

BENCHMARK(BM_ExecuteExportCmd)->Name("export_file/subject")->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PlainWrite)->Name("export_file/baseline")->Unit(benchmark::kMicrosecond);
