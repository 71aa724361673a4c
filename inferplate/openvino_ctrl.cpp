// The network wrapper: loading a network on a device with its request pool, starting requests on
// images (wrapped without a copy when the channel count matches, converted otherwise) and collecting
// their outputs strictly in the order they were started.
#include "inferplate/openvino_ctrl.h"

#include <iostream>
#include <opencv2/imgproc.hpp>
#include <stdexcept>

#include "inferplate/Quillon.h"

namespace Quillon::inline inferplate_impl {

// Device settings, input format and output precision are all set before LoadNetwork, which
// compiles the network with them. Failures leave as exceptions, so a constructed object has its
// full set of requests.
OpenVinoCtrl::OpenVinoCtrl(std::string topologyPath, std::string weightsPath, std::string device,
                           uint32_t requestCount) {
    if (requestCount == 0) throw ie::Error("a network needs at least one inference request");
    ie::Core core("");
    if (device == "CPU") {
        core.AddExtension(ie::Extension("libcpu_extension_avx2.so"), "CPU");
    } else if (device == "GPU") {
        core.SetConfig({{"GPU_THROUGHPUT_STREAMS", "GPU_THROUGHPUT_AUTO"}}, "GPU");
        core.SetConfig({{"CLDNN_PLUGIN_THROTTLE", "1"}}, "GPU");
    }
    ie::NetworkReader reader;
    reader.ReadNetwork(topologyPath);
    reader.ReadWeights(weightsPath);
    network_ = reader.GetNetwork();
    network_.SetBatchSize(1);

    const ie::InputsDataMap inputs = network_.GetInputsInfo();
    if (!inputs.empty()) {
        inputName_ = inputs.begin()->first;
        inputInfo_ = inputs.begin()->second;
        // The inference engine resizes input images itself, which lets InferAsync wrap an image of
        // another size than the network's.
        inputInfo_->GetPreProcess().SetResizeAlgorithm(ie::ResizeAlgorithm::RESIZE_BILINEAR);
        (void)inputInfo_->GetTensorDesc();  // raises "Data is empty!" for an input without data
        // NHWC with U8 matches how cv::Mat stores 8-bit pixels, channels side by side, so an image
        // can be used in place.
        inputInfo_->SetLayout(ie::Layout::NHWC);
        inputInfo_->SetPrecision(ie::Precision::U8);
    }
    for (const auto& [name, data] : network_.GetOutputsInfo()) {
        // FetchResult reads the outputs as float and depends on this precision.
        data->SetPrecision(ie::Precision::FP32);
        // The order of these names is the order of FetchResult's outputs and the index that
        // GetOutputDims takes.
        outputNames_.push_back(name);
    }
    ie::ExecutableNetwork executable = core.LoadNetwork(network_, device, {});
    for (uint32_t i = 0; i < requestCount; ++i) {
        Request r;
        r.request = executable.CreateInferRequest();
        // The request's first input blob is kept because SetBlob may replace it with a wrapped
        // image, and the conversion path needs it again.
        if (inputInfo_) r.ownInput = r.request->GetBlob(inputName_);
        idle_.push_back(std::move(r));
    }
}

OpenVinoCtrl::~OpenVinoCtrl() {
    started_.clear();
    idle_.clear();
}

// Fills a blob with an 8-bit image, resizing it if needed. The image must have the blob's channel
// count: otherwise copyTo would give target new memory and the blob would stay unwritten.
void OpenVinoCtrl::CopyImageToBlob(const cv::Mat& image, ie::Blob& blob) {
    const auto& dims = blob.GetDims();
    // The dimensions are read as batch, channels, height, width, although the pixels themselves
    // are stored interleaved.
    const int c = static_cast<int>(dims[1]), h = static_cast<int>(dims[2]), w = static_cast<int>(dims[3]);
    cv::Mat source = image;
    cv::Mat resized;
    if (image.cols != w || image.rows != h) {
        cv::resize(image, resized, cv::Size(w, h), 0, 0, cv::INTER_LINEAR);
        source = resized;
    }
    // The request's own blob is pixel-interleaved (NHWC), as the input is declared.
    cv::Mat target(h, w, CV_8UC(c), blob.buffer());
    source.copyTo(target);
}

// Starts the request at the front of idle_ and moves it to started_ once it has been started. An
// image with the network's channel count is not copied, so its pixels must stay in place and
// unchanged until the request is finished.
uint32_t OpenVinoCtrl::InferAsync(const cv::Mat& image) {
    // Once broken_ is set, this method and FetchResult refuse before touching a request.
    if (broken_) return E_ENGINE_BROKEN;
    if (image.empty() || image.data == nullptr || image.total() == 0 || image.dims != 2)
        return E_INVALID_IMAGE;
    if ((image.channels() != 1 && image.channels() != 3) || image.depth() != CV_8U || !inputInfo_)
        return E_INVALID_IMAGE;
    if (idle_.empty()) return E_POOL_FULL;
    Request& head = idle_.front();
    if (!head.request) return E_ENGINE_BROKEN;
    try {
        const int netChannels = static_cast<int>(head.ownInput->GetDims()[1]);
        if (netChannels == image.channels()) {
            // No copy is made here: the request reads the caller's pixels directly.
            head.request->SetBlob(inputName_, ie::WrapImageAsBlob(image));
        } else {
            if (image.channels() == 3)
                cv::cvtColor(image, converted_, cv::COLOR_RGB2GRAY);
            else
                cv::cvtColor(image, converted_, cv::COLOR_GRAY2BGR);
            // One conversion gives 1 channel, the other 3. A network with 4 input channels ends
            // here, and the handler below turns the exception into E_ENGINE_BROKEN.
            if (converted_.channels() != netChannels)
                throw ie::Error("the network takes neither 1 nor 3 channels");
            // The pixels are copied into the request's own blob at once, so converted_ can be
            // reused by the next call while this request is still running.
            CopyImageToBlob(converted_, *head.ownInput);
            // An earlier image may have left its wrapped blob set on this request, so its own blob
            // is put back.
            head.request->SetBlob(inputName_, head.ownInput);
        }
        // Infer() returns when the result is ready, which is why FetchResult skips the wait when
        // sync_ is set.
        if (sync_)
            head.request->Infer();
        else
            head.request->StartAsync();
    } catch (const std::exception&) {
        broken_ = true;
        idle_.pop_front();
        return E_ENGINE_BROKEN;
    } catch (...) {
        std::cerr << "[ ERROR ] Unknown/internal exception happened." << std::endl;
        broken_ = true;
        idle_.pop_front();
        return E_ENGINE_BROKEN;
    }
    // Added at the back, while FetchResult takes from the front: results come out in the order of
    // the starts.
    started_.push_back(std::move(idle_.front()));
    idle_.pop_front();
    return S_SUCCESS;
}

// Collects the oldest started request, one vector of floats per output, and returns the request to
// idle_. On failure outputs is left empty.
uint32_t OpenVinoCtrl::FetchResult(OutputBlobs& outputs) {
    outputs.clear();
    if (broken_) return E_ENGINE_BROKEN;
    if (started_.empty()) return E_NO_PENDING_REQUEST;
    Request& head = started_.front();
    if (!head.request) return E_ENGINE_BROKEN;
    const auto fail = [&] {
        idle_.push_back(std::move(started_.front()));
        started_.pop_front();
        broken_ = true;
        outputs.clear();
        return E_ENGINE_BROKEN;
    };
    if (!sync_) {
        // A negative waitTime_ waits until the result is ready. Otherwise it limits the wait, and
        // a result not ready by then counts as a failure and sets broken_.
        const int64_t wait = waitTime_ < 0 ? ie::WaitMode::RESULT_READY : waitTime_;
        if (head.request->Wait(wait) != ie::StatusCode::OK) return fail();
    }
    try {
        outputs.reserve(outputNames_.size());
        for (const auto& name : outputNames_) {
            const ie::Blob::Ptr blob = head.request->GetBlob(name);
            // Four bytes per value: a blob of 400 bytes gives 100 floats.
            const std::size_t count = blob->byteSize() / sizeof(float);
            const float* values = blob->as<float>();
            // The values are copied because the blob belongs to the request, whose next run may
            // overwrite it.
            outputs.emplace_back(values, values + count);
        }
    } catch (const std::exception&) {
        return fail();
    } catch (...) {
        std::cerr << "[ ERROR ] Unknown/internal exception happened." << std::endl;
        return fail();
    }
    idle_.push_back(std::move(started_.front()));
    started_.pop_front();
    return S_SUCCESS;
}

// The parameters come as n, w, h, c, but the dimensions are read as n, c, h, w. Missing dimensions
// count as 1: an output of 1 x 200 x 7 gives n 1, c 200, h 7 and w 1. An index past the last
// output raises std::out_of_range.
bool OpenVinoCtrl::GetOutputDims(uint32_t index, uint32_t& n, uint32_t& w, uint32_t& h, uint32_t& c) const {
    const std::string& name = outputNames_.at(index);
    const ie::OutputsDataMap outputs = network_.GetOutputsInfo();
    const auto& dims = outputs.at(name)->GetDims();
    const auto dim = [&](std::size_t i) -> uint32_t {
        return i < dims.size() ? static_cast<uint32_t>(dims[i]) : 1u;
    };
    n = dim(0);
    c = dim(1);
    h = dim(2);
    w = dim(3);
    return true;
}

ie::LayerPtr OpenVinoCtrl::GetLayerByName(std::string name) const { return network_.GetLayerByName(name); }

}  // namespace Quillon::inline inferplate_impl
