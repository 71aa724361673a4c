// Lays out the road's installation: programs and libraries from the build, the library's data and
// settings files (country table, country defaults with lane limits that fit the generated plates,
// deep-learning settings) and the worker's model folder made by the model-folder maker.
#include "tools/lanehost/installation.h"

#include <cstdio>
#include <fstream>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "tools/modelfolder/model_folder.h"

namespace lanehost {
namespace {

namespace fs = std::filesystem;

bool Fail(std::string* error, const std::string& reason) {
    if (error) *error = reason;
    return false;
}

bool PlaceFile(const fs::path& from, const fs::path& to, std::string* error) {
    std::error_code ec;
    if (!fs::exists(from, ec)) return Fail(error, "missing " + from.string() + " (is it built?)");
    fs::create_hard_link(from, to, ec);
    if (!ec) return true;
    fs::copy_file(from, to, fs::copy_options::overwrite_existing, ec);
    if (ec) return Fail(error, "cannot copy " + from.string() + ": " + ec.message());
    fs::permissions(to, fs::status(from).permissions(), ec);
    return true;
}

bool WriteText(const fs::path& file, const std::string& text, std::string* error) {
    std::error_code ec;
    fs::create_directories(file.parent_path(), ec);
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out << text;
    out.close();
    return out ? true : Fail(error, "cannot write " + file.string());
}

// Lane limits for the generated plates: four to eight characters, text heights from small frames up
// to full-size ones, one plate a frame. They stand both in the lane texts and in the lane defaults
// ("Lane1"), from which every parameter change rebuilds the lane texts.
constexpr std::pair<const char*, const char*> kLaneLimits[] = {{"MaxPlateNo", "1"},
                                                               {"MinCharNo", "4"},
                                                               {"MaxCharNo", "8"},
                                                               {"dvlMinHeight", "12"},
                                                               {"dvlMaxHeight", "1080"}};

std::string LaneDefaults() {
    std::string text = "[Lane1]\n";
    for (const auto& [key, value] : kLaneLimits) text += std::string(key) + "=" + value + "\n";
    return text;
}

std::string LaneTexts() {
    std::string limits;
    for (const auto& [key, value] : kLaneLimits) limits += "(" + std::string(key) + ":" + value + ")";
    std::string text = "[EngineParam]\n";
    for (int lane = 0; lane < 16; ++lane) {
        char key[8];
        std::snprintf(key, sizeof key, "%02d", lane);
        text += std::string(key) + "=" + limits + "\n";
    }
    return text;
}

}  // namespace

bool LayOutInstallation(const InstallOptions& options, std::string* error) {
    const fs::path& host = options.folder;
    const fs::path worker = host / kWorkerFolder;
    std::error_code ec;
    fs::remove_all(host, ec);
    fs::create_directories(worker, ec);
    if (ec) return Fail(error, "cannot make " + worker.string() + ": " + ec.message());

    // The library and what it links, beside the host program; the worker and the engine beside each
    // other (the worker looks for its libraries in its own folder first).
    if (options.programs) {
        std::vector<std::string> hostFiles = {kLibrary,
                                              "libVyrDDrawV2.so",
                                              "libJfifkit.so",
                                              "libplatform_olestr.so",
                                              "libplatform_ui.so",
                                              "libplatform_clock.so"};
        if (!options.hostProgram.empty()) hostFiles.push_back(options.hostProgram);
        hostFiles.insert(hostFiles.end(), options.extraFiles.begin(), options.extraFiles.end());
        for (const std::string& name : hostFiles)
            if (!PlaceFile(options.builtFolder / name, host / name, error)) return false;
        for (const std::string name : {kWorkerProgram, "libInferplate.so", "libNetcloak.so"})
            if (!PlaceFile(options.builtFolder / name, worker / name, error)) return false;
        // The crash-dump library is optional for the worker.
        if (fs::exists(options.builtFolder / "libFaultsnap.so", ec))
            PlaceFile(options.builtFolder / "libFaultsnap.so", worker / "libFaultsnap.so", nullptr);
    }

    const std::string country = kCountry;
    // The engine on the processor; thresholds and scores keep their defaults.
    const std::string engine =
        "[Engine]\nCountry=" + country + "\ndvlEngineType=" + std::to_string(options.engineType) +
        "\ndvlTextKeepTimeOut=" + std::to_string(options.textKeepMs) +
        "\ndvlDebug=" + (options.debugLog ? "1" : "0") +
        "\n[Country0]\nbDLV=1\nDLV_Country=" + std::to_string(kEngineCountry) + "\nRuleNo=0\n";
    const std::string defaults = LaneDefaults();
    if (!WriteText(host / "Readmill.dat", "[Engine]\n0=" + country + "\n[EngineVer]\n" + country + "=5000\n",
                   error) ||
        !WriteText(host / "Readmill.ini", engine, error) ||
        !WriteText(host / "Library" / country / "VyrKPEConfig.dft", defaults + LaneTexts(), error) ||
        !WriteText(host / "Library" / country / "VyrKPEConfig.ini", defaults + LaneTexts(), error))
        return false;

    modelfolder::Options models;
    models.plateInput = options.plateInput;
    std::string reason;
    if (!modelfolder::WriteCountryFolder(worker, country, models, &reason))
        return Fail(error, "model folder: " + reason);
    return true;
}

}  // namespace lanehost
