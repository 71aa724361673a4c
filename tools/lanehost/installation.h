// A working installation of the recognition road, laid out as the deliverables expect to find each
// other: the host program with the recognition library and its settings in one folder, the OCR worker
// in "VyrLPR_DL" below it with the model folder of the generated networks, encoded as the engine reads
// them. Used by the demonstration, the end-to-end test and the road benchmark.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace lanehost {

// The country the installation reads plates of: its name in the library's country table, the
// engine's country number and the folder of its models.
inline constexpr const char* kCountry = "Taiwan";
inline constexpr int kEngineCountry = 0;
inline constexpr const char* kWorkerFolder = "VyrLPR_DL";
inline constexpr const char* kWorkerProgram = "Neuroread";
inline constexpr const char* kLibrary = "libReadmill.so";
inline constexpr const char* kHostProgram = "lanehost";

struct InstallOptions {
    // Where the built programs and libraries are (the build's bin folder).
    std::filesystem::path builtFolder;
    // The host folder to make; emptied first.
    std::filesystem::path folder;
    // The host program to put into the folder (file name of builtFolder); empty: none.
    std::string hostProgram = kHostProgram;
    // How long a reported text is kept from being reported again by its lane, in milliseconds.
    int textKeepMs = 600'000;
    // The worker's engine type: 1 reads plates on the processor; 0 takes frames and reads nothing.
    int engineType = 1;
    // Side of the plate detector's input (a multiple of 32); larger costs more per frame.
    int plateInput = 32;
    bool debugLog = false;
    // False: only the data (settings, country files, models), no programs or libraries.
    bool programs = true;
    // Further built files (file names of builtFolder) placed beside the host program.
    std::vector<std::string> extraFiles;
};

// Lays the installation out. Files are hard-linked from the build where the file system allows it,
// else copied. False, with a reason, when a built file is missing or a file cannot be written.
bool LayOutInstallation(const InstallOptions& options, std::string* error);

}  // namespace lanehost
