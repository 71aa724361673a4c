// The snapshot client: binding the recorded-video library, asking it for pictures, and checking
// and converting what it delivers on its own thread.
#include "snapdesk/COViewCap.h"

#include "platform/base/debug.h"
#include "platform/base/paths.h"
#include "platform/base/text.h"

namespace snapdesk {
namespace {

std::string TimeText(const SYSTEMTIME& t) { return platform::ToUtf8(FormatSystemTimeText(t)); }

}  // namespace

// The file name is appended straight to the folder text, so GetExeDirectory has to end in a
// separator. A failed load is not reported here: the object stays usable but unbound, and
// TriggerSnapShot then returns 0.
COViewCap::COViewCap() : m_strExeDir(GetExeDirectory()) {
    m_strImageDir = m_strExeDir + L"QPSP/QImage";
    CreateFullPath(m_strImageDir);
    if (LoadPlaytape(m_strExeDir + kPlaytapeFileName) && m_pfnInit) m_pfnInit();
}

COViewCap::~COViewCap() {
    // Cleared before Uninit, so that an answer that finds no receiver has its JPEG freed instead
    // of handed on. Uninit in turn has to run before Unload, while its code is still mapped.
    m_pReceiver = nullptr;
    if (m_library.IsLoaded() && m_pfnUninit) m_pfnUninit();
    m_pfnInit = nullptr;
    m_pfnSnapShot = nullptr;
    m_pfnUninit = nullptr;
    m_library.Unload();
}

int COViewCap::LoadPlaytape(const std::wstring& path) {
    // A loaded library is kept whatever path is given now.
    if (m_library.IsLoaded()) return 1;
    m_library = platform::SharedLibrary::Load(platform::NativePath(path).string());
    if (!m_library.IsLoaded()) return 0;
    m_pfnInit = m_library.Function<PlaytapeInitFn>("Init");
    m_pfnSnapShot = m_library.Function<PlaytapeSnapShotFn>("SnapShot");
    m_pfnUninit = m_library.Function<PlaytapeUninitFn>("Uninit");
    // Binding is all or nothing: if one entry point is missing, all three pointers are cleared
    // before the unload, as they would otherwise point into unmapped code and IsBound would be
    // wrong.
    if (m_pfnInit && m_pfnSnapShot && m_pfnUninit) return 1;
    m_pfnInit = nullptr;
    m_pfnSnapShot = nullptr;
    m_pfnUninit = nullptr;
    m_library.Unload();
    return 0;
}

int COViewCap::TriggerSnapShot(int camera, int index, const SYSTEMTIME& wanted, const SYSTEMTIME& asked,
                               const std::wstring& key) {
    std::u16string keyText = platform::ToUtf16(key);
    SnapShotRequest request;
    request.camera = camera;
    request.index = index;
    request.difference = 0.0;
    // Points into keyText, so the key is valid only until this method returns.
    request.key = keyText.data();
    request.wanted = wanted;
    request.asked = asked;
    if (!m_pfnSnapShot) return 0;
    return m_pfnSnapShot(this, request, 0);
}

// Does nothing with the bytes, so a receiver has to override this to use and free them.
void COViewCap::OnGetSnapShot(JpegBuffer, const SnapShotRequest*) {}

// Reads the request unchecked; both callers have ruled out null. The last time is taken as the
// text is built. Each TimeText temporary lives until the Format call ends, which keeps its c_str()
// valid.
std::string COViewCap::RequestTimesText(const SnapShotRequest* request) const {
    return platform::Format(
        "[Cam =%d ] [exe CFunc = %s] [Want = %s] [Dll CFunc = %s] [DLL S = %s] [DLL E = %s] [[DLL Find = "
        "%s]] "
        "[Dif F(N) - W = %f] [exe rev = %s]",
        request->camera, TimeText(request->asked).c_str(), TimeText(request->wanted).c_str(),
        TimeText(request->libraryCall).c_str(), TimeText(request->libraryStart).c_str(),
        TimeText(request->libraryEnd).c_str(), TimeText(request->libraryFind).c_str(), request->difference,
        TimeText(platform::NowLocal()).c_str());
}

// The debug line is written whatever the settings say, while OnFailed writes its own only with
// GetDebSPFail on. The reason's text lasts only for the call.
void COViewCap::FailWith(const std::string& debugLine, const std::wstring& reason,
                         const SnapShotRequest* request) {
    platform::DebugOutput(debugLine);
    OnFailed(reason.c_str(), request);
}

void COViewCap::OnGetSnapShot(const platform::imaging::BitmapInfoHeader* header, const uint8_t* pixels,
                              const SnapShotRequest* request) {
    // Without a request there is nothing to report a failure against, so the answer is dropped
    // silently.
    if (!header || !request) return;
    const int cam = request->camera, idx = request->index;
    const std::string tail = platform::Format("[OverviewCam = %d] [Overview Idx = %d]", cam, idx);
    auto fail = [&](const std::string& what) {
        FailWith("\n !!!! [Snapdesk] OnGetSnapShot " + what + " " + tail + " !!!! \n",
                 platform::FromUtf8("OnGetSnapShot [Success->to OnFail] " + what + " " + tail), request);
    };
    if (header->compression != 0) return fail("[Image not decode]");
    // A negative height, which marks a top-down bitmap, is refused too. The casts to unsigned
    // below rely on both sizes being positive.
    if (header->width <= 0 || header->height <= 0 || header->sizeImage == 0)
        return fail(platform::Format("[W = %d , H = %d , img = %d]", header->width, header->height,
                                     static_cast<int>(header->sizeImage)));
    if (header->bitCount != 24) return fail("[biBitCount != 24]");
    // Rows must be packed without padding: 640 x 480 needs 921600 bytes. At width 641 a row takes
    // 1923 bytes, so rows padded to 1924 give 923520 instead of 923040 and are refused. The 64-bit
    // product cannot wrap round to a false match.
    if (static_cast<uint64_t>(header->width) * static_cast<uint64_t>(header->height) * 3 != header->sizeImage)
        return fail("[biWidth*biHeight*3 != biSizeImage]");

    JpegBuffer jpeg;
    if (m_JPGTrans.RGB_ToJPG_Buf(pixels, header->width, header->height, jpeg) != 0) {
        FailWith("\n !!!! [Snapdesk] OnGetSnapShot [m_JPGTrans.RGB_ToJPG_Buf hRet != S_OK] !!!! \n",
                 L"OnGetSnapShot [Success->to OnFail] [m_JPGTrans.RGB_ToJPG_Buf hRet != S_OK]", request);
        return;
    }
    if (m_settings.GetDebSPSuccess())
        platform::DebugOutput("OnGetSnapShot " + RequestTimesText(request) + "\n");
    // The buffer is given up exactly once: to the receiver, which then owns it, or freed here.
    if (m_pReceiver)
        static_cast<CJPGCap*>(m_pReceiver)->OnGetSnapShot(jpeg, request);
    else
        FreeJpegBuffer(jpeg);
}

void COViewCap::OnFailed(const wchar_t* reason, const SnapShotRequest* request) {
    if (!request) return;
    if (m_settings.GetDebSPFail())
        platform::DebugOutput("OnFailed [" + platform::ToUtf8(reason ? reason : L"") + "] " +
                              RequestTimesText(request) + " \n");
    // The receiver gets the reason as it came, possibly null; only the log line above replaces
    // null with empty text.
    if (m_pReceiver) static_cast<RVAPI::Callback*>(m_pReceiver)->OnFailed(reason, request);
}

}  // namespace snapdesk
