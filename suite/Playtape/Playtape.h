// The recorded-video snapshot library of the recorder suite (libPlaytape.so), loaded by name. A
// client asks for the picture of a camera at a time ("SnapShot") and is answered later, on the
// library's own thread, through its callback interface: a 24-bit bottom-up bitmap, or a failure.
// The record of a request travels both ways; the pixels and the header are valid only during the
// callback.
//
// The stand-in has no recordings: what it answers is set per camera by the tests (a picture of a
// given size and depth, a failure, no answer, an answer held back or delayed, a second answer).
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/base/time.h"
#include "platform/imaging/bitmap_info.h"

#if defined(PLAYTAPE_BUILD)
#define PLAYTAPE_API extern "C" __attribute__((visibility("default")))
#else
#define PLAYTAPE_API extern "C"
#endif

// One request, 136 bytes, the same on both sides. The key text is an OLE string (UTF-16) that the
// asker owns; the library keeps its own copy while the request is open.
struct SnapShotRequest {
    int32_t camera = -1;
    int32_t index = -1;
    double difference = 0.0;  // frame found minus wanted time; set by the library
    char16_t* key = nullptr;
    platform::SystemTime wanted{};
    platform::SystemTime asked{};
    platform::SystemTime unused{};
    platform::SystemTime libraryStart{};  // "DLL S"
    platform::SystemTime libraryEnd{};    // "DLL E"
    platform::SystemTime libraryFind{};   // "DLL Find"
    platform::SystemTime libraryCall{};   // "Dll CFunc"
};
static_assert(sizeof(SnapShotRequest) == 136);
static_assert(offsetof(SnapShotRequest, camera) == 0);
static_assert(offsetof(SnapShotRequest, index) == 4);
static_assert(offsetof(SnapShotRequest, difference) == 8);
static_assert(offsetof(SnapShotRequest, key) == 16);
static_assert(offsetof(SnapShotRequest, wanted) == 24);
static_assert(offsetof(SnapShotRequest, asked) == 40);
static_assert(offsetof(SnapShotRequest, unused) == 56);
static_assert(offsetof(SnapShotRequest, libraryStart) == 72);
static_assert(offsetof(SnapShotRequest, libraryEnd) == 88);
static_assert(offsetof(SnapShotRequest, libraryFind) == 104);
static_assert(offsetof(SnapShotRequest, libraryCall) == 120);

namespace RVAPI {

// What the library calls, in slot order.
class Callback {
  public:
    virtual void OnGetSnapShot(const platform::imaging::BitmapInfoHeader* header, const uint8_t* pixels,
                               const SnapShotRequest* request) = 0;
    virtual void OnFailed(const wchar_t* reason, const SnapShotRequest* request) = 0;

  protected:
    ~Callback() = default;
};

}  // namespace RVAPI

// The three entry points, looked up by these names.
PLAYTAPE_API int Init();
PLAYTAPE_API int SnapShot(RVAPI::Callback* callback, SnapShotRequest request, int flags);
PLAYTAPE_API int Uninit();

using PlaytapeInitFn = int();
using PlaytapeSnapShotFn = int(RVAPI::Callback*, SnapShotRequest, int);
using PlaytapeUninitFn = int();

// ---- answers set by tests ----

enum PlaytapeAnswerKind : int32_t {
    kPlaytapePicture = 0,  // a bitmap of the given size and depth (the default, 64 x 48 x 24)
    kPlaytapeFailure = 1,  // OnFailed with the reason "no recording"
    kPlaytapeNone = 2,     // never answers
};

struct PlaytapeAnswer {
    int32_t kind = kPlaytapePicture;
    int32_t width = 64;
    int32_t height = 48;
    int32_t bitCount = 24;   // 24 or 32
    int32_t rowPadding = 0;  // bytes added to every row (the header's image size counts them)
    int32_t delayMs = 0;     // wait before answering; -1 holds the answer until PlaytapeReleaseHeld
    int32_t answers = 1;     // how many times the request is answered
};

// Camera number that stands for every camera without an answer of its own.
inline constexpr int32_t kPlaytapeAnyCamera = INT32_MIN;

// Sets the answer for one camera (a null answer restores the default).
PLAYTAPE_API void PlaytapeSetAnswer(int32_t camera, const PlaytapeAnswer* answer);
// Lets every held answer go.
PLAYTAPE_API void PlaytapeReleaseHeld();
// Requests taken so far, and answers (of either kind) delivered so far, since the library was loaded.
PLAYTAPE_API int32_t PlaytapeRequestCount();
PLAYTAPE_API int32_t PlaytapeAnswerCount();
// Balance of Init and Uninit calls.
PLAYTAPE_API int32_t PlaytapeInitCount();

// The picture the stand-in delivers: blue runs along x, green along the source rows (row 0 first in
// memory, the bottom of a bottom-up bitmap), red is fixed. Tests compare decoded pictures with it.
inline void PlaytapePixel(int x, int row, int width, int height, uint8_t bgr[3]) {
    bgr[0] = static_cast<uint8_t>(width > 1 ? x * 255 / (width - 1) : 0);
    bgr[1] = static_cast<uint8_t>(height > 1 ? row * 255 / (height - 1) : 0);
    bgr[2] = 64;
}
