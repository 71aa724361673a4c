// The client library of the remote-server control: blocking TLS with bounded waits over one socket.
#include "suite/ZnServer/zn_client.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>

namespace znclient {

using Clock = std::chrono::steady_clock;

Status Client::Connect(const std::string& address, uint16_t port, const std::string& certificate,
                       int timeoutMs, const std::string& localAddress) {
    connectError_.clear();
    platform::UniqueFd fd = platform::TcpConnect(address, port, timeoutMs, localAddress);
    if (!fd) {
        // errno is read straight after the failed call, because a later library call could
        // overwrite the reason.
        connectError_ = std::strerror(errno);
        return Status::Error;
    }
    return Handshake(std::move(fd), certificate, timeoutMs);
}

Status Client::Handshake(platform::UniqueFd fd, const std::string& certificate, int timeoutMs) {
    connectError_.clear();
    // The old context is replaced before the certificate is checked, so a failed attempt does not
    // bring back the earlier one.
    context_ = platform::TlsContext::Client(certificate);
    if (!context_.IsValid()) {
        connectError_ = "the certificate cannot be used";
        return Status::Error;
    }
    platform::SetNoDelay(fd.Get());
    tls_ = platform::TlsConnection(context_, std::move(fd), false);
    // Pump answers Closed without reading while ended_ is set, so a client that is connected again
    // must clear it here.
    ended_ = false;
    const platform::IoStatus handshake = tls_.HandshakeStatusWithin(timeoutMs);
    if (handshake == platform::IoStatus::Ok) return Status::Ok;
    // The error text is copied before the next line discards the connection that holds it. The
    // empty connection then makes IsConnected answer false and later sends and reads answer
    // Closed.
    connectError_ = tls_.LastError();
    tls_ = platform::TlsConnection();
    switch (handshake) {
        case platform::IoStatus::Timeout:
            return Status::Timeout;
        case platform::IoStatus::Closed:
            return Status::Closed;
        default:
            return Status::Refused;
    }
}

void Client::SetInt(const std::string& field, int32_t value) {
    staged_.Set(znwire::Field::Int(field, value));
}
void Client::SetDate(const std::string& field, double oleDate) {
    staged_.Set(znwire::Field::Date(field, oleDate));
}
void Client::SetText(const std::string& field, const std::string& utf8) {
    staged_.Set(znwire::Field::Text(field, utf8));
}

Status Client::Call(const std::string& event) {
    // The staged fields leave the client before anything can fail, so a failed Call loses them and
    // they must be staged again. A moved-from message has no promised content, hence the explicit
    // reset.
    znwire::Message message = std::move(staged_);
    staged_ = {};
    message.name = event;
    const std::string frame = znwire::Encode(message);
    // An empty frame means the message could not be encoded; nothing is sent and the connection
    // stays as it was.
    if (frame.empty()) return Status::Error;
    return SendRaw(frame);
}

Status Client::SendRaw(const std::string& bytes) {
    if (!tls_.IsValid()) return Status::Closed;
    switch (tls_.SendAll(bytes.data(), bytes.size())) {
        case platform::IoStatus::Ok:
            return Status::Ok;
        case platform::IoStatus::Timeout:
            return Status::Timeout;
        case platform::IoStatus::Closed:
            return Status::Closed;
        default:
            return Status::Error;
    }
}

// Reads once (waiting at most timeoutMs) and queues every whole event that has arrived.
Status Client::Pump(int timeoutMs) {
    if (!tls_.IsValid() || ended_) return Status::Closed;
    char buffer[16384];
    size_t got = 0;
    const platform::IoStatus st = tls_.ReceiveSome(buffer, sizeof buffer, &got, timeoutMs);
    if (st == platform::IoStatus::Timeout) return Status::Timeout;
    // Anything but data or a timeout counts as the end. The flag is kept, so later calls answer
    // Closed at once, while events already queued can still be taken.
    if (st != platform::IoStatus::Ok) {
        ended_ = true;
        return Status::Closed;
    }
    in_.append(buffer, got);
    // TLS reads do not follow frame borders: one read may bring several frames or part of one. If
    // the head says 10 and only 4 bytes follow it, the loop stops and in_ keeps them for the next
    // Pump.
    while (in_.size() >= znwire::kHeadBytes) {
        const uint32_t length = znwire::HeadLength(reinterpret_cast<const unsigned char*>(in_.data()));
        if (length == 0 || length > znwire::kMaxFrameBytes) return Status::Error;
        // The loop condition guarantees a whole head here, so the unsigned subtraction cannot
        // wrap.
        if (in_.size() - znwire::kHeadBytes < length) break;
        // Decode reads through a view into in_, so the frame may be erased only after it has been
        // decoded.
        auto message = znwire::Decode(std::string_view(in_).substr(znwire::kHeadBytes, length));
        if (!message) return Status::Error;
        events_.push_back(std::move(*message));
        in_.erase(0, znwire::kHeadBytes + length);
    }
    // Ok means that bytes arrived, not that an event is complete, which is why the waiting methods
    // loop.
    return Status::Ok;
}

Status Client::NextEvent(znwire::Message& event, int timeoutMs) {
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    while (events_.empty()) {
        // The cast drops fractions, so less than one millisecond left counts as none. The time is
        // worked out again on each round, so many small reads cannot stretch the wait.
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0) return Status::Timeout;
        const Status st = Pump(static_cast<int>(left));
        if (st == Status::Closed || st == Status::Error) {
            // Pump may queue good events before it meets a bad frame in the same read; those are
            // delivered before the error is reported.
            if (!events_.empty()) break;
            return st;
        }
    }
    event = std::move(events_.front());
    events_.pop_front();
    return Status::Ok;
}

Status Client::WaitEvent(const std::string& name, znwire::Message& event, int timeoutMs) {
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    // Pump only appends to the queue, so events already passed over need no second look. Waiting
    // for C with A and B queued moves seen to 2; when C arrives at index 2 it is taken out, and A
    // and B keep their order.
    size_t seen = 0;
    for (;;) {
        for (; seen < events_.size(); ++seen) {
            if (events_[seen].name == name) {
                event = std::move(events_[seen]);
                events_.erase(events_.begin() + static_cast<std::ptrdiff_t>(seen));
                return Status::Ok;
            }
        }
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0) return Status::Timeout;
        const Status st = Pump(static_cast<int>(left));
        if (st == Status::Closed || st == Status::Error) return st;
    }
}

bool Client::WaitClosed(int timeoutMs) {
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        // A wait that has run out still looks once at what has come.
        const auto left = std::max<int64_t>(
            0, std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count());
        const Status st = Pump(static_cast<int>(left));
        if (st == Status::Closed || st == Status::Error) return true;
        // With no time left, the loop still goes on while reads bring data, and gives up only when
        // a read finds nothing.
        if (left == 0 && st == Status::Timeout) return false;
    }
}

void Client::Close() { tls_.Close(); }

void Client::Drop() { tls_ = platform::TlsConnection(); }

}  // namespace znclient
