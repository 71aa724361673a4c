// Checks a manager script key by key: every object allows only its own keys, every value its own
// type, so a typing slip is refused before the peer connects instead of sending a wrong command.
#include "suite/Doorward/doorward_script.h"

#include <json/json.h>

#include <climits>
#include <initializer_list>
#include <memory>
#include <sstream>

namespace doorward {

namespace {

constexpr int64_t kLeastLinkVersion = 5000;

// Carries the first fault from any depth of the readers up to ParseScript, which catches it and
// turns it into the error text. The readers can therefore return plain values.
struct Fault {
    std::string message;
};

// Being noreturn, it may stand at the end of a function that has to return a value, as in
// CommandField.
[[noreturn]] void Fail(const std::string& path, const std::string& what) { throw Fault{path + ": " + what}; }

// An empty path stands for the script's root, so a top-level key is named without a leading dot.
std::string Join(const std::string& path, const std::string& key) {
    return path.empty() ? key : path + "." + key;
}

// An object that holds only the given keys.
const Json::Value& Object(const Json::Value& value, const std::string& path,
                          std::initializer_list<const char*> keys) {
    if (!value.isObject()) Fail(path.empty() ? "script" : path, "wrong type (an object is needed)");
    for (const std::string& key : value.getMemberNames()) {
        bool known = false;
        for (const char* k : keys) known = known || key == k;
        if (!known) Fail(Join(path, key), "unknown key");
    }
    return value;
}

// Returns a pointer into `object`, valid as long as that object is. A key given as null is
// present, not missing, so the readers refuse it as a wrong type.
const Json::Value* Member(const Json::Value& object, const char* key, const std::string& path, bool needed) {
    const Json::Value* v = object.find(key, key + std::char_traits<char>::length(key));
    if (!v && needed) Fail(Join(path, key), "missing");
    return v;
}

// Returns false and leaves `out` alone when an optional key is absent. The bounds are inclusive.
bool ReadInt(const Json::Value& object, const char* key, const std::string& path, int64_t min, int64_t max,
             bool needed, int64_t& out) {
    const Json::Value* v = Member(object, key, path, needed);
    if (!v) return false;
    if (!v->isIntegral() || v->isBool()) Fail(Join(path, key), "wrong type (an integer is needed)");
    // isInt64 has to come first, because asInt64 throws for a number that does not fit.
    if (!v->isInt64() || v->asInt64() < min || v->asInt64() > max)
        Fail(Join(path, key), "out of range (" + std::to_string(min) + " to " + std::to_string(max) + ")");
    out = v->asInt64();
    return true;
}

// An absent optional key leaves the default that `out` already has. The cast loses nothing as long
// as the caller's bounds fit T, which a new call has to ensure.
template <typename T>
void ReadIntInto(const Json::Value& object, const char* key, const std::string& path, int64_t min,
                 int64_t max, bool needed, T& out) {
    int64_t value = 0;
    if (ReadInt(object, key, path, min, max, needed, value)) out = static_cast<T>(value);
}

void ReadText(const Json::Value& object, const char* key, const std::string& path, bool needed,
              std::string& out) {
    const Json::Value* v = Member(object, key, path, needed);
    if (!v) return;
    if (!v->isString()) Fail(Join(path, key), "wrong type (a text is needed)");
    out = v->asString();
}

void ReadBool(const Json::Value& object, const char* key, const std::string& path, bool& out) {
    const Json::Value* v = Member(object, key, path, false);
    if (!v) return;
    if (!v->isBool()) Fail(Join(path, key), "wrong type (true or false is needed)");
    out = v->asBool();
}

std::string CompactJson(const Json::Value& value) {
    Json::StreamWriterBuilder builder;
    builder["indentation"] = "";
    return Json::writeString(builder, value);
}

// A command field: an integer is an int field, a text a text field, {"json": ...} a text field
// holding that value as compact JSON, {"date": n} a date field (an OLE date).
znwire::Field CommandField(const std::string& name, const Json::Value& value, const std::string& path) {
    if (value.isIntegral() && !value.isBool()) {
        if (!value.isInt64() || value.asInt64() < INT32_MIN || value.asInt64() > INT32_MAX)
            Fail(path, "out of range (a 32-bit integer is needed)");
        return znwire::Field::Int(name, static_cast<int32_t>(value.asInt64()));
    }
    if (value.isString()) return znwire::Field::Text(name, value.asString());
    // Exactly one key is allowed, so an object with both "json" and "date" falls through to the
    // fault at the end instead of one of them being picked silently.
    if (value.isObject() && value.size() == 1) {
        if (const Json::Value* json = value.find("json", "json" + 4))
            return znwire::Field::Text(name, CompactJson(*json));
        if (const Json::Value* date = value.find("date", "date" + 4)) {
            if (!date->isNumeric() || date->isBool()) Fail(path + ".date", "wrong type (a number is needed)");
            return znwire::Field::Date(name, date->asDouble());
        }
    }
    Fail(path, "wrong type (an integer, a text, {\"json\": value} or {\"date\": number} is needed)");
}

// "answer" is read first, because its value decides whether "open" and "messageId" are needed.
// {"answer": false} is complete by itself, while {"open": 1} is refused for the missing
// "messageId", since `answer` is true by default.
GateAnswer ReadGateAnswer(const Json::Value& value, const std::string& path) {
    Object(value, path, {"answer", "open", "messageId", "plate", "delayMs", "serialOffset"});
    GateAnswer a;
    ReadBool(value, "answer", path, a.answer);
    ReadIntInto(value, "open", path, INT32_MIN, INT32_MAX, a.answer, a.open);
    ReadIntInto(value, "messageId", path, INT32_MIN, INT32_MAX, a.answer, a.messageId);
    ReadText(value, "plate", path, false, a.plate);
    ReadIntInto(value, "delayMs", path, 0, 3600000, false, a.delayMs);
    ReadIntInto(value, "serialOffset", path, INT32_MIN, INT32_MAX, false, a.serialOffset);
    return a;
}

Command ReadCommand(const Json::Value& value, const std::string& path) {
    Object(value, path, {"event", "fields", "afterMs", "afterEvent"});
    Command c;
    ReadText(value, "event", path, true, c.event);
    if (c.event.empty()) Fail(Join(path, "event"), "empty");
    ReadIntInto(value, "afterMs", path, 0, 3600000, false, c.afterMs);
    ReadText(value, "afterEvent", path, false, c.afterEvent);
    if (const Json::Value* fields = Member(value, "fields", path, false)) {
        const std::string fieldsPath = Join(path, "fields");
        if (!fields->isObject()) Fail(fieldsPath, "wrong type (an object is needed)");
        // The fields are added in the order of their names, which is how the JSON library keeps
        // them, and not in the order the script lists them. A fault in one is reported with its
        // full path, such as timeline[0].fields.<name>.
        for (const std::string& name : fields->getMemberNames())
            c.fields.push_back(CommandField(name, (*fields)[name], Join(fieldsPath, name)));
    }
    return c;
}

// An absent array reads as an empty one, so the caller's loop simply does nothing. The empty value
// is static because the result is a reference.
const Json::Value& Array(const Json::Value& object, const char* key, const std::string& path) {
    static const Json::Value kEmpty(Json::arrayValue);
    const Json::Value* v = Member(object, key, path, false);
    if (!v) return kEmpty;
    if (!v->isArray()) Fail(Join(path, key), "wrong type (an array is needed)");
    return *v;
}

}  // namespace

int64_t VersionNumber(const std::string& text) {
    int64_t number = 0;
    for (char c : text) {
        if (c == '.') continue;
        if (c < '0' || c > '9') break;
        number = number * 10 + (c - '0');
        if (number > INT32_MAX) return INT32_MAX;
    }
    return number;
}

std::optional<Script> ParseScript(const std::string& text, std::string& error) {
    Json::Value root;
    Json::CharReaderBuilder builder;
    // Without this a key given twice would pass, with one of its values silently dropped.
    builder["rejectDupKeys"] = true;
    std::string parseErrors;
    std::istringstream in(text);
    if (!Json::parseFromStream(builder, in, &root, &parseErrors)) {
        error = "script: not JSON: " + parseErrors;
        return std::nullopt;
    }
    try {
        Script s;
        // Each object is checked for unknown keys before its values are read, so a misspelt key is
        // reported as unknown and not as the missing one it was meant to be.
        Object(root, "", {"connection", "logOn", "ackDelayMs", "openGate", "timeline"});
        ReadIntInto(root, "ackDelayMs", "", 0, 3600000, false, s.ackDelayMs);
        const Json::Value* connection = Member(root, "connection", "", true);
        Object(*connection, "connection", {"address", "port", "certificate", "timeoutMs"});
        ReadText(*connection, "address", "connection", false, s.address);
        ReadIntInto(*connection, "port", "connection", 1, 65535, true, s.port);
        ReadText(*connection, "certificate", "connection", true, s.certificate);
        ReadIntInto(*connection, "timeoutMs", "connection", 1, 3600000, false, s.timeoutMs);

        const Json::Value* logOn = Member(root, "logOn", "", true);
        Object(*logOn, "logOn", {"name", "user", "password", "version"});
        ReadText(*logOn, "name", "logOn", false, s.name);
        ReadText(*logOn, "user", "logOn", true, s.user);
        ReadText(*logOn, "password", "logOn", true, s.password);
        ReadText(*logOn, "version", "logOn", false, s.version);
        // Checked even when the script leaves the version out; the default in Script has to pass
        // this test as well.
        if (VersionNumber(s.version) < kLeastLinkVersion)
            Fail("logOn.version", "below the least link version " + std::to_string(kLeastLinkVersion));

        const Json::Value& answers = Array(root, "openGate", "");
        for (Json::ArrayIndex i = 0; i < answers.size(); ++i)
            s.gateAnswers.push_back(ReadGateAnswer(answers[i], "openGate[" + std::to_string(i) + "]"));
        const Json::Value& timeline = Array(root, "timeline", "");
        for (Json::ArrayIndex i = 0; i < timeline.size(); ++i)
            s.timeline.push_back(ReadCommand(timeline[i], "timeline[" + std::to_string(i) + "]"));
        return s;
    } catch (const Fault& fault) {
        // Only the first fault is reported. The half-filled Script is dropped with the try block,
        // so the caller gets a complete script or none.
        error = fault.message;
        return std::nullopt;
    }
}

}  // namespace doorward
