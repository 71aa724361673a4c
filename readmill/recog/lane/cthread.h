// The per-lane client of the OCR worker. It writes the lane's deep-learning settings into the lane's
// slot of the worker's shared block and performs the open handshake, converts each accepted frame
// into the slot and waits until the worker took it, keeps the lane's trigger window and recognition
// region, and runs the two threads that collect the worker's results, group the readings and report
// them through the host's result callback.
//
// Locks: the lane lock is taken before a lane group's lock, never the other way round. The slot
// mutex is taken while the caller (the frame intake) may hold its own lane lock.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/locks.h"
#include "platform/base/time.h"
#include "platform/kobj/kobj.h"
#include "readmill/recog/lane/handed_frames.h"
#include "readmill/recog/lane/recog_environment.h"
#include "readmill/recog/lane/recog_types.h"

class IZN_Color;

namespace readmill {

// One pending group of agreeing readings of a plate.
struct GroupEntry {
    uint32_t created = 0;
    std::wstring text;
    int32_t maxcount = 0;
    Rect box;
    std::vector<std::wstring> readings;
    platform::SystemTime time;
    int32_t score = 0;
    int32_t height = 0;
    std::unique_ptr<uint8_t[]> picture;  // the creating cycle's result picture, 16-bit frame format
};

// A plate of the current result cycle that passed the filters and the text rules.
struct AcceptedPlate {
    Rect box;
    std::wstring text;
    int32_t score = 0;
    int32_t height = 0;
};

class CThread {
  public:
    static constexpr int kMaxRecogRects = 100;
    static constexpr int kMaxGroups = 10;
    static constexpr int kMaxAccepted = 10;
    static constexpr int kMaxPictureBytes = 1920 * 1080 * 2;
    static constexpr int kMaxMaskCells = 1920 * 1080;
    // How long Initialize and ReInit wait for the worker's answer to the open handshake.
    static constexpr uint32_t kHandshakeTimeoutMs = 15000;
    static constexpr int kBlockAttempts = 30000;
    static constexpr int kSettingsBlockAttempts = 3000;
    static constexpr uint32_t kGroupAgeMs = 1500;
    // How long Close waits for the result thread's answer before it joins the threads all the same.
    static constexpr uint32_t kCloseAnswerWaitMs = 2000;
    // Hand-overs in a row that the worker did not take before the lane counts as stalled.
    static constexpr int kStalledHandOvers = 5;

    explicit CThread(RecogEnvironment& environment);
    ~CThread();
    CThread(const CThread&) = delete;
    CThread& operator=(const CThread&) = delete;

    // Writes the lane's settings into its slot and opens it with the worker; starts the two result
    // threads the first time. False when the block cannot be opened or the worker does not answer
    // the handshake in time (the threads are started all the same, so a restarted worker serves the
    // lane after ReInit).
    bool Initialize(int lane, const std::function<bool()>& workerLost = {});
    // Initialize without the open handshake when `open` is false: the threads start and the slot is
    // opened later (ReInit), once a worker answers.
    bool Start(int lane, bool open, const std::function<bool()>& workerLost = {});
    // Writes the settings again and repeats the handshake (after a worker restart or a new engine
    // country); false as for Initialize. workerLost, when given, is asked while the handshake waits:
    // true ends the wait at once (the worker answering it is gone) and ReInit answers false.
    bool ReInit(int lane, const std::function<bool()>& workerLost = {});
    // True when the lane's slot still holds the engine type this client hands over (or there is
    // nothing to check): a worker's start-up empties the block, and settings handed before it are gone.
    bool SlotHoldsSettings() const;
    // Hands a frame of the host's 16-bit format to the worker: refused (false) outside a trigger
    // window in trigger mode and for another size than the lane's. A frame the worker does not take
    // within the frame limit (or whose slot stays locked that long) is also refused, with *notTaken
    // set: the lane goes on with its next frame.
    bool InputFrame(const uint8_t* frame, int width, int height, const platform::SystemTime* time,
                    bool* notTaken = nullptr);
    void TriggerRecog(int recogFrameNo);
    // Rebuilds the region mask from the recognition rectangles.
    bool AddRecogRegion();
    // True when the box (frame pixels) lies in the recognition region.
    bool IsInRecogRegion(int left, int top, int right, int bottom) const;
    bool SetInfor_EngineType();
    bool SetInfor_LPDThreshold();
    // Ends both threads and refuses further frames (the named objects are closed by the destructor);
    // always true.
    bool Close();
    // Empties the reported texts and the pending groups.
    void ResetTriggerState();
    // Sets the slot's Wait_Return event: after a worker restart, a hand-over that waits for the dead
    // worker's acknowledgement goes on.
    void ReleaseWaitingFrame();
    // How a trigger window was ended.
    enum class WindowEnd {
        None,      // no window was open
        Answered,  // the window had its result already (or another lane of its lane group gave it)
        Group,     // the best pending group was reported
        Empty,     // an empty result was reported
    };
    // Ends the lane's open trigger window at once, when its frames can no longer be read (no worker
    // took the lane after a restart): the best pending group is reported, or else an empty result
    // whether ExportAllResults is set or not, so that the host hears of its trigger. The trigger's
    // user parameter goes to *userParam.
    WindowEnd EndTriggerWindowUnread(int32_t* userParam = nullptr);

