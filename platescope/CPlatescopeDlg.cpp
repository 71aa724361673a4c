// The viewer's dialog: its template, the buttons, the messages from Lanekeeper and the drawing thread
// that converts the received 16-bit pictures and fits them into their frames.
#include "platescope/CPlatescopeDlg.h"

#include <json/json.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <memory>
#include <new>
#include <opencv2/imgproc.hpp>
#include <string>

#include "platform/base/debug.h"
#include "platform/base/stop_deadline.h"
#include "platform/base/text.h"
#include "platform/imaging/bitmap_info.h"
#include "platform/ui/controls.h"
#include "platform/ui/keyboard.h"
#include "platform/ui/signal_bridge.h"
#include "suite/VyrDDrawV2/VyrDDrawV2.h"

namespace platescope {

namespace remote = lanekeeper::remote;

namespace {

// For texts that no code looks up by id, such as the "Recognize Lane:" caption, so it may be used
// more than once.
constexpr UINT kNoId = 0xFFFF;
constexpr uint32_t kButton = ui::WS_VISIBLE | ui::WS_TABSTOP;
constexpr uint32_t kText = ui::WS_VISIBLE | ui::SS_LEFT;
constexpr uint32_t kFrame = ui::WS_VISIBLE | ui::SS_BITMAP;

// A template rectangle from its corner and size, in dialog units.
ui::RECT Du(int x, int y, int w, int h) { return {x, y, x + w, y + h}; }

// Each per-camera row takes its own first id and counts up by slot, and the 16 lane buttons do the
// same by lane. The handlers reach the controls by that arithmetic, so the ids of a row must stay
// consecutive.
ui::DialogTemplate BuildTemplate() {
    using K = ui::WindowKind;
    ui::DialogTemplate t;
    t.id = kPlatescopeDialogId;
    t.caption = L"Platescope";
    t.style = ui::WS_POPUP | ui::WS_CAPTION | ui::WS_SYSMENU | ui::WS_VISIBLE;
    t.rect = Du(0, 0, 511, 307);
    auto& c = t.controls;
    c.push_back({K::Button, kConnectButtonId, L"Connect", kButton, Du(13, 7, 72, 14)});
    c.push_back({K::Button, kSwitchPageButtonId, L"Switch Page", kButton, Du(102, 7, 72, 14)});
    // Built without WS_VISIBLE, so the button starts hidden until the key combination in
    // PreTranslateMessage shows it.
    c.push_back({K::Button, kShowButtonId, L"Show", ui::WS_TABSTOP, Du(236, 7, 50, 14)});
    c.push_back({K::Button, ui::IDOK, L"OK", ui::WS_TABSTOP | ui::BS_DEFPUSHBUTTON, Du(288, 7, 15, 14)});
    c.push_back({K::Button, ui::IDCANCEL, L"Close", kButton, Du(434, 7, 70, 14)});
    const int cameraX[] = {7, 132, 259, 383}, laneX[] = {68, 194, 324, 445};
    const int liveX[] = {7, 132, 257, 382}, recogX[] = {7, 132, 257, 383};
    const int plateX[] = {7, 133, 260, 386}, heightX[] = {101, 222, 351, 478};
    const int heightW[] = {25, 30, 25, 25}, heightH[] = {20, 21, 21, 20};
    for (int i = 0; i < kCamerasPerPage; ++i) {
        const UINT k = static_cast<UINT>(i);
        c.push_back({K::Static, kFirstCameraLabelId + k, L"Static", kText, Du(cameraX[i], 29, 55, 10)});
        c.push_back({K::Static, kFirstLaneLabelId + k, L"Static", kText, Du(laneX[i], 29, 45, 10)});
        c.push_back({K::Static, kFirstLiveFrameId + k, L"", kFrame, Du(liveX[i], 41, 120, 90)});
        c.push_back({K::Static, kFirstRecogFrameId + k, L"", kFrame, Du(recogX[i], 136, 120, 90)});
        c.push_back({K::Static, kFirstPlateTextId + k, L".", kText, Du(plateX[i], 229, 85, 20)});
        c.push_back(
            {K::Static, kFirstPlateHeightId + k, L".", kText, Du(heightX[i], 229, heightW[i], heightH[i])});
    }
    c.push_back({K::Static, kNoId, L"Recognize Lane:", kText, Du(58, 260, 59, 15)});
    const int laneButtonX[] = {120, 152, 184, 216, 249, 281, 313, 345};
    // Two rows of eight: i = 8 is labelled "9" and goes back to x = 120, in the lower row at y =
    // 276.
    for (UINT i = 0; i < 16; ++i)
        c.push_back({K::Button, kFirstLaneButtonId + i, std::to_wstring(i + 1), kButton,
                     Du(laneButtonX[i % 8], i < 8 ? 257 : 276, 30, 14)});
    return t;
}

const ui::DialogTemplate& AboutTemplate() {
    using K = ui::WindowKind;
    static const ui::DialogTemplate t{
        kAboutDialogId,
        L"About Platescope",
        ui::WS_POPUP | ui::WS_CAPTION | ui::WS_SYSMENU | ui::WS_VISIBLE,
        // Wide enough for its title bar (the title, the system menu's button and the close box) also at
        // the desktop's larger text sizes, which the title bar follows.
        Du(0, 0, 210, 62),
        {
            {K::Static, kNoId, L"Platescope, Version 1.0", kText, Du(42, 14, 114, 8)},
            {K::Button, ui::IDOK, L"OK", kButton | ui::BS_DEFPUSHBUTTON, Du(153, 41, 50, 14)},
        }};
    return t;
}

// An integer field of a message; 0 when it is missing or not an integer.
int IntField(const Json::Value& message, const char* key) {
    // On a const value, operator[] adds nothing for a missing key but yields a null value, which
    // then fails isInt.
    const Json::Value& v = message[key];
    // isInt also rejects numbers outside the range of int, so asInt is not asked for a conversion
    // it would throw on.
    return v.isInt() ? v.asInt() : 0;
}

}  // namespace

const ui::DialogTemplate& PlatescopeDialogTemplate() {
    // Built on the first call and kept for the life of the program, so the returned reference
    // stays valid.
    static const ui::DialogTemplate tmpl = BuildTemplate();
    return tmpl;
}

// Keeps the picture's proportions and never enlarges it. The side that meets the frame first is
// set, the other follows from it, rounded down: 1600 x 1200 in 178 x 133 is the narrower shape, so
// the height becomes 133 and the width 1600 * 133 / 1200 = 177.
FittedSize FitPicture(int w, int h, int rw, int rh) {
    FittedSize fit;
    if (w <= 0 || h <= 0 || rw <= 0 || rh <= 0) return fit;
    if (static_cast<double>(w) / h > static_cast<double>(rw) / rh) {
        fit.width = std::min(w, rw);
        // The product is made in 64 bits because two large int sizes could overflow. A very flat
        // picture can round down to 0 here (1000 x 1 in 100 x 100), which DrawPicture checks for.
        fit.height = static_cast<int>(static_cast<int64_t>(h) * fit.width / w);
    } else {
        fit.height = std::min(h, rh);
        fit.width = static_cast<int>(static_cast<int64_t>(w) * fit.height / h);
    }
    return fit;
}

// The wake event resets itself: one wait uses up the signal, and several signals set during a
// drawing round count as one. That is enough, since a connected round looks at every slot.
CPlatescopeDlg::CPlatescopeDlg()
    : CDialog(PlatescopeDialogTemplate()),
      m_drawWake(platform::NamedEvent::CreateUnnamed(platform::EventReset::Auto)) {
    OnClicked(kShowButtonId, [this] { OnBnClickedShow(); });
    OnClicked(kSwitchPageButtonId, [this] { OnBnClickedSwitchPage(); });
    OnClicked(kConnectButtonId, [this] { OnBnClickedConnect(); });
    for (UINT id = kFirstLaneButtonId; id <= kLastLaneButtonId; ++id)
        OnClicked(id, [this, id] { OnLaneButton(id); });
    OnMessage(ui::WM_SYSCOMMAND, [this](ui::WPARAM wParam, ui::LPARAM lParam) -> ui::LRESULT {
        // The system uses the low four bits of a WM_SYSCOMMAND code itself, so they are masked off
        // before the comparison.
        if ((wParam & 0xFFF0) == kAboutCommand) {
            ui::CDialog about(AboutTemplate(), this);
            about.DoModal();
            return 0;
        }
        // Every other command (the system close) takes the window's default handling.
        return DefWindowProc(ui::WM_SYSCOMMAND, wParam, lParam);
    });
}

CPlatescopeDlg::~CPlatescopeDlg() {
    // A dialog that never got to OnDestroy still ends its threads.
    StopThreads();
    ReleasePictures();
}

// Runs from OnDestroy and again from the destructor. Both stops share one time limit: what the
// pipe server uses is taken from the drawing thread's share, though that thread gets at least
// kStopGraceMs.
void CPlatescopeDlg::StopThreads() {
    const platform::Deadline deadline(kStopLimitMs);
    remote::StopPipeServer(m_pipeServer, deadline.Limit(remote::kPipeServerStopLimitMs));
    // The flag must be set before the event. A thread woken first could still read the old value
    // and go back to waiting.
    m_bStop.store(1);
    m_drawWake.Set();
    const uint32_t limitMs = std::max(deadline.Remaining(), kStopGraceMs);
    if (!m_drawThread.Stop(limitMs))
        platform::ErrorPrintf("Platescope: the drawing thread did not end within %u ms, left running\n",
                              limitMs);
}

bool CPlatescopeDlg::OnInitDialog() {
    CDialog::OnInitDialog();
    if (auto menu = ui::GetSystemMenu(m_hWnd)) {
        menu->AppendMenu(ui::MF_SEPARATOR);
        menu->AppendMenu(ui::MF_STRING, kAboutCommand, L"&About Platescope...");
    }
    SetCameraLabels();
    for (UINT i = 0; i < kCamerasPerPage; ++i) SetDlgItemText(kFirstLaneLabelId + i, L"");
    // The frames' surfaces are made here, on the dialog's own thread, so that a view of the dialog
    // knows them before the drawing thread fills them.
    for (UINT i = 0; i < kCamerasPerPage; ++i) {
        ui::GetPictureSurface(GetDlgItem(kFirstLiveFrameId + i));
        ui::GetPictureSurface(GetDlgItem(kFirstRecogFrameId + i));
    }
    // Starts only after the surfaces exist, because DrawPicture asks for them from this thread.
    m_drawThread.Start([this] { DrawThread(); });
    // Before the pipe serves: once Lanekeeper can reach the viewer, a request to end is honoured.
    if (m_bCloseOnTerminate) ui::CloseWindowOnTerminate(m_hWnd);
    // Comes last because OnPipeMessage can be called from here on, and it relies on the controls
    // and the drawing thread being there.
    remote::StartPipeServer(m_pipeServer, remote::kPlatescopePipeName, this);
    return true;
}

// Ctrl and Shift held down with one of the two key codes toggles the Show button. A negative
// GetKeyState means the key is down. The message still goes on to the base class, and nothing
// toggles while the dialog is disabled, as it is behind a modal one.
bool CPlatescopeDlg::PreTranslateMessage(ui::MSG* msg) {
    if (msg->message == ui::WM_KEYDOWN && (msg->wParam == 75 || msg->wParam == 107) &&
        ui::GetKeyState(ui::VK_CONTROL) < 0 && ui::GetKeyState(ui::VK_SHIFT) < 0 &&
        ui::IsWindowEnabled(m_hWnd)) {
        m_bShowVisible = !m_bShowVisible;
        ui::ShowWindow(GetDlgItem(kShowButtonId), m_bShowVisible ? ui::SW_SHOW : ui::SW_HIDE);
    }
    return CDialog::PreTranslateMessage(msg);
}

void CPlatescopeDlg::OnDestroy() {
    CDialog::OnDestroy();
    if (m_bCloseOnTerminate) ui::CloseWindowOnTerminate(nullptr);
    // Sent whatever the connection state is, so that Lanekeeper is told to stop sending before the
    // pipe server and the drawing thread are ended.
    SetConnected(0);
    StopThreads();
}

void CPlatescopeDlg::SetCameraLabels() {
    const int page = m_nPage.load();
    // The labels count from 1 while cam_id counts from 0: slot 1 on page 2 reads "Camera 10" and
    // shows the messages with cam_id 9.
    for (int slot = 0; slot < kCamerasPerPage; ++slot)
        SetDlgItemText(kFirstCameraLabelId + slot, L"Camera " + std::to_wstring(4 * page + slot + 1));
}

// Lets another thread change a control: the call is queued to the window and carries its own copy
// of the text, since the caller's string is gone by the time it runs. An unchanged text is not set
// again.
void CPlatescopeDlg::PostText(UINT id, std::wstring text) {
    ui::PostCall(m_hWnd, [this, id, text = std::move(text)] {
        if (GetDlgItemText(id) != text) SetDlgItemText(id, text);
    });
}

// Asks for the cameras of the current page, so m_nPage must already hold the new page when this is
// called. Page 2 asks for four cameras starting at 8.
int CPlatescopeDlg::SendGetLPRData(int enable) {
    const std::string text =
        remote::BuildGetLPRDataText(enable, kCamerasPerPage * m_nPage.load(), kCamerasPerPage);
    return remote::SendToPipe(remote::kLanekeeperPipeName, text.c_str(), 200) ? 1 : 0;
}

// Only the existence of the named mutex matters here, as it is never locked. A handle already held
// is kept, so a page switch does not open a second one.
void CPlatescopeDlg::KeepConnectedMutex() {
    if (!m_hConnected)
        m_hConnected = platform::NamedMutex::CreateOrOpen(remote::kViewerConnectedMutex,
                                                          platform::ObjectAccess::AllUsers);
}

// Waiting pictures are dropped even if the request could not be sent, but the mutex changes only
// after a successful send, so it keeps matching the last request that got through.
int CPlatescopeDlg::SetConnected(int enable) {
    const int sent = SendGetLPRData(enable ? 1 : 0);
    ReleasePictures();
    if (sent && enable) KeepConnectedMutex();
    if (sent && !enable) m_hConnected.Close();
    return sent;
}

void CPlatescopeDlg::OnBnClickedConnect() {
    const int connected = m_bConnected.load();
    // If the send fails, the flag, the button's caption and the texts stay as they were, and the
    // user can click again.
    if (!SetConnected(!connected)) return;
    m_bConnected.store(!connected);
    ErasePictures();
    m_drawWake.Set();
    SetDlgItemText(kConnectButtonId, connected ? L"Connect" : L"Stop");
    for (UINT i = 0; i < kCamerasPerPage; ++i) {
        SetDlgItemText(kFirstPlateTextId + i, L"");
        SetDlgItemText(kFirstPlateHeightId + i, L"");
    }
}

void CPlatescopeDlg::OnBnClickedSwitchPage() {
    // Pages run from 0 to 3 and wrap round, which covers the cameras 0 to 15.
    m_nPage.store((m_nPage.load() + 1) % 4);
    SetCameraLabels();
    for (UINT i = 0; i < kCamerasPerPage; ++i) {
        SetDlgItemText(kFirstLaneLabelId + i, L"");
        SetDlgItemText(kFirstPlateTextId + i, L"");
        SetDlgItemText(kFirstPlateHeightId + i, L"");
    }
    if (m_bConnected.load()) {
        const int sent = SendGetLPRData(1);
        // Slots are numbered within a page, so a picture still waiting from the old page would
        // otherwise be drawn as a camera of the new one.
        ReleasePictures();
        if (sent) KeepConnectedMutex();
    }
    ErasePictures();
}

void CPlatescopeDlg::OnLaneButton(UINT id) {
    // Lanes are sent counted from 0: the button labelled "5" sends lane 4.
    SendTriggerRecognition(static_cast<int>(id - kFirstLaneButtonId));
}

int CPlatescopeDlg::SendTriggerRecognition(int lane) {
    // The cast turns a negative lane into a very large number, so one comparison checks both ends
    // of the range 0 to 15.
    if (static_cast<unsigned>(lane) > 15) return 0;
    const std::string text = remote::BuildTriggerRecognitionText(lane);
    const int sent = remote::SendToPipe(remote::kLanekeeperPipeName, text.c_str(), 300) ? 1 : 0;
    platform::DebugPrintf("LPRViewIPC: Send: %s, success: %d \n", text.c_str(), sent);
    return sent;
}

void CPlatescopeDlg::OnBnClickedShow() {
    // Create-or-open works whether or not the event already exists, so neither side has to start
    // first.
    auto event = platform::NamedEvent::CreateOrOpen(kShowMaintenanceEvent, platform::EventReset::Auto, false,
                                                    platform::ObjectAccess::AllUsers);
    if (event) event.Set();
}

// Changes no control directly: texts go through PostText, and pictures are left in the slots for
// the drawing thread. Messages that do not parse or have no string "method" are ignored.
void CPlatescopeDlg::OnPipeMessage(const char* text, const unsigned char* payload, int payloadLength) {
    Json::Value message;
    if (!lanekeeper::remote::ParseViewerMessage(text, message)) return;
    const Json::Value& methodValue = message["method"];
    if (!methodValue.isString()) return;
    const std::string method = methodValue.asString();
    const int page = m_nPage.load();
    const int cam = IntField(message, "cam_id");
    const bool onPage = cam >= kCamerasPerPage * page && cam < kCamerasPerPage * page + kCamerasPerPage;
    // On page 1 the accepted ids are 4 to 7, and camera 6 lands in slot 2. A negative id would
    // give a meaningless slot, but onPage is false then and the slot is not used.
    const UINT slot = static_cast<UINT>(cam % kCamerasPerPage);

    if (method == "LiveLog") {
        if (onPage) {
            const Json::Value& plate = message["recog_plate"];
            PostText(kFirstPlateTextId + slot, platform::FromUtf8(plate.isString() ? plate.asString() : ""));
            const int height = IntField(message, "plate_height");
            PostText(kFirstPlateHeightId + slot, height >= 1 ? L"h: " + std::to_wstring(height) : L"");
        }
        platform::DebugPrintf("LPRView: Receive: %s \n", text);
    } else if (method == "LiveImage" || method == "RecogImage") {
        // Pictures for cameras of other pages are dropped here, as are messages without picture
        // data.
        if (!onPage || !payload) return;
        if (method == "LiveImage") {
            // The wait is bounded so that a busy drawing thread cannot hold up the pipe for long.
            // On a timeout this picture is lost and the lane label keeps its text.
            if (m_live.lock.try_lock_for(std::chrono::milliseconds(500))) {
                StorePicture(m_live, static_cast<int>(slot), payload, payloadLength);
                m_live.lock.unlock();
                // Counted from 1 on the screen; the largest id still has its number.
                PostText(kFirstLaneLabelId + slot,
                         L"Lane " + std::to_wstring(static_cast<int64_t>(IntField(message, "lane_id")) + 1));
            }
        } else {
            if (m_recog.lock.try_lock_for(std::chrono::milliseconds(500))) {
                StorePicture(m_recog, static_cast<int>(slot), payload, payloadLength);
                m_recog.lock.unlock();
            }
            platform::DebugPrintf("LPRViewIPC: Receive: %s \n", text);
        }
        m_drawWake.Set();
    }
}

// The caller must hold the lock of the slots. Each slot keeps only the newest picture, so one that
// was not drawn in time is overwritten.
void CPlatescopeDlg::StorePicture(Slots& slots, int slot, const unsigned char* payload, int length) {
    Picture& picture = slots.pictures[slot];
    try {
        // A negative length counts as 0 and leaves the slot empty.
        picture.assign(payload, payload + std::max(length, 0));
    } catch (const std::bad_alloc&) {
        // When memory runs out the slot is emptied, and the drawing thread skips it.
        Picture().swap(picture);
    }
}

void CPlatescopeDlg::ReleasePictures() {
    for (Slots* slots : {&m_live, &m_recog}) {
        if (!slots->lock.try_lock_for(std::chrono::milliseconds(2000))) continue;
        // Swapping with an empty vector gives the memory back, whereas clear() would keep it
        // reserved.
        for (Picture& p : slots->pictures) Picture().swap(p);
        slots->lock.unlock();
    }
}

void CPlatescopeDlg::ErasePictures() {
    // Keeps DrawPicture out while the frames are blanked. Both functions take m_paintLock before
    // m_drawnLock, and this order must stay the same to avoid a deadlock.
    std::lock_guard<std::mutex> painting(m_paintLock);
    for (UINT first : {kFirstLiveFrameId, kFirstRecogFrameId})
        for (UINT k = 0; k < kCamerasPerPage; ++k) {
            auto surface = ui::GetPictureSurface(GetDlgItem(first + k));
            if (!surface) continue;
            const ui::RECT client = ui::GetClientRect(GetDlgItem(first + k));
            const int w = std::max(client.Width(), 0), h = std::max(client.Height(), 0);
            // Three zero bytes per pixel, which is black.
            const std::vector<uint8_t> background(static_cast<size_t>(w) * h * 3, 0);
            surface->Fill(w, h, background.data());
        }
    std::lock_guard<std::mutex> guard(m_drawnLock);
    m_drawn.fill(ui::RECT{});
}

// Moves the picture out by swapping buffers, so the lock is held only briefly and no pixels are
// copied. False means either that the lock was not free in time or that the slot was empty.
bool CPlatescopeDlg::TakePicture(Slots& slots, int slot, int waitMs, Picture& out) {
    if (!slots.lock.try_lock_for(std::chrono::milliseconds(waitMs))) return false;
    // Without this the swap would put the picture drawn last back into the slot, and it would be
    // taken again as a new one.
    out.clear();
    out.swap(slots.pictures[slot]);
    slots.lock.unlock();
    return !out.empty();
}

bool CPlatescopeDlg::SlotFilled(bool live, int slot) const {
    Slots& slots = const_cast<Slots&>(live ? m_live : m_recog);
    std::lock_guard<std::timed_mutex> guard(slots.lock);
    return !slots.pictures[slot].empty();
}

ui::RECT CPlatescopeDlg::DrawnRect(UINT frameId) const {
    // Live frames take the indexes 0 to 3 and recognition frames 4 to 7. An id below the live
    // frames wraps to a huge unsigned number, fails the size check and gives an empty rectangle.
    const UINT index = frameId >= kFirstRecogFrameId ? frameId - kFirstRecogFrameId + kCamerasPerPage
                                                     : frameId - kFirstLiveFrameId;
    std::lock_guard<std::mutex> guard(m_drawnLock);
    return index < m_drawn.size() ? m_drawn[index] : ui::RECT{};
}

// Each round empties the live slots first, then the recognition slots. A false from DrawPicture
// ends the thread, while a slot with nothing to take is just passed over.
int CPlatescopeDlg::DrawThread() {
    Picture picture;
    while (!m_bStop.load()) {
        if (m_bConnected.load()) {
            for (int k = 0; k < kCamerasPerPage; ++k)
                if (TakePicture(m_live, k, 200, picture) && !DrawPicture(picture, kFirstLiveFrameId + k))
                    return 1;
            for (int k = 0; k < kCamerasPerPage; ++k)
                if (TakePicture(m_recog, k, 1000, picture) && !DrawPicture(picture, kFirstRecogFrameId + k))
                    return 1;
        }
        // Counts rounds without a connection or a picture too, so it shows that the thread is
        // running, not that something was drawn.
        m_drawRounds.fetch_add(1);
        if (m_bStop.load()) break;
        // Nothing to do until a picture arrives or the state changes; the bound keeps rounds going.
        m_drawWake.Wait(100);
    }
    return 0;
}

// Returns true also for a picture it drops or has no surface for, so that the thread goes on.
// False is kept for a lack of memory for the pixels or a failed conversion.
bool CPlatescopeDlg::DrawPicture(const Picture& picture, UINT frameId) {
    platform::imaging::BitmapInfoHeader header;
    if (picture.size() < sizeof header) return true;
    // Copied out because the bytes in the buffer need not be aligned for the header type.
    std::memcpy(&header, picture.data(), sizeof header);
    const int w = header.width, h = header.height;
    // The sizes come from the peer: the length check is made in 64 bits.
    if (w <= 0 || h <= 0 ||
        picture.size() < sizeof header + 2ull * static_cast<uint64_t>(w) * static_cast<uint64_t>(h)) {
        platform::DebugPrintf("LPRView: picture %d x %d with %zu bytes dropped\n", w, h, picture.size());
        return true;
    }
    // Held until the end, so that ErasePictures cannot blank the frame between the copy of its old
    // content and the Fill that writes it back.
    std::lock_guard<std::mutex> painting(m_paintLock);
    const ui::HWND frame = GetDlgItem(frameId);
    auto surface = ui::GetPictureSurface(frame);
    if (!surface) return true;
    const ui::RECT client = ui::GetClientRect(frame);

    std::vector<uint8_t> bgr;
    try {
        bgr.resize(static_cast<size_t>(w) * h * 3);
    } catch (const std::bad_alloc&) {
        return false;
    }
    // The source has 2 bytes per pixel and the result 3, so a 640 pixel row is 1280 bytes in and
    // 1920 out. The converter is released before the result is checked, so the failure path does
    // not leak it.
    IZN_Color* converter = ZNColor_Create(kZNColorFormatYuv422);
    const int converted =
        converter ? converter->Translation(1, picture.data() + sizeof header, 2 * w, bgr.data(), 3 * w, w, h)
                  : 0;
    ZNColor_Release(converter, kZNColorFormatYuv422);
    if (!converted) {
        platform::DebugOutput(
            std::string_view("\n --xxxxx-- [CRecogCBDataBackup:BackupImgToFile] < IZN_Color->Translation "
                             "Fail>  --xxxxx-- \n"));
        return false;
    }

    // Leaves a border of one pixel on every side: a client area of 180 x 135 gives 178 x 133 for
    // the picture.
    const ui::RECT area{client.left + 1, client.top + 1, client.right - 1, client.bottom - 1};
    const FittedSize fit = FitPicture(w, h, area.Width(), area.Height());
    const int cw = std::max(client.Width(), 0), ch = std::max(client.Height(), 0);
    // The frame keeps what it showed where the new picture does not reach.
    std::vector<uint8_t> canvas = surface->Width() == cw && surface->Height() == ch
                                      ? surface->Copy()
                                      : std::vector<uint8_t>(static_cast<size_t>(cw) * ch * 3, 0);
    if (fit.width > 0 && fit.height > 0) {
        // This Mat only wraps the bgr buffer without copying it, so bgr must outlive it.
        cv::Mat source(h, w, CV_8UC3, bgr.data());
        cv::Mat scaled;
        cv::resize(source, scaled, cv::Size(fit.width, fit.height), 0, 0, cv::INTER_NEAREST);
        // Copied row by row because the canvas is wider than the picture. With a canvas 180 wide
        // and the area starting at (1, 1), row 10 begins at byte (11 * 180 + 1) * 3 = 5943.
        for (int y = 0; y < fit.height; ++y)
            std::memcpy(&canvas[(static_cast<size_t>(area.top + y) * cw + area.left) * 3], scaled.ptr(y),
                        static_cast<size_t>(fit.width) * 3);
    }
    surface->Fill(cw, ch, canvas.data());
    const UINT index = frameId >= kFirstRecogFrameId ? frameId - kFirstRecogFrameId + kCamerasPerPage
                                                     : frameId - kFirstLiveFrameId;
    std::lock_guard<std::mutex> guard(m_drawnLock);
    // The right and bottom edges are exclusive: a picture of 177 x 133 at (1, 1) is recorded as 1,
    // 1, 178, 134.
    m_drawn[index] = {area.left, area.top, area.left + fit.width, area.top + fit.height};
    return true;
}

}  // namespace platescope
