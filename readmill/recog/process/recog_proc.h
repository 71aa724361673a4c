// The one recognition process of the library: 16 lanes with their frame sizes, motion state and
// recognition rectangles, the per-lane clients of the OCR worker, the start and end of recognition,
// frame intake and triggers, and the supervision of the worker process (start, keep-alive, restart,
// HTTP alarms) with the switch of the outside recognisers.
//
// Locks: the main lock guards the open-lane count, each lane lock its LaneRecord, the start lock the
// running flag. No operation holds two of them at once. The frame intake holds a lane lock while the
// lane client takes the slot's named mutex.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/base/locks.h"
#include "platform/base/time.h"
#include "platform/kobj/kobj.h"
#include "readmill/params/readmill_app.h"
#include "readmill/recog/lane/cthread.h"
#include "readmill/recog/lane/recog_environment.h"
#include "readmill/recog/lane/recog_types.h"
#include "readmill/recog/process/motion.h"
#include "readmill/recog/process/worker_supervision.h"

namespace readmill {

inline constexpr int defMaxLaneNo = 16;
inline constexpr int kMaxLanePixels = 1920 * 1080;
// The smallest lane that recognition and motion sampling can work on.
inline constexpr int kMinLaneWidth = 4;
inline constexpr int kMinLaneHeight = 2;
inline constexpr size_t kReductionBytes = 1920 * 1080 * 2;

struct PendingTrigger {
    bool pending = false;
    int32_t recogFrameNo = 0;
    bool exportAllResults = false;
    int32_t userParam = 0;
    platform::SystemTime time;
    int32_t count = 0;
};

struct LaneRecord {
    bool bRecog = false;
    int32_t laneGroup = -1;
    int8_t nRes = -1;
    int32_t width = 0;
    int32_t height = 0;
    // The size the lane was opened with: frames must come in this size (larger ones are then reduced
    // to width x height).
    int32_t declaredWidth = 0;
    int32_t declaredHeight = 0;
    int32_t processedHeight = 0;
    bool interlaced = false;
    bool frameFormat = true;
    int32_t frameSize = 0;
    uint32_t lastInputTick = 0;
    int32_t motionWidth = 0;
    int32_t motionHeight = 0;
    int32_t samplingStep = 0;
    int32_t rowSkip = 0;
    std::unique_ptr<MotionDetector> motionDetector;
    int32_t level = 2;
    std::vector<uint8_t> grey;
    int32_t recogRectCount = 0;
    Rect recogRects[CThread::kMaxRecogRects];
    bool motion = false;
    bool motionExportAll = false;
    bool lastMotionResult = false;
    uint32_t lastMotionTick = 0;
    PendingTrigger trigger;  // noted while the deep-learning switch is off

    bool IsOpen() const { return width > 0; }
    void Reset();
    // Frame size, sampling step and row skip for the current frame format, then the detector and
    // the grey image; false when either cannot be made.
    bool CreateMotionDetector();
    void FreeBuffers();
};

// The motion image size of a lane: halve while at least 320 (240), then a multiple of 4 (2).
int MotionWidthFor(int width);
int MotionHeightFor(int height);

// Grey motion image of a packed YUV 4:2:2 frame: the Y byte of every sampled pixel.
void SampleGreyYuv(const uint8_t* frame, uint8_t* grey, int motionWidth, int motionHeight, int samplingStep,
                   int rowSkip);

// Bilinear reduction of a packed YUV 4:2:2 frame (10-bit fixed point). Reads stay inside the source
// whatever the two sizes.
void DownscaleFrame(const uint8_t* src, int srcWidth, int srcHeight, uint8_t* dst, int dstWidth,
                    int dstHeight);

class CRecogProc : public RecogProcHooks, public SupervisedProcess {
  public:
    CRecogProc();
    ~CRecogProc() override;
    CRecogProc(const CRecogProc&) = delete;
    CRecogProc& operator=(const CRecogProc&) = delete;

    bool Initialised() const { return initialised_; }
    // The ready event: signalled except while a country change restarts recognition.
    bool WaitReady(uint32_t timeoutMs) const;

    int LPROpenLane(int lane, int width, int height);
    void LPRCloseLane(int lane);
    int LPRSetTriggerMode(int lane, bool motion, bool exportAllResults);
    int LPRSetMotionSensitivity(int lane, int level);
    int LPRAddMotionRect(int lane, int srcWidth, int srcHeight, const Rect* rect);
    int LPRResetMotionRect(int lane);
    int LPRAddRecogRect(int lane, int srcWidth, int srcHeight, Rect* rect);
    int LPRResetRecogRect(int lane);
    int LPRSetRecogFlag(int lane, bool enable, bool flag);
    int LPRRecogStart(bool fromRestart, bool frameFormat);
    int LPRRecogEnd();
    int LPRVideoInput(int lane, int width, int height, const uint8_t* frame, platform::SystemTime time);
    int LPRTriggerRecog(int lane, int recogFrameNo, bool exportAllResults, int userParam);
    int RecogProcCmd(int type, int laneOrGroup, const char16_t* text);

