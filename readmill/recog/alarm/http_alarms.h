// The optional HTTP alarms of the recognition process: keep-alive, video lost and video resumed,
// posted as JSON through libcurl, which is loaded at run time. The worker supervision drives one pass
// on every keep-alive answer of the OCR worker; the frame intake notes each lane's last frame.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "platform/base/time.h"

namespace readmill {

struct LibrarySettings;

// The six functions of libcurl that the alarms use; bound when the library and all six were found.
class HttpClient {
  public:
    // Loads the library by name through the loader's search; it stays loaded for the process.
    explicit HttpClient(const std::string& library);
    bool Bound() const { return bound_; }
    // POST of a JSON body with "content-type: application/json", basic authentication when user and
    // password are both given, 5 s time-out. Outcome and reply are not used. Nothing while unbound.
    void PostHttpJson(const std::wstring& url, const std::wstring& user, const std::wstring& password,
                      const std::wstring& body) const;

    // The library the next recognition process binds ("libcurl.so.4"); tests name a missing one.
    static void SetLibraryNameForTesting(const std::string& name);
    static std::string LibraryName();

  private:
    struct Functions;
    bool bound_ = false;
    std::shared_ptr<Functions> fn_;
};

std::wstring KeepAliveBody(const platform::SystemTime& local);
std::wstring VideoLostBody(int lane, const platform::SystemTime& local);
std::wstring VideoResumedBody(int lane, const platform::SystemTime& local);

enum class AlarmKind { kKeepAlive, kVideoLost, kVideoResumed };

// The alarms that passes of this process found due, by kind: posted, or skipped because the alarms
// are off or the HTTP library is missing.
struct AlarmTally {
    std::array<uint32_t, 3> posted{};
    std::array<uint32_t, 3> skipped{};
    uint32_t Posted(AlarmKind kind) const { return posted[static_cast<size_t>(kind)]; }
    uint32_t Skipped(AlarmKind kind) const { return skipped[static_cast<size_t>(kind)]; }
};
AlarmTally AlarmTallyForTesting();
void ResetAlarmTallyForTesting();

// The alarm state of one recognition process: each lane's last frame and lost state, and the time of
// the last keep-alive and repeated video-lost alarms. The settings are read from the application
// object at each pass.
class HttpAlarms {
  public:
    // Binds the HTTP library named by HttpClient::LibraryName().
    HttpAlarms();

    // True when the alarms are enabled and the HTTP client is bound: frames then note their tick.
    bool Active() const { return active_; }
    const HttpClient& Http() const { return http_; }
    void NoteFrame(int lane);
    // Starts every clock now: nothing is due before the configured times have passed.
    void Restart();
    // Decides which alarms are due for the lanes that `laneOpen` names and posts them while active.
    void Pass(const std::function<bool(int lane)>& laneOpen);

  private:
    void Post(AlarmKind kind, const LibrarySettings& s, const std::wstring& url,
              const std::wstring& body) const;

    HttpClient http_;
    bool active_ = false;
    std::array<std::atomic<uint32_t>, 16> lastFrameTick_{};
    std::array<bool, 16> videoLost_{};
    std::array<uint32_t, 16> lastVideoLostPost_{};
    uint32_t lastKeepAlivePost_ = 0;
};

}  // namespace readmill
