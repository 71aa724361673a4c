// One line of the library's process log (time stamp, key, run section, append) against a plain
// append of the same bytes to an open file, in the same run and the same folder.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <string>

#include "bench/common/ratio.h"
#include "platform/base/fileio.h"
#include "platform/base/sandbox.h"
#include "readmill/params/log2file.h"

namespace {

namespace fs = std::filesystem;

const bool kTarget = lprbench::DeclareTarget("process_log", 3.0);

constexpr wchar_t kMessage[] = L"CRecogProc::SetLaneParam(): lane 7 parameter text updated";

fs::path Folder(const char* name) {
    const fs::path folder = fs::path(platform::RuntimeRoot()) / "bench" / name;
    std::error_code ec;
    fs::remove_all(folder, ec);
    fs::create_directories(folder, ec);
    return folder;
}

void BM_ProcessLogLine(benchmark::State& state) {
    // Limits high enough that the run never rotates: the line itself is measured.
    readmill::CLog2File log(L"RecogProcLog", L"RecogProc", L"log", L"LOG", L"RecogProc", 0xFFFFFFFFu, 999,
                            Folder("log"));
    for (auto _ : state) {
        if (log.WriteText(kMessage) != 1) {
            state.SkipWithError("the log refused a line");
            break;
        }
    }
}

void BM_PlainAppend(benchmark::State& state) {
    // The bytes one log line takes in its file.
    const std::string line =
        "12.14-14:11:23.456-123=[12345]RecogProc> CRecogProc::SetLaneParam(): lane 7 parameter text "
        "updated\n";
    const fs::path file = Folder("plain") / "plain.log";
    const int fd = ::open(file.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    for (auto _ : state) {
        if (!platform::WriteFully(fd, line.data(), line.size())) {
            state.SkipWithError("append failed");
            break;
        }
    }
    ::close(fd);
}

BENCHMARK(BM_ProcessLogLine)->Name("process_log/subject")->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PlainAppend)->Name("process_log/baseline")->Unit(benchmark::kMicrosecond);

}  // namespace
