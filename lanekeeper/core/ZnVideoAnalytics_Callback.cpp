// Binding of the overlay plug-in. Overlay commands and their replies come with the plate overlay.
#include "lanekeeper/core/ZnVideoAnalytics_Callback.h"

#include <utility>

namespace lanekeeper {

int ZnVideoAnalytics_Callback::OnZnCmdReply(void* /*command*/) { return 0; }

bool LoadZnVideoAnalytics(const std::string& path, ZnVideoAnalyticsBinding& binding) {
    binding = ZnVideoAnalyticsBinding{};
    platform::SharedLibrary lib = platform::SharedLibrary::Load(path);
    if (!lib) return false;
    auto init = lib.Function<uintptr_t(ZnVideoAnalytics_Callback*)>("ZIZOZ_Init");
    auto execute = lib.Function<int(uintptr_t, void*)>("ZIZOZ_Execute");
    auto uninit = lib.Function<int(uintptr_t)>("ZIZOZ_Uninit");
    if (!init || !execute || !uninit) return false;
    binding.ZIZOZ_Init = init;
    binding.ZIZOZ_Execute = execute;
    binding.ZIZOZ_Uninit = uninit;
    binding.module = std::move(lib);
    return true;
}

}  // namespace lanekeeper
