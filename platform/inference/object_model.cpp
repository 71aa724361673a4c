// The passive part of the object model: tensor descriptions, blobs, inputs and outputs, layers with
// their parameter readers, networks and the two-step network reader, and extensions.
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "platform/inference/inference.h"
#include "platform/inference/ir_model.h"

namespace platform::inference {

// A result of 0 marks a precision without a storage size; both Blob constructors use it to refuse
// such a description.
std::size_t ElementSize(Precision precision) {
    switch (precision) {
        case Precision::FP32:
        case Precision::I32:
            return 4;
        case Precision::FP16:
            return 2;
        case Precision::U8:
            return 1;
        default:
            return 0;
    }
}

const char* PrecisionName(Precision precision) {
    switch (precision) {
        case Precision::FP32:
            return "FP32";
        case Precision::FP16:
            return "FP16";
        case Precision::U8:
            return "U8";
        case Precision::I32:
            return "I32";
        default:
            return "UNSPECIFIED";
    }
}

std::size_t TensorDesc::ElementCount() const {
    // An empty shape counts as no elements, not as a scalar with one; without this check the
    // product below would return 1.
    if (dims.empty()) return 0;
    std::size_t n = 1;
    for (std::size_t d : dims) n *= d;
    return n;
}

// Owning form: the buffer is zero-filled and data_ points into owned_, so resizing owned_
// afterwards would leave data_ dangling.
Blob::Blob(const TensorDesc& desc) : desc_(desc) {
    if (ElementSize(desc.precision) == 0) throw Error("a blob needs a precision");
    owned_.assign(byteSize(), 0);
    data_ = owned_.data();
}

// Borrowing form: owned_ stays empty and only the pointer is kept, so the caller's memory must
// outlive the blob. A larger buffer than needed is accepted.
Blob::Blob(const TensorDesc& desc, void* memory, std::size_t bytes) : desc_(desc), data_(memory) {
    if (ElementSize(desc.precision) == 0) throw Error("a blob needs a precision");
    if (memory == nullptr || bytes < byteSize())
        throw Error("the memory given to a blob is smaller than its " + std::to_string(byteSize()) +
                    " bytes");
}

Blob::Ptr MakeSharedBlob(const TensorDesc& desc) { return std::make_shared<Blob>(desc); }

Blob::Ptr MakeSharedBlob(const TensorDesc& desc, void* memory, std::size_t bytes) {
    return std::make_shared<Blob>(desc, memory, bytes);
}

// Shares the image's pixels without copying, so the image data must stay alive as long as the blob
// is used.
Blob::Ptr WrapImageAsBlob(const cv::Mat& image) {
    const std::size_t channels = static_cast<std::size_t>(image.channels());
    const std::size_t width = static_cast<std::size_t>(image.cols);
    const std::size_t height = static_cast<std::size_t>(image.rows);
    // Only 8-bit, two-dimensional images without row padding pass. A 94-pixel-wide BGR image needs
    // a step of 94 * 3 = 282 bytes; a region cut from a wider image keeps the wider step and is
    // refused. A default-constructed Mat fails on dims before step is read.
    if (image.depth() != CV_8U || image.dims != 2 || image.elemSize1() != 1 || image.elemSize() != channels ||
        image.step.buf[0] != width * channels)
        throw Error("Doesn't support conversion from not dense cv::Mat");
    // Dimensions are listed as N, C, H, W even though the bytes are interleaved; the NHWC layout
    // is what tells readers the memory order. A 94x24 BGR image gives {1, 3, 24, 94}.
    TensorDesc desc{Precision::U8, {1, channels, height, width}, Layout::NHWC};
    return MakeSharedBlob(desc, image.data, width * height * channels);
}

void Data::SetPrecision(Precision precision) {
    if (precision != Precision::FP32)
        throw Error(std::string("outputs are delivered as FP32, not ") + PrecisionName(precision));
    desc_.precision = precision;
}

const std::string& InputInfo::name() const {
    // The function returns a reference, so the empty name needs static storage to outlive the
    // call.
    static const std::string none;
    return data_ ? data_->GetName() : none;
}

// Dimensions come from the network's data, but precision and layout are the ones chosen on this
// input through SetPrecision and SetLayout, which leave data_ itself untouched.
TensorDesc InputInfo::GetTensorDesc() const {
    if (!data_) throw Error("Data is empty!");
    TensorDesc desc = data_->GetTensorDesc();
    desc.precision = precision_;
    desc.layout = layout_;
    return desc;
}

void InputInfo::SetPrecision(Precision precision) {
    if (precision != Precision::U8 && precision != Precision::FP32)
        throw Error(std::string("input precision ") + PrecisionName(precision) + " is not supported");
    precision_ = precision;
}

void InputInfo::SetLayout(Layout layout) {
    if (layout != Layout::NCHW && layout != Layout::NHWC) throw Error("input layouts are NCHW or NHWC");
    layout_ = layout;
}

namespace {

// The noreturn attribute lets GetParamAsBool end with this call and no return statement.
[[noreturn]] void BadParam(const Layer& layer, const std::string& param, const std::string& text) {
    throw Error("Cannot parse parameter " + param + " from \"" + text + "\" of layer " + layer.name);
}

template <typename T, typename Parse>
std::vector<T> ParseList(const Layer& layer, const std::string& param, Parse parse) {
    const std::string text = layer.GetParamAsString(param);
    std::vector<T> values;
    std::size_t start = 0;
    // Blank text is a valid empty list; callers that need a value check the size themselves.
    if (text.find_first_not_of(" ") == std::string::npos) return values;
    // The bound includes text.size() so that a trailing comma is caught: for "3," start becomes 2,
    // equal to the size, and the empty last item is rejected. Without a trailing comma, start ends
    // at size + 1 and the loop stops.
    while (start <= text.size()) {
        std::size_t comma = text.find(',', start);
        if (comma == std::string::npos) comma = text.size();
        std::string item = text.substr(start, comma - start);
        const auto first = item.find_first_not_of(' ');
        const auto last = item.find_last_not_of(' ');
        if (first == std::string::npos) BadParam(layer, param, text);
        item = item.substr(first, last - first + 1);
        char* end = nullptr;
        // strtol and strtof set errno on a range error but never clear it, so an old value would
        // look like a failure here.
        errno = 0;
        const T value = parse(item.c_str(), &end);
        // Rejects items with no number, with trailing text such as "8x", and with values out of
        // range.
        if (end == item.c_str() || *end != '\0' || errno != 0) BadParam(layer, param, text);
        values.push_back(value);
        start = comma + 1;
    }
    return values;
}

long ParseLong(const char* s, char** end) { return std::strtol(s, end, 10); }
float ParseFloat(const char* s, char** end) { return std::strtof(s, end); }

}  // namespace

std::string Layer::GetParamAsString(const std::string& param) const {
    auto it = params.find(param);
    if (it == params.end()) throw Error("No such parameter name '" + param + "' for layer " + name);
    return it->second;
}

std::vector<int> Layer::GetParamAsInts(const std::string& param) const {
    std::vector<int> out;
    for (long v : ParseList<long>(*this, param, ParseLong)) {
        // Where long has 64 bits, 3000000000 parses without error, so the int range is checked
        // before the narrowing cast.
        if (v < INT32_MIN || v > INT32_MAX) BadParam(*this, param, GetParamAsString(param));
        out.push_back(static_cast<int>(v));
    }
    return out;
}

std::vector<float> Layer::GetParamAsFloats(const std::string& param) const {
    return ParseList<float>(*this, param, ParseFloat);
}

int Layer::GetParamAsInt(const std::string& param) const {
    const auto v = GetParamAsInts(param);
    // Exactly one value is required: both a blank text and a list such as "1,1" are errors, unlike
    // in the list readers.
    if (v.size() != 1) BadParam(*this, param, GetParamAsString(param));
    return v[0];
}

// Goes through the signed reader, so the largest accepted value is 2147483647.
unsigned Layer::GetParamAsUInt(const std::string& param) const {
    const int v = GetParamAsInt(param);
    if (v < 0) BadParam(*this, param, GetParamAsString(param));
    return static_cast<unsigned>(v);
}

float Layer::GetParamAsFloat(const std::string& param) const {
    const auto v = GetParamAsFloats(param);
    if (v.size() != 1) BadParam(*this, param, GetParamAsString(param));
    return v[0];
}

bool Layer::GetParamAsBool(const std::string& param) const {
    std::string text = GetParamAsString(param);
    // Only case is normalised, not spaces, so "TRUE" is accepted but " true" is not.
    for (auto& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (text == "true" || text == "1") return true;
    if (text == "false" || text == "0") return false;
    BadParam(*this, param, GetParamAsString(param));
}

const std::string& Network::GetName() const {
    static const std::string none;
    return model_ ? model_->name : none;
}

// Stores nothing; it only confirms the single batch size that networks run with.
void Network::SetBatchSize(std::size_t size) {
    if (!model_) throw Error("the network is empty");
    if (size != 1)
        throw Error("batch size " + std::to_string(size) + " is not supported; networks run with batch 1");
}

LayerPtr Network::GetLayerByName(const std::string& layerName) const {
    const IrLayer* found = model_ ? model_->FindLayer(layerName) : nullptr;
    if (!found) throw Error("Layer with name " + layerName + " wasn't found in network '" + GetName() + "'");
    // The caller gets a detached copy, so changing its params does not alter the network.
    auto layer = std::make_shared<Layer>();
    layer->name = found->name;
    layer->type = found->type;
    layer->precision = found->precision;
    layer->params = found->params;
    return layer;
}

NetworkReader::NetworkReader() = default;
// Defined here, where ir_model.h makes IrModel a complete type, as destroying the owned model
// requires.
NetworkReader::~NetworkReader() = default;

void NetworkReader::ReadNetwork(const std::string& xmlPath) {
    // Replaces any earlier model, and the new one starts with weightsRead false, so ReadWeights
    // must be called again. If reading throws, the earlier model stays in place.
    model_ = std::make_unique<IrModel>(ReadIrDescription(xmlPath));
}

void NetworkReader::ReadWeights(const std::string& binPath) {
    if (!model_) throw Error("the network description must be read before its weights");
    ReadIrWeights(*model_, binPath);
}

Network NetworkReader::GetNetwork() const {
    if (!model_ || !model_->weightsRead) throw Error("the network and its weights have not both been read");
    Network network;
    // The network gets its own copy, weights included, so the reader can load another model
    // without affecting networks already handed out.
    auto model = std::make_shared<IrModel>(*model_);
    for (const auto& layer : model->layers) {
        if (layer.type != "Input") continue;
        auto data = std::make_shared<Data>(layer.name,
                                           TensorDesc{Precision::FP32, layer.outputs[0].dims, Layout::NCHW});
        network.inputs_[layer.name] = std::make_shared<InputInfo>(data);
    }
    for (const auto& [name, source] : model->outputs) {
        const auto& dims = model->layers[source.layer].outputs[0].dims;
        // Layout follows from the rank alone: four dimensions give NCHW, two give NC, and other
        // ranks give ANY.
        const Layout layout = dims.size() == 4 ? Layout::NCHW : dims.size() == 2 ? Layout::NC : Layout::ANY;
        network.outputs_[name] = std::make_shared<Data>(name, TensorDesc{Precision::FP32, dims, layout});
    }
    // Moved last because both loops above still read the model.
    network.model_ = std::move(model);
    return network;
}

// Only the name is compared and kept; no library is opened.
Extension::Extension(const std::string& libraryName) : name_(libraryName) {
    // Our executor carries the CPU extension's layers itself; no other extension exists.
    if (libraryName != "cpu_extension_avx2.dll" && libraryName != "libcpu_extension_avx2.so")
        throw Error("Cannot load library '" + libraryName + "': no such extension");
}

}  // namespace platform::inference
