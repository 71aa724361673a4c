// The recording double of the recognition library.
#include "lanekeeper/core/tests/support/FakeReadmill.h"

#include <chrono>
#include <cstdio>
#include <regex>

#include "platform/base/text.h"

namespace lanekeeper::testing {

namespace {
// Stands in for the recognition library: the constructor fills a function table with static
// functions, and these reach the one live object through g_fake. Every table function except
// VideoInput leaves a text trace; VideoInput stores the frame and its time instead. Lane sizes
// kept by OpenLane drive the scaling in AddRect, and groups defined through RecogProcCmd decide
// which lanes answer a later trigger. mutex_ guards the recorded state and is not recursive, so
// Record and the public accessors must be called without holding it. Changes that tests wait for
// are signalled through changed_.
FakeReadmill* g_fake = nullptr;

std::string Join(std::initializer_list<long long> values) {
    std::string out;
    // Arguments widen to long long, so uint8_t flags print as numbers, not characters: {0, 640,
    // 480, 1} gives "0,640,480,1".
    for (long long v : values) out += (out.empty() ? "" : ",") + std::to_string(v);
    return out;
}
}  // namespace

// The C functions of the table; each records its call and answers as the library would.
struct FakeReadmillCalls {
    // There is no null check, so table functions may run only while a FakeReadmill exists.
    static FakeReadmill& F() { return *g_fake; }

