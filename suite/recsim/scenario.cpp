// Reading and checking recsim scenarios.
#include "suite/recsim/scenario.h"

#include <algorithm>
#include <filesystem>
#include <set>

namespace recsim {

namespace {

// Returns false in every case, so a check can fill the message and leave in one statement: `return
// Fail(...)`.
bool Fail(std::string& error, const std::string& field, const std::string& reason) {
    error = field + ": " + reason;
    return false;
}

// Reads an integer member within [lo, hi]; a missing member takes `def` when optional.
bool IntMember(const Json::Value& obj, const char* name, const std::string& field, int64_t lo, int64_t hi,
               bool required, int64_t def, int64_t& out, std::string& error) {
    // The path in the message is built from the caller's prefix: "cameras[2]" and "width" give
    // "cameras[2].width: must be 2..8192".
    const std::string f = field + "." + name;
    // Only an absent member takes the default. One that is present but null goes on to the type
    // check and is refused, even when optional.
    if (!obj.isMember(name)) {
        if (required) return Fail(error, f, "missing");
        out = def;
        return true;
    }
    const Json::Value& v = obj[name];
    // Accepts by value, not by spelling: 26.0 counts as an integer, 26.5 does not.
    if (!v.isIntegral()) return Fail(error, f, "must be an integer");
    const int64_t x = v.asInt64();
    if (x < lo || x > hi) return Fail(error, f, "must be " + std::to_string(lo) + ".." + std::to_string(hi));
    out = x;
    return true;
}

bool HasCamera(const Scenario& s, int64_t id) {
    return std::any_of(s.cameras.begin(), s.cameras.end(), [&](const CameraSetup& c) { return c.id == id; });
}

}  // namespace

// Only checks; nothing read here is handed back, and `x` is scratch space that each IntMember call
// overwrites. Members an event does not use are ignored. `s.cameras` must already be filled, since
// camera events are matched against it.
bool CheckEvent(const Json::Value& ev, const Scenario& s, const std::string& field, std::string& error) {
    if (!ev.isObject()) return Fail(error, field, "must be an object");
    // Indexing a const object with an absent name yields null, so this one test covers both a
    // missing and a wrongly typed member. The object test must come first, because jsoncpp rejects
    // indexing other value types by name.
    if (!ev["event"].isString()) return Fail(error, field + ".event", "missing or not a text");
    const std::string name = ev["event"].asString();
    int64_t x;
    if (name == "input") {
        // The chain stops at the first bad member, so the error names that one. The ranges fit
        // Recorder's pin arrays: nine modules, each a 16-bit word with pins 0..15.
        return IntMember(ev, "module", field, 0, 8, true, 0, x, error) &&
               IntMember(ev, "pin", field, 0, 15, true, 0, x, error) &&
               IntMember(ev, "state", field, 0, 1, true, 0, x, error);
    }
    // The full unsigned 32-bit range is allowed, which is why IntMember works in 64 bits:
    // 0xFFFFFFFF would not fit an int32.
    if (name == "image_lost" || name == "modules_lost")
        return IntMember(ev, "mask", field, 0, 0xFFFFFFFFll, true, 0, x, error);
    if (name == "config") return IntMember(ev, "flags", field, 0, 0xFFFFFFFFll, true, 0, x, error);
    if (name == "source_changed" || name == "down" || name == "up") return true;
    if (name == "restart") {
        // A restart may leave out its kind. A kind that is present but not a text becomes "" and
        // is refused below.
        if (!ev.isMember("kind")) return true;
        const std::string kind = ev["kind"].isString() ? ev["kind"].asString() : "";
        if (kind != "server" && kind != "dvr")
            return Fail(error, field + ".kind", "must be \"server\" or \"dvr\"");
        return true;
    }
    if (name == "camera_state" || name == "camera_size") {
        // The lookup on the next line needs the id still in `x`, so it has to run before the width
        // check overwrites it.
        if (!IntMember(ev, "camera", field, 1, 65535, true, 0, x, error)) return false;
        if (!HasCamera(s, x)) return Fail(error, field + ".camera", "no such camera in the scenario");
        // Same limits as a camera's own width and height in ParseScenario.
        if (name == "camera_size")
            return IntMember(ev, "width", field, 2, 8192, true, 0, x, error) &&
                   IntMember(ev, "height", field, 1, 8192, true, 0, x, error);
        const std::string state = ev["state"].isString() ? ev["state"].asString() : "";
        if (state != "ok" && state != "inactive" && state != "lost" && state != "disconnected")
            return Fail(error, field + ".state",
                        "must be \"ok\", \"inactive\", \"lost\" or \"disconnected\"");
        return true;
    }
    if (name == "card") {
        // The defaults for direction (0) and bits (26) land only in `x`; the event itself is left
        // unchanged, so whoever acts on it must supply them again.
        if (!IntMember(ev, "module", field, 0, 8, true, 0, x, error) ||
            !IntMember(ev, "reader", field, 0, 255, true, 0, x, error) ||
            !IntMember(ev, "direction", field, 0, 1, false, 0, x, error) ||
            !IntMember(ev, "bits", field, 0, 255, false, 26, x, error))
            return false;
        const Json::Value& value = ev["value"];
        // Sixteen hexadecimal digits make at most 64 bits. "1A2b" passes; "0x1A" fails because x
        // is not in the allowed set. The length is not compared with "bits".
        if (!value.isString() || value.asString().empty() || value.asString().size() > 16 ||
            value.asString().find_first_not_of("0123456789abcdefABCDEF") != std::string::npos)
            return Fail(error, field + ".value", "must be 1 to 16 hexadecimal digits");
        return true;
    }
    if (name == "cgi_trigger") return IntMember(ev, "lane", field, 0, 15, true, 0, x, error);
    if (name == "plate") {
        if (!IntMember(ev, "lane", field, 0, 15, true, 0, x, error) ||
            !IntMember(ev, "event_id", field, INT32_MIN, INT32_MAX, true, 0, x, error))
            return false;
        if (!ev["text"].isString() || ev["text"].asString().empty())
            return Fail(error, field + ".text", "missing or empty");
        return true;
    }
    return Fail(error, field + ".event", "unknown event \"" + name + "\"");
}

// Works on a local Scenario and stops at the first error, so `out` stays untouched on failure.
// Cameras are read before the timeline because CheckEvent looks up camera ids in `s`.
bool ParseScenario(const Json::Value& root, const std::string& baseDir, Scenario& out, std::string& error) {
    Scenario s;
    if (!root.isObject()) return Fail(error, "scenario", "must be a JSON object");
    const Json::Value& cams = root["cameras"];
    if (!cams.isArray()) return Fail(error, "cameras", "missing or not a list");
    if (cams.size() > 128) return Fail(error, "cameras", "at most 128 cameras");
    std::set<int> ids;
    for (Json::ArrayIndex i = 0; i < cams.size(); ++i) {
        const std::string f = "cameras[" + std::to_string(i) + "]";
        const Json::Value& c = cams[i];
        if (!c.isObject()) return Fail(error, f, "must be an object");
        CameraSetup cam;
        int64_t x;
        if (!IntMember(c, "id", f, 1, 65535, true, 0, x, error)) return false;
        cam.id = int(x);
        // The later of two equal ids is reported: ids 1, 2, 1 give "cameras[2].id: used by another
        // camera".
        if (!ids.insert(cam.id).second) return Fail(error, f + ".id", "used by another camera");
        if (!IntMember(c, "width", f, 2, 8192, true, 0, x, error)) return false;
        cam.width = int(x);
        if (!IntMember(c, "height", f, 1, 8192, true, 0, x, error)) return false;
        cam.height = int(x);
        // The default -1 lies outside the accepted range, so an omitted hardware size stays
        // distinct from an explicit 0.
        if (!IntMember(c, "hw_width", f, 0, 65535, false, -1, x, error)) return false;
        cam.hwWidth = int(x);
        if (!IntMember(c, "hw_height", f, 0, 65535, false, -1, x, error)) return false;
        cam.hwHeight = int(x);
        if (!IntMember(c, "flags", f, 0, 65535, false, 0, x, error)) return false;
        cam.flags = uint16_t(x);
        if (!IntMember(c, "stamp_lag_ms", f, 0, 600000, false, 0, x, error)) return false;
        cam.stampLagMs = int(x);
        if (c.isMember("codec")) {
            // A codec that is not a text turns into "?", which matches neither name and is refused
            // below.
            const std::string codec = c["codec"].isString() ? c["codec"].asString() : "?";
            if (codec == "MJPG")
                cam.mjpg = true;
            else if (codec != "none")
                return Fail(error, f + ".codec", "must be \"none\" or \"MJPG\"");
        }
        const Json::Value& src = c["source"];
        if (!src.isObject()) return Fail(error, f + ".source", "missing or not an object");
        if (src.isMember("fps")) {
            if (!src["fps"].isNumeric() || src["fps"].asDouble() <= 0 || src["fps"].asDouble() > 1000)
                return Fail(error, f + ".source.fps", "must be a number above 0 and at most 1000");
            cam.fps = src["fps"].asDouble();
        }
        // With the base folder "/data", "a.jpg" becomes "/data/a.jpg", while an absolute name is
        // kept as given. Whether the file exists is not checked here.
        auto resolve = [&](const std::string& p) {
            return std::filesystem::path(p).is_absolute() ? p : (std::filesystem::path(baseDir) / p).string();
        };
        // Equal answers mean both or neither are present, so exactly one gets past; the else
        // branch below relies on this to read "video".
        if (src.isMember("pictures") == src.isMember("video"))
            return Fail(error, f + ".source", "needs either \"pictures\" or \"video\"");
        if (src.isMember("pictures")) {
            const Json::Value& pics = src["pictures"];
            if (!pics.isArray() || pics.empty())
                return Fail(error, f + ".source.pictures", "must be a list of files");
            for (Json::ArrayIndex k = 0; k < pics.size(); ++k) {
                if (!pics[k].isString() || pics[k].asString().empty())
                    return Fail(error, f + ".source.pictures[" + std::to_string(k) + "]",
                                "must be a file name");
                cam.pictures.push_back(resolve(pics[k].asString()));
            }
        } else {
            if (!src["video"].isString() || src["video"].asString().empty())
                return Fail(error, f + ".source.video", "must be a file name");
            cam.video = resolve(src["video"].asString());
        }
        s.cameras.push_back(std::move(cam));
    }
    int64_t x;
    if (!IntMember(root, "io_modules", "scenario", 0, 9, false, 0, x, error)) return false;
    s.ioModules = int(x);
    if (root.isMember("polyeye_manager")) {
        if (!root["polyeye_manager"].isBool()) return Fail(error, "polyeye_manager", "must be true or false");
        s.polyeyeManager = root["polyeye_manager"].asBool();
    }
    if (root.isMember("timeline")) {
        const Json::Value& tl = root["timeline"];
        if (!tl.isArray()) return Fail(error, "timeline", "must be a list");
        for (Json::ArrayIndex i = 0; i < tl.size(); ++i) {
            const std::string f = "timeline[" + std::to_string(i) + "]";
            // Needed ahead of IntMember, which asks for a member by name and may only do so on an
            // object.
            if (!tl[i].isObject()) return Fail(error, f, "must be an object");
            // The limit is 2^40 ms, about 34 years; even as nanoseconds that is roughly 1.1e18 and
            // fits a signed 64-bit count.
            if (!IntMember(tl[i], "at", f, 0, int64_t{1} << 40, true, 0, x, error)) return false;
            if (!CheckEvent(tl[i], s, f, error)) return false;
            // `x` still holds "at" here, because CheckEvent uses a variable of its own.
            s.timeline.push_back({x, tl[i]});
        }
        // The stable sort keeps events of the same time in the order written: A at 500, B at 100,
        // C at 500 become B, A, C.
        std::stable_sort(s.timeline.begin(), s.timeline.end(),
                         [](const TimedEvent& a, const TimedEvent& b) { return a.atMs < b.atMs; });
    }
    out = std::move(s);
    return true;
}

}  // namespace recsim
