// recsim: the simulated recorder that the lane core and the suite's client libraries talk to.
//   recsim <scenario.json>                 serve the scenario until SIGINT or SIGTERM
//   recsim ctl inject '<event JSON>'       act on one event at once (same form as a timeline entry)
//   recsim ctl down | up                   take the recorder down or bring it back
// A scenario that cannot be used is refused with "<field>: <reason>" and exit code 2.
#include <signal.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include "platform/base/program_options.h"
#include "suite/recsim/link.h"
#include "suite/recsim/recorder.h"
#include "suite/recsim/scenario.h"

namespace {

int Usage() {
    std::fprintf(stderr,
                 "usage: recsim <scenario.json>\n"
                 "       recsim ctl inject '<event JSON>'\n"
                 "       recsim ctl down|up\n");
    return 2;
}

int Control(int argc, char** argv) {
    if (argc < 3) return Usage();
    const std::string command = argv[2];
    Json::Value msg;
    if (command == "inject" && argc == 4) {
        Json::CharReaderBuilder builder;
        std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
        const std::string text = argv[3];
        std::string error;
        if (!reader->parse(text.data(), text.data() + text.size(), &msg["event"], &error)) {
            std::fprintf(stderr, "recsim ctl: event: not JSON: %s\n", error.c_str());
            return 2;
        }
    } else if ((command != "down" && command != "up") || argc != 3) {
        return Usage();
    }
    msg["command"] = command;
    Json::StreamWriterBuilder writer;
    writer["indentation"] = "";
    const std::string text = Json::writeString(writer, msg);
    recsim::Link link(recsim::kRoleControl);
    if (!link.Open()) {
        std::fprintf(stderr, "recsim ctl: no recorder at %s\n", recsim::SocketPath().c_str());
        return 1;
    }
    link.Start(false);
    std::vector<uint8_t> reply;
    uint32_t status = 0;
    if (!link.Request(recsim::kMsgControl, text.data(), text.size(), reply, status)) {
        std::fprintf(stderr, "recsim ctl: the recorder did not answer\n");
        return 1;
    }
    const std::string answer(reply.begin(), reply.end());
    if (status != recsim::kStatusOk) {
        std::fprintf(stderr, "recsim ctl: refused: %s\n", answer.c_str());
        return 2;
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (const auto end = platform::AnswerStandardOptions(
            argc, argv, "recsim",
            "usage: recsim SCENARIO.json            serve the scenario until SIGINT or SIGTERM\n"
            "       recsim ctl inject 'EVENT-JSON'  act on one event at once\n"
            "       recsim ctl down | up            take the recorder down or bring it back\n"
            "The simulated recorder that the lane core and the suite's client libraries talk to.\n"))
        return *end;
    if (argc >= 2 && std::string(argv[1]) == "ctl") return Control(argc, argv);
    if (argc != 2) return Usage();

    const std::string file = argv[1];
    std::ifstream in(file);
    if (!in) {
        std::fprintf(stderr, "recsim: scenario: cannot read %s\n", file.c_str());
        return 2;
    }
    Json::CharReaderBuilder builder;
    Json::Value root;
    std::string error;
    if (!Json::parseFromStream(builder, in, &root, &error)) {
        std::fprintf(stderr, "recsim: scenario: not JSON: %s\n", error.c_str());
        return 2;
    }
    const auto slash = file.rfind('/');
    const std::string baseDir = slash == std::string::npos ? "." : file.substr(0, slash);
    recsim::Scenario scenario;
    if (!recsim::ParseScenario(root, baseDir, scenario, error)) {
        std::fprintf(stderr, "recsim: %s\n", error.c_str());
        return 2;
    }

    // Signals are taken by this thread only; every other thread starts with them blocked.
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);

    recsim::Recorder recorder;
    if (!recorder.Start(scenario, error)) {
        std::fprintf(stderr, "recsim: %s\n", error.c_str());
        // Sources that cannot be used are the scenario's fault.
        return error.rfind("cameras[", 0) == 0 ? 2 : 1;
    }
    std::printf("recsim: serving %zu camera(s)\n", scenario.cameras.size());
    std::fflush(stdout);
    int sig = 0;
    sigwait(&signals, &sig);
    recorder.Stop();
    return 0;
}
