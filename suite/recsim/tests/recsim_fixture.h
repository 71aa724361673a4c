// Test fixture for the recorder suite's stand-ins: writes pictures and a scenario into the test's
// sandbox, runs a real recsim process on it, and drives it with "recsim ctl" as a user would.
#pragma once

#include <gtest/gtest.h>
#include <json/json.h>
#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "platform/base/sandbox.h"
#include "platform/proc/proc.h"
#include "platform/testing/wait_until.h"
#include "suite/recsim/link.h"
#include "suite/recsim/records.h"

namespace recsim::testing {

// Waits until the condition holds; the limit only bounds a failing test.
using platform::testing::WaitUntil;

inline std::string SandboxFile(const std::string& name) { return platform::RuntimePath("fixtures/" + name); }

inline void WriteBytes(const std::string& path, const std::vector<uint8_t>& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

struct RunResult {
    int exitCode = -1;
    std::string output;  // standard output and error
};

// Runs a command line through the shell and collects its output.
inline RunResult RunCommand(const std::string& command) {
    RunResult result;
    FILE* pipe = popen((command + " 2>&1").c_str(), "r");
    if (!pipe) return result;
    char buffer[512];
    while (fgets(buffer, sizeof(buffer), pipe)) result.output += buffer;
    const int status = pclose(pipe);
    result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

#ifdef RECSIM_EXE
inline std::string Ctl(const std::string& args) { return std::string("'") + RECSIM_EXE + "' ctl " + args; }

inline std::string Quote(const std::string& text) {
    std::string out = "'";
    for (char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

// Acts on one event at once through "recsim ctl inject"; the event has reached every client's socket
// when this returns.
inline void Inject(const Json::Value& event) {
    Json::StreamWriterBuilder writer;
    writer["indentation"] = "";
    const RunResult r = RunCommand(Ctl("inject " + Quote(Json::writeString(writer, event))));
    ASSERT_EQ(r.exitCode, 0) << r.output;
}

// A card read at a reader of an IO module, injected as the recorder would report it.
inline void InjectCard(int module, int reader, int bits, int direction, const std::string& value) {
    Json::Value card;
    card["event"] = "card";
    card["module"] = module;
    card["reader"] = reader;
    card["bits"] = bits;
    card["direction"] = direction;
    card["value"] = value;
    Inject(card);
}

inline bool RecordSeen(const std::function<bool(const Json::Value&)>& match) {
    for (const auto& r : ReadRecords())
        if (match(r)) return true;
    return false;
}

// A running recsim for one scenario; ended when the test is done with it.
class RecsimProcess {
  public:
    void Start(const Json::Value& scenario) {
        const std::string file = SandboxFile("scenario.json");
        std::ofstream(file) << scenario.toStyledString();
        platform::SpawnOptions options;
        options.program = RECSIM_EXE;
        options.commandLine = platform::JoinCommandLine({RECSIM_EXE, file});
        options.endWithParent = true;
        child_ = platform::SpawnProcess(options);
        ASSERT_TRUE(child_.IsValid());
        ASSERT_TRUE(WaitUntil([&] {
            Link probe(kRoleControl);
            return probe.Open() || child_.Wait(0).has_value();
        }));
        ASSERT_FALSE(child_.Wait(0).has_value()) << "recsim ended early";
    }
    ~RecsimProcess() {
        if (child_) {
            kill(child_.Id(), SIGTERM);
            child_.Wait(10000);
        }
    }

  private:
    platform::ChildProcess child_;
};

#endif  // RECSIM_EXE

}  // namespace recsim::testing
