// The control's lane configuration: "VyrKPEConfig.ini" in the control's folder is turned into one
// parameter text per lane (eight lanes) and the weight-file paths. The control sets its folder and
// version number when its window is created; the file is only read, never written.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

#include "platform/base/locks.h"

namespace carglyph {

class LaneConfig {
  public:
    static constexpr int32_t kLanes = 8;
    static constexpr size_t kValueChars = 260;  // buffer of every value read from the file

    // Set by the control: its own folder and its version number (e.g. 6012 for 6.0.1.2).
    void SetControl(const std::filesystem::path& folder, int32_t versionNumber);

    // Builds the eight lane strings and the weight paths. False when the file or a required weight
    // file is missing; a failed call changes no lane string.
    bool LoadLaneConfig();

    const std::filesystem::path& ConfigPath() const { return configPath_; }
    const std::string& Country() const { return country_; }
    // Lane 0 .. 7.
    const std::string& LaneString(int32_t lane) const { return lanes_[lane]; }
    const std::string& WeightPath() const { return weightPath_; }
    const std::string& ChinaWeightPath() const { return chinaWeightPath_; }
    int32_t VersionNumber() const { return version_; }

  private:
    std::filesystem::path folder_;
    std::filesystem::path configPath_;
    std::string country_;
    std::string lanes_[kLanes];
    std::string weightPath_;
    std::string chinaWeightPath_;
    int32_t version_ = 0;
    platform::CriticalSection lock_;
};

}  // namespace carglyph
