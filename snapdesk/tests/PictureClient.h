// A client of the picture-request protocol for the tests and the benchmark: it sends the command
// word, logs on in three TLS frames made by the suite's TLS library, sends the request body and reads
// whatever comes until the server closes. Scripts make it misbehave in the ways the server must survive.
#pragma once

#include <sys/socket.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/ipc/socket.h"
#include "platform/proc/proc.h"
#include "snapdesk/SnapdeskProtocol.h"
#include "snapdesk/SnapdeskRequest.h"
#include "suite/SSL/SSL.h"

namespace snapdesk::testing {

inline constexpr double kWantedTime = 45413.34375;  // 2024-05-01 08:15
inline constexpr int16_t kIndex = 0x1234;
inline constexpr int32_t kCamera = 3;

// What a client reads from its connection until the server closes it, or nothing more came within
// `waitMs` (then `closed`, when given, is false).
inline std::vector<uint8_t> ReadToEnd(int fd, int waitMs = 30000, bool* closed = nullptr) {
    std::vector<uint8_t> bytes;
    std::vector<uint8_t> buffer(256 * 1024);  // a whole picture in few reads
    if (closed) *closed = false;
    for (;;) {
        if (!platform::WaitReadable(fd, waitMs)) break;
        const ssize_t n = ::recv(fd, buffer.data(), buffer.size(), 0);
        if (n <= 0) {
            if (closed) *closed = true;
            break;
        }
        bytes.insert(bytes.end(), buffer.data(), buffer.data() + n);
    }
    return bytes;
}

// Lets a test end the connections of clients that run on other threads (a crowd it stops).
class ClientStopper {
  public:
    void Stop() {
        std::lock_guard<std::mutex> lock(mutex_);
        stopped_ = true;
        for (int fd : fds_) ::shutdown(fd, SHUT_RDWR);
    }
    bool Stopped() {
        std::lock_guard<std::mutex> lock(mutex_);
        return stopped_;
    }
    // False once stopped: the connection is not to be used.
    bool Add(int fd) {
        std::lock_guard<std::mutex> lock(mutex_);
        if (stopped_) return false;
        fds_.insert(fd);
        return true;
    }
    void Remove(int fd) {
        std::lock_guard<std::mutex> lock(mutex_);
        fds_.erase(fd);
    }

