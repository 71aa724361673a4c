// A viewer for tests: serves the viewer's pipe in this process and keeps every frame it receives,
// optionally holding the viewer's running mutex, so that the lane program's senders and request
// handler can be watched from the outside.
#pragma once

#include <json/json.h>

#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "lanekeeper/remote/viewerpipe/ViewerPipe.h"
#include "platform/ipc/pipe.h"
#include "platform/kobj/kobj.h"
#include "platform/testing/wait_until.h"

namespace lanekeeper::testing {

class TestViewer : public remote::LPRViewIPCParam {
  public:
    struct Frame {
        Json::Value json;
        std::vector<unsigned char> payload;
        std::string Method() const { return json["method"].asString(); }
        int Int(const char* name) const { return json[name].asInt(); }
    };

    explicit TestViewer(bool running = true) {
        if (running) running_ = platform::NamedMutex::CreateOrOpen(remote::kPlatescopeRunningMutex);
        remote::StartPipeServer(server_, remote::kPlatescopePipeName, this);
        const std::string path = platform::PipePath(remote::kPlatescopePipeName);
        listening_ = platform::testing::WaitUntil([&] { return std::filesystem::exists(path); });
    }
    ~TestViewer() override { remote::StopPipeServer(server_); }

    bool Listening() const { return listening_; }

    void OnPipeMessage(const char* text, const unsigned char* payload, int payloadLength) override {
        if (!text) return;
        Frame frame;
        Json::CharReaderBuilder builder;
        std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
        std::string errors;
        if (!reader->parse(text, text + std::strlen(text), &frame.json, &errors)) return;
        if (payload && payloadLength > 0) frame.payload.assign(payload, payload + payloadLength);
        std::lock_guard<std::mutex> hold(mutex_);
        frames_.push_back(std::move(frame));
    }

    std::vector<Frame> Frames() {
        std::lock_guard<std::mutex> hold(mutex_);
        return frames_;
    }
    // Waits until a frame that satisfies `match` has arrived.
    bool WaitFor(const std::function<bool(const Frame&)>& match) {
        return platform::testing::WaitUntil([&] {
            for (const Frame& f : Frames())
                if (match(f)) return true;
            return false;
        });
    }

  private:
    platform::NamedMutex running_;
    remote::ViewerPipeServerParams server_;
    bool listening_ = false;
    std::mutex mutex_;
    std::vector<Frame> frames_;
};

}  // namespace lanekeeper::testing
