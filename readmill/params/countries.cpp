// Country loading from Readmill.dat (with the display names of the language file and the completion of
// every country's lane texts) and the change of the current country.
#include <sys/stat.h>

#include <filesystem>
#include <memory>
#include <vector>

#include "platform/base/fileio.h"
#include "platform/base/ini.h"
#include "platform/base/paths.h"
#include "platform/base/text.h"
#include "readmill/params/language.h"
#include "readmill/params/readmill_app.h"

namespace readmill {

namespace fs = std::filesystem;

bool CReadmillApp::LoadCountries() {
    if (!platform::FileExists(countryListFile)) return false;

    std::unique_ptr<CLanguage> language;
    if (platform::FileExists(languageFile)) {
        language = std::make_unique<CLanguage>();
        if (!language->LoadLanguageFile(languageFile.wstring())) language.reset();
    }

    // A list that is not UTF-8 reads as Latin-1: a name with characters beyond ASCII then came from
    // bytes that are no text, and names no folder.
    bool listIsText = true;
    {
        std::string raw;
        std::wstring decoded;
        if (platform::ReadRegularFile(countryListFile, 1u << 20, raw) == platform::FileRead::Ok)
            listIsText = platform::Utf8ToWide(raw, decoded);
    }

    // One entry that cannot be used is set aside with a line that names it; the others are read.
    bool complete = true;
    const std::wstring list = countryListFile.wstring();
    for (int i = 0; i < CountryList::kMaxCountries; ++i) {
        // One character more than a name may have tells an overlong name from one that fits.
        const std::wstring name = platform::IniReadString(
            countryListFile, L"Engine", platform::FormatW(L"%d", i), L"", CountryList::kMaxNameChars + 1);
        if (name.empty()) break;  // numbers after the first gap are never read
        if (name.size() > CountryList::kMaxNameChars) {
            Log(L"CReadmillApp::LoadCountries(): country %d of %ls is longer than %zu characters; set aside",
                i, list.c_str(), CountryList::kMaxNameChars);
            complete = false;
            continue;
        }
        bool plain = true;
        for (wchar_t c : name) plain = plain && c < 0x80;
        fs::path folder;
        if (listIsText || plain) {
            try {
                folder = fs::path(countryRoot + name);
            } catch (const std::exception&) {
                folder.clear();  // no file name in this system's encoding
            }
        }
        if (folder.empty()) {
            Log(L"CReadmillApp::LoadCountries(): country %d of %ls is not valid text; skipped", i,
                list.c_str());
            continue;
        }
        if (!platform::FolderExists(folder) || !platform::FileExists(folder / "VyrKPEConfig.dft")) {
            Log(L"CReadmillApp::LoadCountries(): country %d (%ls) of the country list %ls has no %ls; set "
                L"aside",
                i, name.c_str(), list.c_str(), (folder / "VyrKPEConfig.dft").wstring().c_str());
            complete = false;
            continue;
        }
        const std::wstring display =
            language ? language->GetText(platform::FormatW(L"COUNTRY_%ls", name.c_str())) : name;
        const auto version =
            static_cast<uint32_t>(platform::IniReadInt(countryListFile, L"EngineVer", name, 0));
        if (!display.empty() && version != 0) countries.SetSlot(i, name, display, version);
    }

    // Complete the lane texts of every country's parameter file.
    std::vector<wchar_t> text(1024);
    for (int j = 0; j < countries.Count(); ++j) {
        if (!countries.IsValid(j)) continue;
        const fs::path folder = CountryFolder(j);
        const fs::path ini = folder / "VyrKPEConfig.ini";
        std::error_code ec;
        if (!platform::FileExists(ini)) fs::copy_file(folder / "VyrKPEConfig.dft", ini, ec);
        ::chmod(ini.c_str(), 0644);  // a read-only copy could never be updated

        std::vector<std::wstring> missing;
        for (int k = 0; k < kLaneCount; ++k) {
            const std::wstring key = platform::FormatW(L"%02d", k);
            // One character more than a lane text may have tells an overlong text from one that fits.
            const std::wstring read = platform::IniReadString(ini, L"EngineParam", key, L"", text.size());
            if (read.empty()) {
                missing.push_back(key);
                continue;
            }
            if (read.size() + 1 > text.size()) {
                Log(L"CReadmillApp::LoadCountries(): lane text \"%ls\" of section EngineParam of %ls is "
                    L"longer "
                    L"than %zu characters; left as it is",
                    key.c_str(), ini.wstring().c_str(), text.size() - 1);
                continue;
            }
            platform::CopyBounded(text.data(), text.size(), read);
            if (!CompleteEngineParamText(text.data(), text.size(), j)) {
                Log(L"CReadmillApp::LoadCountries(): lane text \"%ls\" of section EngineParam of %ls cannot "
                    L"be "
                    L"completed; left as it is",
                    key.c_str(), ini.wstring().c_str());
                continue;
            }
            const std::wstring completed(text.data());
            if (completed.size() != read.size())
                platform::IniWriteString(ini, L"EngineParam", key, completed.c_str());
        }
        if (!missing.empty()) {
            if (!BuildLaneParamBlock(text.data(), static_cast<uint32_t>(text.size()), 1, j, false)) {
                Log(L"CReadmillApp::LoadCountries(): the lane texts of %ls cannot be made",
                    ini.wstring().c_str());
                continue;
            }
            platform::IniBatch batch(ini);
            for (const auto& key : missing) batch.Write(L"EngineParam", key, text.data());
            batch.Commit();
        }
    }
    return complete;
}

bool CReadmillApp::SelectCountry(int index) {
    if (!countries.IsValid(index)) return false;
    if (!LoadCountryParams(index)) return false;
    // The new country is current before recognition restarts: the restart hands the worker the
    // current country's deep-learning selection.
    const int previous = settings.currentCountry;
    const uint32_t previousVer = settings.engineVer;
    settings.currentCountry = index;
    settings.engineVer = countries.GetEngineVer(index);
    if (RecogProcHooks* hooks = recogProc.load()) {
        if (!hooks->Restart()) {
            settings.currentCountry = previous;
            settings.engineVer = previousVer;
            LoadCountryParams(previous);
            return false;
        }
    }
    platform::IniWriteString(settingsFile, L"Engine", L"Country", countries.GetName(index).c_str());
    return true;
}

}  // namespace readmill
