// The link to the recorder: the IPC client (camera and IO lists, frame and trigger requests, output
// pins), the trigger notifications it receives, and the sync-video pump that fetches one frame after
// another for every camera a lane uses, through the multi-camera library when it is present. What the
// link learns goes to its owner's notification slots. The IPC library is called from several threads
// at once and never under one of the link's locks; no two of the link's locks are held together.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/base/locks.h"
#include "platform/base/time.h"
#include "platform/kobj/kobj.h"
#include "platform/proc/proc.h"
#include "suite/DAZEZ/DAZEZ.h"
#include "suite/ZnCmd/ZnCmd.h"
#include "suite/ZnPolyeye/ZnPolyeye.h"

namespace lanekeeper {

// One camera of the link's list: the recorder's 96-byte record and the camera's two stream handles.
struct tagIPCCamInfo {
    IPC_CAM_RECORD Info;
    uint32_t StreamHigh = 0;
    uint32_t StreamLow = 0;
};

// Resolution code of a frame request for a camera's working size.
uint32_t ResolutionCodeOf(int width, int height);

class CJV_LPRIPC : public CIJVIPCClientCallBackExt, public ZN_CMD_CALLBACK {
  public:
    static constexpr int kMaxCameras = 128;
    static constexpr int kPolyeyeThreads = 22;

    CJV_LPRIPC();
    ~CJV_LPRIPC() override;
    CJV_LPRIPC(const CJV_LPRIPC&) = delete;
    CJV_LPRIPC& operator=(const CJV_LPRIPC&) = delete;

    // The object that receives the link's notifications; null detaches it.
    void SetCallbackTarget(CIJVIPCClientCallBackExt* target);
    CIJVIPCClientCallBackExt* GetCallbackTarget();

    // The camera list, as the link last received it (empty until then).
    int GetCamInfoCount();
    std::vector<tagIPCCamInfo> GetCamInfoList();
    void SetCamInfoList(std::vector<tagIPCCamInfo> list);

    // Connects to the recorder and loads the multi-camera library; 1 connected, 0 failed (the client
    // stays for the caller's clean-up, ReleaseDAZEZ).
    int InitDAZEZ();
    // Uninitialises and releases the client and the multi-camera library's session.
    void ReleaseDAZEZ();
    bool HasClient();
    bool HasPolyeye();
    // Sets the switch that lets trigger notifications in and trigger requests out.
    void SetLinkReady(int ready);

    // Fetches the camera list into `out` and the link's own tables; 1 done, 0 failed.
    int GetDVRInfoList(std::vector<tagIPCCamInfo>& out);
    // Reads the IO module list; 1 done, 0 failed.
    int GetDVRIOList();
    // Arms the next trigger notification; 1 sent, 0 not sent.
    int RequestTriggerProcess();
    // Sets an output pin (module 0..8, pin 0..15); the recorder's answer, non-zero when done, 0 refused.
    uint8_t ToggleOutputPin(int module, int pin, int action);

