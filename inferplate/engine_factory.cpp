// The engine interface's static functions: the per-(device, country) registry of engines and the
// device list of the inference runtime.
#include <exception>

#include "inferplate/Quillon.h"
#include "inferplate/lpr_engine.h"
#include "platform/inference/inference.h"

namespace Quillon {

namespace {

bool IsEngineDevice(const std::string& device) {
    return device == "CPU" || device == "GPU" || device == "HDDL";
}

}  // namespace

ILPREngineWithOpenVINO* ILPREngineWithOpenVINO::GetLPREngine(COUNTRY country, std::string device,
                                                             float plateThreshold, float textThreshold,
                                                             unsigned poolSize, unsigned maxPlates,
                                                             bool rebuild) {
    if (!IsEngineDevice(device)) return nullptr;
    return FindOrCreateEngine(country, device, plateThreshold, textThreshold, poolSize, maxPlates, rebuild);
}

void ILPREngineWithOpenVINO::DestroyLPREngine(ILPREngineWithOpenVINO* engine) {
    if (engine) DestroyRegisteredEngine(engine);
}

void ILPREngineWithOpenVINO::DestroyAllLPREngine() { DestroyAllRegisteredEngines(); }

std::vector<std::string> ILPREngineWithOpenVINO::GetAvailableDevices() {
    try {
        platform::inference::Core core("");
        return core.GetAvailableDevices();
    } catch (const std::exception&) {
        return {};  // nothing leaves the library as an exception
    }
}

}  // namespace Quillon
