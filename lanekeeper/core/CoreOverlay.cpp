// The plate overlay on the recorder's live video: one command per overlay camera of the record's lane,
// carrying the event's local time and the plate, and the bounded queue of commands that wait for the
// plug-in's reply.
#include <set>

#include "lanekeeper/core/VCoreProc.h"
#include "lanekeeper/stores/DailyLog.h"
#include "platform/base/text.h"

namespace lanekeeper {

namespace {

using Hold = platform::ScopedLock<platform::CriticalSection>;

// Commands that never get a reply are pushed out by newer ones beyond this many.
constexpr size_t kMaxPendingOverlayCmds = 201;
constexpr int kOverlaySlotBits = 4;      // bits 0..3: camera slots 0..3
constexpr int kOverlayOverviewBits = 6;  // bits 4..9: overview cameras 0..5

}  // namespace

void CVCoreProc::SendTextOverlay(const Recognition_Log& log) {
    if (!m_ZnVA.module.IsLoaded() || m_ZnVA.handle == 0) return;
    tagLaneMapp2CamInfo row;
    if (!GetLaneCamInfo(log.LaneID, row)) return;
    const int mask = row.TextOverlayMask;
    if (mask == 0) return;
    std::vector<int> overview(kOverlayOverviewBits, -1);
    GetLaneOViewCams(log.LaneID, overview);

    std::set<int> cameras;
    for (int bit = 0; bit < kOverlaySlotBits + kOverlayOverviewBits; ++bit) {
        if (!(mask & (1 << bit))) continue;
        const int camera = bit < kOverlaySlotBits ? row.RecogCamArray[bit] : overview[bit - kOverlaySlotBits];
        if (camera >= 0) cameras.insert(camera);
    }

    const platform::SystemTime& t = log.RecogEventLocalTime;
    const std::string text =
        platform::Format("%04d/%02d/%02d %02d:%02d:%02d  %s", t.wYear, t.wMonth, t.wDay, t.wHour, t.wMinute,
                         t.wSecond, platform::ToUtf8(RecordText(log.MatchPlateID)).c_str());
    for (int camera : cameras) {
        auto command = std::make_shared<ZIZOZ_SetLPRDoorwardInfo_GC>();
        command->cmd.nCamera = camera - 1;
        LogPrint(L"ZnVideoAnalytics: Textoverlay to ZIZOZ_Execute: Cam: %d, %ls", camera - 1,
                 platform::FromUtf8(text).c_str());
        platform::CopyBounded(command->text.get(), kZnCmdTextBufferSize, text);
        ZN_CMD* raw = &command->cmd;
        PushPendingOverlayCmd(std::move(command));
        if (m_ZnVA.ZIZOZ_Execute(reinterpret_cast<void*>(m_ZnVA.handle), raw) == 0) {
            RemovePendingOverlayCmd(raw);
            LogPrint(L"ZnVideoAnalytics: Failed to ZIZOZ_Execute");
        }
    }
}

void CVCoreProc::PushPendingOverlayCmd(std::shared_ptr<ZIZOZ_SetLPRDoorwardInfo_GC> command) {
    Hold hold(m_csOverlayCmd);
    if (m_OverlayCmdQueue.size() >= kMaxPendingOverlayCmds)
        m_OverlayCmdQueue.erase(m_OverlayCmdQueue.begin());
    m_OverlayCmdQueue.push_back(std::move(command));
}

void CVCoreProc::RemovePendingOverlayCmd(const ZN_CMD* command) {
    Hold hold(m_csOverlayCmd);
    for (auto it = m_OverlayCmdQueue.begin(); it != m_OverlayCmdQueue.end(); ++it) {
        if (&(*it)->cmd == command) {
            m_OverlayCmdQueue.erase(it);
            return;
        }
    }
}

size_t CVCoreProc::PendingOverlayCmdCount() {
    Hold hold(m_csOverlayCmd);
    return m_OverlayCmdQueue.size();
}

}  // namespace lanekeeper
