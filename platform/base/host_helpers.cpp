// The executable folder (with its test override), folders for all users and the fixed time text.
#include "platform/base/host_helpers.h"

#include <sys/stat.h>

#include <filesystem>
#include <mutex>

#include "platform/base/access.h"
#include "platform/base/paths.h"
#include "platform/base/text.h"

namespace platform {
namespace {

std::mutex g_exeMutex;
std::wstring g_exeOverride;

bool IsPathSeparator(wchar_t c) { return c == L'/' || c == L'\\'; }

std::wstring TimeField(const wchar_t* fmt, int value) { return FormatW(fmt, value); }

}  // namespace

std::wstring GetExeDirectory() {
    {
        std::lock_guard<std::mutex> lock(g_exeMutex);
        if (!g_exeOverride.empty()) return g_exeOverride;
    }
    std::filesystem::path folder = ExecutableFolder();
    if (folder.empty()) return std::wstring();
    std::wstring text = folder.wstring();
    while (!text.empty() && text.back() == L'/') text.pop_back();
    return text + L'/';
}

void SetExeDirectoryOverride(std::wstring_view folder) {
    std::lock_guard<std::mutex> lock(g_exeMutex);
    g_exeOverride.assign(folder);
    for (wchar_t& c : g_exeOverride)
        if (c == L'\\') c = L'/';
    while (!g_exeOverride.empty() && g_exeOverride.back() == L'/') g_exeOverride.pop_back();
    if (!folder.empty()) g_exeOverride += L'/';
}

int CreateDirectoryForUsers(std::wstring_view folder) {
    std::filesystem::path path = NativePath(folder);
    if (path.empty() || ::mkdir(path.c_str(), 0700) != 0) return 0;
    // Shared with the installation's accounts through its group (setgid, group-writable), as these
    // folders are used by the suite's other programs; nobody else may add or swap files in them.
    ApplyFolderAccess(path, Sharing::Group);
    return 1;
}

void CreateFullPath(std::wstring_view path) {
    size_t start = 0;
    size_t drive = path.find(L":\\");
    if (drive == std::wstring_view::npos) drive = path.find(L":/");
    if (drive != std::wstring_view::npos) start = drive + 2;  // the drive root is never created
    for (size_t i = start; i < path.size(); ++i) {
        if (!IsPathSeparator(path[i]) || i == 0) continue;
        std::wstring_view prefix = path.substr(0, i);
        if (!CreateDirectoryForUsers(prefix)) {
            std::error_code ec;
            std::filesystem::create_directory(NativePath(prefix), ec);
        }
    }
    if (!path.empty() && !CreateDirectoryForUsers(path)) {
        std::error_code ec;
        std::filesystem::create_directory(NativePath(path), ec);
    }
}

std::wstring FormatSystemTimeText(const SystemTime& st) {
    std::wstring date = FormatW(L"%ls-%ls-%ls", TimeField(L"%04d", st.wYear).c_str(),
                                TimeField(L"%02d", st.wMonth).c_str(), TimeField(L"%02d", st.wDay).c_str());
    return FormatW(L"%ls %ls.%ls.%ls.%ls", date.c_str(), TimeField(L"%02d", st.wHour).c_str(),
                   TimeField(L"%02d", st.wMinute).c_str(), TimeField(L"%02d", st.wSecond).c_str(),
                   TimeField(L"%03d", st.wMilliseconds).c_str());
}

}  // namespace platform