    // The sync-video pump.
    void StartCamVideoSyncRequestProc();
    // Asks every thread of the pump to end and waits up to `limitMs` for them all together; threads
    // still running then are left behind.
    void StopCamVideoSyncRequestProc(uint32_t limitMs = 10'000);
    void EnableSyncVideoRequest(int enable);
    int IsSyncVideoRequestEnabled();
    void ResetCameraRequests();
    void SetValidDVRCamera(int localCam, int valid);
    // One frame of a camera (0-based) from the multi-camera library, into *buffer (allocated with new[]
    // when null); non-zero when done.
    int GetSnapshot(int camera, uint8_t** buffer, int& width, int& height);
    // Threads of the pump that did not end within the stop limit and still run.
    int LeftBehindThreads();

    // Library callbacks.
    void OnRpyVideo(unsigned int recorderCamera, IPC_RPY_CAM* cam, void* data) override;
    void OnRpyTrigger(IPC_REQ_HEADER* header, void* data) override;
    void OnServerRestart() override;
    void OnDVRRestart() override;
    int OnZnCmdCallback(ZN_CMD* command) override;

    // Frame request data for a recorder camera.
    void GetValidReqCamSizeID(int dvrCamId, IPC_FRAME_REQ& req);
    // Hands a recorder frame reply to the owner; 1 for a good frame.
    int ForwardRpyVideo(int localCam, IPC_RPY_CAM_EXT* reply, void* data);

    // The core settings file the link writes the camera count to.
    const std::wstring& CoreSettingsPath() const { return m_strCoreIniPath; }
    // Frame fetches the sync-video threads have finished (one per camera served in a pass).
    uint64_t FramePasses() const { return m_FramePasses.load(); }

  private:
    std::atomic<uint64_t> m_FramePasses{0};
    struct SyncThread {
        platform::Thread thread;
        platform::NamedEvent stop = platform::NamedEvent::CreateUnnamed(platform::EventReset::Auto);
        int pick = 1;
        std::vector<uint8_t> frame;
    };
    struct PolyeyeCamState {
        int requested = 0;
        bool everRequested = false;
        uint32_t requestTick = 0;
        int rawSize = 0;
        int32_t lastSeq = 0;
        bool haveSeq = false;
        bool reported = false;
        // Frames have not matched the camera's size since `mismatchSince`, and whether the error line
        // about them was written.
        bool mismatching = false;
        uint32_t mismatchSince = 0;
        bool mismatchLogged = false;
    };

    void RpyIOModuleStatus(const uint8_t* data);
    void RpyIOPinStatus(const uint8_t* data);
    void RpyCfgChangeTrigger(const uint8_t* data);
    void GetStreamFrameHandleList();
    int NextValidCamera();
    void SyncThreadBody(SyncThread* self, bool single);
    int GetCamImage(int camera, std::vector<uint8_t>& frame, int w, int h, IPC_RPY_CAM_EXT& record);
    void ReportSizeMismatch(int camera, PolyeyeCamState& state, int w, int h, int frameW, int frameH,
                            uint32_t now);
    bool MismatchWatch(PolyeyeCamState& state, uint32_t now);
    PolyeyeCamState& PeyeState(int camera);
    void LoadPolyeye();
    void UninitPolyeye();
    static void JoinSyncThread(SyncThread& t);
    IJVIPCClient* Client();
    void* PolyeyeHandle();
    std::string ModuleLostText();

    std::wstring m_strExeDir;
    std::wstring m_strCoreIniPath;

    platform::CriticalSection m_csOwner;
    CIJVIPCClientCallBackExt* m_pTarget = nullptr;

    platform::CriticalSection m_csClient;
    IJVIPCClient* m_pClient = nullptr;
    IPC_CLIENT_CREATE m_Create;

    // Camera lock: the camera list and map, stream handles, valid flags, pick flags, taken cameras.
    platform::CriticalSection m_csCam;
    std::vector<tagIPCCamInfo> m_CamInfo;
    std::map<std::string, std::string> m_CamMap;
    std::vector<int> m_Valid;
    std::map<int, int> m_Taken;
    int m_nCursor = 0;
    int m_bAsyncVideo = 0;
    int m_bStopMark = 0;

    platform::CriticalSection m_csTrigger;
    int m_bLinkReady = 0;

    platform::CriticalSection m_csIO;
    std::vector<uint8_t> m_IOList;
    int m_ModuleStatus[kIpcMaxIoModules] = {};
    uint32_t m_dwLostBits = 0xFFFF;
    uint32_t m_dwLastLostMask = 0;
    platform::SystemTime m_tLastIOLost{};
    platform::SystemTime m_tCreated{};

    // Written only by the IPC library's notification thread.
    uint8_t m_InNow[kIpcMaxIoModules][kIpcPinsPerModule] = {};
    uint8_t m_OutNow[kIpcMaxIoModules][kIpcPinsPerModule] = {};
    uint8_t m_InPrev[kIpcMaxIoModules][kIpcPinsPerModule] = {};
    uint8_t m_OutPrev[kIpcMaxIoModules][kIpcPinsPerModule] = {};

    // Sync switch lock: the switch, the thread counter and the thread table.
    platform::CriticalSection m_csSync;
    int m_bSyncVideoRequest = 0;
    std::vector<std::shared_ptr<SyncThread>> m_Threads;
    std::vector<std::shared_ptr<SyncThread>> m_LeftBehind;

    // Multi-camera library.
    platform::CriticalSection m_csPolyeye;
    platform::SharedLibrary m_Polyeye;
    decltype(&ZNPOLYEYE_Init) m_pfnInit = nullptr;
    decltype(&ZNPOLYEYE_Execute) m_pfnExecute = nullptr;
    decltype(&ZNPOLYEYE_Uninit) m_pfnUninit = nullptr;
    void* m_hPolyeye = nullptr;
    std::map<int, PolyeyeCamState> m_PeyeCam;  // by recorder camera (0-based)
    platform::CriticalSection m_csMismatch;
    uint32_t m_tFirstMismatch = 0;
    uint32_t m_tLastMismatch = 0;
};

}  // namespace lanekeeper
