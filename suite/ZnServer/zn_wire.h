// The wire between the remote-server control and its clients, inside TLS: length-prefixed frames of
// one named event with typed fields (docs/remote-server-wire.md). The control, the client library,
// the fake control and the tests share this codec, so both ends read one layout.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace znwire {

// Frame head: the payload's length, 32-bit little-endian. A payload is never empty and never larger
// than the cap in force (at most kMaxFrameBytes).
inline constexpr size_t kHeadBytes = 4;
inline constexpr uint32_t kMaxFrameBytes = 4u * 1024 * 1024;
inline constexpr uint8_t kKindEvent = 1;

enum class FieldType : uint8_t { Int = 1, Date = 2, Text = 3 };

struct Field {
    std::string name;  // UTF-8
    FieldType type = FieldType::Int;
    int32_t intValue = 0;
    double dateValue = 0.0;  // OLE date, carried bit for bit
    std::string text;        // UTF-8

    static Field Int(std::string name, int32_t value);
    static Field Date(std::string name, double oleDate);
    static Field Text(std::string name, std::string utf8);
};

struct Message {
    std::string name;  // UTF-8
    std::vector<Field> fields;

    // Field names are unique (Set and Decode keep them so). A large message is looked up through an
    // index of its names, rebuilt when the field list has grown, shrunk or moved since; so, like any
    // change, a look-up is for one thread at a time.
    const Field* Find(std::string_view fieldName) const;
    // Stages a field: a name already present takes the new value in its place.
    void Set(Field field);

  private:
    // Open addressing over the fields, built on the first look-up of a large message: each slot holds
    // the upper half of the name's hash and the field's position plus one (0: empty).
    mutable std::vector<uint64_t> index_;
    mutable const Field* indexedData_ = nullptr;
    mutable size_t indexedCount_ = 0;
};

// One whole frame (head and payload); empty when the message does not fit a frame (a name or text
// too long for its length field, or a payload above kMaxFrameBytes).
std::string Encode(const Message& message);

// Reads one payload (without its head). Nothing when it is malformed: a kind other than an event, a
// length running past the end, bytes left over, an unknown field type or text that is not UTF-8;
// `reason` then says which (never a value).
std::optional<Message> Decode(std::string_view payload, std::string* reason = nullptr);

// The payload length of a frame head.
uint32_t HeadLength(const unsigned char* head);

// The host's answer to a log-on carries the log-on's event name and an int result: 0 logged on, 1 user
// name or password refused, 2 a manager is linked already (the password may not have been checked), 3
// a right password of a user or role that is not allowed. The control reads it from the frames it sends
// (nothing else of an event's meaning), for the order in which log-ons wait for their turn.
inline constexpr std::string_view kLogOnEvent = "_IPCEventName_LOG_ON";
inline constexpr std::string_view kLogOnResultField = "_IPCField_Result";
enum class LogOnVerdict { None, Right, Refused };
// What a whole frame says of the log-on it answers: Right for a client logged on (0), Refused for a
// refused password and for a user or role that may not log on (1, 3: neither lifts its address), None
// for every other answer and frame (its name is looked at before anything is decoded).
LogOnVerdict LogOnAnswerVerdict(std::string_view frame);

// The key of the field-name hash that the decoder and the index use, made once per process: the
// kernel's random bytes, else (they cannot be had) a mix of values that differ from run to run. Never
// a value known beforehand.
uint64_t NameHashKey();

}  // namespace znwire
