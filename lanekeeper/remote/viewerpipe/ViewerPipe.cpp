// The viewer pipes: frame coding, the server loop that reads frames from one writer at a time, the
// sender, and the message texts. Every length a peer gives is bounded before anything is allocated.
#include "lanekeeper/remote/viewerpipe/ViewerPipe.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <exception>
#include <memory>
#include <new>
#include <vector>

#include "platform/base/debug.h"
#include "platform/base/json_text.h"
#include "platform/base/stop_deadline.h"
#include "platform/base/text.h"
#include "platform/ipc/pipe.h"
#include "platform/ipc/socket.h"

namespace lanekeeper::remote {

namespace {

// Longest wait for the rest of a frame or for a writer's next frame; a writer that stalls longer loses
// its connection so the next one is served.
constexpr int kReadWaitMs = 10000;
// Longest time one writer holds the server, however it feeds its bytes: a writer connects for one frame
// (the largest a picture), and a connection still open after this is closed so the next one is served.
// It stays below the owners' wait for the server thread at their stop.
constexpr auto kWriterLimit = std::chrono::milliseconds(4000);
// How often the server looks at its running flag while no writer comes.
constexpr int kAcceptPollMs = 200;

void PutLe32(unsigned char* out, uint32_t value) {
    for (int i = 0; i < 4; ++i) out[i] = static_cast<unsigned char>(value >> (8 * i));
}

uint32_t GetLe32(const unsigned char* in) {
    uint32_t value = 0;
    for (int i = 0; i < 4; ++i) value |= static_cast<uint32_t>(in[i]) << (8 * i);
    return value;
}

// Frame buffers of one server thread, kept from frame to frame so that a stream of pictures does not
// allocate (and fault in) a new picture's memory each time. They only grow, up to the frame limits.
struct FrameBuffers {
    std::unique_ptr<char[]> text;
    size_t textCapacity = 0;
    std::unique_ptr<unsigned char[]> payload;
    size_t payloadCapacity = 0;

