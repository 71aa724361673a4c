// The snapshot client over the recorded-video library (libPlaytape.so in the executable's folder):
// it asks for a camera's picture at a time, checks the bitmap the library delivers, turns it into a
// JPEG and hands it (or the failure) to its receiver. The server dialog is both a client (it loads
// the library) and the receiver of the client it owns.
#pragma once

#include <string>

#include "platform/proc/proc.h"
#include "snapdesk/SnapdeskSettings.h"
#include "snapdesk/SnapdeskUtility.h"
#include "suite/Playtape/Playtape.h"

namespace snapdesk {

// How a client hands its results on.
class CJPGCap {
  public:
    // The receiver owns the JPEG bytes from then on.
    virtual void OnGetSnapShot(JpegBuffer jpeg, const SnapShotRequest* request) = 0;

  protected:
    ~CJPGCap() = default;
};

class COViewCap : public CJPGCap, public RVAPI::Callback {
  public:
    COViewCap();
    virtual ~COViewCap();
    COViewCap(const COViewCap&) = delete;
    COViewCap& operator=(const COViewCap&) = delete;

    // 1 when the library is loaded with its three entry points (also when it was before), else 0.
    int LoadPlaytape(const std::wstring& path);
    // The library's answer to "SnapShot", or 0 when it is not bound.
    int TriggerSnapShot(int camera, int index, const SYSTEMTIME& wanted, const SYSTEMTIME& asked,
                        const std::wstring& key);
    // Set once, before the first request; the receiver must outlive every answer.
    void SetReceiver(COViewCap* receiver) { m_pReceiver = receiver; }
    bool IsBound() const { return m_pfnSnapShot != nullptr; }

    // CJPGCap: a client's own results go to its receiver; only a receiver acts on them.
    void OnGetSnapShot(JpegBuffer jpeg, const SnapShotRequest* request) override;
    // RVAPI::Callback, on the library's thread.
    void OnGetSnapShot(const platform::imaging::BitmapInfoHeader* header, const uint8_t* pixels,
                       const SnapShotRequest* request) override;
    void OnFailed(const wchar_t* reason, const SnapShotRequest* request) override;

  protected:
    const std::wstring& ExeDirectory() const { return m_strExeDir; }

  private:
    void FailWith(const std::string& debugLine, const std::wstring& reason, const SnapShotRequest* request);
    std::string RequestTimesText(const SnapShotRequest* request) const;

    platform::SharedLibrary m_library;
    PlaytapeInitFn* m_pfnInit = nullptr;
    PlaytapeSnapShotFn* m_pfnSnapShot = nullptr;
    PlaytapeUninitFn* m_pfnUninit = nullptr;
    std::wstring m_strExeDir;
    std::wstring m_strImageDir;
    COViewCap* m_pReceiver = nullptr;
    SnapdeskSettings m_settings;
    CJPGTrans m_JPGTrans;
};

// Library file name of the recorded-video library in the executable's folder.
inline constexpr const wchar_t* kPlaytapeFileName = L"libPlaytape.so";

}  // namespace snapdesk
