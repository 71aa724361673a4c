// A lane run for the manager's paths across real processes: the simulated recorder, the hand-over
// daemon, the program Lanekeeper with its recognition library and worker, laid out as the main job
// lays out its run, and Doorward peers speaking for the manager with users checked by the user library.
#pragma once

#include <gtest/gtest.h>
#include <json/json.h>

#include <cstdint>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "platform/proc/proc.h"
#include "tools/corerun/core_run.h"
#include "tools/corerun/recorder_run.h"

namespace doorward_lane {

inline constexpr const char* kUser = "lanemanager";
inline constexpr const char* kPassword = "gate-Pass 7";
inline constexpr uint16_t kAdminGroup = 15;
inline constexpr int kStartMs = 120000;

class DoorwardLane : public ::testing::Test {
  protected:
    void SetUp() override;
    void TearDown() override;

    std::filesystem::path LaneOut() const { return options_.folder / "lanekeeper.out"; }
    // The control's line for the end of its client `id` (the control numbers clients from 1).
    bool LaneClientEnded(int id) const { return ClosedClients().count(id) != 0; }
    // The numbers of the lane's clients that have closed so far.
    std::set<int> ClosedClients() const;

    // Starts a peer with its script; `name` keeps its files apart; `extra` adds top-level members.
    platform::ChildProcess StartPeer(const std::string& name, const std::string& password,
                                     const std::string& timeline = "[]", const std::string& openGate = "[]",
                                     const std::string& extra = "");
    std::vector<Json::Value> PeerRecords(const std::string& name) const;
    bool PeerGot(const std::string& name, const std::string& event) const;
    std::string PeerErr(const std::string& name) const;

    corerun::CoreRunOptions options_;
    corerun::RecorderRun recorder_;
    platform::ChildProcess lane_;
    int pulses_ = 0;  // input pulses of lane 0, each a record
    int port_ = 0;
    int probes_ = 0;  // clients the control has served before the test's peers, all closed
    std::string certificate_;
};

}  // namespace doorward_lane
