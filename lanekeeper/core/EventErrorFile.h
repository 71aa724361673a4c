// The "cannot happen" files under LPR/Event/: each keeps only the latest such event of its module.
#pragma once

#include <filesystem>
#include <string>

namespace lanekeeper {

// Replaces <exeDir>/LPR/Event/<fileName> with one entry [Log] <key> = "<text> [Time = now]".
void WriteEventErrorFile(const std::filesystem::path& exeDir, const char* fileName, const std::wstring& key,
                         const std::wstring& text);

}  // namespace lanekeeper
