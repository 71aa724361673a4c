// Encoding and strict decoding of the control's frames: every length is checked against what is left,
// every text must be UTF-8, and nothing may follow the last field.
#include "suite/ZnServer/zn_wire.h"

#include <unistd.h>

#include <chrono>
#include <cstring>
#include <vector>

#include "platform/base/debug.h"
#include "platform/base/secrets.h"
#include "platform/base/text.h"

namespace znwire {
namespace {

void PutU16(std::string& out, uint16_t v) {
    out.push_back(static_cast<char>(v & 0xFF));
    out.push_back(static_cast<char>(v >> 8));
}
void PutU32(std::string& out, uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}
void PutU64(std::string& out, uint64_t v) {
    for (int i = 0; i < 8; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

bool PutShortText(std::string& out, const std::string& text) {
    if (text.size() > 0xFFFF) return false;
    PutU16(out, static_cast<uint16_t>(text.size()));
    out += text;
    return true;
}

class Reader {
  public:
    explicit Reader(std::string_view data) : data_(data) {}
    bool U8(uint8_t& v) {
        if (left() < 1) return false;
        v = static_cast<uint8_t>(data_[pos_++]);
        return true;
    }
    bool U16(uint16_t& v) {
        if (left() < 2) return false;
        v = static_cast<uint16_t>(Byte(0) | (Byte(1) << 8));
        pos_ += 2;
        return true;
    }
    bool U32(uint32_t& v) {
        if (left() < 4) return false;
        v = 0;
        for (int i = 0; i < 4; ++i) v |= static_cast<uint32_t>(Byte(i)) << (8 * i);
        pos_ += 4;
        return true;
    }
    bool U64(uint64_t& v) {
        if (left() < 8) return false;
        v = 0;
        for (int i = 0; i < 8; ++i) v |= static_cast<uint64_t>(Byte(i)) << (8 * i);
        pos_ += 8;
        return true;
    }
    bool Bytes(size_t n, std::string& out) {
        if (left() < n) return false;
        out.assign(data_.substr(pos_, n));
        pos_ += n;
        return true;
    }
    size_t left() const { return data_.size() - pos_; }

  private:
    uint32_t Byte(size_t i) const { return static_cast<unsigned char>(data_[pos_ + i]); }
    std::string_view data_;
    size_t pos_ = 0;
};

// Checks the text without converting it; plain ASCII, which nearly every name is, needs one pass.
bool IsUtf8(const std::string& text) {
    bool ascii = true;
    for (char c : text) ascii = ascii && static_cast<unsigned char>(c) < 0x80;
    if (ascii) return true;
    std::wstring ignored;
    return platform::Utf8ToWide(text, ignored);
}

// The hash of a field name, keyed with the process's random key: names chosen to collide under a hash
// known beforehand would turn every look-up into a scan.
size_t NameHash(std::string_view name) {
    static const uint64_t key = NameHashKey();
    uint64_t h = key ^ 0xCBF29CE484222325ull;
    for (char c : name) h = (h ^ static_cast<unsigned char>(c)) * 0x100000001B3ull;
    h ^= h >> 33;
    h *= 0xFF51AFD7ED558CCDull;
    h ^= h >> 33;
    h *= 0xC4CEB9FE1A85EC53ull;
    h ^= h >> 33;
    return static_cast<size_t>(h);
}

// Spreads the bits of a value over the whole word (the finaliser of splitmix64).
uint64_t Mix(uint64_t x) {
    x += 0x9E3779B97F4A7C15ull;
    x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
    x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
    return x ^ (x >> 31);
}

std::optional<Message> Fail(std::string* reason, const char* why) {
    if (reason) *reason = why;
    return std::nullopt;
}

}  // namespace

uint64_t NameHashKey() {
    uint64_t key = 0;
    if (platform::RandomBytes(&key, sizeof key)) return key;
    // Without the kernel's random bytes: what differs from one run to the next, the clock's finest
    // count, the process id and where the loader put the stack and this code.
    platform::DebugPrintf("[ZnServer] no random bytes for the field-name hash; using the clock instead");
    const uint64_t now = static_cast<uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
    const uint64_t wall = static_cast<uint64_t>(std::chrono::system_clock::now().time_since_epoch().count());
    key = Mix(now) ^ Mix(wall + static_cast<uint64_t>(::getpid())) ^ Mix(reinterpret_cast<uintptr_t>(&key)) ^
          Mix(reinterpret_cast<uintptr_t>(&NameHashKey));
    return key;
}

Field Field::Int(std::string name, int32_t value) {
    Field f;
    f.name = std::move(name);
    f.type = FieldType::Int;
    f.intValue = value;
    return f;
}
Field Field::Date(std::string name, double oleDate) {
    Field f;
    f.name = std::move(name);
    f.type = FieldType::Date;
    f.dateValue = oleDate;
    return f;
}
Field Field::Text(std::string name, std::string utf8) {
    Field f;
    f.name = std::move(name);
    f.type = FieldType::Text;
    f.text = std::move(utf8);
    return f;
}

const Field* Message::Find(std::string_view fieldName) const {
    // Below this many fields a scan is cheaper than keeping an index.
    constexpr size_t kIndexedFrom = 32;
    if (fields.size() < kIndexedFrom) {
        for (const Field& f : fields)
            if (f.name == fieldName) return &f;
        return nullptr;
    }
    const auto hashOf = NameHash;
    const auto tagOf = [](size_t hash) { return static_cast<uint64_t>(hash) >> 32 << 32; };
    if (indexedData_ != fields.data() || indexedCount_ != fields.size()) {
        size_t slots = 64;
        while (slots < 2 * fields.size()) slots *= 2;
        index_.assign(slots, 0);
        for (size_t i = 0; i < fields.size(); ++i) {
            const size_t hash = hashOf(fields[i].name);
            for (size_t s = hash & (slots - 1);; s = (s + 1) & (slots - 1)) {
                if (index_[s] == 0) {
                    index_[s] = tagOf(hash) | (i + 1);
                    break;
                }
                // A repeated name keeps its first field.
                if ((index_[s] & ~0xFFFFFFFFull) == tagOf(hash) &&
                    fields[(index_[s] & 0xFFFFFFFFu) - 1].name == fields[i].name)
                    break;
            }
        }
        indexedData_ = fields.data();
        indexedCount_ = fields.size();
    }
    const size_t hash = hashOf(fieldName);
    const size_t mask = index_.size() - 1;
    for (size_t s = hash & mask; index_[s] != 0; s = (s + 1) & mask) {
        if ((index_[s] & ~0xFFFFFFFFull) != tagOf(hash)) continue;
        const Field& f = fields[(index_[s] & 0xFFFFFFFFu) - 1];
        if (f.name == fieldName) return &f;
    }
    return nullptr;
}

void Message::Set(Field field) {
    for (Field& f : fields) {
        if (f.name == field.name) {
            f = std::move(field);
            return;
        }
    }
    fields.push_back(std::move(field));
}

std::string Encode(const Message& message) {
    std::string out(kHeadBytes, '\0');
    out.push_back(static_cast<char>(kKindEvent));
    if (!PutShortText(out, message.name)) return {};
    PutU32(out, static_cast<uint32_t>(message.fields.size()));
    for (const Field& f : message.fields) {
        if (!PutShortText(out, f.name)) return {};
        out.push_back(static_cast<char>(f.type));
        switch (f.type) {
            case FieldType::Int:
                PutU32(out, static_cast<uint32_t>(f.intValue));
                break;
            case FieldType::Date: {
                uint64_t bits;
                std::memcpy(&bits, &f.dateValue, sizeof bits);
                PutU64(out, bits);
                break;
            }
            case FieldType::Text:
                if (f.text.size() > kMaxFrameBytes) return {};
                PutU32(out, static_cast<uint32_t>(f.text.size()));
                out += f.text;
                break;
        }
        if (out.size() - kHeadBytes > kMaxFrameBytes) return {};
    }
    const auto length = static_cast<uint32_t>(out.size() - kHeadBytes);
    for (int i = 0; i < 4; ++i) out[i] = static_cast<char>((length >> (8 * i)) & 0xFF);
    return out;
}

std::optional<Message> Decode(std::string_view payload, std::string* reason) {
    Reader r(payload);
    uint8_t kind = 0;
    if (!r.U8(kind)) return Fail(reason, "empty frame");
    if (kind != kKindEvent) return Fail(reason, "unknown frame kind");
    Message m;
    uint16_t nameLength = 0;
    if (!r.U16(nameLength) || !r.Bytes(nameLength, m.name)) return Fail(reason, "event name cut");
    if (!IsUtf8(m.name)) return Fail(reason, "event name is not UTF-8");
    uint32_t count = 0;
    if (!r.U32(count)) return Fail(reason, "field count cut");
    // Each field takes at least 7 bytes, so a count beyond that cannot be honest.
    if (count > r.left() / 7) return Fail(reason, "field count larger than the frame");
    // A repeated name takes the new value in the first one's place, as Set does; the places are found
    // through an open-addressed table of the names' hashes (each slot: a field's position plus one),
    // so a frame of many fields costs what its bytes cost.
    size_t slots = 16;
    while (slots < 2 * static_cast<size_t>(count)) slots *= 2;
    std::vector<uint32_t> places(slots, 0);
    m.fields.reserve(count);
    for (uint32_t i = 0; i < count; ++i) {
        Field f;
        uint16_t length = 0;
        if (!r.U16(length) || !r.Bytes(length, f.name)) return Fail(reason, "field name cut");
        if (!IsUtf8(f.name)) return Fail(reason, "field name is not UTF-8");
        uint8_t type = 0;
        if (!r.U8(type)) return Fail(reason, "field type cut");
        switch (static_cast<FieldType>(type)) {
            case FieldType::Int: {
                uint32_t v = 0;
                if (!r.U32(v)) return Fail(reason, "integer field cut");
                f.type = FieldType::Int;
                f.intValue = static_cast<int32_t>(v);
                break;
            }
            case FieldType::Date: {
                uint64_t bits = 0;
                if (!r.U64(bits)) return Fail(reason, "date field cut");
                f.type = FieldType::Date;
                std::memcpy(&f.dateValue, &bits, sizeof bits);
                break;
            }
            case FieldType::Text: {
                uint32_t textLength = 0;
                if (!r.U32(textLength) || !r.Bytes(textLength, f.text)) return Fail(reason, "text field cut");
                if (!IsUtf8(f.text)) return Fail(reason, "text field is not UTF-8");
                f.type = FieldType::Text;
                break;
            }
            default:
                return Fail(reason, "unknown field type");
        }
        size_t slot = NameHash(f.name) & (slots - 1);
        while (places[slot] != 0 && m.fields[places[slot] - 1].name != f.name)
            slot = (slot + 1) & (slots - 1);
        if (places[slot] == 0) {
            m.fields.push_back(std::move(f));
            places[slot] = static_cast<uint32_t>(m.fields.size());
        } else {
            m.fields[places[slot] - 1] = std::move(f);
        }
    }
    if (r.left() != 0) return Fail(reason, "bytes after the last field");
    return m;
}

uint32_t HeadLength(const unsigned char* head) {
    return static_cast<uint32_t>(head[0]) | (static_cast<uint32_t>(head[1]) << 8) |
           (static_cast<uint32_t>(head[2]) << 16) | (static_cast<uint32_t>(head[3]) << 24);
}

LogOnVerdict LogOnAnswerVerdict(std::string_view frame) {
    // Head, kind and the name's length, then the name.
    constexpr size_t kNameAt = kHeadBytes + 3;
    if (frame.size() < kNameAt + kLogOnEvent.size()) return LogOnVerdict::None;
    const auto* bytes = reinterpret_cast<const unsigned char*>(frame.data());
    const size_t nameLength = bytes[kHeadBytes + 1] | (static_cast<size_t>(bytes[kHeadBytes + 2]) << 8);
    if (bytes[kHeadBytes] != kKindEvent || nameLength != kLogOnEvent.size() ||
        frame.substr(kNameAt, nameLength) != kLogOnEvent)
        return LogOnVerdict::None;
    const std::optional<Message> answer = Decode(frame.substr(kHeadBytes));
    const Field* result = answer ? answer->Find(kLogOnResultField) : nullptr;
    if (!result || result->type != FieldType::Int) return LogOnVerdict::None;
    switch (result->intValue) {
        case 0:
            return LogOnVerdict::Right;
        // A right password of a user or role that may not log on lifts nothing: a log-on refused.
        case 1:
        case 3:
            return LogOnVerdict::Refused;
        default:
            return LogOnVerdict::None;
    }
}

}  // namespace znwire
