// The deep-learning runtime's object model, as the plate engine uses it: a core with its devices and
// extensions, networks read from IR files, executable networks, infer requests that run synchronously
// or in the background, blobs that own memory or wrap the caller's, and layer lookup with parameters.
// Networks execute on OpenCV's DNN module, or on the scripted backend (scripted.h) for pipeline tests.
//
// Devices: "CPU" always exists. "GPU" and "HDDL" exist only when the environment variable
// LPR_INFERENCE_DEVICES lists them (comma-separated, e.g. "GPU,HDDL"), read when a Core is made; they
// run on the CPU too, so the device logic of the engine can be exercised anywhere.
//
// Failures raise platform::inference::Error with a message that says what was wrong.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <opencv2/core.hpp>
#include <stdexcept>
#include <string>
#include <vector>

namespace platform::inference {

class Error : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

enum class Precision { UNSPECIFIED, FP32, FP16, U8, I32 };
enum class Layout { ANY, NCHW, NHWC, CHW, NC, C };
enum class ResizeAlgorithm { NO_RESIZE, RESIZE_BILINEAR };

std::size_t ElementSize(Precision precision);
const char* PrecisionName(Precision precision);

struct TensorDesc {
    Precision precision = Precision::UNSPECIFIED;
    std::vector<std::size_t> dims;
    Layout layout = Layout::ANY;

    std::size_t ElementCount() const;
};

// A tensor's memory: owned (zero-filled) or the caller's own, wrapped without a copy. A wrapped blob
// reads the caller's memory whenever a request runs, so it must stay valid until the request is done.
class Blob {
  public:
    using Ptr = std::shared_ptr<Blob>;

    explicit Blob(const TensorDesc& desc);
    Blob(const TensorDesc& desc, void* memory, std::size_t bytes);

    const TensorDesc& GetTensorDesc() const { return desc_; }
    const std::vector<std::size_t>& GetDims() const { return desc_.dims; }
    std::size_t size() const { return desc_.ElementCount(); }
    std::size_t element_size() const { return ElementSize(desc_.precision); }
    std::size_t byteSize() const { return size() * element_size(); }
    void* buffer() { return data_; }
    const void* cbuffer() const { return data_; }
    template <typename T>
    T* as() {
        return static_cast<T*>(data_);
    }
    template <typename T>
    const T* as() const {
        return static_cast<const T*>(data_);
    }

  private:
    friend class InferRequest;
    TensorDesc desc_;
    std::vector<std::uint8_t> owned_;
    cv::Mat shared_;  // result memory handed over by the executor
    void* data_ = nullptr;
};

Blob::Ptr MakeSharedBlob(const TensorDesc& desc);
Blob::Ptr MakeSharedBlob(const TensorDesc& desc, void* memory, std::size_t bytes);

// Wraps an 8-bit image as a U8 blob {1, channels, rows, cols} in NHWC layout, without copying. The
// image must be dense (no gaps between pixels or rows); otherwise Error is raised.
Blob::Ptr WrapImageAsBlob(const cv::Mat& image);

// A tensor of the network: its name and description.
class Data {
  public:
    Data(std::string name, TensorDesc desc) : name_(std::move(name)), desc_(std::move(desc)) {}
    const std::string& GetName() const { return name_; }
    const TensorDesc& GetTensorDesc() const { return desc_; }
    const std::vector<std::size_t>& GetDims() const { return desc_.dims; }
    Precision GetPrecision() const { return desc_.precision; }
    // Outputs are delivered as FP32; other precisions raise Error.
    void SetPrecision(Precision precision);

  private:
    friend class Network;
    std::string name_;
    TensorDesc desc_;
};
using DataPtr = std::shared_ptr<Data>;

class PreProcessInfo {
  public:
    ResizeAlgorithm GetResizeAlgorithm() const { return resize_; }
    void SetResizeAlgorithm(ResizeAlgorithm algorithm) { resize_ = algorithm; }

  private:
    ResizeAlgorithm resize_ = ResizeAlgorithm::NO_RESIZE;
};

// How the caller hands pixels to one network input: precision (U8 or FP32), layout (NCHW or NHWC) and
// resizing. The network's own dimensions stay N, C, H, W whatever the layout.
class InputInfo {
  public:
    using Ptr = std::shared_ptr<InputInfo>;
    explicit InputInfo(DataPtr data) : data_(std::move(data)) {}

    const std::string& name() const;
    DataPtr GetInputData() const { return data_; }
    // Raises Error("Data is empty!") for an input without data.
    TensorDesc GetTensorDesc() const;
    Precision GetPrecision() const { return precision_; }
    void SetPrecision(Precision precision);
    Layout GetLayout() const { return layout_; }
    void SetLayout(Layout layout);
    PreProcessInfo& GetPreProcess() { return preprocess_; }
    const PreProcessInfo& GetPreProcess() const { return preprocess_; }

  private:
    DataPtr data_;
    Precision precision_ = Precision::FP32;
    Layout layout_ = Layout::NCHW;
    PreProcessInfo preprocess_;
};

using InputsDataMap = std::map<std::string, InputInfo::Ptr>;
using OutputsDataMap = std::map<std::string, DataPtr>;

// A layer as the description gives it. The parameter readers raise Error when the parameter is
// missing or does not parse.
class Layer {
  public:
    std::string name;
    std::string type;
    std::string precision;
    std::map<std::string, std::string> params;