    static int32_t Initialize(void*, uint32_t* status, int32_t* reserved) {
        auto& f = F();
        if (status) *status = 1;
        if (reserved) *reserved = 0;
        f.Record("LPRInitialize()");
        std::lock_guard lock(f.mutex_);
        // A nonzero configured result leaves the double uninitialised, and OpenLane then refuses
        // every lane.
        f.initialised_ = f.initResult_ == 0;
        if (status) *status = uint32_t(f.initResult_);
        return f.initResult_;
    }
    static int32_t Terminate() {
        F().Record("LPRTerminate()");
        return 0;
    }
    static int32_t OpenLane(int32_t lane, int32_t w, int32_t h, uint8_t half) {
        auto& f = F();
        f.Record("LPROpenLane(" + Join({lane, w, h, half}) + ")");
        std::lock_guard lock(f.mutex_);
        // A refused call is already in the trace by now. Valid lanes are 0 to 15.
        if (!f.initialised_ || lane < 0 || lane > 15) return 1;
        // Frames above 1920 x 1080 are taken as 1920 x 1080.
        if (int64_t(w) * h > 1920 * 1080) {
            // The test compares pixel counts, not sides: 2560 x 800 is 2,048,000, below 2,073,600,
            // and stays as it is, while 1920 x 1088 is 2,088,960 and is replaced.
            w = 1920;
            h = 1080;
        }
        f.lanes_[lane] = {true, w, h};
        return 0;
    }
    static int32_t CloseLane(int32_t lane) {
        auto& f = F();
        f.Record("LPRCloseLane(" + Join({lane}) + ")");
        std::lock_guard lock(f.mutex_);
        // Only the flag changes; the stored size stays, so AddRect still scales for a closed lane.
        f.lanes_[lane].open = false;
        return 0;
    }
    static int32_t SetTriggerMode(int32_t lane, uint8_t motion, uint8_t exportAll) {
        F().Record("LPRSetTriggerMode(" + Join({lane, motion, exportAll}) + ")");
        return 0;
    }
    static int32_t SetRecogFlag(int32_t lane, uint8_t enable, uint8_t flag) {
        F().Record("LPRSetRecogFlag(" + Join({lane, enable, flag}) + ")");
        return 0;
    }
    static int32_t RecogStart(uint8_t yuv) {
        auto& f = F();
        f.Record("LPRRecogStart(" + Join({yuv}) + ")");
        std::lock_guard lock(f.mutex_);
        return f.startResult_;
    }
    static int32_t RecogEnd() {
        F().Record("LPRRecogEnd()");
        return 0;
    }
    static int32_t VideoInput(int32_t lane, int32_t w, int32_t h, const uint8_t* frame,
                              const LPRSystemTime* t) {
        auto& f = F();
        {
            std::lock_guard lock(f.mutex_);
            auto& last = f.frames_[lane];
            last.width = w;
            last.height = h;
            // Copies two bytes per pixel, 614,400 for 640 x 480, so the caller may reuse its
            // buffer after the call. The cast to size_t comes first to keep the product from
            // overflowing int.
            last.pixels.assign(frame, frame + size_t(w) * h * 2);
            last.time = *t;
            ++last.count;
            // frames_ keeps just the newest frame of a lane, while this list grows with every
            // frame.
            f.times_[lane].push_back(*t);
        }
        f.changed_.notify_all();
        return 0;
    }
    static int32_t RecogProcCmd(int32_t type, int32_t id, int32_t a3, void*, void*, const char16_t* text,
                                void*, int32_t a8) {
        auto& f = F();
        const std::string command = text ? platform::ToUtf8(platform::FromUtf16(text)) : std::string("null");
        f.Record("LPRRecogProcCmd(" + Join({type, id, a3}) + "," + command + "," + Join({a8}) + ")");
        std::lock_guard lock(f.mutex_);
        if (type == 0) {
            // The old group goes first, so null text deletes it and returns 1, and text that does
            // not match the form also leaves no group but returns 0.
            f.groups_.erase(id);
            if (!text) return 1;
            std::smatch m;
            // The whole command has to match: "(Lane:0,2)(PlateNo:1)" gives the members 0 and 2.
            // The plate number is checked for form but not kept.
            static const std::regex form(R"(\(Lane:([0-9,]+)\)\(PlateNo:([0-9]+)\))");
            if (!std::regex_match(command, m, form)) return 0;
            std::vector<int> members;
            const std::string list = m[1];
            size_t at = 0;
            while (at < list.size()) {
                const size_t comma = list.find(',', at);
                // For the last item comma is npos, and substr cuts the oversized length at the end
                // of the list.
                members.push_back(std::stoi(list.substr(at, comma - at)));
                at = comma == std::string::npos ? list.size() : comma + 1;
            }
            f.groups_[id] = members;
            return 1;
        }
        if (type == 1) {
            int frames = 0, exportAll = 0, user = 0;
            // All three numbers must parse, but only the user value travels on, into the results.
            if (!text || std::sscanf(command.c_str(), "(RecogFrameNo:%d)(ExportAllResults:%d)(UserParam:%d)",
                                     &frames, &exportAll, &user) != 3)
                return 0;
            auto it = f.groups_.find(id);
            if (it == f.groups_.end()) return 0;
            for (int lane : it->second) {
                // mutex_ is still held here, and each answer thread first needs it, so no callback
                // starts before this function releases the lock. lane and user are captured by
                // value because the loop moves on.
                f.answers_.emplace_back([&f, lane, user] {
                    static const char16_t plate[] = u"FAKE1";
                    LPRResultCallback cb;
                    {
                        std::lock_guard inner(f.mutex_);
                        // The pointer is copied under the lock and called without it, since a
                        // callback that enters the table again would otherwise deadlock.
                        cb = f.callback_;
                    }
                    // These locals live on the answer thread's stack, so the pointers passed to
                    // the callback are valid only during that call.
                    LPRSystemTime t{};
                    LPRRect box{1, 2, 3, 4};
                    int32_t values[40] = {};
                    if (cb)
                        cb(lane, plate, nullptr, 0, 0, nullptr, 0, 10, 1, &t, &box, values, 5, 0, user, 0);
                    {
                        std::lock_guard inner(f.mutex_);
                        // Added after the callback has returned, so a test that sees the entry
                        // knows the callback's own work is over.
                        f.results_.push_back({lane, user});
                    }
                    f.changed_.notify_all();
                });
            }
            return 1;
        }
        // Of the remaining types, only type 3 without text answers 0.
        return text || type != 3 ? 1 : 0;
    }
    static int32_t SetMotionSensitivity(int32_t lane, int32_t level) {
        F().Record("LPRSetMotionSensitivity(" + Join({lane, level}) + ")");
        return 0;
    }
    static int32_t ResetRecogRect(int32_t lane) {
        F().Record("LPRResetRecogRect(" + Join({lane}) + ")");
        return 0;
    }
    static int32_t ResetMotionRect(int32_t lane) {
        F().Record("LPRResetMotionRect(" + Join({lane}) + ")");
        return 0;
    }
    // Scales the rectangle in place from the source size to the lane's size, then records the result.
    static int32_t AddRect(const char* name, int32_t lane, int32_t sw, int32_t sh, LPRRect* r) {
        auto& f = F();
        {
            std::lock_guard lock(f.mutex_);
            auto it = f.lanes_.find(lane);
            if (it != f.lanes_.end() && sw > 0 && sh > 0 &&
                (sw != it->second.width || sh != it->second.height)) {
                // Multiplies before dividing, in 64 bits, and truncates: left 200 from a 1920 wide
                // source on a 960 wide lane becomes 200 * 960 / 1920 = 100. An unknown lane or a
                // source size of zero or less leaves the rectangle alone.
                r->left = int32_t(int64_t(r->left) * it->second.width / sw);
                r->right = int32_t(int64_t(r->right) * it->second.width / sw);
                r->top = int32_t(int64_t(r->top) * it->second.height / sh);
                r->bottom = int32_t(int64_t(r->bottom) * it->second.height / sh);
            }
        }
        // Runs after the block above has released mutex_, because Record locks it again.
        f.Record(std::string(name) + "(" + Join({lane, r->left, r->top, r->right, r->bottom}) + ")");
        return 0;
    }
    static int32_t AddRecogRect(int32_t lane, int32_t sw, int32_t sh, LPRRect* r) {
        return AddRect("LPRAddRecogRect", lane, sw, sh, r);
    }
    static int32_t AddMotionRect(int32_t lane, int32_t sw, int32_t sh, LPRRect* r) {
        return AddRect("LPRAddMotionRect", lane, sw, sh, r);
    }
    static uint8_t WriteEngineParam(const char* text) {
        F().Record(std::string("LPRWriteEngineParam(") + text + ")");
        return 1;
    }
    static void AddResultCallback(LPRResultCallback cb) {
        auto& f = F();
        f.Record("LPRAddResultCallback()");
        std::lock_guard lock(f.mutex_);
        // Answer threads that have not yet read the callback will use the new one.
        f.callback_ = cb;
    }
    static void AddRecogProcEventCallback(LPRGenericCallback) {
        F().Record("LPRAddRecogProcEventCallback()");
    }
};

FakeReadmill::FakeReadmill() {
    using C = FakeReadmillCalls;
    table_.Initialize = &C::Initialize;
    table_.Terminate = &C::Terminate;
    table_.OpenLane = &C::OpenLane;
    table_.CloseLane = &C::CloseLane;
    table_.SetTriggerMode = &C::SetTriggerMode;
    table_.SetRecogFlag = &C::SetRecogFlag;
    table_.RecogStart = &C::RecogStart;
    table_.RecogEnd = &C::RecogEnd;
    table_.VideoInput = &C::VideoInput;
    table_.RecogProcCmd = &C::RecogProcCmd;
    table_.SetMotionSensitivity = &C::SetMotionSensitivity;
    table_.ResetRecogRect = &C::ResetRecogRect;
    table_.AddRecogRect = &C::AddRecogRect;
    table_.ResetMotionRect = &C::ResetMotionRect;
    table_.AddMotionRect = &C::AddMotionRect;
    table_.WriteEngineParam = &C::WriteEngineParam;
    table_.AddResultCallback = &C::AddResultCallback;
    table_.AddRecogProcEventCallback = &C::AddRecogProcEventCallback;
    // Set before the table is installed, because every table function dereferences it.
    g_fake = this;
    SetLPRFunctions(&table_);
}

FakeReadmill::~FakeReadmill() {
    // The table is withdrawn first, then running answers are joined while the members they use
    // still exist, and g_fake is cleared last.
    SetLPRFunctions(nullptr);
    JoinAnswers();
    g_fake = nullptr;
}

void FakeReadmill::JoinAnswers() {
    std::vector<std::thread> threads;
    {
        std::lock_guard lock(mutex_);
        // The threads are moved out under the lock but joined without it, since they need mutex_
        // to finish.
        threads.swap(answers_);
    }
    for (auto& t : threads) t.join();
}

void FakeReadmill::Record(std::string call) {
    {
        std::lock_guard lock(mutex_);
        calls_.push_back(std::move(call));
    }
    changed_.notify_all();
}

void FakeReadmill::SetInitializeResult(int32_t r) {
    std::lock_guard lock(mutex_);
    initResult_ = r;
}

void FakeReadmill::SetRecogStartResult(int32_t r) {
    std::lock_guard lock(mutex_);
    startResult_ = r;
}

std::vector<std::string> FakeReadmill::Calls() {
    std::lock_guard lock(mutex_);
    return calls_;
}

std::vector<std::string> FakeReadmill::CallsOf(const std::string& prefix) {
    std::vector<std::string> out;
    for (auto& c : Calls())
        if (c.rfind(prefix, 0) == 0) out.push_back(c);
    return out;
}

void FakeReadmill::ClearCalls() {
    std::lock_guard lock(mutex_);
    calls_.clear();
}

bool FakeReadmill::LaneOpen(int lane) {
    std::lock_guard lock(mutex_);
    auto it = lanes_.find(lane);
    return it != lanes_.end() && it->second.open;
}

FakeReadmill::Frame FakeReadmill::LastFrame(int lane) {
    std::lock_guard lock(mutex_);
    auto it = frames_.find(lane);
    // An unknown lane gives an empty frame with count 0, and looking it up adds no entry.
    return it == frames_.end() ? Frame{} : it->second;
}

std::vector<LPRSystemTime> FakeReadmill::FrameTimes(int lane) {
    std::lock_guard lock(mutex_);
    auto it = times_.find(lane);
    return it == times_.end() ? std::vector<LPRSystemTime>{} : it->second;
}

std::vector<std::pair<int, int>> FakeReadmill::Results() {
    std::lock_guard lock(mutex_);
    return results_;
}

bool FakeReadmill::WaitFor(const std::function<bool(FakeReadmill&)>& condition) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    // The condition runs unlocked because the accessors it calls lock mutex_ themselves.
    while (!condition(*this)) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::unique_lock lock(mutex_);
        // A change signalled between the check and this wait would be missed, so the wait is cut
        // to 20 ms and the condition is tested again.
        changed_.wait_for(lock, std::chrono::milliseconds(20));
    }
    return true;
}

}  // namespace lanekeeper::testing
