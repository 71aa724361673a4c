// The viewer's stand-in of a run: it holds the viewer's mutexes before the program starts (so that the
// program's viewer output is on from its start, for every camera), serves the viewer's pipe and hands
// each recognition record that the program sends ("LiveLog") on, by default kept as a line
// "record lane=<lane> plate=<plate> time=<UTC time>".
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "lanekeeper/remote/viewerpipe/ViewerPipe.h"
#include "platform/kobj/kobj.h"

namespace corerun {

// One recognition record as the program sends it to the viewer.
struct LiveRecord {
    int lane = -1;
    std::string plate;
    std::string timeUtc;  // "2026-12-15 12:22:25"
    int millisecond = 0;

    // "record lane=<lane> plate=<plate> time=<UTC time>"
    std::string Line() const;
    // The record's time in milliseconds of the wall clock (its frame's time less the program's lead of
    // 2 s); -1 when its time does not read.
    int64_t EventMs() const;
};

class RecordViewer : public lanekeeper::remote::LPRViewIPCParam {
  public:
    // `onRecord` runs on the pipe server's thread.
    explicit RecordViewer(std::function<void(const LiveRecord&)> onRecord);
    // Keeps the record lines, for HasRecord.
    RecordViewer();
    ~RecordViewer() override;
    RecordViewer(const RecordViewer&) = delete;
    RecordViewer& operator=(const RecordViewer&) = delete;

    // False when a mutex cannot be made.
    bool Start();
    void OnPipeMessage(const char* text, const unsigned char* payload, int payloadLength) override;

    // The record of a "LiveLog" text; false for any other text.
    static bool ParseRecord(const char* text, LiveRecord& record);
    // Whether a kept record line starts with `prefix` ("record lane=0 plate=1234 ", say).
    bool HasRecord(const std::string& prefix) const;

  private:
    std::function<void(const LiveRecord&)> onRecord_;
    mutable std::mutex keptLock_;
    std::vector<std::string> kept_;
    platform::NamedMutex connected_;
    platform::NamedMutex running_;
    lanekeeper::remote::ViewerPipeServerParams server_;
};

}  // namespace corerun
