// Lines for the recognition library's process log: trouble that leaves lanes without readings (no
// shared block, an engine that cannot be made from its model or dictionary files) is written where the
// library's operator reads, beside the host program, and on the error output. Each text once per process.
#pragma once

#include <filesystem>
#include <string>

namespace neuroread {

// The host program's folder (the one above the worker's folder), where the library keeps its log.
void SetClientLogFolder(const std::filesystem::path& hostFolder);
// Writes the line unless this process wrote the same text already; false when it was not written.
bool ReportToClientLog(const std::string& line);

}  // namespace neuroread
