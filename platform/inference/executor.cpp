// The executor: the core with its devices, loading a network onto a device, and infer requests. Each
// request owns its own cv::dnn::Net (OpenCV networks are not safe to share between threads) and, once
// started in the background, one worker thread that stays until the request is destroyed.
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <mutex>
#include <opencv2/imgproc.hpp>
#include <optional>
#include <sstream>
#include <thread>

#include "platform/inference/inference.h"
#include "platform/inference/ir_model.h"
#include "platform/inference/net_builder.h"
#include "platform/inference/scripted.h"

namespace platform::inference {

// One input as it stood when the network was loaded; later changes to the Network's input settings
// do not reach it. The dims keep the order N, C, H, W even for an NHWC layout, which describes the
// order in memory alone.
struct LoadedInput {
    std::string name;
    std::vector<std::size_t> dims;  // N, C, H, W
    Precision precision;
    Layout layout;
    ResizeAlgorithm resize;
};

struct LoadedOutput {
    std::string name;
    std::vector<std::size_t> dims;
};

// Filled by LoadNetwork and from then on shared as const by the requests, which is why they read
// it without a lock. onRun may therefore be called from several threads at once. scriptedValues[i]
// belongs to outputs[i] and stays empty for a network that OpenCV runs.
struct LoadedNetwork {
    std::shared_ptr<const IrModel> model;
    std::string device;
    std::vector<LoadedInput> inputs;
    std::vector<LoadedOutput> outputs;  // in the description's order
    bool scripted = false;
    std::chrono::milliseconds delay{0};
    std::function<void()> onRun;
    bool runOnlyWhereWaited = false;
    std::vector<std::vector<float>> scriptedValues;  // per output
};

namespace {

std::string DimsText(const std::vector<std::size_t>& dims) {
    std::string s;
    for (std::size_t i = 0; i < dims.size(); ++i) s += (i ? "x" : "") + std::to_string(dims[i]);
    return s;
}

// A static inside a function is built at its first use, under the language's own guard, so scripts
// can be set even while other globals are still being initialised.
std::mutex& ScriptLock() {
    static std::mutex m;
    return m;
}

// Hold ScriptLock for as long as the returned reference, or an iterator from it, is in use.
std::map<std::string, ScriptedRun>& Scripts() {
    static std::map<std::string, ScriptedRun> scripts;
    return scripts;
}

bool IsKnownConfig(const std::string& device, const std::string& key, const std::string& value) {
    // The whole text must be a number above zero: strtol stops at the first character it cannot
    // use, so "4" passes while "4x", "0", "-1" and "" do not.
    const auto positive = [](const std::string& v) {
        char* end = nullptr;
        const long n = std::strtol(v.c_str(), &end, 10);
        return !v.empty() && *end == '\0' && n > 0;
    };
    if (device == "GPU") {
        if (key == "GPU_THROUGHPUT_STREAMS") return value == "GPU_THROUGHPUT_AUTO" || positive(value);
        if (key == "CLDNN_PLUGIN_THROTTLE")
            return value == "0" || value == "1" || value == "2" || value == "3";
    }
    if (device == "CPU") {
        if (key == "CPU_THREADS_NUM") return value == "0" || positive(value);
        if (key == "CPU_THROUGHPUT_STREAMS") return value == "CPU_THROUGHPUT_AUTO" || positive(value);
    }
    // Reached for an unlisted key and for a device without keys of its own, such as HDDL. An empty
    // config still passes there, since the callers check pair by pair.
    return false;
}

}  // namespace

// Replaces the whole earlier script of that name. LoadNetwork takes a copy, so networks already
// loaded keep the script they were loaded with; the same holds for clearing.
void SetScript(const std::string& networkName, ScriptedRun run) {
    std::lock_guard<std::mutex> lock(ScriptLock());
    Scripts()[networkName] = std::move(run);
}

void ClearScript(const std::string& networkName) {
    std::lock_guard<std::mutex> lock(ScriptLock());
    Scripts().erase(networkName);
}

void ClearAllScripts() {
    std::lock_guard<std::mutex> lock(ScriptLock());
    Scripts().clear();
}

// ---- Core ----

Core::Core(const std::string& xmlConfigFile) {
    if (!xmlConfigFile.empty())
        throw Error("plugin configuration files are not supported: '" + xmlConfigFile + "'");
    devices_.push_back("CPU");
    const char* listed = std::getenv("LPR_INFERENCE_DEVICES");
    std::string text = listed ? listed : "";
    // The outer loop runs over the device names, not over the listed items, so the order is fixed,
    // a repeated item counts once and unknown names are ignored: "HDDL, GPU,GPU,X" gives CPU, GPU,
    // HDDL. The stream is built anew for each name because the previous search has read it.
    for (const char* device : {"GPU", "HDDL"}) {
        std::stringstream items(text);
        for (std::string item; std::getline(items, item, ',');) {
            const auto first = item.find_first_not_of(' ');
            const auto last = item.find_last_not_of(' ');
            if (first != std::string::npos && item.substr(first, last - first + 1) == device) {
                devices_.push_back(device);
                break;
            }
        }
    }
}

void Core::CheckDevice(const std::string& device) const {
    for (const auto& d : devices_)
        if (d == device) return;
    throw Error("Device with \"" + device + "\" name is not registered in the inference runtime");
}

void Core::AddExtension(const Extension& extension, const std::string& device) {
    CheckDevice(device);
    if (device != "CPU")
        throw Error("extension '" + extension.name() + "' is for the CPU, not for " + device);
}

void Core::SetConfig(const std::map<std::string, std::string>& config, const std::string& device) {
    CheckDevice(device);
    // All pairs are checked before the first is stored, so a bad one leaves the device's settings
    // as they were.
    for (const auto& [key, value] : config)
        if (!IsKnownConfig(device, key, value))
            throw Error("Unsupported config key " + key + " = " + value + " for device " + device);
    for (const auto& [key, value] : config) config_[device][key] = value;
}

Network Core::ReadNetwork(const std::string& xmlPath, const std::string& binPath) const {
    NetworkReader reader;
    reader.ReadNetwork(xmlPath);
    reader.ReadWeights(binPath);
    return reader.GetNetwork();
}

// Takes a snapshot of the network's description and input settings, then settles how requests will
// produce results: from a script registered under the network's name, or through OpenCV after a
// trial run. Problems with shapes, scripts or unsupported layers thus show up here as an Error and
// not at the first inference.
ExecutableNetwork Core::LoadNetwork(const Network& network, const std::string& device,
                                    const std::map<std::string, std::string>& config) {
    CheckDevice(device);
    for (const auto& [key, value] : config)
        if (!IsKnownConfig(device, key, value))
            throw Error("Unsupported config key " + key + " = " + value + " for device " + device);
    if (!network.model_) throw Error("an empty network cannot be loaded");

    auto loaded = std::make_shared<LoadedNetwork>();
    loaded->model = network.model_;
    loaded->device = device;
    for (const auto& [name, info] : network.inputs_) {
        const TensorDesc desc = info->GetTensorDesc();
        loaded->inputs.push_back(LoadedInput{name, desc.dims, info->GetPrecision(), info->GetLayout(),
                                             info->GetPreProcess().GetResizeAlgorithm()});
    }
    for (const auto& [name, source] : network.model_->outputs)
        loaded->outputs.push_back(LoadedOutput{name, network.model_->layers[source.layer].outputs[0].dims});

    std::optional<ScriptedRun> script;
    {
        // The script is copied so that the lock can be dropped at once; setting or clearing
        // scripts later cannot disturb the checks below or the requests.
        std::lock_guard<std::mutex> lock(ScriptLock());
        auto it = Scripts().find(network.GetName());
        if (it != Scripts().end()) script = it->second;
    }
    if (script) {
        loaded->scripted = true;
        loaded->delay = script->delay;
        loaded->onRun = script->onRun;
        loaded->runOnlyWhereWaited = script->runOnlyWhereWaited;
        for (const auto& out : loaded->outputs) {
            // An output the script leaves out yields zeros. One it names must bring exactly as
            // many values as the declared shape holds, for example 10 for 1x10, because Execute
            // copies them into a blob of that size.
            std::vector<float> values(TensorDesc{Precision::FP32, out.dims, Layout::ANY}.ElementCount(),
                                      0.0f);
            auto it = script->outputs.find(out.name);
            if (it != script->outputs.end()) {
                if (it->second.size() != values.size())
                    throw Error("script for network '" + network.GetName() + "': output '" + out.name +
                                "' needs " + std::to_string(values.size()) + " values, not " +
                                std::to_string(it->second.size()));
                values = it->second;
            }
            loaded->scriptedValues.push_back(std::move(values));
        }
        // The loop above looks up declared outputs and would answer a misspelt name with zeros;
        // this check in the other direction turns it into an error.
        for (const auto& [name, values] : script->outputs)
            if (!network.outputs_.count(name))
                throw Error("script for network '" + network.GetName() + "' names the unknown output '" +
                            name + "'");
    } else {
        // One trial run on zero inputs shows whether OpenCV accepts the network and computes the
        // output shapes the description declares.
        BuiltNet built = BuildNet(*loaded->model);
        // The net built here serves the trial alone and goes away with this block; a request
        // builds its own.
        try {
            for (const auto& in : loaded->inputs) {
                std::vector<int> shape(in.dims.begin(), in.dims.end());
                built.net.setInput(
                    cv::Mat(static_cast<int>(shape.size()), shape.data(), CV_32F, cv::Scalar(0)), in.name);
            }
            std::vector<cv::Mat> outs;
            built.net.forward(outs, built.outputPins);
            // Results come in the order of outputPins and are matched to the declared outputs by
            // index. The full shape has to agree, not just the element count: 1x10 declared and
            // 1x10x1x1 computed is refused.
            for (std::size_t i = 0; i < outs.size(); ++i) {
                const auto& want = loaded->outputs[i].dims;
                std::vector<std::size_t> got(outs[i].size.p, outs[i].size.p + outs[i].dims);
                if (got != want)
                    throw Error("network '" + network.GetName() + "': output '" + loaded->outputs[i].name +
                                "' is declared " + DimsText(want) + " but computes " + DimsText(got));
            }
        } catch (const cv::Exception& e) {
            throw Error("network '" + network.GetName() + "' cannot run: " + e.what());
        }
    }
    ExecutableNetwork executable;
    executable.network_ = std::move(loaded);
    return executable;
}

// ---- ExecutableNetwork ----

InferRequest::Ptr ExecutableNetwork::CreateInferRequest() const {
    if (!network_) throw Error("the executable network is empty");
    return std::make_shared<InferRequest>(network_);
}

const std::string& ExecutableNetwork::GetDevice() const {
    // The function returns a reference, so the empty answer needs a string that outlives the call.
    static const std::string none;
    return network_ ? network_->device : none;
}

// ---- InferRequest ----

struct InferRequest::State {
    // Stays empty for a scripted network.
    std::optional<BuiltNet> built;
    std::map<std::string, Blob::Ptr> inputBlobs;
    std::vector<Blob::Ptr> outputBlobs;
    // Allocated once by the constructor. Execute writes each run's pixels into this same memory.
    std::vector<cv::Mat> netInputs;  // float N, C, H, W per input
    cv::Mat resized, converted;
    std::vector<cv::Mat> outs;

