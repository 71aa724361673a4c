// The viewer pipes between Lanekeeper and Platescope: the frame every message travels in, the server
// thread that hands received frames to a receiver, the sender, and the message texts both programs
// write. Each program serves one pipe and writes to the other's.
#pragma once

#include <json/value.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <thread>

#include "platform/base/locks.h"

namespace lanekeeper::remote {

// Pipe names: Lanekeeper serves the first, Platescope the second.
inline constexpr wchar_t kLanekeeperPipeName[] = L"\\\\.\\pipe\\LanekeeperPipe";
inline constexpr wchar_t kPlatescopePipeName[] = L"\\\\.\\pipe\\PlatescopePipe";

// Named mutexes that tell Lanekeeper the viewer runs, and that it asked for data.
inline constexpr char kPlatescopeRunningMutex[] = "Global\\mx_platescope_running";
inline constexpr char kViewerConnectedMutex[] = "Global\\mx_recogpicview_connected";

// ViewerPipeFrameHeader, 24 bytes: the marker (16 characters, no terminator), the text length with
// its NUL (uint32 LE) and the payload length (uint32 LE). Written and read byte by byte.
inline constexpr size_t kViewerPipeHeaderSize = 24;
inline constexpr char kViewerPipeMarker[] = "oxoxoxoxoxoxoxox";
inline constexpr size_t kViewerPipeMarkerSize = 16;

// Largest text and payload a frame may carry (the largest legitimate payload is one picture); a frame
// that claims more is dropped and its connection closed.
inline constexpr uint32_t kViewerPipeMaxText = 64u * 1024u;
inline constexpr uint32_t kViewerPipeMaxPayload = 32u * 1024u * 1024u;

struct ViewerPipeFrameHeader {
    uint32_t textLength = 0;
    uint32_t payloadLength = 0;
};

void EncodeViewerPipeHeader(const ViewerPipeFrameHeader& header, unsigned char out[kViewerPipeHeaderSize]);
// False when the marker does not match.
bool DecodeViewerPipeHeader(const unsigned char in[kViewerPipeHeaderSize], ViewerPipeFrameHeader& header);

// The receiver of a pipe server. `text` is NUL-terminated by the server (null when the frame had no
// text); `payload` is null when the frame had none. Both belong to the server until the call returns.
class LPRViewIPCParam {
  public:
    virtual ~LPRViewIPCParam() = default;
    virtual void OnPipeMessage(const char* text, const unsigned char* payload, int payloadLength) = 0;
};

// What the server thread runs on. The owner sets name, flag and receiver before starting the thread,
// and clears the flag (then wakes the server with an empty message) to stop it.
struct ViewerPipeServerParams {
    std::wstring pipeName;
    std::atomic<int> running{0};
    platform::Thread thread;
    LPRViewIPCParam* receiver = nullptr;
};

// How long a stop waits for the server thread unless its owner gives less: above the longest time one
// writer holds the server.
inline constexpr uint32_t kPipeServerStopLimitMs = 5000;

// Serves the pipe until the running flag is 0; returns 0.
int PipeServerThread(ViewerPipeServerParams* params);

// Starts PipeServerThread on params->thread; stops it: clears the flag, wakes the server through its
// own pipe and waits up to limitMs for it to end. True when it ended; false when it was left running
// (its receiver holds it past the limit): it then still uses `params` and the receiver, which stay until
// the process ends, and the process's end skips its teardown.
void StartPipeServer(ViewerPipeServerParams& params, const std::wstring& pipeName, LPRViewIPCParam* receiver);
bool StopPipeServer(ViewerPipeServerParams& params, uint32_t limitMs = kPipeServerStopLimitMs);

// Writes one frame to the pipe: the text with its NUL, then the payload. A busy pipe is waited for up
// to waitMs a round, at most 5 rounds; waitMs 0 never waits. True when the whole frame was written.
bool SendToPipe(const std::wstring& pipeName, const char* text, uint32_t waitMs);
bool SendToPipe(const std::wstring& pipeName, const char* text, const void* payload, uint32_t payloadLength,
                uint32_t waitMs);

// ---- message texts ----

// The JSON object that a received text carries. A text that is no JSON object (malformed, nested too
// deep) gives false and a log line: its frame is dropped.
bool ParseViewerMessage(const char* text, Json::Value& message);

// `text` as the inside of a JSON string: '"', '\' and control characters escaped, every other byte kept.
std::string JsonEscape(std::string_view text);

std::string BuildRecogImageText(int camId, int laneId, int left, int top, int right, int bottom);
std::string BuildLiveLogText(int camId, int laneId, std::string_view plate, int plateHeight,
                             std::string_view cardNo, std::string_view cardNoIntCode, int cardType,
                             std::string_view timeUtc, int timeUtcMillisec);
std::string BuildLiveLogShortText(int camId, int laneId, std::string_view plate, int plateHeight,
                                  std::string_view timeUtc, int timeUtcMillisec);
std::string BuildLiveImageText(int laneId, int camId);
std::string BuildGetLPRDataText(int enable, int start, int limit);
std::string BuildTriggerRecognitionText(int laneId);

}  // namespace lanekeeper::remote