    template <typename T>
    static bool Reserve(std::unique_ptr<T[]>& buffer, size_t& capacity, size_t size) {
        if (size <= capacity) return true;
        buffer.reset(new (std::nothrow) T[size]);
        capacity = buffer ? size : 0;
        return buffer != nullptr;
    }
};

// Reads exactly `size` bytes of the writer before its deadline; a writer past it is logged.
bool ReadFromWriter(int fd, void* data, size_t size, std::chrono::steady_clock::time_point deadline) {
    if (platform::ReceiveExactBefore(fd, data, size, kReadWaitMs, deadline) == platform::IoStatus::Ok)
        return true;
    if (std::chrono::steady_clock::now() >= deadline)
        platform::DebugPrintf("LPRViewIPC: a writer held the pipe past its limit, connection closed\n");
    return false;
}

// Reads frames from one writer until it closes, stalls, breaks the limits or uses up its time.
void ServeClient(int fd, LPRViewIPCParam* receiver, FrameBuffers& buffers) {
    const auto deadline = std::chrono::steady_clock::now() + kWriterLimit;
    for (;;) {
        unsigned char raw[kViewerPipeHeaderSize];
        if (!ReadFromWriter(fd, raw, sizeof raw, deadline)) return;
        ViewerPipeFrameHeader header;
        if (!DecodeViewerPipeHeader(raw, header)) continue;  // the next 24 bytes are the next header
        if (header.textLength > kViewerPipeMaxText || header.payloadLength > kViewerPipeMaxPayload) {
            platform::DebugPrintf("LPRViewIPC: frame too large (text %u, payload %u), connection closed\n",
                                  header.textLength, header.payloadLength);
            return;
        }
        // One byte more than the writer sent: the text always ends with a NUL of our own.
        if (!FrameBuffers::Reserve(buffers.text, buffers.textCapacity, header.textLength + 1u) ||
            !FrameBuffers::Reserve(buffers.payload, buffers.payloadCapacity, header.payloadLength)) {
            platform::DebugPrintf("LPRViewIPC: no memory for a frame of %u bytes\n", header.payloadLength);
            return;
        }
        char* text = buffers.text.get();
        unsigned char* payload = buffers.payload.get();
        if (header.textLength != 0 && !ReadFromWriter(fd, text, header.textLength, deadline)) return;
        text[header.textLength] = '\0';
        if (header.payloadLength != 0 && !ReadFromWriter(fd, payload, header.payloadLength, deadline)) return;
        if (header.textLength == 0 && header.payloadLength == 0) continue;
        if (!receiver) continue;
        try {
            receiver->OnPipeMessage(header.textLength ? text : nullptr,
                                    header.payloadLength ? payload : nullptr,
                                    static_cast<int>(header.payloadLength));
        } catch (const std::exception& e) {
            // What a writer sent never ends the program: the frame is dropped with its connection.
            platform::ErrorPrintf("LPRViewIPC: a frame was dropped, its receiver failed: %s\n", e.what());
            return;
        }
    }
}

int OpenStatusCode(platform::PipeOpenStatus status) {
    switch (status) {
        case platform::PipeOpenStatus::Ok:
            return 0;
        case platform::PipeOpenStatus::Busy:
            return EBUSY;
        case platform::PipeOpenStatus::Missing:
            return ENOENT;
        case platform::PipeOpenStatus::Refused:
            return EACCES;
        case platform::PipeOpenStatus::Error:
            break;
    }
    return errno != 0 ? errno : EIO;
}

}  // namespace

void EncodeViewerPipeHeader(const ViewerPipeFrameHeader& header, unsigned char out[kViewerPipeHeaderSize]) {
    std::memcpy(out, kViewerPipeMarker, kViewerPipeMarkerSize);
    PutLe32(out + 16, header.textLength);
    PutLe32(out + 20, header.payloadLength);
}

bool DecodeViewerPipeHeader(const unsigned char in[kViewerPipeHeaderSize], ViewerPipeFrameHeader& header) {
    if (std::memcmp(in, kViewerPipeMarker, kViewerPipeMarkerSize) != 0) return false;
    header.textLength = GetLe32(in + 16);
    header.payloadLength = GetLe32(in + 20);
    return true;
}

int PipeServerThread(ViewerPipeServerParams* params) {
    const std::string name = platform::ToUtf8(params->pipeName);
    platform::UniqueFd listener = platform::PipeListen(params->pipeName);
    if (!listener) {
        platform::DebugPrintf("LPRViewIPC: CreateNamedPipe: [%s], Failed (%d) \n", name.c_str(), errno);
        return 0;
    }
    FrameBuffers buffers;
    for (;;) {
        // Bounded, so that a stop whose wake-up message got lost still ends the thread.
        if (platform::WaitReadable(listener.Get(), kAcceptPollMs)) {
            platform::UniqueFd conn = platform::Accept(listener.Get());
            if (conn) {
                if (platform::PipePeerAllowed(conn.Get())) {
                    ServeClient(conn.Get(), params->receiver, buffers);
                } else {
                    auto peer = platform::PeerOf(conn.Get());
                    platform::DebugPrintf("LPRViewIPC: [%s] refused a writer of user %d\n", name.c_str(),
                                          peer ? static_cast<int>(peer->uid) : -1);
                }
            }
        }
        if (params->running.load() == 0) break;
    }
    return 0;
}

void StartPipeServer(ViewerPipeServerParams& params, const std::wstring& pipeName,
                     LPRViewIPCParam* receiver) {
    params.pipeName = pipeName;
    params.receiver = receiver;
    params.running.store(1);
    params.thread.Start([&params] { PipeServerThread(&params); });
}

bool StopPipeServer(ViewerPipeServerParams& params, uint32_t limitMs) {
    if (!params.thread.Joinable()) return true;
    const platform::Deadline deadline(limitMs);
    params.running.store(0);
    // The wake-up takes its share of the limit: a busy pipe is waited for a fifth of it a round.
    SendToPipe(params.pipeName, "", std::min<uint32_t>(200, limitMs / 5));
    if (params.thread.Stop(deadline.Remaining())) return true;
    platform::ErrorPrintf("LPRViewIPC: [%s] the server thread did not end within %u ms, left running\n",
                          platform::ToUtf8(params.pipeName).c_str(), limitMs);
    return false;
}

bool SendToPipe(const std::wstring& pipeName, const char* text, uint32_t waitMs) {
    return SendToPipe(pipeName, text, nullptr, 0, waitMs);
}

bool SendToPipe(const std::wstring& pipeName, const char* text, const void* payload, uint32_t payloadLength,
                uint32_t waitMs) {
    const std::string name = platform::ToUtf8(pipeName);
    const size_t textBytes = text ? std::strlen(text) + 1 : 0;
    if (textBytes > kViewerPipeMaxText || payloadLength > kViewerPipeMaxPayload ||
        (payloadLength && !payload)) {
        platform::DebugPrintf("LPRViewIPC: SendToPipe: [%s] Failed (%d) \n", name.c_str(), EMSGSIZE);
        return false;
    }
    platform::PipeOpenStatus status = platform::PipeOpenStatus::Error;
    platform::PipeClient client = platform::PipeClient::Open(pipeName, waitMs, status);
    if (!client.IsOpen()) {
        platform::DebugPrintf("LPRViewIPC: SendToPipe: [%s] Failed (%d) \n", name.c_str(),
                              OpenStatusCode(status));
        return false;
    }
    // Header and text leave in one piece; the payload follows from the caller's buffer.
    std::string head(kViewerPipeHeaderSize, '\0');
    EncodeViewerPipeHeader({static_cast<uint32_t>(textBytes), payloadLength},
                           reinterpret_cast<unsigned char*>(head.data()));
    head.append(text ? text : "", textBytes);
    bool ok = platform::SendAll(client.Fd(), head.data(), head.size(), kReadWaitMs) == platform::IoStatus::Ok;
    if (ok && payloadLength)
        ok = platform::SendAll(client.Fd(), payload, payloadLength, kReadWaitMs) == platform::IoStatus::Ok;
    if (!ok) platform::DebugPrintf("LPRViewIPC: SendToPipe: [%s] Failed (%d) \n", name.c_str(), errno);
    return ok;
}

bool ParseViewerMessage(const char* text, Json::Value& message) {
    if (!text) return false;
    std::string errors;
    if (!platform::ParseJsonText(text, message, &errors)) {
        platform::ErrorPrintf("LPRViewIPC: a frame whose text is no JSON was dropped (%zu bytes): %s\n",
                              std::strlen(text), errors.c_str());
        return false;
    }
    if (message.isObject()) return true;
    platform::ErrorPrintf("LPRViewIPC: a frame whose text is no JSON object was dropped\n");
    return false;
}

std::string JsonEscape(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (unsigned char c : text) {
        switch (c) {
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\t':
                out += "\\t";
                break;
            case '\b':
                out += "\\b";
                break;
            case '\f':
                out += "\\f";
                break;
            default:
                if (c < 0x20) {
                    char esc[8];
                    std::snprintf(esc, sizeof esc, "\\u%04x", c);
                    out += esc;
                } else {
                    out += static_cast<char>(c);
                }
        }
    }
    return out;
}

namespace {

std::string Quoted(std::string_view text) { return "\"" + JsonEscape(text) + "\""; }
std::string Num(int value) { return std::to_string(value); }

}  // namespace

std::string BuildRecogImageText(int camId, int laneId, int left, int top, int right, int bottom) {
    return "{\"method\": \"RecogImage\", \"cam_id\": " + Num(camId) + ", \"lane_id\": " + Num(laneId) +
           ", \"img_left\": " + Num(left) + ", \"img_top\": " + Num(top) + ", \"img_right\": " + Num(right) +
           ", \"img_bottom\": " + Num(bottom) + "}";
}

std::string BuildLiveLogText(int camId, int laneId, std::string_view plate, int plateHeight,
                             std::string_view cardNo, std::string_view cardNoIntCode, int cardType,
                             std::string_view timeUtc, int timeUtcMillisec) {
    return "{\"method\": \"LiveLog\", \"cam_id\": " + Num(camId) + ", \"lane_id\": " + Num(laneId) +
           ", \"recog_plate\": " + Quoted(plate) + ", \"plate_height\": " + Num(plateHeight) +
           ", \"cardno\": " + Quoted(cardNo) + ", \"cardno_intcode\": " + Quoted(cardNoIntCode) +
           ", \"card_type\": " + Num(cardType) + ", \"time_utc\": " + Quoted(timeUtc) +
           ", \"time_utc_millisec\": " + Num(timeUtcMillisec) + "}";
}

std::string BuildLiveLogShortText(int camId, int laneId, std::string_view plate, int plateHeight,
                                  std::string_view timeUtc, int timeUtcMillisec) {
    return "{\"method\": \"LiveLog\", \"cam_id\": " + Num(camId) + ", \"lane_id\": " + Num(laneId) +
           ", \"recog_plate\": " + Quoted(plate) + ", \"plate_height\": " + Num(plateHeight) +
           ", \"time_utc\": " + Quoted(timeUtc) + ", \"time_utc_millisec\": " + Num(timeUtcMillisec) + "}";
}

std::string BuildLiveImageText(int laneId, int camId) {
    return "{\"method\": \"LiveImage\", \"lane_id\": " + Num(laneId) + ", \"cam_id\": " + Num(camId) + "}";
}

std::string BuildGetLPRDataText(int enable, int start, int limit) {
    return "{\"method\": \"GetLPRData\", \"enable\": " + Num(enable) + ", \"start\": " + Num(start) +
           ", \"limit\": " + Num(limit) + "}";
}

std::string BuildTriggerRecognitionText(int laneId) {
    return "{\"method\": \"TriggerRecognition\", \"lane_id\": " + Num(laneId) + "}";
}

}  // namespace lanekeeper::remote
