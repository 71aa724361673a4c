// The recorder link's sync-video pump: one thread asking the recorder for frames of the valid cameras
// in turn, or 22 threads that each keep one camera and lock its frames in the multi-camera library;
// the library itself (loading, camera requests, size watch, snapshots, camera status notices).
#include <algorithm>
#include <cstring>

#include "lanekeeper/core/CJV_LPRIPC.h"
#include "lanekeeper/stores/DailyLog.h"
#include "platform/base/clock.h"
#include "platform/base/debug.h"
#include "platform/base/paths.h"

namespace lanekeeper {

using Hold = platform::ScopedLock<platform::CriticalSection>;

namespace {
// Each pump thread waits this long on its stop event before a pass, so it sets both the pace of
// the fetches and how soon an idle thread notices a stop.
constexpr uint32_t kPassWaitMs = 7;
constexpr uint32_t kIdleWaitMs = 100;
// A camera that needs a new request gets it only when more than this has passed since its last
// one; the first request does not wait.
constexpr uint32_t kCamRequestGapMs = 2000;
constexpr uint32_t kSnapshotLimitMs = 1000;
constexpr const char* kPolyeyeFile = "libZnPolyeye.so";
// How long a camera's frames may go on not matching its size before an operator is told.
constexpr uint32_t kMismatchErrorMs = 30000;
}  // namespace

// ---- the library ----

void CJV_LPRIPC::LoadPolyeye() {
    // The lock is held over the whole load, so two callers cannot both load the file or both open
    // a session.
    Hold hold(m_csPolyeye);
    if (!m_Polyeye.IsLoaded()) {
        const auto file = platform::NativePath(m_strExeDir) / kPolyeyeFile;
        if (platform::FileExists(file)) {
            m_Polyeye = platform::SharedLibrary::Load(file.string());
            m_pfnInit = m_Polyeye.Function<decltype(ZNPOLYEYE_Init)>("ZNPOLYEYE_Init");
            m_pfnExecute = m_Polyeye.Function<decltype(ZNPOLYEYE_Execute)>("ZNPOLYEYE_Execute");
            m_pfnUninit = m_Polyeye.Function<decltype(ZNPOLYEYE_Uninit)>("ZNPOLYEYE_Uninit");
            // All three entries or none: with one missing the library is unloaded again, so
            // IsLoaded() also means that the three pointers can be called, which the Init call
            // below relies on.
            if (!m_pfnInit || !m_pfnExecute || !m_pfnUninit) {
                m_Polyeye.Unload();
                m_pfnInit = nullptr;
                m_pfnExecute = nullptr;
                m_pfnUninit = nullptr;
            }
        }
    }
    // Opening the session is separate from loading, so after UninitPolyeye another call reuses the
    // loaded library and opens just a new session.
    if (m_Polyeye.IsLoaded() && !m_hPolyeye) m_hPolyeye = m_pfnInit(this);
}

void CJV_LPRIPC::UninitPolyeye() {
    void* handle = nullptr;
    decltype(&ZNPOLYEYE_Uninit) uninit = nullptr;
    {
        Hold hold(m_csPolyeye);
        // Swapping the handle out under the lock gives it to one caller alone, so a session is not
        // closed twice, and the library call itself runs after the lock is released. The library
        // stays loaded.
        std::swap(handle, m_hPolyeye);
        uninit = m_pfnUninit;
    }
    if (handle && uninit) uninit(handle);
}

// Tells whether the library is loaded, not whether a session is open; PolyeyeHandle answers that.
bool CJV_LPRIPC::HasPolyeye() {
    Hold hold(m_csPolyeye);
    return m_Polyeye.IsLoaded();
}

void* CJV_LPRIPC::PolyeyeHandle() {
    Hold hold(m_csPolyeye);
    return m_hPolyeye;
}

// The lock covers the lookup, or the insertion of a default state for a new camera, and no more.
// The caller uses the reference after it is released, so an entry must not be erased while a pump
// thread works with it.
CJV_LPRIPC::PolyeyeCamState& CJV_LPRIPC::PeyeState(int camera) {
    Hold hold(m_csPolyeye);
    return m_PeyeCam[camera];  // map nodes stay where they are
}

int CJV_LPRIPC::OnZnCmdCallback(ZN_CMD* command) {
    if (!command) return 1;
    // A status notice shares only the command head with ZN_CMD; its fields are read by offset.
    const auto* bytes = reinterpret_cast<const uint8_t*>(command);
    uint16_t number = 0;
    int32_t camera = 0, status = 0;
    std::memcpy(&number, bytes + kZnPeyeCmdNumberOffset, sizeof(number));
    if (number != kZnPeyeCamStatus) return 1;
    std::memcpy(&camera, bytes + kZnPeyeStatusCameraOffset, sizeof(camera));
    std::memcpy(&status, bytes + kZnPeyeStatusValueOffset, sizeof(status));
    static const char* const kNames[] = {"UPDATED", "NOT_ACTIVE", "VIDEO_LOST", "DISCONNECT"};
    // Indexed by the library's status, like kNames: status 0 goes to the owner as 4, while 1 to 3
    // keep their number.
    static const int kCodes[] = {4, 1, 2, 3};
    // Must come before either table is indexed; a status outside 0..3 is dropped without a notice.
    if (status < 0 || status > 3) return 1;
    platform::DebugPrintf("\n[Vard][LPR] ===== ZnPolyEye OnZnCmdCallback ----> ZNPEYE_CAM_STATUS::%s \n",
                          kNames[status]);
    // The library counts cameras from 0 and the owner's notice from 1: camera 0 with status 2
    // becomes OnVideoStatusChange(1, 2).
    if (CIJVIPCClientCallBackExt* owner = GetCallbackTarget())
        owner->OnVideoStatusChange(camera + 1, kCodes[status]);
    return 1;
}

// ---- camera choice ----

int CJV_LPRIPC::NextValidCamera() {
    Hold hold(m_csCam);
    // The smallest of the three sizes, so an index below n fits both the camera list and the valid
    // flags even when their lengths differ.
    const int n =
        std::min<int>({kMaxCameras, static_cast<int>(m_CamInfo.size()), static_cast<int>(m_Valid.size())});
    if (n <= 0) return -1;
    for (int step = 0; step < n; ++step) {
        // The double remainder brings any cursor into 0..n-1, also one left over from a longer
        // list: with n = 4, 6 becomes 2 and -1 becomes 3.
        const int i = ((m_nCursor % n) + n) % n;
        // The cursor moves on before the flag is tested, so the next call starts after the camera
        // returned here. With 4 cameras of which 0 and 2 are valid, successive calls give 0, 2, 0.
        m_nCursor = (i + 1) % n;
        if (m_Valid[i]) return i;
    }
    return -1;
}

void CJV_LPRIPC::ResetCameraRequests() {
    {
        // Flags and reservations go first, the pick flags last. A thread told to pick earlier
        // could still choose by the old valid flags, and its reservation would then be wiped.
        // Until SetValidDVRCamera marks a camera again, the threads find none and idle.
        Hold hold(m_csCam);
        std::fill(m_Valid.begin(), m_Valid.end(), 0);
        m_Taken.clear();
    }
    Hold sync(m_csSync);
    for (auto& t : m_Threads) t->pick = 1;
}

void CJV_LPRIPC::SetValidDVRCamera(int localCam, int valid) {
    Hold hold(m_csCam);
    if (localCam >= 0 && localCam < static_cast<int>(m_Valid.size()) &&
        localCam < static_cast<int>(m_CamInfo.size())) {
        m_Valid[localCam] = valid;
        platform::DebugPrintf(
            "\n !!!!! [CJV_LPRIPC] [Set Valid DVR Camera] [Map DVRCamID = %d, LocalCamID = %d, Valid = %d ] "
            "!!!!! \n",
            m_CamInfo[localCam].Info.DVRCamID, localCam, valid);
    } else {
        platform::DebugPrintf("\n !!!!! [CJV_LPRIPC] [Set Valid DVR Camera] [Error LocalCamID = %d] !!!!! \n",
                              localCam);
    }
}

void CJV_LPRIPC::EnableSyncVideoRequest(int enable) {
    {
        Hold hold(m_csSync);
        // The threads keep running while this is off; each reads it once per pass and skips the
        // fetch, so a frame already being fetched is still delivered.
        m_bSyncVideoRequest = enable;
    }
    platform::DebugPrintf(enable ? "\n ===== [CJV_LPRIPC] [Enable] [Sync Video Request]  ===== \n"
                                 : "\n ===== [CJV_LPRIPC] [Disable] [Sync Video Request] ===== \n");
}

int CJV_LPRIPC::IsSyncVideoRequestEnabled() {
    Hold hold(m_csSync);
    return m_bSyncVideoRequest;
}

// ---- threads ----

void CJV_LPRIPC::StartCamVideoSyncRequestProc() {
    const int count = HasPolyeye() ? kPolyeyeThreads : 1;
    std::vector<std::shared_ptr<SyncThread>> threads;
    for (int i = 0; i < count; ++i) threads.push_back(std::make_shared<SyncThread>());
    {
        Hold hold(m_csSync);
        // Assigning the table drops earlier entries without asking their threads to stop, so a
        // previous run must have been stopped before this.
        m_Threads = threads;
    }
    const bool single = count == 1;
    for (auto& t : threads) {
        // The body works through a plain pointer; the shared pointer in m_Threads, or later in
        // m_LeftBehind, is what keeps the object alive for it.
        SyncThread* raw = t.get();
        // Created suspended so the table is complete before any body runs.
        t->thread.Start([this, raw, single] { SyncThreadBody(raw, single); }, true);
        t->thread.Resume();
    }
}

void CJV_LPRIPC::JoinSyncThread(SyncThread& t) {
    // Unlike StopCamVideoSyncRequestProc this has no limit: it returns only once the thread has
    // ended.
    while (!t.thread.WaitEnded(100)) {
    }
}

void CJV_LPRIPC::StopCamVideoSyncRequestProc(uint32_t limitMs) {
    std::vector<std::shared_ptr<SyncThread>> threads;
    {
        Hold hold(m_csSync);
        // The table is taken out so that the waits below run without the lock. A thread in the
        // middle of a pass needs m_csSync itself and could not reach its stop check if it were
        // held here.
        threads.swap(m_Threads);
    }
    // Every thread is asked first; the limit is one for them all, so that 22 threads that lag wait no
    // longer together than one does.
    for (auto& t : threads) t->stop.Set();
    const uint32_t start = platform::ClockTick();
    for (auto& t : threads) {
        // Waits in short real slices and measures the limit on the process clock.
        bool ended = true;
        while (!t->thread.WaitEnded(10)) {
            // The unsigned difference stays right when the tick wraps. Once the limit is used up,
            // each remaining thread still gets one 10 ms wait, so one that has already ended is
            // not counted as left behind.
            if (platform::ClockTick() - start >= limitMs) {
                ended = false;
                break;
            }
        }
        t->thread.Stop(0);  // joins an ended thread, lets one still running go on alone
        if (!ended) {
            platform::DebugPrintf(
                "\n <<<<<<< CJV_LPRIPC [Stop] sync-video thread left behind (the pump's stop waited %u ms) "
                "<<<<<<< \n",
                limitMs);
            Hold hold(m_csSync);
            m_LeftBehind.push_back(t);  // keeps its event and buffer until it ends
        }
    }
    Hold hold(m_csCam);
    // The threads do not give back their cameras when they end, so without this the next start
    // would find them all taken.
    m_Taken.clear();
}

int CJV_LPRIPC::LeftBehindThreads() {
    // The list can hold threads that have ended since they were left behind, so each is asked
    // whether it runs instead of taking the size.
    Hold hold(m_csSync);
    return static_cast<int>(std::count_if(m_LeftBehind.begin(), m_LeftBehind.end(),
                                          [](const auto& t) { return t->thread.Running(); }));
}

void CJV_LPRIPC::SyncThreadBody(SyncThread* self, bool single) {
    LogPrint(L"\n <<<<<<< CJV_LPRIPC [Run] ThFunc2_CamVideoSyncRequestProc() <<<<<<< \n");
    int local = -1, dvrId = 0, hwW = 0, hwH = 0;
    IPC_RPY_CAM_EXT record;
    for (;;) {
        // The event resets itself when a wait sees it, so whichever of the two waits in this loop
        // gets the signal must leave the loop at once; a later wait would not see it again.
        if (self->stop.Wait(kPassWaitMs).IsSignaled()) break;
        if (!IsSyncVideoRequestEnabled()) continue;
        // A single thread picks a new camera on every pass. One of many picks only while its flag
        // is up and otherwise stays with the camera it has.
        bool pick = single;
        if (!pick) {
            Hold hold(m_csSync);
            pick = self->pick != 0;
        }
        if (pick) {
            const int cam = NextValidCamera();
            bool usable = cam >= 0;
            int id = 0;
            if (usable) {
                // NextValidCamera has released the lock, so the list may have changed and another
                // thread may have been given the same camera. The index is checked again, and the
                // test and the mark in m_Taken share one hold, so that two threads cannot both
                // take it.
                Hold hold(m_csCam);
                auto taken = m_Taken.find(cam);
                id = cam < static_cast<int>(m_CamInfo.size()) ? m_CamInfo[cam].Info.DVRCamID : 0;
                usable = (taken == m_Taken.end() || taken->second == 0) && id >= 1;
                if (usable) {
                    // The single thread must not mark cameras: it comes back to each in turn and
                    // would find them taken on the second round.
                    if (!single) m_Taken[cam] = 1;
                    // The size comes from the row that m_CamMap names for the recorder's id, which
                    // need not be the row `cam`. Without a usable entry it stays 0 x 0, and
                    // GetCamImage then requests nothing for the camera.
                    hwW = hwH = 0;
                    auto it = m_CamMap.find(std::to_string(id));
                    if (it != m_CamMap.end()) {
                        const int row = std::atoi(it->second.c_str());
                        if (row >= 0 && row < static_cast<int>(m_CamInfo.size())) {
                            hwW = m_CamInfo[row].Info.HW_W;
                            hwH = m_CamInfo[row].Info.HW_H;
                        }
                    }
                }
            }
            // With 22 threads and 4 valid cameras, 18 threads end up here on each pass; the longer
            // wait keeps them from polling at the full pace.
            if (!usable) {
                if (self->stop.Wait(kIdleWaitMs).IsSignaled()) break;
                continue;
            }
            local = cam;
            dvrId = id;
            {
                Hold hold(m_csSync);
                self->pick = 0;
            }
        }
        if (local < 0) continue;

        // The route is chosen anew on each pass: with an open session frames come from the
        // multi-camera library, otherwise from the recorder through the IPC client.
        if (PolyeyeHandle()) {
            // The library takes the recorder's id counted from 0, while the owner is told the
            // local index. A result of -2 asks the owner to renew the camera information; 0 means
            // no new frame and is not passed on, though the pass still counts.
            const int result = GetCamImage(dvrId - 1, self->frame, hwW, hwH, record);
            CIJVIPCClientCallBackExt* owner = GetCallbackTarget();
            if (result > 0 && owner)
                owner->OnForwardRpyVideo(local, 4, &record, self->frame.data(), 0);
            else if (result == -2 && owner)
                owner->RpyCameraInfoChange();
            m_FramePasses.fetch_add(1);
            continue;
        }
        IJVIPCClient* client = Client();
        if (!client) continue;
        IPC_REQ_HEADER header;
        header.nKind = kIpcRequestFrame;
        header.nCommand = dvrId;
        IPC_FRAME_REQ req;
        GetValidReqCamSizeID(dvrId, req);
        void* ph = &header;
        void* pd = &req;
        void* prh = nullptr;
        void* prd = nullptr;
        LogPrint(L"\n[Vard][LPR][ThFunc2_CamVideoSyncRequestProc] SyncRequest");
        // A failed request or a reply without data is simply tried again on the next pass and is
        // not counted in m_FramePasses.
        if (!client->SyncRequest(&ph, &pd, &prh, &prd) || !prd) continue;
        auto* reply = static_cast<IPC_RPY_CAM_EXT*>(prd);
        LogPrint(L"\n[Vard][LPR] SyncRequest frame CamID:%d, width:%d, height:%d", local,
                 reply->bmiHeader.width, reply->bmiHeader.height);
        // The pixels follow the reply record directly in the same block, hence the offset by its
        // size.
        if (ForwardRpyVideo(local, reply, reinterpret_cast<uint8_t*>(reply) + sizeof(IPC_RPY_CAM_EXT)) == 1) {
            Hold hold(m_csCam);
            // The request ran without the camera lock and the list may have been replaced by a
            // shorter one meanwhile, so the index is checked again.
            if (local < static_cast<int>(m_CamInfo.size())) {
                m_CamInfo[local].StreamHigh = reply->dwStreamHigh;
                m_CamInfo[local].StreamLow = reply->dwStreamLow;
            }
        }
        m_FramePasses.fetch_add(1);
    }
    LogPrint(L"\n <<<<<<< CJV_LPRIPC [Exit] ThFunc2_CamVideoSyncRequestProc() <<<<<<< \n");
}

// ---- multi-camera frames ----

bool CJV_LPRIPC::MismatchWatch(PolyeyeCamState& state, uint32_t now) {
    Hold hold(m_csMismatch);
    // The two times are shared by all cameras; only `reported` belongs to one. Zero means no run
    // is open. Whole seconds are compared, so a gap of 5999 ms continues the run and one of 6000
    // ms starts a new one.
    if (m_tFirstMismatch == 0 || (now - m_tLastMismatch) / 1000 > 5) {
        m_tFirstMismatch = m_tLastMismatch = now;
        return false;
    }
    // Also in whole seconds: a run of 30999 ms still waits, one of 31000 ms goes on to the report.
    if ((now - m_tFirstMismatch) / 1000 <= 30) {
        m_tLastMismatch = now;
        return false;
    }
    // A camera raises this once; GetCamImage clears the mark when a frame of it is copied.
    if (state.reported) return false;
    m_tFirstMismatch = m_tLastMismatch = 0;
    state.reported = true;
    LogPrint(L"\n[Vard][LPR] GetImg not match over 30 seconds, try to update cams infor.");
    return true;
}

int CJV_LPRIPC::GetCamImage(int camera, std::vector<uint8_t>& frame, int w, int h, IPC_RPY_CAM_EXT& record) {
    void* handle = PolyeyeHandle();
    if (!handle) return 0;
    LogPrint(L"\n[Vard][LPR] nCamID:%d Start getimg!", camera);
    const uint32_t start = platform::ClockTick();
    PolyeyeCamState& st = PeyeState(camera);
    if (w < 1 || h < 1) ReportSizeMismatch(camera, st, w, h, 0, 0, start);
    // `requested` stays set while frames fit and is cleared by a mismatch, so a request goes out
    // at first use and again after frames of the wrong size, more than 2000 ms after the last one.
    if (!st.requested && (!st.everRequested || start - st.requestTick > kCamRequestGapMs) && w > 0 && h > 0) {
        // Each request asks for the other of the two raw sizes, so a camera whose frames did not
        // match is not asked for the same one again.
        st.rawSize = st.rawSize == kZnPeyeRawSizeA ? kZnPeyeRawSizeB : kZnPeyeRawSizeA;
        ZNPEYE_REQ_CAM req;
        req.nCamera = camera;
        req.nRawSize = req.nRawSize2 = st.rawSize;
        m_pfnExecute(handle, &req);
        st.requested = 1;
        st.everRequested = true;
        st.requestTick = start;
        LogPrint(L"\n[Vard][LPR] SetRAWDataSize 9999");
    }
    bool raise = false;
    int result = 0;
    // A failed lock or an empty frame is tried up to three times. A repeated frame or one of the
    // wrong size sets `last` and ends the loop, leaving the next look to the next pass.
    for (int attempt = 0; attempt < 3; ++attempt) {
        ZNPEYE_LOCK_VIDEO_DATA lock;
        lock.nCamera = camera;
        platform::SystemTime* frameTime = nullptr;
        const int locked = m_pfnExecute(handle, &lock);
        frameTime = lock.pTime;
        bool failed = locked == 0;
        bool last = false;
        if (locked) {
            // Only equality is tested, so a sequence that starts over still counts as new.
            // `haveSeq` is needed because a first frame numbered 0 would otherwise equal the
            // initial value.
            if (st.haveSeq && lock.nSeq == st.lastSeq) {
                LogPrint(L"\n[Vard][LPR] nCamID:%d image no update!", camera);
                failed = last = true;
            } else {
                st.lastSeq = lock.nSeq;
                st.haveSeq = true;
            }
            if (lock.nWidth != w && lock.nHeight != h) {
                // Only a frame wider than the known width counts towards asking the owner for new
                // camera information; other mismatches just lead to a new request and the error
                // line.
                if (lock.nWidth > w && lock.nWidth > 0 && lock.nHeight > 0)
                    raise = MismatchWatch(st, start) || raise;
                st.requested = 0;
                LogPrint(L"\n[Vard][LPR] GetImg not match, camID:%d, cam info w:%d, h:%d, frame w:%d, h:%d",
                         camera, w, h, lock.nWidth, lock.nHeight);
                ReportSizeMismatch(camera, st, w, h, lock.nWidth, lock.nHeight, start);
                failed = last = true;
            } else if (!failed) {
                if (!lock.pPixels || lock.nWidth < 1 || lock.nHeight < 1) {
                    failed = true;
                } else {
                    // Two bytes per pixel, matching the bit count of 16 below: 1920 x 1080 gives
                    // 4147200 bytes. The factors are widened first so the product is not computed
                    // in int.
                    const size_t bytes = size_t(lock.nWidth) * size_t(lock.nHeight) * 2;
                    // Pixels and time are copied while the lock is held, because the library's
                    // buffer may be reused after the unlock.
                    frame.assign(lock.pPixels, lock.pPixels + bytes);
                    record = IPC_RPY_CAM_EXT{};
                    record.wSize = 0;
                    if (frameTime) record.stTime = *frameTime;
                    record.bmiHeader = platform::imaging::BitmapInfoHeader{};
                    record.bmiHeader.width = lock.nWidth;
                    record.bmiHeader.height = lock.nHeight;
                    record.bmiHeader.planes = 1;
                    record.bmiHeader.bitCount = 16;
                    record.bmiHeader.compression = 0;
                    record.bmiHeader.sizeImage = static_cast<uint32_t>(bytes);
                    LogPrint(L"\n[Vard][LPR] nCamID:%d GetImg success!", camera);
                    // A good frame ends the camera's run of mismatches, so a later one can be
                    // reported and logged again.
                    st.reported = false;
                    st.mismatching = false;
                    st.mismatchLogged = false;
                    result = locked;
                }
            }
            // Reached after every successful lock, also for a repeated, empty or mismatched frame;
            // the token from the lock tells the library which one to release.
            ZNPEYE_UNLOCK_VIDEO_DATA unlock;
            unlock.nCamera = camera;
            unlock.SetToken(lock.qwToken);
            m_pfnExecute(handle, &unlock);
        }
        platform::Sleep(1);
        if (!failed) break;
        LogPrint(L"\n[Vard][LPR] nCamID:%d GetImg fail!", camera);
        if (last) break;
    }
    LogPrint(L"\n[Vard][LPR] nCamID:%d GetImgTime: %d", camera,
             static_cast<int>(platform::ClockTick() - start));
    // Only a frame that was copied is handed on; a lock without a new frame gives nothing.
    return raise ? -2 : result;
}

// A camera none of whose frames matches its size is never read, and the debug lines above are off at
// a site: an error line says so, once per run of mismatches. A camera without a hardware size is never
// even asked for, so it is named at once; otherwise after half a minute of frames that did not match.
void CJV_LPRIPC::ReportSizeMismatch(int camera, PolyeyeCamState& state, int w, int h, int frameW, int frameH,
                                    uint32_t now) {
    if (state.mismatchLogged) return;
    // The time is kept from the first mismatch of the run: if that was at tick 10000, a frame at
    // 40000 still returns quietly and one at 40001 writes the line.
    if (!state.mismatching) {
        state.mismatching = true;
        state.mismatchSince = now;
    }
    if (w < 1 || h < 1) {
        platform::ErrorPrintf(
            "[CJV_LPRIPC] Camera %d has no hardware size (%d x %d): none of its frames is read", camera + 1,
            w, h);
    } else if (now - state.mismatchSince > kMismatchErrorMs) {
        platform::ErrorPrintf(
            "[CJV_LPRIPC] Camera %d: its %d x %d frames have not matched its size %d x %d for %u s: none is "
            "read",
            camera + 1, frameW, frameH, w, h, kMismatchErrorMs / 1000);
    } else {
        return;
    }
    state.mismatchLogged = true;
}

int CJV_LPRIPC::GetSnapshot(int camera, uint8_t** buffer, int& width, int& height) {
    void* handle = PolyeyeHandle();
    if (!handle || !buffer) return 0;
    const uint32_t start = platform::ClockTick();
    int answer = 0;
    // The limit is checked between tries, so there is at least one try and a slow one can run past
    // it. Neither the sequence number nor the camera's known size is compared: a frame the pump
    // has already delivered will do, and the pump's state is left alone.
    while (!answer && platform::ClockTick() - start <= kSnapshotLimitMs) {
        ZNPEYE_LOCK_VIDEO_DATA lock;
        lock.nCamera = camera;
        const int locked = m_pfnExecute(handle, &lock);
        if (locked) {
            if (lock.pPixels && lock.nWidth > 0 && lock.nHeight > 0) {
                const size_t bytes = size_t(lock.nWidth) * size_t(lock.nHeight) * 2;
                // Allocated only once a frame is there, so after a failure a null pointer is still
                // null; otherwise the caller owns the array and frees it with delete[].
                if (!*buffer) *buffer = new uint8_t[bytes];
                std::memcpy(*buffer, lock.pPixels, bytes);
                width = lock.nWidth;
                height = lock.nHeight;
                answer = locked;
            }
            ZNPEYE_UNLOCK_VIDEO_DATA unlock;
            unlock.nCamera = camera;
            unlock.SetToken(lock.qwToken);
            m_pfnExecute(handle, &unlock);
        }
        platform::Sleep(1);
        LogPrint(answer ? L"\n[Vard][LPR] GetSnapshot nCamID:%d GetImg success!"
                        : L"\n[Vard][LPR] GetSnapshot nCamID:%d GetImg fail!",
                 camera);
    }
    LogPrint(L"\n[Vard][LPR] GetSnapshot nCamID:%d GetImgTime: %d", camera,
             static_cast<int>(platform::ClockTick() - start));
    return answer;
}

}  // namespace lanekeeper
