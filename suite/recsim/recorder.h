// The simulated recorder: serves its cameras' newest frames in shared blocks, answers the IPC
// clients' requests on its socket, plays the scenario's timeline, and sends trigger notices, card
// reads, CGI events and camera events to the clients that take them.
#pragma once

#include <json/json.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <queue>
#include <string>
#include <thread>
#include <vector>

#include "platform/kobj/kobj.h"
#include "suite/recsim/scenario.h"
#include "suite/recsim/sources.h"

namespace recsim {

class Recorder {
  public:
    Recorder() = default;
    ~Recorder();
    Recorder(const Recorder&) = delete;
    Recorder& operator=(const Recorder&) = delete;

    // Loads the sources, creates the frame blocks and starts serving; false with "<field>: <reason>"
    // for a scenario whose sources cannot be used, or a reason why the recorder cannot serve.
    bool Start(const Scenario& scenario, std::string& error);
    void Stop();

    // Acts on one event at once (timeline, or injected); false with a reason when refused.
    bool Apply(const Json::Value& event, std::string& error);

  private:
    using Clock = std::chrono::steady_clock;
    struct SlotContent {
        uint64_t generation = ~uint64_t{0};  // frames of one size
        size_t index = 0;
        bool operator==(const SlotContent&) const = default;
    };
    struct Camera {
        CameraSetup setup;
        CameraSource source;
        platform::SharedMemory block;
        std::mutex mutex;  // frames and size
        int width = 0, height = 0;
        size_t next = 0;
        uint64_t frameNumber = 0;
        uint64_t generation = 0;
        SlotContent slotContent[2];
        Clock::time_point due;
    };
    // A connection; its descriptor lives as long as the object, so a sender holding it never writes
    // to a reused descriptor.
    struct Client {
        ~Client();
        int fd = -1;
        uint32_t role = 0;
        std::mutex send;
        std::thread thread;
        bool done = false;
    };
    struct Task {
        Clock::time_point when;
        uint64_t order;
        std::function<void()> run;
        bool operator>(const Task& o) const { return when != o.when ? when > o.when : order > o.order; }
    };

    void AcceptLoop();
    void Serve(std::shared_ptr<Client> client);
    void PublishLoop();
    void ScheduleLoop();
    void Schedule(Clock::time_point when, std::function<void()> run);
    void Publish(Camera& cam);
    Camera* FindCamera(int id);

    void Broadcast(uint32_t role, uint32_t kind, const void* data, size_t size);
    void SendTrigger(int32_t type, const uint8_t* data80);
    void SendPinStatus();
    void SetOutput(int module, int pin, bool on);
    void SetUp(bool up);
    std::vector<uint8_t> CameraList();
    std::vector<uint8_t> IoList();
    uint32_t OutputPin(const std::vector<uint8_t>& payload);
    std::string Control(const std::vector<uint8_t>& payload, uint32_t& status);

    Scenario scenario_;
    std::vector<std::unique_ptr<Camera>> cameras_;
    platform::NamedMutex managerMutex_;

    std::mutex stateMutex_;  // pins, up flag
    uint16_t inputs_[9] = {};
    uint16_t outputs_[9] = {};
    bool up_ = true;

    int listenFd_ = -1;
    int wake_ = -1;
    std::mutex clientsMutex_;
    std::list<std::shared_ptr<Client>> clients_;

    std::mutex taskMutex_;
    std::condition_variable taskCv_;
    std::priority_queue<Task, std::vector<Task>, std::greater<Task>> tasks_;
    uint64_t taskOrder_ = 0;

    std::mutex publishMutex_;
    std::condition_variable publishCv_;
    bool stop_ = false;

    std::thread acceptThread_, publishThread_, scheduleThread_;
};

}  // namespace recsim
