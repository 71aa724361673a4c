// A recsim scenario: the recorder's cameras with their picture or video sources, its IO modules,
// whether the multi-camera manager runs, and a timeline of what happens when. Read from JSON and
// checked whole before anything starts; a refusal names the field and the reason.
#pragma once

#include <json/json.h>

#include <cstdint>
#include <string>
#include <vector>

namespace recsim {

struct CameraSetup {
    int id = 0;  // recorder camera id, 1..65535
    int width = 0, height = 0;
    // The hardware size the camera list reports; -1 (left out): the size of the camera's frames.
    int hwWidth = -1, hwHeight = -1;
    bool mjpg = false;  // serves JPEG pictures instead of packed YUV 4:2:2
    uint16_t flags = 0;
    std::vector<std::string> pictures;  // JPEG files, or raw YUV 4:2:2 (".yuv", ".raw") of width x height
    std::string video;                  // or a video file, looped
    double fps = 25.0;
    int stampLagMs = 0;  // the frames' time stamps lag the clock by this much
};

struct TimedEvent {
    int64_t atMs = 0;
    Json::Value event;
};

struct Scenario {
    std::vector<CameraSetup> cameras;
    int ioModules = 0;
    bool polyeyeManager = false;       // hold the multi-camera manager's mutex
    std::vector<TimedEvent> timeline;  // sorted by time, stable
};

// Reads a scenario; relative source paths are taken from baseDir. False with "<field>: <reason>".
bool ParseScenario(const Json::Value& root, const std::string& baseDir, Scenario& out, std::string& error);

// Checks one event (a timeline entry without "at", or an injected event) against the scenario's
// cameras; `field` prefixes the error.
bool CheckEvent(const Json::Value& event, const Scenario& scenario, const std::string& field,
                std::string& error);

}  // namespace recsim