    std::string GetParamAsString(const std::string& param) const;
    int GetParamAsInt(const std::string& param) const;
    unsigned GetParamAsUInt(const std::string& param) const;
    float GetParamAsFloat(const std::string& param) const;
    bool GetParamAsBool(const std::string& param) const;
    std::vector<int> GetParamAsInts(const std::string& param) const;
    std::vector<float> GetParamAsFloats(const std::string& param) const;
};
using LayerPtr = std::shared_ptr<const Layer>;

struct IrModel;

// A network read from its description and weights. Copies share their input settings.
class Network {
  public:
    Network() = default;
    const std::string& GetName() const;
    InputsDataMap GetInputsInfo() const { return inputs_; }
    OutputsDataMap GetOutputsInfo() const { return outputs_; }
    // Only batch size 1 is supported; other values raise Error.
    void SetBatchSize(std::size_t size);
    std::size_t GetBatchSize() const { return 1; }
    // Raises Error when there is no layer of that name.
    LayerPtr GetLayerByName(const std::string& name) const;

  private:
    friend class NetworkReader;
    friend class Core;
    std::shared_ptr<const IrModel> model_;
    InputsDataMap inputs_;
    OutputsDataMap outputs_;
};

// Reads a network in two steps, description first, then weights.
class NetworkReader {
  public:
    NetworkReader();
    ~NetworkReader();
    void ReadNetwork(const std::string& xmlPath);
    void ReadWeights(const std::string& binPath);
    // Raises Error unless both steps succeeded.
    Network GetNetwork() const;

  private:
    std::unique_ptr<IrModel> model_;
};

// A runtime extension library. The CPU extension ("cpu_extension_avx2.dll", on this system
// "libcpu_extension_avx2.so") is built in: its layers are part of the executor. Other names raise Error.
class Extension {
  public:
    explicit Extension(const std::string& libraryName);
    const std::string& name() const { return name_; }

  private:
    std::string name_;
};

enum class StatusCode {
    OK = 0,
    GENERAL_ERROR = -1,
    REQUEST_BUSY = -8,
    RESULT_NOT_READY = -9,
    INFER_NOT_STARTED = -11,
};

namespace WaitMode {
inline constexpr std::int64_t RESULT_READY = -1;  // wait until the request is done
inline constexpr std::int64_t STATUS_ONLY = 0;    // report the state without waiting
}  // namespace WaitMode

struct LoadedNetwork;
class RequestWorker;

// One infer request: its own instance of the network, its input and output blobs and, once started in
// the background, its own worker thread. A request runs one inference at a time.
class InferRequest {
  public:
    using Ptr = std::shared_ptr<InferRequest>;

    explicit InferRequest(std::shared_ptr<const LoadedNetwork> network);
    ~InferRequest();  // waits for a running inference
    InferRequest(const InferRequest&) = delete;
    InferRequest& operator=(const InferRequest&) = delete;

    // Inputs only; the blob's channel count must match the network, and its size too unless the input
    // resizes. Raises Error otherwise, or when the request is running.
    void SetBlob(const std::string& name, const Blob::Ptr& blob);
    // The input blob last set (or the request's own one), or the output blob. Raises Error for an
    // unknown name.
    Blob::Ptr GetBlob(const std::string& name);

    // Runs to completion on the calling thread; raises Error on failure.
    void Infer();
    // Starts the inference on the request's worker thread; raises Error when it is already running.
    void StartAsync();
    // ms: WaitMode::RESULT_READY (-1) waits until done, WaitMode::STATUS_ONLY (0) only looks, a
    // positive value waits at most that long. OK when the result is ready, RESULT_NOT_READY when it
    // was not ready within the limit, INFER_NOT_STARTED before the first start, GENERAL_ERROR when the
    // inference failed (LastError tells why). A wait (-1 or a limit) that finds the job not yet taken
    // by the request's thread runs it itself and returns when it is done: with a limit, an inference
    // that ended after it is then RESULT_NOT_READY although its result is there.
    StatusCode Wait(std::int64_t ms);
    std::string LastError() const;

  private:
    void Execute();  // one inference; raises Error
    // Takes the queued job, runs it with the lock released and records how it ended; the lock is held
    // on entry and on return.
    void RunQueuedJob(std::unique_lock<std::mutex>& lock);

    std::shared_ptr<const LoadedNetwork> network_;
    struct State;
    std::unique_ptr<State> state_;
};

class ExecutableNetwork {
  public:
    ExecutableNetwork() = default;
    InferRequest::Ptr CreateInferRequest() const;
    const std::string& GetDevice() const;

  private:
    friend class Core;
    std::shared_ptr<const LoadedNetwork> network_;
};

class Core {
  public:
    // An empty configuration-file name gives the default device set-up; other names raise Error.
    explicit Core(const std::string& xmlConfigFile = "");

    std::vector<std::string> GetAvailableDevices() const { return devices_; }
    // The CPU extension is accepted for "CPU" only.
    void AddExtension(const Extension& extension, const std::string& device);
    // Accepts the known keys of an available device ("GPU": "GPU_THROUGHPUT_STREAMS",
    // "CLDNN_PLUGIN_THROTTLE"; "CPU": "CPU_THREADS_NUM", "CPU_THROUGHPUT_STREAMS"); raises Error
    // for an unknown device, key or value.
    void SetConfig(const std::map<std::string, std::string>& config, const std::string& device);
    Network ReadNetwork(const std::string& xmlPath, const std::string& binPath) const;
    ExecutableNetwork LoadNetwork(const Network& network, const std::string& device,
                                  const std::map<std::string, std::string>& config = {});

  private:
    void CheckDevice(const std::string& device) const;
    std::vector<std::string> devices_;
    std::map<std::string, std::map<std::string, std::string>> config_;
};

}  // namespace platform::inference
