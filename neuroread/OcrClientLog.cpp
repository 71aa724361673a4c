// The worker's lines in the library's process log, written through the log's own writer, which keeps
// the file's shape when two processes add to it in turns.
#include "neuroread/OcrClientLog.h"

#include <memory>
#include <mutex>
#include <set>

#include "platform/base/debug.h"
#include "platform/base/text.h"
#include "readmill/params/log2file.h"

namespace neuroread {
namespace {

std::mutex g_lock;
std::filesystem::path g_hostFolder;
std::unique_ptr<readmill::CLog2File> g_log;
std::set<std::string> g_said;

}  // namespace

void SetClientLogFolder(const std::filesystem::path& hostFolder) {
    std::lock_guard hold(g_lock);
    if (hostFolder == g_hostFolder) return;
    g_hostFolder = hostFolder;
    g_log.reset();
}

bool ReportToClientLog(const std::string& line) {
    platform::ErrorOutput(line);
    std::lock_guard hold(g_lock);
    if (!g_said.insert(line).second || g_hostFolder.empty()) return false;
    try {
        if (!g_log)
            g_log = std::make_unique<readmill::CLog2File>(L"RecogProcLog", L"RecogProc", L"log", L"LOG",
                                                          L"RecogProc", 999, 999, g_hostFolder);
        return g_log->WriteText(platform::FromUtf8(line)) == 1;
    } catch (const std::exception&) {
        return false;  // the error output has the line
    }
}

}  // namespace neuroread
