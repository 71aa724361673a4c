// A host program for the tests: loads the shared library by path, binds the exported functions by
// name and runs one recognition the way the lane core does: initialise, register the result callback,
// open and configure a lane, start, trigger and feed frames until a result arrives, end, close and
// terminate. Prints "RESULT <lane> <text> <userParam> <on another thread: 1/0>" for each result.
//
// Usage: lpr_host <library> <text> [<mark folder> <second text>]
// With a mark folder, the host creates "<folder>/host.first" after its first reading, waits until
// "<folder>/host.go" exists and then reads the second text the same way. Each reading is waited for as
// long as a loaded machine may need to serve the lane; its limit of 120 s only ends a host that is never
// served.
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>

#include "platform/proc/proc.h"
#include "readmill/include/Readmill.h"
#include "readmill/recog/tests/frame_time.h"
#include "readmill/recog/tests/spell_frame.h"

namespace {

std::mutex g_lock;
std::string g_wanted;  // the text of the reading under way
std::atomic<bool> g_read{false};
std::thread::id g_main;

void OnResult(int32_t lane, const char16_t* text, const uint8_t*, int32_t, int32_t, void*, int32_t, int32_t,
              uint8_t, const LPRSystemTime*, const LPRRect*, const int32_t*, int32_t length, uint8_t,
              int32_t userParam, int32_t) {
    std::string narrow;
    for (int32_t k = 0; k < length; ++k) narrow += char(text[k]);
    std::lock_guard guard(g_lock);
    std::printf("RESULT %d %s %d %d\n", lane, narrow.c_str(), userParam,
                std::this_thread::get_id() != g_main ? 1 : 0);
    std::fflush(stdout);
    if (narrow == g_wanted) g_read = true;
}

template <class F>
F* Bind(platform::SharedLibrary& lib, const char* name) {
    F* f = lib.Function<F>(name);
    if (!f) std::fprintf(stderr, "missing %s\n", name);
    return f;
}

}  // namespace

int main(int argc, char** argv) {
    platform::EndWithParent();
    if (argc < 3) return 2;
    g_main = std::this_thread::get_id();
    platform::SharedLibrary lib = platform::SharedLibrary::Load(argv[1]);
    if (!lib) {
        std::fprintf(stderr, "%s\n", lib.Error().c_str());
        return 2;
    }
    auto init = Bind<decltype(LPRInitialize)>(lib, "LPRInitialize");
    auto addResult = Bind<decltype(LPRAddResultCallback)>(lib, "LPRAddResultCallback");
    auto open = Bind<decltype(LPROpenLane)>(lib, "LPROpenLane");
    auto mode = Bind<decltype(LPRSetTriggerMode)>(lib, "LPRSetTriggerMode");
    auto flag = Bind<decltype(LPRSetRecogFlag)>(lib, "LPRSetRecogFlag");
    auto start = Bind<decltype(LPRRecogStart)>(lib, "LPRRecogStart");
    auto input = Bind<decltype(LPRVideoInput)>(lib, "LPRVideoInput");
    auto trigger = Bind<decltype(LPRTriggerRecog)>(lib, "LPRTriggerRecog");
    auto end = Bind<decltype(LPRRecogEnd)>(lib, "LPRRecogEnd");
    auto close = Bind<decltype(LPRCloseLane)>(lib, "LPRCloseLane");
    auto terminate = Bind<decltype(LPRTerminate)>(lib, "LPRTerminate");
    if (!init || !addResult || !open || !mode || !flag || !start || !input || !trigger || !end || !close ||
        !terminate)
        return 2;

    uint32_t status = 1;
    int32_t reserved = 0;
    if (init(nullptr, &status, &reserved) != 0) return 3;
    addResult(&OnResult);
    if (open(0, 640, 480, 0) != 0 || mode(0, 0, 0) != 0 || flag(0, 1, 0) != 0) return 4;
    if (start(1) != 0) return 5;
    auto read = [&](const char* text) {
        {
            std::lock_guard guard(g_lock);
            g_wanted = text;
            g_read = false;
        }
        const std::vector<uint8_t> frame = readmill::testing::SpellFrame(640, 480, text);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
        while (!g_read && std::chrono::steady_clock::now() < deadline) {
            if (trigger(0, 3, 0, 42) != 0) return false;
            for (int k = 0; k < 10 && !g_read; ++k) {
                const LPRSystemTime t = readmill::testing::FrameTimeNow();
                input(0, 640, 480, frame.data(), &t);
                std::this_thread::sleep_for(std::chrono::milliseconds(40));
            }
        }
        return g_read.load();
    };
    int result = read(argv[2]) ? 0 : 8;
    if (result == 0 && argc > 4) {
        const std::string folder = argv[3];
        std::FILE* mark = std::fopen((folder + "/host.first").c_str(), "w");
        if (mark) std::fclose(mark);
        // Whatever happens to the objects meanwhile, the test says when to go on.
        while (mark && !std::filesystem::exists(folder + "/host.go"))
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        result = !mark ? 9 : read(argv[4]) ? 0 : 10;
    }
    // The library is ended before it is unloaded, whatever the outcome: its threads run its code.
    if (end() != 0 || close(0) != 0 || terminate() != 0) return 7;
    return result;
}
