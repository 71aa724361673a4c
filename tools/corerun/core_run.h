// A run of the lane core against the simulated recorder, laid out as the main job and the end-to-end
// tests use it: the installation of the recognition road with the core's host and the recorder suite's
// libraries beside it, the lanes' settings (lane n: recorder camera n + 1, its input on IO module 0
// pin n, its gate on module 0 pin n), one registered plate, and the recorder's scenario: each camera
// plays raw YUV frames of one plate text, and each lane's input pin pulses every few seconds.
#pragma once

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "platform/proc/proc.h"

namespace corerun {

struct CoreRunOptions {
    // Where the built programs and libraries are.
    std::filesystem::path builtFolder;
    // The run's folder: "installation", "recorder" and (with remoteServer) "tls" are made below it (emptied
    // first).
    std::filesystem::path folder;
    // One camera and one lane per text (at most four), each text drawn in its own quarter.
    std::vector<std::string> texts = {"1234", "5671"};
    // Registered with the gate open at all times on every lane; empty: none.
    std::string registeredPlate = "5671";
    int width = 640, height = 480;
    // Per lane (missing entries: 10 frames a second, stamps on the clock): the camera's frame rate and
    // how far its frames' time stamps lag the clock.
    std::vector<double> fps;
    std::vector<int> stampLagMs;
    // The first pulse of lane 0 and the time between two pulses of a lane; 0 pulses: inputs stay off.
    int firstPulseMs = 3000;
    int pulseEveryMs = 4000;
    int pulses = 0;
    // Lets the recorder hold the multi-camera manager's mutex.
    bool managerRunning = false;
    // The program that runs the core, copied into the installation.
    std::string hostProgram = "corehost";
    // Further built files the program needs beside it.
    std::vector<std::string> hostFiles;
    // The remote-server control with its TLS key and settings, and the suite's socket hand-over
    // daemon (started by StartHandOverDaemon), as the program's main window needs them.
    bool remoteServer = false;
    // The recorder's video-analytics plug-in beside the program, so that the core can overlay texts.
    bool overlayPlugin = false;
    // Further cameras after the lanes' ones (width, height), showing the first text; no lane uses them
    // until a lane is configured onto one.
    std::vector<std::pair<int, int>> spareCameras;
};

struct CoreRun {
    std::filesystem::path installation;  // the host program's folder
    std::filesystem::path scenario;      // the recorder's scenario file
};

// Lays the run out. False, with a reason, when a built file is missing or a file cannot be written.
bool LayOutCoreRun(const CoreRunOptions& options, CoreRun& run, std::string* error);

// Starts the hand-over daemon of a run laid out with remoteServer and waits until it listens (at most
// a minute); an empty process when it did not start.
platform::ChildProcess StartHandOverDaemon(const CoreRun& run);

}  // namespace corerun