    // Appends a recognition rectangle in frame pixels of the lane (m_Width x m_Height; for an
    // interlaced lane the field's own coordinates, not doubled) and rebuilds the mask. False when 100
    // rectangles are kept already or the rebuild refuses.
    bool AddRecogRect(const Rect& frameRect);
    void ResetRecogRects();
    int RecogRectCount() const;

    // Result handling, shared by both threads.
    static int CompareCStr(std::wstring_view a, std::wstring_view b);
    static bool ChangeGroup(GroupEntry& group);
    // Overlapping area of two boxes, coordinates clamped to 0..4000.
    static int CoverArea(const Rect& a, const Rect& b);
    void RemoveGroup(int index);
    bool CorrectPlateText(std::wstring& text, int lane) const;

    int32_t m_CamIndex = 0;
    std::atomic<int32_t> m_Width{0};
    std::atomic<int32_t> m_Height{0};
    // Lane state the recognition process sets.
    std::atomic<bool> motionMode{false};
    std::atomic<bool> triggerPending{false};
    std::atomic<bool> ExportAllResults{false};
    std::atomic<int32_t> TriggerUserParam{0};
    std::atomic<bool> vehicleDetectionMode{false};
    std::atomic<int32_t> vehicleDetectionCamera{-1};
    std::atomic<int32_t> RecogFrameNo{0};
    std::atomic<int32_t> nTriggerFrameNo{0};

    bool Running() const { return running_.load(); }
    // True once the worker has left kStalledHandOvers frames in a row untaken while the lane runs;
    // asking clears the count, so a lane is handed over again once per stall.
    bool Stalled();
    // How many frames the worker did not take (refused as such) since the last ask; asking clears it.
    int TakeRefusedFrames() { return refusedFrames_.exchange(0); }
    int GroupCount() const;
    void SetHandshakeTimeoutForTesting(uint32_t ms) { handshakeTimeoutMs_ = ms; }

  private:
    // The slot's named objects, in the order the worker's protocol lists them.
    struct Events {
        platform::NamedEvent wait;
        platform::NamedEvent waitReturn;
        platform::NamedEvent setInfoClose;
        platform::NamedEvent setInfoOpen;
        platform::NamedEvent setInfoOpenReturn;
        platform::NamedMutex mutex;
        platform::NamedEvent returnData;
        platform::NamedEvent returnEnd;
        platform::NamedEvent close;
        platform::NamedEvent closeReturn;
        platform::NamedEvent setInfoEngineType;
        platform::NamedEvent setInfoLPDThreshold;
    };
    struct ResultCycle;

    static uint32_t ResultThreadProc(CThread* self);
    static uint32_t RegionCoverThreadProc(CThread* self);

