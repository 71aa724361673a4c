// One lane's input of plate results read by outside programs: the named events and mutex through
// which an outside recogniser or the CGI program announces a result, the running flag that start and
// end of recognition set, and the lane's thread. The thread has a stop event of its own and is
// joined before the input is freed.
#pragma once

#include <atomic>
#include <filesystem>
#include <memory>

#include "platform/base/locks.h"
#include "platform/kobj/kobj.h"

namespace readmill {

class ExtRecogInput {
  public:
    ExtRecogInput() = default;
    ~ExtRecogInput();
    ExtRecogInput(const ExtRecogInput&) = delete;
    ExtRecogInput& operator=(const ExtRecogInput&) = delete;

    // Stores the lane, opens or creates the six named objects, builds the folder path and starts the
    // thread.
    bool Init(int lane);
    // Sets the stop event and waits for the thread to end.
    void Stop();

    int Lane() const { return lane_; }
    std::atomic<bool> running{false};
    // Sets "LPR_3rdparty_close%02d" (recognition ended).
    void SignalClose() const { closeEvent_.Set(); }

  private:
    void ThreadProc();
    // An outside recogniser's block is ready (the event is reset already).
    void OnBlockEvent();
    // The CGI program's files are ready (the event is reset already).
    void OnSetLaneEvent();

    int lane_ = 0;
    std::filesystem::path folder_;
    platform::NamedEvent setLaneEvent_, setLaneRespond_, closeEvent_, blockEvent_, blockRespond_;
    platform::NamedMutex blockMutex_;
    platform::NamedEvent stop_;
    std::unique_ptr<platform::Thread> thread_;
};

}  // namespace readmill
