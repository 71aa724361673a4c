// The lane's input thread of outside recognisers: waits for the announcements of a result and for
// its own stop event. While recognition is not running a block announcement is only answered.
#include "readmill/recog/outside/ext_recog_input.h"

#include "platform/base/debug.h"
#include "platform/base/text.h"
#include "readmill/contracts/OutsideRecogniserBlock.h"
#include "readmill/params/global_objects.h"
#include "readmill/params/readmill_app.h"

namespace readmill {

// Stop joins the thread before the members are destroyed, so ThreadProc never waits on an event
// that is already gone.
ExtRecogInput::~ExtRecogInput() { Stop(); }

bool ExtRecogInput::Init(int lane) {
    lane_ = lane;
    // This name carries the lane with two digits, while laneName below appends it unpadded: lane 3
    // gives "LPR_3rdparty_SetLane03" here but ends in a plain "3" there.
    setLaneEvent_ =
        OpenOrCreateGlobalEvent(true, platform::FormatW(L"LPR_3rdparty_SetLane%02d", lane).c_str());
    setLaneRespond_ =
        OpenOrCreateGlobalEvent(true, platform::FormatW(L"LPR_3rdparty_SetLane%02d_Respond", lane).c_str());
    closeEvent_ = OpenOrCreateGlobalEvent(true, platform::FormatW(L"LPR_3rdparty_close%02d", lane).c_str());
    auto laneName = [lane](const char* prefix) { return platform::FromUtf8(prefix + std::to_string(lane)); };
    blockEvent_ = OpenOrCreateGlobalEvent(true, laneName(contracts::kOutsideEventPrefix).c_str());
    blockRespond_ = OpenOrCreateGlobalEvent(true, laneName(contracts::kOutsideReturnEventPrefix).c_str());
    blockMutex_ = OpenOrCreateGlobalMutex(laneName(contracts::kOutsideMutexPrefix).c_str());
    folder_ = App().libraryFolder / "LPR" / "CGItemp";
    // Manual reset keeps the stop visible to every wait: OnBlockEvent polls this event while it
    // looks for the block, and ThreadProc must still find it set afterwards.
    stop_ = platform::NamedEvent::CreateUnnamed(platform::EventReset::Manual, false);
    if (!stop_ || !setLaneEvent_ || !closeEvent_ || !blockEvent_) return false;
    thread_ = std::make_unique<platform::Thread>();
    return thread_->Start([this] { ThreadProc(); });
}

void ExtRecogInput::Stop() {
    // Set before the join, or Join would wait for a loop that has no reason to end. A second call
    // finds no thread and does nothing more.
    if (stop_) stop_.Set();
    if (thread_) {
        thread_->Join();
        thread_.reset();
    }
}

void ExtRecogInput::ThreadProc() {
    // How often the thread looks again at its events when none was set.
    constexpr uint32_t kLookAgainMs = 1000;
    for (;;) {
        const platform::WaitResult r =
            platform::WaitAny({&setLaneEvent_, &closeEvent_, &blockEvent_, &stop_}, kLookAgainMs);
        if (r.IsTimeout()) continue;
        if (r.IsFailed()) return;
        if (r.IsSignaled()) {
            // The index is the position in the WaitAny list, so reordering that list means
            // reordering these cases; 3, the stop event, falls to default.
            switch (r.index()) {
                case 0:
                    // Reset before the handler runs, so an announcement made while it works stays
                    // set for the next wait.
                    setLaneEvent_.Reset();
                    OnSetLaneEvent();
                    break;
                case 1:
                    closeEvent_.Reset();
                    break;
                case 2:
                    blockEvent_.Reset();
                    if (!running) {
                        blockRespond_.Set();
                        break;
                    }
                    // The handler sets blockRespond_ itself, once it has finished with the block;
                    // where it gives up early no answer is sent.
                    OnBlockEvent();
                    break;
                default:
                    return;
            }
        }
        platform::Sleep(10);
    }
}

// OnBlockEvent and OnSetLaneEvent: outside_results.cpp.

}  // namespace readmill
