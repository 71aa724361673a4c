// The viewer's dialog: a page of four cameras with their live and recognition pictures, plate texts and
// heights, buttons to connect to Lanekeeper, switch pages and trigger a lane's recognition. It serves
// the viewer pipe and draws the received pictures on a thread of its own.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <mutex>
#include <vector>

#include "lanekeeper/remote/viewerpipe/ViewerPipe.h"
#include "platform/base/locks.h"
#include "platform/kobj/kobj.h"
#include "platform/ui/dialog.h"

namespace platescope {

namespace ui = platform::ui;
using lanekeeper::remote::LPRViewIPCParam;
using lanekeeper::remote::ViewerPipeServerParams;
using ui::UINT;

inline constexpr UINT kAboutDialogId = 100;
inline constexpr UINT kPlatescopeDialogId = 102;
inline constexpr UINT kAboutCommand = 16;
inline constexpr UINT kShowButtonId = 1000;
inline constexpr UINT kFirstLiveFrameId = 1001;
inline constexpr UINT kSwitchPageButtonId = 1005;
inline constexpr UINT kFirstRecogFrameId = 1006;
inline constexpr UINT kFirstPlateTextId = 1010;
inline constexpr UINT kFirstPlateHeightId = 1014;
inline constexpr UINT kFirstCameraLabelId = 1018;
inline constexpr UINT kConnectButtonId = 1022;
inline constexpr UINT kFirstLaneButtonId = 1023;
inline constexpr UINT kLastLaneButtonId = 1038;
inline constexpr UINT kFirstLaneLabelId = 1039;
inline constexpr int kCamerasPerPage = 4;
inline constexpr char kShowMaintenanceEvent[] = "Global\\_VYR_LANEKEEPER_USER_SHOW_MAIM_TESTDLG";

const ui::DialogTemplate& PlatescopeDialogTemplate();

// Where a picture of w x h pixels goes inside an area of rw x rh pixels: never enlarged, aspect kept.
struct FittedSize {
    int width = 0;
    int height = 0;
};
FittedSize FitPicture(int w, int h, int rw, int rh);

class CPlatescopeDlg : public ui::CDialog, public LPRViewIPCParam {
  public:
    // The time the dialog's end may wait for its threads in all, and what a later step still waits
    // once it is spent.
    static constexpr uint32_t kStopLimitMs = 7000;
    static constexpr uint32_t kStopGraceMs = 100;

    CPlatescopeDlg();
    ~CPlatescopeDlg() override;

    // The program closes the dialog on SIGTERM and SIGINT.
    void CloseOnTerminate(bool on) { m_bCloseOnTerminate = on; }

    bool OnInitDialog() override;
    bool PreTranslateMessage(ui::MSG* msg) override;
    void OnDestroy() override;

    void OnBnClickedShow();
    void OnBnClickedSwitchPage();
    void OnBnClickedConnect();
    void OnLaneButton(UINT id);
    int SetConnected(int enable);
    int SendTriggerRecognition(int lane);
    void OnPipeMessage(const char* text, const unsigned char* payload, int payloadLength) override;
    void ReleasePictures();
    // Clears every frame to its background, as the dialog repainted with its background erased.
    void ErasePictures();

    // For the view and the tests: the destination of the last picture drawn into a frame (empty
    // before any), whether a slot holds a picture, and how many rounds the drawing thread has made.
    ui::RECT DrawnRect(UINT frameId) const;
    bool SlotFilled(bool live, int slot) const;
    uint64_t DrawRounds() const { return m_drawRounds.load(); }

  private:
    using Picture = std::vector<unsigned char>;
    struct Slots {
        std::timed_mutex lock;
        std::array<Picture, kCamerasPerPage> pictures;
    };

    int DrawThread();
    // Ends the pipe's server and the drawing thread within one limit for both; a thread held past it
    // (in a call that does not return) is left running and the program ends without its teardown.
    void StopThreads();
    // Takes the picture of one slot out; false when the lock was not had in time or the slot is empty.
    bool TakePicture(Slots& slots, int slot, int waitMs, Picture& out);
    void StorePicture(Slots& slots, int slot, const unsigned char* payload, int length);
    // Draws one picture into its frame; false when drawing must end (no memory, conversion failed).
    bool DrawPicture(const Picture& picture, UINT frameId);
    void SetCameraLabels();
    // Sets a control's text on the dialog's own thread (the pipe thread never waits for it).
    void PostText(UINT id, std::wstring text);
    int SendGetLPRData(int enable);
    void KeepConnectedMutex();

    platform::NamedMutex m_hConnected;
    std::atomic<int> m_nPage{0};
    ViewerPipeServerParams m_pipeServer;
    Slots m_live;
    Slots m_recog;
    platform::Thread m_drawThread;
    std::atomic<int> m_bConnected{0};
    std::atomic<int> m_bStop{0};
    // Set when a slot is filled or the state changes, so the drawing thread sleeps otherwise.
    platform::NamedEvent m_drawWake;
    std::atomic<uint64_t> m_drawRounds{0};
    std::mutex m_paintLock;  // held while a frame is drawn or erased
    mutable std::mutex m_drawnLock;
    std::array<ui::RECT, 2 * kCamerasPerPage> m_drawn{};
    bool m_bShowVisible = false;
    bool m_bCloseOnTerminate = false;
};

}  // namespace platescope
