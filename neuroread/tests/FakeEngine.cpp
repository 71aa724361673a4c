// The test engine: frames queued per tag, plates spelled by the frame's own pixels.
#include "neuroread/tests/FakeEngine.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <thread>

namespace neuroread::fake {

// Queues submitted frames per tag and turns each one into plates from the text in its own pixels,
// so a test can predict the answer. LPDetectAsync copies a frame to the back of the queue,
// LPRecogAsync takes only the front one, and both this path and the direct LPRecog end in Read.
// One mutex guards the queue, the thresholds and the submission count, because callers asking
// MakeFactory's registry for the same device share one engine.
FakeEngine::FakeEngine(std::string device, int country, unsigned poolSize)
    : device_(std::move(device)), country_(country), poolSize_(poolSize) {}

// Reads every third byte from index 0 and stops at a 0, at the row's end or at the buffer's end,
// so a short buffer is not overrun.
std::string FrameText(const std::vector<unsigned char>& rgb, uint32_t width) {
    std::string text;
    for (uint32_t x = 0; x < width && size_t(x) * 3 < rgb.size(); ++x) {
        unsigned char c = rgb[size_t(x) * 3];
        if (c == 0) break;
        text += char(c);
    }
    return text;
}

// Uses only its arguments and no queue state, which is why LPRecog can call it without the lock. A
// failing text returns before the result is touched, so the result stays as the caller cleared it.
uint32_t FakeEngine::Read(const Frame& frame, Quillon::LicensePlateRecogResult& result) {
    std::string text = FrameText(frame.rgb, frame.width);
    if (text == "!FAIL") return kStatusRecogFail;
    result.data = frame.rgb;
    result.width = frame.width;
    result.height = frame.height;
    result.channels = 3;
    result.timestamp = frame.timestamp;
    size_t start = 0;
    int k = 0;
    // "AB/12|34" gives "AB/12" (start 0, end 5), then "34" (start 6, end 8), and start 9 ends the
    // loop. A trailing bar adds an empty plate; an empty text gives success without plates.
    while (!text.empty() && start <= text.size()) {
        size_t end = text.find('|', start);
        if (end == std::string::npos) end = text.size();
        std::string plate = text.substr(start, end - start);
        std::vector<Quillon::LicensePlateID> top, bottom;
        size_t slash = plate.find('/');
        if (slash != std::string::npos) {
            top.emplace_back(plate.substr(0, slash), 0.9f);
            // Only the lower line is left in plate from here, so the box width below counts that
            // line alone: "AB/12" is 40 wide.
            plate = plate.substr(slash + 1);
        }
        bottom.emplace_back(plate, 0.95f);
        int x0 = 10 + 100 * k, y0 = 10, w = 20 + 10 * int(plate.size()), h = 10;
        Quillon::LicenseQuad box(x0, y0, x0 + w, y0, x0 + w, y0 + h, x0, y0 + h);
        Quillon::LicenseQuad idBox(x0 + 2, y0 + 2, x0 + w - 2, y0 + 2, x0 + w - 2, y0 + h - 2, x0 + 2,
                                   y0 + h - 2);
        result.plates.emplace_back(box, 0.9f, idBox, 0.8f, top, bottom, nullptr, 0, 0, 3,
                                   Quillon::LicensePlateQuality(0.5f + 0.01f * float(k)));
        ++k;
        start = end + 1;
    }
    return kStatusSuccess;
}

uint32_t FakeEngine::LPRecog(const std::vector<unsigned char>& pixels, const std::vector<uint32_t>& shape,
                             Quillon::LicensePlateRecogResult& result, uint64_t timestamp) {
    result.clear();
    // The shape is width, height, channels. Widening the first factor keeps the whole product in
    // size_t.
    if (shape.size() != 3 || shape[2] != 3 || pixels.size() != size_t(shape[0]) * shape[1] * 3)
        return kStatusInvalidImage;
    return Read(Frame{0, pixels, shape[0], shape[1], timestamp, {}}, result);
}

uint32_t FakeEngine::LPDetectAsync(const std::vector<unsigned char>& pixels,
                                   const std::vector<uint32_t>& shape, uint64_t timestamp, uint32_t tag) {
    if (shape.size() != 3 || shape[2] != 3 || pixels.size() != size_t(shape[0]) * shape[1] * 3)
        return kStatusInvalidImage;
    std::string text = FrameText(pixels, shape[0]);
    // Sleeps before the lock is taken, so other callers can still use the engine meanwhile.
    // "~HANG200" waits 200 ms.
    if (text.rfind("~HANG", 0) == 0) {
        // A detection call that does not come back for a while, as a stalled device would.
        std::this_thread::sleep_for(std::chrono::milliseconds(std::atoi(text.c_str() + 5)));
    }
    std::lock_guard<std::mutex> hold(lock_);
    if (pending_.size() >= poolSize_) return kStatusPoolFull;
    auto readyAt = std::chrono::steady_clock::now();
    if (text.rfind("~LATE", 0) == 0) readyAt += std::chrono::milliseconds(std::atoi(text.c_str() + 5));
    pending_.push_back(Frame{tag, pixels, shape[0], shape[1], timestamp, readyAt});
    ++submitted_;
    return kStatusSuccess;
}

uint32_t FakeEngine::LPRecogAsync(Quillon::LicensePlateRecogResult& result, uint32_t tag) {
    std::lock_guard<std::mutex> hold(lock_);
    result.clear();
    if (pending_.empty()) return kStatusNoPendingFrame;
    // The front frame stays queued for its owner; a caller cannot reach past it to a frame of its
    // own.
    if (pending_.front().tag != tag) return kStatusOtherTag;
    // A late front frame answers like an empty queue, although IsLPDetectPending still returns
    // true.
    if (std::chrono::steady_clock::now() < pending_.front().readyAt) return kStatusNoPendingFrame;
    Frame frame = std::move(pending_.front());
    // The frame leaves the queue before it is read, so a failed recognition uses it up too.
    pending_.pop_front();
    return Read(frame, result);
}

bool FakeEngine::IsLPDetectAvailable() {
    std::lock_guard<std::mutex> hold(lock_);
    return pending_.size() < poolSize_;
}

bool FakeEngine::IsLPDetectPending() {
    std::lock_guard<std::mutex> hold(lock_);
    return !pending_.empty();
}

bool FakeEngine::SetLPDThreshold(float threshold) {
    if (threshold < 0 || threshold > 1) return false;
    std::lock_guard<std::mutex> hold(lock_);
    lpd_ = threshold;
    return true;
}

bool FakeEngine::SetTextDetectThreshold(float threshold) {
    if (threshold < 0 || threshold > 1) return false;
    std::lock_guard<std::mutex> hold(lock_);
    text_ = threshold;
    return true;
}

bool FakeEngine::SetSearchAlgo(bool) { return true; }
bool FakeEngine::SetInferWaitTimeout(int64_t) { return true; }

float FakeEngine::LpdThreshold() {
    std::lock_guard<std::mutex> hold(lock_);
    return lpd_;
}

float FakeEngine::TextThreshold() {
    std::lock_guard<std::mutex> hold(lock_);
    return text_;
}

int FakeEngine::Submitted() {
    std::lock_guard<std::mutex> hold(lock_);
    return submitted_;
}

EngineFactory MakeFactory(std::vector<std::string> devices) {
    // Each factory keeps its own engines, like one process's engine registry.
    struct Registry {
        std::mutex lock;
        std::map<std::string, std::unique_ptr<FakeEngine>> engines;
    };
    auto registry = std::make_shared<Registry>();
    return [devices, registry](int country, const std::string& device, float lpd, float text, unsigned pool,
                               unsigned, bool) -> Engine* {
        if (std::find(devices.begin(), devices.end(), device) == devices.end()) return nullptr;
        std::lock_guard<std::mutex> hold(registry->lock);
        auto& slot = registry->engines[device];
        // The key is the device alone: later calls get the existing engine, and their country,
        // thresholds and pool size have no effect. The registry keeps ownership of the returned
        // pointer.
        if (!slot) {
            slot = std::make_unique<FakeEngine>(device, country, pool);
            slot->SetLPDThreshold(lpd);
            slot->SetTextDetectThreshold(text);
        }
        return slot.get();
    };
}

}  // namespace neuroread::fake
