// A recording double of the recognition library for the lane core's tests: installed as the core's
// table of LPR functions, it keeps a trace of every call ("Name(arg,arg,...)"), the lanes it opened,
// each lane's last frame, the groups and the rectangles, which it scales in place to the lane's size
// as the library does. A group trigger is answered with one result per member lane, each on a thread
// of its own, through the registered result callback.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "lanekeeper/core/LPRFunctions.h"

namespace lanekeeper::testing {

class FakeReadmill {
  public:
    struct Frame {
        int width = 0, height = 0;
        std::vector<uint8_t> pixels;
        LPRSystemTime time{};
        int count = 0;  // frames taken on the lane
    };

    // Installs the double as the process's LPR functions; the destructor restores the default.
    FakeReadmill();
    ~FakeReadmill();
    FakeReadmill(const FakeReadmill&) = delete;
    FakeReadmill& operator=(const FakeReadmill&) = delete;

    // Answers of the next calls.
    void SetInitializeResult(int32_t r);
    void SetRecogStartResult(int32_t r);

    std::vector<std::string> Calls();
    // The calls whose text starts with `prefix`, in order.
    std::vector<std::string> CallsOf(const std::string& prefix);
    void ClearCalls();
    bool LaneOpen(int lane);
    Frame LastFrame(int lane);
    // Every frame time the lane received, in order.
    std::vector<LPRSystemTime> FrameTimes(int lane);
    // Waits until the condition over the double holds (false after a limit meant only for hangs).
    bool WaitFor(const std::function<bool(FakeReadmill&)>& condition);
    // Results delivered through the callback: (lane, user value), in arrival order.
    std::vector<std::pair<int, int>> Results();

  private:
    friend struct FakeReadmillCalls;
    void Record(std::string call);
    void JoinAnswers();

    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<std::string> calls_;
    int32_t initResult_ = 0;
    int32_t startResult_ = 0;
    bool initialised_ = false;
    struct Lane {
        bool open = false;
        int width = 0, height = 0;
    };
    std::map<int, Lane> lanes_;
    std::map<int, Frame> frames_;
    std::map<int, std::vector<LPRSystemTime>> times_;
    std::map<int, std::vector<int>> groups_;
    LPRResultCallback callback_ = nullptr;
    std::vector<std::pair<int, int>> results_;
    std::vector<std::thread> answers_;
    LPRFunctionTable table_;
};

}  // namespace lanekeeper::testing
