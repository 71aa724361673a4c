// The one application object of the library: the paths beside the library, the parameter catalogue,
// the country table, the settings, the process log and the host's callbacks. It is created when the
// library is loaded (or lazily before the first LPR call) and released when it is unloaded; tests start
// it on fixture folders with StartReadmillApp.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <shared_mutex>
#include <string>

#include "platform/base/locks.h"
#include "readmill/params/country_list.h"
#include "readmill/params/global_objects.h"
#include "readmill/params/library_settings.h"
#include "readmill/params/log2file.h"
#include "readmill/params/param_catalogue.h"
#include "readmill/params/param_string.h"

namespace readmill {

// What the parameter store asks of the recognition process while one exists.
class RecogProcHooks {
  public:
    virtual ~RecogProcHooks() = default;
    // Restarts recognition if it runs; false only when it could not be started again.
    virtual bool Restart() = 0;
    // Hands the engine type / the two detection thresholds to the lane clients (lanes 0..15).
    virtual void PushEngineType() = 0;
    virtual void PushLpdThresholds() = 0;
};

// Host callbacks are kept type-erased here; the LPR interface casts them back to their own types.
using GenericCallback = void (*)();

class CReadmillApp {
  public:
    CReadmillApp();
    ~CReadmillApp();
    CReadmillApp(const CReadmillApp&) = delete;
    CReadmillApp& operator=(const CReadmillApp&) = delete;

    // Start-up: process log beside the executable, paths from the library folder, then the country
    // list, the settings and the current country's parameters. Never fails.
    bool InitInstance(const std::filesystem::path& libraryFolder,
                      const std::filesystem::path& executableFolder);
    int ExitInstance();

    // printf-style wide message (use %ls for wide strings), cut at 1024 characters, to the process log
    // and the debugger output; nothing is appended.
    void Log(const wchar_t* format, ...);

    // Country list and selection.
    bool LoadCountries();
    // Removes the temporary files that killed writes left beside the library's settings files.
    void RemoveStaleSettingsTemporaries();
    bool SelectCountry(int index);

    // Library settings.
    bool LoadSettings();
    void SetGlobalParam(int position, std::wstring value);

    // Per-country parameter files.
    bool LoadCountryParams(int country);
    std::filesystem::path GetCountryConfigIni(int country) const;
    void SetLaneParam(int position, std::wstring value, std::filesystem::path file);
    void BuildGlobalParamBlock(wchar_t* buffer, uint32_t capacity, uint32_t form) const;
    bool BuildLaneParamBlock(wchar_t* buffer, uint32_t capacity, int form, int country,
                             bool fromDefaults) const;
    bool CompleteEngineParamText(wchar_t* text, size_t capacity, int country) const;

    // The country's folder below the country folder root (the root itself for an empty slot).
    std::filesystem::path CountryFolder(int country) const;

    // The process log, or null; see LogLimits for use outside the object.
    CLog2File* ProcessLog() const { return processLog_.get(); }

    // Paths (library folder without a trailing separator; the country root ends with '/').
    std::filesystem::path libraryFolder;
    std::filesystem::path executableFolder;
    std::filesystem::path languageFile;     // Readmill.xml
    std::filesystem::path countryListFile;  // Readmill.dat
    std::filesystem::path settingsFile;     // Readmill.ini
    std::filesystem::path paramFile;        // library-wide VyrKPEConfig.ini
    std::wstring countryRoot;               // <library>/Library/

    CountryList countries;
    EngineParamCatalogue catalogue;
    LibrarySettings settings;

    // Text handed out by the engine-parameter export: grows, never shrinks.
    std::unique_ptr<char[]> engineParamText;
    uint32_t engineParamTextSize = 0;
    ParamTextBuffer paramTextBuffer;

    platform::CriticalSection videoInputLock;
    platform::CriticalSection resultLock;

    std::atomic<GenericCallback> resultCallback{nullptr};
    std::atomic<GenericCallback> charPosCallback{nullptr};
    std::atomic<GenericCallback> recogProcEventCallback{nullptr};
    std::atomic<GenericCallback> recogProcCallback{nullptr};

    // Set by the recognition process while it exists.
    std::atomic<RecogProcHooks*> recogProc{nullptr};

    // Shared blocks opened by the recognition side; closed when the library is unloaded.
    std::array<SharedBlock, 64> sharedBlocks;
    SharedBlock vehicleDetectionBlock;

  private:
    int32_t PeekMaxCharNo(int country) const;
    bool ReadDefaultsForCountry(int country);

    mutable std::shared_mutex logGuard_;  // keeps the process log alive while a line is written
    std::unique_ptr<CLog2File> processLog_;
};

// The application object of this process, or null before start-up and after shut-down.
CReadmillApp* TheApp();
// The application object, started on the library's and the executable's folders when not yet started.
CReadmillApp& App();
// Creates and starts the application object on the given folders; false when one exists already.
bool StartReadmillApp(const std::filesystem::path& libraryFolder,
                      const std::filesystem::path& executableFolder);
// Winds the application object down and releases it.
void StopReadmillApp();

// Fixes the text of a lane block: inserts the lane items it lacks, from the country's defaults file.
bool CompleteEngineParamText(wchar_t* text, size_t capacity, int country);
// "(103:12)(160:AAD)" -> "(RecognitionLoop:12)(MaxCharNo:)...(Rule:AAD)"; output holds 1024 characters.
void ConvertParamNumbersToKeys(const wchar_t* numbered, wchar_t* output);

}  // namespace readmill
