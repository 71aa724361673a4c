// The application object: construction, start-up and wind-down, the library's log function and the
// single per-process instance.
#include "readmill/params/readmill_app.h"

#include <cstdarg>
#include <cwchar>
#include <mutex>
#include <vector>

#include "platform/base/debug.h"
#include "platform/base/ini.h"
#include "platform/base/paths.h"
#include "platform/base/text.h"

namespace readmill {

CReadmillApp::CReadmillApp() = default;

CReadmillApp::~CReadmillApp() = default;

bool CReadmillApp::InitInstance(const std::filesystem::path& library,
                                const std::filesystem::path& executable) {
    executableFolder = executable;
    {
        std::unique_lock guard(logGuard_);
        if (!processLog_) {
            try {
                processLog_ = std::make_unique<CLog2File>(L"RecogProcLog", L"RecogProc", L"log", L"LOG",
                                                          L"RecogProc", 999, 999, executableFolder);
            } catch (const std::exception&) {
                processLog_.reset();  // start-up goes on without a process log
            }
        }
    }

    libraryFolder = library;
    languageFile = libraryFolder / "Readmill.xml";
    countryListFile = libraryFolder / "Readmill.dat";
    settingsFile = libraryFolder / "Readmill.ini";
    paramFile = libraryFolder / "VyrKPEConfig.ini";
    countryRoot = (libraryFolder / "Library").wstring() + L"/";

    RemoveStaleSettingsTemporaries();
    // The library starts whatever these can read; trouble is noted in the log.
    if (!LoadCountries())
        Log(L"CReadmillApp::InitInstance(): the country list %ls is missing or incomplete",
            countryListFile.wstring().c_str());
    if (!LoadSettings())
        Log(L"CReadmillApp::InitInstance(): no known country is configured in %ls",
            settingsFile.wstring().c_str());
    const int country = settings.currentCountry.load();
    if (country >= 0) {
        if (!LoadCountryParams(country))
            Log(L"CReadmillApp::InitInstance(): the parameter files of country %d are missing", country);
        const auto dft = CountryFolder(country) / "VyrKPEConfig.dft";
        bool hasLaneValues = false;
        for (const auto& section : platform::IniSectionNames(dft))
            hasLaneValues = hasLaneValues || platform::EqualsNoCase(section, L"Lane1");
        if (!hasLaneValues)
            Log(L"CReadmillApp::InitInstance(): %ls holds no lane values; the built-in defaults apply",
                dft.wstring().c_str());
    }
    return true;
}

void CReadmillApp::RemoveStaleSettingsTemporaries() {
    // Settings are written through a temporary file beside them; a write killed midway leaves it.
    int removed = platform::IniRemoveStaleTemporaries(libraryFolder);
    std::error_code ec;
    for (std::filesystem::directory_iterator it(libraryFolder / "Library", ec), end; !ec && it != end;
         it.increment(ec)) {
        std::error_code typeError;
        if (it->is_directory(typeError)) removed += platform::IniRemoveStaleTemporaries(it->path());
    }
    if (removed > 0)
        Log(L"CReadmillApp::InitInstance(): removed %d temporary settings files of writes that did not end",
            removed);
}

int CReadmillApp::ExitInstance() {
    resultCallback = nullptr;
    charPosCallback = nullptr;
    engineParamText.reset();
    std::unique_lock guard(logGuard_);
    processLog_.reset();
    return 0;
}

void CReadmillApp::Log(const wchar_t* format, ...) {
    constexpr size_t kMaxChars = 1024;
    if (format == nullptr) return;
    std::vector<wchar_t> buf(kMaxChars + 1, L'\0');
    va_list args;
    va_start(args, format);
    // Format in full first, so the cut keeps the first 1024 characters of a longer message.
    va_list copy;
    va_copy(copy, args);
    int n = vswprintf(buf.data(), buf.size(), format, copy);
    va_end(copy);
    for (size_t size = buf.size() * 4; n < 0 && size <= 256 * 1024; size *= 4) {
        buf.assign(size, L'\0');
        va_copy(copy, args);
        n = vswprintf(buf.data(), buf.size(), format, copy);
        va_end(copy);
    }
    va_end(args);
    std::wstring text(buf.data(), n < 0 ? wcsnlen(buf.data(), buf.size()) : static_cast<size_t>(n));
    if (text.size() > kMaxChars) text.resize(kMaxChars);
    {
        std::shared_lock guard(logGuard_);
        if (processLog_) processLog_->WriteText(text);
    }
    platform::DebugOutput(text);
}

std::filesystem::path CReadmillApp::CountryFolder(int country) const {
    return std::filesystem::path(countryRoot + countries.GetName(country));
}

// The single instance of this process. Plain pointers on purpose: at process exit the static
// destructors run before the library's unload hook, which still needs to find the instance.
namespace {
std::mutex g_appLock;
CReadmillApp* g_app = nullptr;
std::atomic<CReadmillApp*> g_appPtr{nullptr};
}  // namespace

CReadmillApp* TheApp() { return g_appPtr.load(); }

bool StartReadmillApp(const std::filesystem::path& libraryFolder,
                      const std::filesystem::path& executableFolder) {
    std::lock_guard guard(g_appLock);
    if (g_app) return false;
    g_app = new CReadmillApp();
    g_appPtr = g_app;
    // Start-up runs inside the host's load of the library: nothing it meets may leave as an exception.
    try {
        g_app->InitInstance(libraryFolder, executableFolder);
    } catch (const std::exception& e) {
        g_app->Log(L"CReadmillApp::InitInstance(): start-up stopped early: %ls",
                   platform::FromUtf8(e.what()).c_str());
    } catch (...) {
        g_app->Log(L"CReadmillApp::InitInstance(): start-up stopped early");
    }
    return true;
}

void StopReadmillApp() {
    std::lock_guard guard(g_appLock);
    if (!g_app) return;
    g_app->ExitInstance();
    g_appPtr = nullptr;
    delete g_app;
    g_app = nullptr;
}

CReadmillApp& App() {
    if (CReadmillApp* app = g_appPtr.load()) return *app;
    StartReadmillApp(platform::ModuleFolderOf(reinterpret_cast<const void*>(&App)),
                     platform::ExecutableFolder());
    return *g_appPtr.load();
}

}  // namespace readmill
