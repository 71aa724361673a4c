// The worker's engines come from the deep-learning engine library: one engine per device and country,
// kept by the library's registry for the life of the process.
#include "neuroread/OcrEngineSet.h"

namespace neuroread {

EngineFactory DefaultEngineFactory() {
    return [](int country, const std::string& device, float lpd, float text, unsigned pool,
              unsigned maxPlates, bool rebuild) -> Engine* {
        return Quillon::ILPREngineWithOpenVINO::GetLPREngine(
            static_cast<Quillon::ILPREngineWithOpenVINO::COUNTRY>(country), device, lpd, text, pool,
            maxPlates, rebuild);
    };
}

}  // namespace neuroread