    // Running starts when a job is queued, not when a thread takes it up, and lasts until its
    // outcome is recorded. During that time SetBlob, Infer and StartAsync refuse, which lets
    // Execute use the blobs and matrices without holding the mutex.
    enum class Phase { NotStarted, Running, Done };
    std::mutex mutex;
    std::condition_variable changed;
    Phase phase = Phase::NotStarted;
    bool failed = false;
    std::string error;
    std::chrono::steady_clock::time_point doneAt;  // when the last inference ended
    // True from StartAsync until a thread takes the job, so it implies Running. Whoever clears it
    // under the mutex is the one that runs the job.
    bool jobPending = false;
    bool stop = false;
    std::thread worker;
};

// Inputs start with a blob of the declared shape, so GetBlob has something to return before any
// SetBlob. Building the net is the costly part and is skipped for scripts.
InferRequest::InferRequest(std::shared_ptr<const LoadedNetwork> network)
    : network_(std::move(network)), state_(std::make_unique<State>()) {
    for (const auto& in : network_->inputs) {
        state_->inputBlobs[in.name] = MakeSharedBlob(TensorDesc{in.precision, in.dims, in.layout});
        std::vector<int> shape(in.dims.begin(), in.dims.end());
        state_->netInputs.emplace_back(static_cast<int>(shape.size()), shape.data(), CV_32F, cv::Scalar(0));
    }
    for (const auto& out : network_->outputs)
        state_->outputBlobs.push_back(MakeSharedBlob(TensorDesc{Precision::FP32, out.dims, Layout::ANY}));
    if (!network_->scripted) state_->built = BuildNet(*network_->model);
}

InferRequest::~InferRequest() {
    {
        std::unique_lock<std::mutex> lock(state_->mutex);
        // Let a running inference finish: it reads the caller's blobs and writes ours. A job no thread
        // has taken yet is dropped.
        state_->changed.wait(lock, [&] {
            return state_->phase != State::Phase::Running || state_->jobPending || !state_->worker.joinable();
        });
        // Set under the mutex, so the worker cannot miss it between testing its condition and
        // going to sleep. The lock must be gone before the join, since the worker needs the mutex
        // to wake, and the join must come before state_ is destroyed, since the worker uses it.
        state_->stop = true;
    }
    state_->changed.notify_all();
    if (state_->worker.joinable()) state_->worker.join();
}

// Keeps the pointer and copies no pixels: the blob is read when the inference runs, so its content
// must stay put until then. A blob that fails a check leaves the previous one in place. With
// bilinear resizing, an input of 1x3x300x300 takes a 1x3x720x1280 blob; the channel count must
// match in either case.
void InferRequest::SetBlob(const std::string& name, const Blob::Ptr& blob) {
    const LoadedInput* input = nullptr;
    for (const auto& in : network_->inputs)
        if (in.name == name) input = &in;
    if (!input)
        throw Error("SetBlob: '" + name + "' is not an input of network '" + network_->model->name + "'");
    if (!blob) throw Error("SetBlob: no blob given for input '" + name + "'");
    const TensorDesc& desc = blob->GetTensorDesc();
    if (desc.precision != Precision::U8 && desc.precision != Precision::FP32)
        throw Error(std::string("SetBlob: input '") + name + "' takes U8 or FP32, not " +
                    PrecisionName(desc.precision));
    if (desc.layout != Layout::NCHW && desc.layout != Layout::NHWC)
        throw Error("SetBlob: input '" + name + "' takes NCHW or NHWC blobs");
    if (desc.dims.size() != 4 || desc.dims[0] != 1 || desc.dims[1] != input->dims[1])
        throw Error("SetBlob: input '" + name + "' expects 1x" + std::to_string(input->dims[1]) +
                    "xHxW, not " + DimsText(desc.dims));
    if (desc.dims[2] == 0 || desc.dims[3] == 0)
        throw Error("SetBlob: the blob for input '" + name + "' is empty");
    const bool sameSize = desc.dims[2] == input->dims[2] && desc.dims[3] == input->dims[3];
    if (!sameSize && input->resize != ResizeAlgorithm::RESIZE_BILINEAR)
        throw Error("SetBlob: input '" + name + "' is " + DimsText(input->dims) + " and does not resize a " +
                    DimsText(desc.dims) + " blob");
    std::lock_guard<std::mutex> lock(state_->mutex);
    if (state_->phase == State::Phase::Running) throw Error("REQUEST_BUSY: SetBlob while the request runs");
    state_->inputBlobs[name] = blob;
}

// Input names are searched first and give the blob set last. An output's Blob object stays the
// same from run to run, though the memory behind it can change.
Blob::Ptr InferRequest::GetBlob(const std::string& name) {
    std::lock_guard<std::mutex> lock(state_->mutex);
    auto in = state_->inputBlobs.find(name);
    if (in != state_->inputBlobs.end()) return in->second;
    for (std::size_t i = 0; i < network_->outputs.size(); ++i)
        if (network_->outputs[i].name == name) return state_->outputBlobs[i];
    throw Error("GetBlob: network '" + network_->model->name + "' has no input or output '" + name + "'");
}

// Runs one inference on the calling thread without the mutex. The caller must have set the phase
// to Running first and must record the outcome afterwards; failures leave here as exceptions.
void InferRequest::Execute() {
    State& s = *state_;
    if (network_->scripted) {
        // If this throws, the outputs keep the values of the run before.
        if (network_->onRun) network_->onRun();
        if (network_->delay.count() > 0) std::this_thread::sleep_for(network_->delay);
        for (std::size_t i = 0; i < s.outputBlobs.size(); ++i)
            std::memcpy(s.outputBlobs[i]->buffer(), network_->scriptedValues[i].data(),
                        network_->scriptedValues[i].size() * sizeof(float));
        return;
    }
    try {
        for (std::size_t i = 0; i < network_->inputs.size(); ++i) {
            const LoadedInput& in = network_->inputs[i];
            const Blob& blob = *s.inputBlobs.at(in.name);
            const TensorDesc& desc = blob.GetTensorDesc();
            const int c = static_cast<int>(desc.dims[1]), h = static_cast<int>(desc.dims[2]),
                      w = static_cast<int>(desc.dims[3]);
            const int H = static_cast<int>(in.dims[2]), W = static_cast<int>(in.dims[3]);
            const int depth = desc.precision == Precision::U8 ? CV_8U : CV_32F;
            float* target = s.netInputs[i].ptr<float>();
            // These matrices are headers over the net's input memory, not copies. For 1x3x300x300,
            // plane 2 starts at float 2 x 300 x 300 = 180000.
            std::vector<cv::Mat> planes;
            for (int ch = 0; ch < c; ++ch)
                planes.emplace_back(H, W, CV_32F, target + static_cast<std::size_t>(ch) * H * W);
            // cv::Mat takes no const pointer; the blob is read and never written, as resizing goes
            // into s.resized.
            auto* bytes = static_cast<std::uint8_t*>(const_cast<void*>(blob.cbuffer()));
            if (desc.layout == Layout::NHWC) {
                cv::Mat image(h, w, CV_MAKETYPE(depth, c), bytes);
                // Resizing comes before the conversion to float, in the blob's own depth, so U8
                // pixels are interpolated to whole levels.
                if (h != H || w != W) {
                    cv::resize(image, s.resized, cv::Size(W, H), 0, 0, cv::INTER_LINEAR);
                    image = s.resized;
                }
                if (c == 1) {
                    // The target already has the right size and type, so OpenCV writes into it
                    // instead of allocating. The split below relies on the same: with any mismatch
                    // the result would land in new memory and the net would see old input.
                    image.convertTo(planes[0], CV_32F);
                } else {
                    image.convertTo(s.converted, CV_32F);
                    cv::split(s.converted, planes.data());
                }
            } else {
                // Planes lie one after another: a 720x1280 plane takes 921600 bytes as U8 and four
                // times that as FP32.
                const std::size_t planeBytes = static_cast<std::size_t>(h) * w * blob.element_size();
                for (int ch = 0; ch < c; ++ch) {
                    cv::Mat plane(h, w, CV_MAKETYPE(depth, 1), bytes + ch * planeBytes);
                    if (h != H || w != W) {
                        cv::resize(plane, s.resized, cv::Size(W, H), 0, 0, cv::INTER_LINEAR);
                        plane = s.resized;
                    }
                    plane.convertTo(planes[ch], CV_32F);
                }
            }
            s.built->net.setInput(s.netInputs[i], in.name);
        }
        s.built->net.forward(s.outs, s.built->outputPins);
    } catch (const cv::Exception& e) {
        throw Error("network '" + network_->model->name + "' failed to run: " + e.what());
    }
    for (std::size_t i = 0; i < s.outs.size(); ++i) {
        Blob& out = *s.outputBlobs[i];
        // The blob shows its memory as one flat run of floats, hence the demand for matching
        // count, type and no gaps between rows.
        if (s.outs[i].total() != out.size() || s.outs[i].type() != CV_32F || !s.outs[i].isContinuous())
            throw Error("network '" + network_->model->name + "': output '" + network_->outputs[i].name +
                        "' came back in another shape than declared");
        // Hand the result memory to the blob instead of copying it.
        out.shared_ = s.outs[i];
        // The two must change together: shared_ keeps the memory alive and data_ points into it. A
        // pointer taken from the blob before a run may not show that run's results.
        out.data_ = out.shared_.data;
    }
}

// Claims the request under the mutex, runs on the calling thread with the mutex free, then records
// the outcome and wakes threads in Wait. The Error is thrown last, when LastError and Wait already
// report the same failure.
void InferRequest::Infer() {
    {
        std::lock_guard<std::mutex> lock(state_->mutex);
        if (state_->phase == State::Phase::Running) throw Error("REQUEST_BUSY: Infer while the request runs");
        state_->phase = State::Phase::Running;
    }
    std::string error;
    try {
        Execute();
    } catch (const std::exception& e) {
        error = e.what();
    }
    {
        std::lock_guard<std::mutex> lock(state_->mutex);
        state_->phase = State::Phase::Done;
        state_->doneAt = std::chrono::steady_clock::now();
        state_->failed = !error.empty();
        state_->error = error;
    }
    state_->changed.notify_all();
    if (!error.empty()) throw Error(error);
}

void InferRequest::StartAsync() {
    std::lock_guard<std::mutex> lock(state_->mutex);
    if (state_->phase == State::Phase::Running)
        throw Error("REQUEST_BUSY: StartAsync while the request runs");
    state_->phase = State::Phase::Running;
    state_->jobPending = true;
    // The first call starts the thread and later ones reuse it. It blocks on the mutex until this
    // function returns, so it finds the job fully set up.
    if (!state_->worker.joinable()) {
        state_->worker = std::thread([this] {
            State& s = *state_;
            std::unique_lock<std::mutex> lock(s.mutex);
            for (;;) {
                s.changed.wait(lock, [&] {
                    // With runOnlyWhereWaited the worker leaves jobs alone, and one runs when some
                    // thread calls Wait with a limit other than 0.
                    return (s.jobPending && !network_->runOnlyWhereWaited) || s.stop;
                });
                // Tested before the job, so one still queued at destruction is dropped.
                if (s.stop) return;
                RunQueuedJob(lock);
            }
        });
    }
    state_->changed.notify_all();
}

// Shared by the worker and Wait. Expects the lock held and a job pending, and returns with the
// lock held again and the phase Done. In between the mutex is free, so looks at the state from
// other threads do not block for the length of the inference.
void InferRequest::RunQueuedJob(std::unique_lock<std::mutex>& lock) {
    State& s = *state_;
    s.jobPending = false;  // taken under the lock: no other thread can take it too
    lock.unlock();
    std::string error;
    try {
        Execute();
    } catch (const std::exception& e) {
        error = e.what();
        // Failure is recognised below by a text that is not empty, so an exception without one is
        // given a message.
        if (error.empty()) error = "inference failed";
    }
    lock.lock();
    s.phase = State::Phase::Done;
    s.doneAt = std::chrono::steady_clock::now();
    s.failed = !error.empty();
    s.error = error;
    s.changed.notify_all();
}

// A negative ms waits without limit, 0 just looks, and a positive value is a limit in
// milliseconds. A failed inference is reported by the returned code, with its text in LastError.
StatusCode InferRequest::Wait(std::int64_t ms) {
    // Limits beyond a few decades are taken as that long, so that the deadline does not overflow.
    constexpr std::int64_t kLongestLimitMs = 1'000'000'000'000;
    // Taken before the mutex, so time spent on getting the lock or running the job here counts
    // against the limit. The cap of 10^12 ms is about 31 years, or 10^18 ns, which a signed 64-bit
    // count holds (up to about 9.2 x 10^18).
    const auto deadline = std::chrono::steady_clock::now() +
                          std::chrono::milliseconds(std::clamp<std::int64_t>(ms, 0, kLongestLimitMs));
    std::unique_lock<std::mutex> lock(state_->mutex);
    const auto done = [&] { return state_->phase != State::Phase::Running; };
    if (state_->phase == State::Phase::NotStarted) return StatusCode::INFER_NOT_STARTED;
    // A job the request's thread has not taken yet runs here, on the thread that waits for it: the
    // result then costs no wake-up of the request's thread, nor of this one. A look without waiting
    // runs nothing.
    if (ms != 0 && state_->jobPending) RunQueuedJob(lock);
    if (ms < 0)
        state_->changed.wait(lock, done);
    else if (ms > 0)
        state_->changed.wait_until(lock, deadline, done);
    if (!done()) return StatusCode::RESULT_NOT_READY;
    // A wait with a limit answers by when the inference ended, wherever it ran: one that ended after
    // the limit (run here, or finished elsewhere just as the wait gave up) was not ready within it.
    if (ms >= 0 && state_->doneAt > deadline) return StatusCode::RESULT_NOT_READY;
    return state_->failed ? StatusCode::GENERAL_ERROR : StatusCode::OK;
}

// Returns a copy made under the mutex. The text is empty after a success, and while a new
// inference runs it is still that of the one before.
std::string InferRequest::LastError() const {
    std::lock_guard<std::mutex> lock(state_->mutex);
    return state_->error;
}

}  // namespace platform::inference