    bool OpenNamedObjects(int lane);
    bool WriteSettingsAndOpen(bool first, const std::function<bool()>& workerLost);
    // Waits for the worker's answer to the open handshake within the handshake limit.
    bool WaitForOpenAnswer(const std::function<bool()>& workerLost);
    // Waits for the worker to take the frame offered, at most the frame limit; true once taken or once
    // the lane is closed (Close releases a hand-over in progress).
    bool WaitForTake();
    void ReadCycle(const uint8_t* block, const DeepLearningSettings& settings, ResultCycle& cycle);
    void GroupPlates(const ResultCycle& cycle);
    void ScanGroups(const DeepLearningSettings& settings);
    // Reports group g (the region-cover thread passes fromCoverThread); true when the group is gone.
    bool ReportGroup(int g, const DeepLearningSettings& settings, bool fromCoverThread);
    void CallResult(const std::wstring& text, const uint8_t* picture, int32_t plateHeight,
                    const platform::SystemTime& time, const Rect& box, int32_t score, int32_t resultValue);
    // Under the lane lock. `unread`: the window's frames cannot be read any more, and an empty result
    // is reported without ExportAllResults too.
    WindowEnd EndTriggerWindow(const DeepLearningSettings& settings, const platform::SystemTime& cycleTime,
                               bool unread = false);
    void VehicleDetectionPath(const ResultCycle& cycle);
    // Under the lane lock, by TriggerRecog: a trigger that comes while a window is open and keeps its
    // groups goes on with that window; any other opens a window of its own, which no reading of a frame
    // handed before it counts for (in trigger mode the groups left from earlier windows go).
    void OpenTriggerWindow(bool groupsCleared);
    // Under the lane lock, in trigger mode: whether the result cycle counts for the open trigger window
    // (see ResultThreadProc); a cycle whose frame cannot be told loses its plates.
    bool CountsForWindow(ResultCycle& cycle, const DeepLearningSettings& settings);
    bool ConvertFrameIntoSlot(const uint8_t* frame, uint8_t* slot, int width, int height);

    RecogEnvironment& env_;
    std::atomic<bool> running_{false};
    std::atomic<bool> closed_{false};
    std::atomic<int> untakenInRow_{0};
    std::atomic<int> refusedFrames_{0};
    std::atomic<bool> handedOver_{false};  // the lane's settings were written into a worker's slot
    bool threadsStarted_ = false;
    std::unique_ptr<Events> events_;
    uint32_t handshakeTimeoutMs_ = kHandshakeTimeoutMs;
    uint32_t frameTakeTimeoutMs_ = 0;
    IZN_Color* converter_ = nullptr;
    int32_t charValues_[kCharValueCount] = {};

    mutable platform::CriticalSection regionLock_;  // the rectangles and the mask
    int rectCount_ = 0;
    Rect rects_[kMaxRecogRects];
    std::vector<uint8_t> regionMask_;  // (m_Width / 2) x (m_Height / 2) cells, 1 = in a rectangle
    int maskWidth_ = 0;
    int maskHeight_ = 0;

    mutable platform::CriticalSection laneLock_;  // groups, reported texts, trigger window
    int groupCount_ = 0;
    GroupEntry groups_[kMaxGroups];
    bool resultSent_ = false;
    std::map<std::wstring, uint32_t> reportedTexts_;
    uint32_t TriggerTime = 0;
    std::atomic<uint32_t> keepTimeMs_{60000};
    // Trigger windows by number: the last one opened (a hand-over takes it when it begins), and the one
    // open now (under the lane lock). Each frame handed over is kept with its input time and window.
    std::atomic<uint32_t> window_{0};
    uint32_t openWindow_ = 0;
    HandedFrames handed_;

    std::unique_ptr<uint8_t[]> resultPicture_;
    platform::SystemTime resultTime_;
    int coverNext_ = 0;
    Rect coverBoxes_[2];

    platform::Thread resultThread_;
    platform::Thread coverThread_;
};

}  // namespace readmill