    // RecogProcHooks
    bool Restart() override;
    void PushEngineType() override;
    void PushLpdThresholds() override;

    // Read-only views for the supervision threads and tests.
    CThread* Client(int lane) const override;
    bool Running() const;
    bool WorkerVersionOk() const { return workerVersionOk_; }
    bool WorkersStarted() const override { return workersStarted_; }
    LaneRecord LaneSnapshotForTesting(int lane);

    // How long the start waits for the worker's version answer before it counts as "false".
    static void SetVersionTimeoutForTesting(uint32_t ms);
    static uint32_t VersionTimeout();
    static constexpr uint32_t kVersionTimeoutMs = 20000;

  private:
    // SupervisedProcess: what only the worker supervision asks.
    bool KeepAliveHeld() const override { return stopKeepAliveDLV; }
    platform::NamedEvent& KeepAliveAnswer() override { return keepAliveRespond_; }

    bool DeepLearningOn(int32_t* engineCountry = nullptr) const;
    void StartSwitchThread();
    // Follows the outside recognisers' switch events until "LPR_3rdparty_close".
    void ExtRecogEnableThread();
    void StopSwitchThread();
    // Starts the lane client's threads and, with `open`, opens its slot with the worker; false when the
    // opening was not answered.
    bool InitializeClient(int lane, CThread& client, bool debug, bool open);
    // The worker's answer to its start: "version OK", "version false" for the machine or for a block it
    // could not make, or none (missing, ended before it answered, or slower than the version wait).
    enum class VersionAnswer { Ok, Refused, WithoutBlock, None };
    // Ends every worker, starts a new one and waits for its version answer.
    VersionAnswer StartWorkerAndWaitForVersion();
    // Ends every worker, those this process started included, and removes the shared block they
    // leave behind when nobody holds it any more.
    void EndWorker();
    // Opens the worker's keep-alive and version events (the contract's: this account's own); false when
    // one cannot be opened.
    bool OpenWorkerEvents();

    bool initialised_ = false;
    // This host's claim on the runtime root: the worker's objects there serve one host only.
    bool hostClaimed_ = false;
    std::unique_ptr<platform::NamedEvent> ready_;
    int32_t defaultWidth_ = 720;
    int32_t defaultHeight_ = 576;

    platform::CriticalSection mainLock_;
    int32_t openLanes_ = 0;
    std::array<platform::CriticalSection, defMaxLaneNo> laneLocks_;
    std::array<LaneRecord, defMaxLaneNo> lanes_;
    std::array<std::unique_ptr<uint8_t[]>, defMaxLaneNo> reduction_;  // one per lane, made on first need
    int32_t frameSizeGroupCount_ = 0;
    struct FrameSizeGroup {
        int32_t width = 0;
        int32_t height = 0;
    };
    std::array<FrameSizeGroup, defMaxLaneNo> frameSizeGroups_;

    mutable platform::CriticalSection startLock_;
    bool running_ = false;
    std::atomic<bool> frameFormat_{true};
    platform::CriticalSection switchLock_;
    bool switchFlag_ = true;

    // Outside recognisers' switch.
    platform::NamedEvent switchEnable_, switchDisable_, switchEnableRespond_, switchDisableRespond_,
        switchClose_;
    std::unique_ptr<platform::Thread> switchThread_;
    std::atomic<bool> switchStop_{false};

    std::atomic<int32_t> idlv_EngineCountry{0};
    std::atomic<bool> stopKeepAliveDLV{false};
    // Set when a start with the deep-learning switch off ended the worker.
    std::atomic<bool> workerEnded_{false};
    std::atomic<bool> workersStarted_{false};
    std::atomic<bool> workerVersionOk_{false};
    // Set by a start whose worker answered "false" because it could not make its shared block.
    bool workerWithoutBlock_ = false;
    platform::NamedEvent keepAliveAsk_, keepAliveRespond_, versionOk_, versionFalse_;

    std::array<std::atomic<CThread*>, defMaxLaneNo> clients_{};
    std::unique_ptr<RecogEnvironment> environment_;
    std::unique_ptr<WorkerSupervisor> supervisor_;
};

}  // namespace readmill
