// The lane clients' view of the application object: the "Engine" settings, the current country's
// engine country and rules, each lane's plate rules and the host's result callback, read at the time
// of each use so that changed settings apply at once.
#pragma once

#include "readmill/recog/lane/recog_environment.h"

namespace readmill {

class CReadmillApp;

class AppRecogEnvironment : public RecogEnvironment {
  public:
    explicit AppRecogEnvironment(CReadmillApp& app) : app_(app) {}
    DeepLearningSettings DlSettings() const override;
    LanePlateLimits PlateLimits(int lane) const override;
    LPRResultCallback ResultCallback() const override;
    uint8_t* VehicleReturnBlock(int camera) const override;
    std::optional<int32_t> VehicleInfoValue(int lane) const override;

  private:
    CReadmillApp& app_;
};

}  // namespace readmill