  private:
    std::mutex mutex_;
    bool stopped_ = false;
    std::set<int> fds_;
};

inline bool MakeTlsMaterial(const char* keyTool, const std::filesystem::path& folder) {
    std::vector<std::string> line = {
        "sh", "-c", "exec \"$@\" >/dev/null 2>&1", "znkey", keyTool, "--combined", folder.string()};
    platform::SpawnOptions options;
    options.program = "/bin/sh";
    options.commandLine = platform::JoinCommandLine(line);
    platform::ChildProcess child = platform::SpawnProcess(options);
    return child && child.Wait(60000).value_or(-1) == 0;
}

inline std::string Utf16Bytes(const std::u16string& text) {
    return std::string(reinterpret_cast<const char*>(text.data()), text.size() * 2);
}

inline constexpr int kConnectWaitMs = 10000;  // how long a client's connect is waited for
inline constexpr int kFrameWaitMs = 30000;    // each read of a frame the server sends during the log-on

struct ClientScript {
    int32_t command = kPictureRequestCommand;
    int maxVersion = 0;
    std::string credentials = Utf16Bytes(u"op15\npw15\n");
    int framesToSend = kLogonFrames;  // fewer: silence afterwards
    int32_t firstFrameLength = 0;     // not 0: this length goes out instead of the first frame
    bool feedSlowly = false;          // the first frame a byte at a time
    std::string certificate;          // trusted by the client
    std::string from;                 // the connection's own address (default: the system's choice)
    int readWaitMs = 30000;           // after the request: how long the client waits for more
    bool leaveAfterRequest = false;   // the client closes as soon as its request is out
    ClientStopper* stopper = nullptr;
    std::function<void(int fd)> connected;    // called once connected, before anything is sent
    std::function<void(int fd)> commandSent;  // called once the command word is out, before the log-on
};

struct ClientResult {
    std::vector<uint8_t> after;  // what came after the client's log-on and request
    int version = 0;
    bool fedWholeFirstFrame = true;
    bool requestSent = false;  // the log-on frames and the request body went out
    bool closed = false;       // the server ended the connection (else the client gave up)
};

// The client side: the log-on frames as the TLS engine makes them.
class ClientTls : public CZnSSL {
  public:
    void OnSend(const void* data, int length) override {
        out.append(static_cast<const char*>(data), static_cast<size_t>(length));
    }
    std::string out;
};

inline bool PeerClosed(int fd) {
    char byte = 0;
    return ::recv(fd, &byte, 1, MSG_DONTWAIT | MSG_PEEK) == 0;
}

inline bool SendFrame(int fd, const std::string& data, bool slowly, bool* whole) {
    std::string frame(4, '\0');
    const int32_t length = static_cast<int32_t>(data.size());
    std::memcpy(frame.data(), &length, 4);
    frame += data;
    if (!slowly) return platform::SendAll(fd, frame.data(), frame.size()) == platform::IoStatus::Ok;
    // A peer that feeds its bytes well within each wait, until the server gives up on it.
    for (size_t i = 0; i < frame.size(); ++i) {
        if (PeerClosed(fd)) {
            *whole = false;
            return false;
        }
        if (platform::SendAll(fd, &frame[i], 1) != platform::IoStatus::Ok) {
            *whole = false;
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return true;
}

inline bool ReceiveFrame(int fd, std::string& data) {
    int32_t length = 0;
    if (platform::ReceiveExact(fd, &length, 4, kFrameWaitMs) != platform::IoStatus::Ok || length <= 0)
        return false;
    data.assign(static_cast<size_t>(length), '\0');
    return platform::ReceiveExact(fd, data.data(), data.size(), kFrameWaitMs) == platform::IoStatus::Ok;
}

// The longest a client of `script` waits, its waits one after the other, on a server that answers each
// of its log-on frames with at most one frame and its request with a reply, each sent whole: the
// connect, the two reads of each answer (none to the last log-on frame), and the waits for the reply
// and then for the server's close.
inline std::chrono::milliseconds LongestWait(const ClientScript& script) {
    return std::chrono::milliseconds(kConnectWaitMs + (kLogonFrames - 1) * 2 * kFrameWaitMs +
                                     2 * script.readWaitMs);
}

inline ClientResult RunClient(uint16_t port, const ClientScript& script) {
    ClientResult result;
    platform::UniqueFd fd = platform::TcpConnect("127.0.0.1", port, kConnectWaitMs, script.from);
    if (!fd) return result;
    const int s = fd.Get();
    if (script.stopper && !script.stopper->Add(s)) return result;
    struct Unlisted {
        ClientStopper* stopper;
        int fd;
        ~Unlisted() {
            if (stopper) stopper->Remove(fd);
        }
    } unlisted{script.stopper, s};
    platform::SetNoDelay(s);
    if (script.connected) script.connected(s);
    platform::SendAll(s, &script.command, 4);
    if (script.commandSent) script.commandSent(s);
    if (script.firstFrameLength != 0) {
        platform::SendAll(s, &script.firstFrameLength, 4);
    } else if (script.command == kPictureRequestCommand) {
        ClientTls tls;
        tls.CreateClient(script.certificate.c_str(), script.maxVersion);
        tls.Connect();
        int sent = 0;
        bool credentialsSent = false;
        auto flush = [&](bool slowly) {
            if (tls.out.empty() || sent >= script.framesToSend) return true;
            const bool ok = SendFrame(s, tls.out, slowly, &result.fedWholeFirstFrame);
            tls.out.clear();
            ++sent;
            return ok;
        };
        bool ok = flush(script.feedSlowly);
        while (ok && sent < script.framesToSend) {
            if (!tls.HandshakeDone()) {
                std::string frame;
                if (!ReceiveFrame(s, frame)) break;
                tls.Decrypt(frame.data(), static_cast<int>(frame.size()));
                ok = flush(false);
            } else if (!credentialsSent) {
                credentialsSent = true;
                tls.Encrypt(script.credentials.data(), static_cast<int>(script.credentials.size()));
                ok = flush(false);
            } else {
                break;
            }
        }
        result.version = tls.ProtocolVersion();
        if (ok && sent == kLogonFrames) {
            uint8_t body[14];
            std::memcpy(body, &kWantedTime, 8);
            std::memcpy(body + 8, &kIndex, 2);
            std::memcpy(body + 10, &kCamera, 4);
            result.requestSent = platform::SendAll(s, body, sizeof body) == platform::IoStatus::Ok;
        }
    }
    if (script.leaveAfterRequest) return result;
    result.after = ReadToEnd(s, script.readWaitMs, &result.closed);
    return result;
}

// What a flood's request does before it stops for good: nothing; the command word, the frame's length
// and the first 5 bytes of its record (a step begun, never whole); the command word and its whole first
// frame (a ClientHello); the handshake finished without the frame of the credentials.
enum class RequestStall { Silent, Head, Hello, Handshake };

// A connection to the port from `from` that does what `stall` says, then nothing more; invalid when it
// could not be made. `certificate` is the one the client trusts.
inline platform::UniqueFd StalledRequest(RequestStall stall, uint16_t port, const std::string& from,
                                         const std::string& certificate) {
    platform::UniqueFd fd = platform::TcpConnect("127.0.0.1", port, kConnectWaitMs, from);
    if (!fd || stall == RequestStall::Silent) return fd;
    const int s = fd.Get();
    platform::SendAll(s, &kPictureRequestCommand, sizeof kPictureRequestCommand);
    ClientTls tls;
    tls.CreateClient(certificate.c_str());
    tls.Connect();
    bool whole = true;
    if (stall == RequestStall::Head) {
        const int32_t length = static_cast<int32_t>(tls.out.size());
        platform::SendAll(s, &length, sizeof length);
        platform::SendAll(s, tls.out.data(), std::min<size_t>(5, tls.out.size()));
        return fd;
    }
    SendFrame(s, tls.out, false, &whole);
    tls.out.clear();
    std::string frame;
    if (stall == RequestStall::Handshake && ReceiveFrame(s, frame)) {
        tls.Decrypt(frame.data(), static_cast<int>(frame.size()));
        SendFrame(s, tls.out, false, &whole);
    }
    return fd;
}

}  // namespace snapdesk::testing
