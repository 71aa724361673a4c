// NeuroreadFake: the worker program with the test engine in place of the deep-learning engine, for
// tests of the worker and of its client. Copied by tests into a "VyrLPR_DL" folder as "Neuroread".
// NEUROREAD_FAKE_DEVICES lists the devices whose engines can be made (default "CPU");
// NEUROREAD_FAKE_CAPABILITY=false makes the machine check fail; NEUROREAD_FAKE_SLOT_LIMITS
// ("<detect stall>,<recognition stall>,<result keep>" in ms) shortens the slot limits;
// NEUROREAD_FAKE_HOLD names a file: while it exists the worker does not start (a slow start-up, with
// neither its block nor its answers).
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <thread>

#include "neuroread/OcrWorkerProcess.h"
#include "neuroread/tests/FakeEngine.h"
#include "platform/proc/proc.h"

int main() {
    platform::EndWithParent();
    if (const char* hold = std::getenv("NEUROREAD_FAKE_HOLD")) {
        std::error_code error;
        while (std::filesystem::exists(hold, error))
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    std::vector<std::string> devices;
    const char* list = std::getenv("NEUROREAD_FAKE_DEVICES");
    std::stringstream in(list ? list : "CPU");
    for (std::string d; std::getline(in, d, ',');) {
        if (!d.empty()) devices.push_back(d);
    }
    neuroread::WorkerOptions options;
    options.engineFactory = neuroread::fake::MakeFactory(devices);
    const char* capability = std::getenv("NEUROREAD_FAKE_CAPABILITY");
    if (capability && std::string(capability) == "false") options.capabilityCheck = [] { return false; };
    if (const char* limits = std::getenv("NEUROREAD_FAKE_SLOT_LIMITS")) {
        unsigned detect = 0, recog = 0, keep = 0;
        if (std::sscanf(limits, "%u,%u,%u", &detect, &recog, &keep) == 3)
            options.slotLimits = neuroread::SlotLimits{detect, recog, keep};
    }
    return neuroread::RunNeuroread(std::move(options));
}
