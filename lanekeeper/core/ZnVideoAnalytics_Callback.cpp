// Binding of the overlay plug-in and its reply callback.
#include "lanekeeper/core/ZnVideoAnalytics_Callback.h"

#include <new>
#include <utility>

#include "lanekeeper/core/VCoreProc.h"

namespace lanekeeper {

ZIZOZ_SetLPRDoorwardInfo_GC::ZIZOZ_SetLPRDoorwardInfo_GC() : text(new char[kZnCmdTextBufferSize]()) {
    cmd.nCmdID = kZnCmdTextOverlay;
    cmd.nCmdCode = kZnCmdCodeTextOverlay;
    // cmd only borrows the text block, so this object must outlive the plug-in's use of the
    // command.
    cmd.pText = text.get();
}

int ZnVideoAnalytics_Callback::OnZnCmdCallback(ZN_CMD* command) {
    // Both codes must match, and until m_pOwner is set replies are dropped.
    if (command && command->nCmdCode == kZnCmdCodeTextOverlay && command->nCmdID == kZnCmdTextOverlay &&
        m_pOwner)
        m_pOwner->RemovePendingOverlayCmd(command);
    return 1;
}

bool LoadZnVideoAnalytics(const std::string& path, ZnVideoAnalyticsBinding& binding) {
    if (binding.module.IsLoaded()) return true;
    // Clears stale pointers and handle, so each failure return below leaves the binding empty.
    binding = ZnVideoAnalyticsBinding{};
    platform::SharedLibrary lib = platform::SharedLibrary::Load(path);
    if (!lib) return false;
    auto init = lib.Function<void*(ZN_CMD_CALLBACK*)>("ZIZOZ_Init");
    auto execute = lib.Function<int(void*, ZN_CMD*)>("ZIZOZ_Execute");
    auto uninit = lib.Function<int(void*)>("ZIZOZ_Uninit");
    if (!init || !execute || !uninit) return false;  // the library is unloaded with `lib`
    // Copied only once all three lookups succeeded; handle stays 0 because ZIZOZ_Init is not
    // called here.
    binding.ZIZOZ_Init = init;
    binding.ZIZOZ_Execute = execute;
    binding.ZIZOZ_Uninit = uninit;
    // The function pointers are valid only while the library stays loaded, so the binding takes it
    // over from the local.
    binding.module = std::move(lib);
    return true;
}

}  // namespace lanekeeper
