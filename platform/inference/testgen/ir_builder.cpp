// Test-network builder: shape inference while layers are added, the IR writer, and a plain reference
// implementation of each layer (straight loops, no OpenCV) that predicts the outputs.
#include "platform/inference/testgen/ir_builder.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <fstream>
#include <numeric>
#include <sstream>
#include <stdexcept>

namespace platform::inference::testgen {

namespace {

// Holds a network as a list of layers and derives the description, the weight bytes and the
// expected outputs from it. The adding methods take or work out the output dims, then keep a
// layer's settings as text attributes for Xml and, where the computation needs them, as typed
// fields for Evaluate. A layer can name only inputs that were added before it, so list order is
// also a valid order of execution. Xml and Weights walk layers and blobs in the same order, which
// is what makes the written offsets match the bytes.
std::size_t Count(const std::vector<std::size_t>& dims) {
    // The start value of type size_t keeps the product in size_t, and makes an empty list count as
    // 1. Concat and SoftMax in Evaluate rely on that when nothing lies before or after their axis.
    return std::accumulate(dims.begin(), dims.end(), std::size_t{1}, std::multiplies<>());
}

template <typename T>
std::string Join(const std::vector<T>& v) {
    // The comma goes before every element but the first, so {3, 5} gives "3,5" and an empty list
    // gives an empty string.
    std::ostringstream s;
    for (std::size_t i = 0; i < v.size(); ++i) s << (i ? "," : "") << v[i];
    return s.str();
}

std::string FloatText(float f) {
    std::ostringstream s;
    // Nine significant digits are enough to read back exactly the same float; 0.1f is written as
    // 0.100000001.
    s.precision(9);
    s << f;
    return s.str();
}

float Logistic(float v) { return 1.0f / (1.0f + std::exp(-v)); }

}  // namespace

// Turns interleaved pixels into one plane per channel, without scaling, so values stay 0 to 255.
// In a 2x2 image with 3 channels, channel 2 of the pixel at y=1, x=0 is read from index 2 of row 1
// and lands at (2*2+1)*2+0 = 10. Rows are fetched one by one through ptr, so an image whose rows
// are not contiguous in memory works too.
Tensor ImageTensor(const cv::Mat& image) {
    Tensor t;
    const std::size_t c = static_cast<std::size_t>(image.channels());
    const std::size_t h = static_cast<std::size_t>(image.rows), w = static_cast<std::size_t>(image.cols);
    t.dims = {1, c, h, w};
    t.values.resize(c * h * w);
    for (std::size_t y = 0; y < h; ++y)
        for (std::size_t x = 0; x < w; ++x)
            for (std::size_t ch = 0; ch < c; ++ch)
                t.values[(ch * h + y) * w + x] = image.ptr<std::uint8_t>(static_cast<int>(y))[x * c + ch];
    return t;
}

IrBuilder::IrBuilder(std::string networkName, WeightPrecision precision)
    : name_(std::move(networkName)), precision_(precision) {}

// Both checks run before the list is touched, so a refused layer leaves the builder as it was. The
// returned reference points into layers_ and is good only until the next layer is added.
IrBuilder::Layer& IrBuilder::AddLayer(const std::string& name, const std::string& type,
                                      const std::vector<std::string>& ins) {
    // Names must be unique because edges, Dims and Evaluate's intermediate results are all looked
    // up by name.
    for (const auto& l : layers_)
        if (l.name == name) throw std::invalid_argument("layer '" + name + "' exists already");
    // Called only for its exception: an unknown input is refused here, which also rules out cycles
    // and forward references.
    for (const auto& in : ins) Find(in);
    Layer layer;
    layer.name = name;
    layer.type = type;
    layer.inputs = ins;
    layers_.push_back(std::move(layer));
    return layers_.back();
}

const IrBuilder::Layer& IrBuilder::Find(const std::string& name) const {
    for (const auto& l : layers_)
        if (l.name == name) return l;
    throw std::invalid_argument("no layer '" + name + "'");
}

// The reference points into layers_, and adding a layer may move that storage. The building
// methods therefore copy the dims before they call AddLayer.
const std::vector<std::size_t>& IrBuilder::Dims(const std::string& layer) const { return Find(layer).dims; }

// Sends the values through half precision and back when the network is FP16, so that Evaluate
// computes with the rounded numbers the runtime will load. For example, 0.1 becomes
// 0.0999755859375.
std::vector<float> IrBuilder::Stored(std::vector<float> values) const {
    if (precision_ == WeightPrecision::FP16 && !values.empty()) {
        // src is only a header over the memory of values. Converting back finds the size and type
        // already right, so it writes into that same memory and values itself ends up rounded.
        cv::Mat src(1, static_cast<int>(values.size()), CV_32F, values.data()), half;
        src.convertTo(half, CV_16F);
        half.convertTo(src, CV_32F);
    }
    return values;
}

std::string IrBuilder::Input(const std::string& name, std::vector<std::size_t> dims) {
    Layer& l = AddLayer(name, "Input", {});
    l.dims = std::move(dims);
    return name;
}

std::string IrBuilder::Const(const std::string& name, std::vector<std::size_t> dims,
                             std::vector<float> values) {
    // Checked before AddLayer, so a mismatch does not leave a half-built layer in the list.
    if (Count(dims) != values.size()) throw std::invalid_argument("constant size does not match its dims");
    Layer& l = AddLayer(name, "Const", {});
    l.dims = std::move(dims);
    // Evaluate looks the values up under this same blob name, so the two must change together.
    l.blobs.emplace_back("custom", Stored(std::move(values)));
    return name;
}

std::string IrBuilder::Convolution(const std::string& name, const std::string& in, const ConvSpec& desc,
                                   std::vector<float> weights, std::vector<float> biases) {
    const auto inDims = Dims(in);
    // Each output channel sees only the input channels of its own group. With 4 inputs, 4 outputs,
    // 2 groups and a 3x3 kernel, perGroup is 2 and 4*2*3*3 = 72 weights are expected.
    const std::size_t perGroup = inDims[1] / desc.group;
    if (weights.size() != desc.outChannels * perGroup * desc.kernelH * desc.kernelW)
        throw std::invalid_argument("convolution weights do not match the layer");
    Layer& l = AddLayer(name, "Convolution", {in});
    // The typed copy drives Evaluate, while the text attributes below go to Xml; both must
    // describe the same convolution.
    l.conv = desc;
    l.params = {{"kernel", Join(std::vector<std::size_t>{desc.kernelH, desc.kernelW})},
                {"strides", Join(std::vector<std::size_t>{desc.strideH, desc.strideW})},
                {"pads_begin", Join(std::vector<std::size_t>{desc.padTop, desc.padLeft})},
                {"pads_end", Join(std::vector<std::size_t>{desc.padBottom, desc.padRight})},
                {"dilations", "1,1"},
                {"output", std::to_string(desc.outChannels)},
                {"group", std::to_string(desc.group)}};
    // The division rounds down: height 5 with padding 1 on both sides, kernel 3 and stride 2 gives
    // (5+2-3)/2+1 = 3. The subtraction is unsigned, so the kernel must not exceed the padded
    // input.
    l.dims = {1, desc.outChannels,
              (inDims[2] + desc.padTop + desc.padBottom - desc.kernelH) / desc.strideH + 1,
              (inDims[3] + desc.padLeft + desc.padRight - desc.kernelW) / desc.strideW + 1};
    l.blobs.emplace_back("weights", Stored(std::move(weights)));
    // Without biases no blob is written, and Evaluate then starts each sum at 0.
    if (!biases.empty()) l.blobs.emplace_back("biases", Stored(std::move(biases)));
    return name;
}

std::string IrBuilder::Pooling(const std::string& name, const std::string& in, const PoolSpec& desc) {
    const auto inDims = Dims(in);
    Layer& l = AddLayer(name, "Pooling", {in});
    l.pool = desc;
    l.params = {{"kernel", Join(std::vector<std::size_t>{desc.kernelH, desc.kernelW})},
                {"strides", Join(std::vector<std::size_t>{desc.strideH, desc.strideW})},
                {"pads_begin", Join(std::vector<std::size_t>{desc.padTop, desc.padLeft})},
                {"pads_end", Join(std::vector<std::size_t>{desc.padBottom, desc.padRight})},
                {"pool-method", desc.max ? "max" : "avg"},
                {"exclude-pad", desc.excludePad ? "true" : "false"},
                {"rounding_type", "floor"}};
    // Integer division matches the "floor" rounding declared above. Height 5 with kernel 2, stride
    // 2 and no padding gives (5-2)/2+1 = 2, so the last row is not pooled.
    l.dims = {1, inDims[1], (inDims[2] + desc.padTop + desc.padBottom - desc.kernelH) / desc.strideH + 1,
              (inDims[3] + desc.padLeft + desc.padRight - desc.kernelW) / desc.strideW + 1};
    return name;
}

std::string IrBuilder::Relu(const std::string& name, const std::string& in, float negativeSlope) {
    const auto dims = Dims(in);
    Layer& l = AddLayer(name, "ReLU", {in});
    l.slope = negativeSlope;
    // The attribute is left out for a plain ReLU; Evaluate uses the slope field, which is set in
    // both cases.
    if (negativeSlope != 0.0f) l.params["negative_slope"] = FloatText(negativeSlope);
    l.dims = dims;
    return name;
}

std::string IrBuilder::Sigmoid(const std::string& name, const std::string& in) {
    const auto dims = Dims(in);
    AddLayer(name, "Sigmoid", {in}).dims = dims;
    return name;
}

std::string IrBuilder::Add(const std::string& name, const std::string& a, const std::string& b) {
    const auto dims = Dims(a);
    // Shapes must be identical, as there is no broadcasting; Evaluate adds element by element on
    // the strength of this check.
    if (Dims(b) != dims) throw std::invalid_argument("Add needs inputs of one shape");
    Layer& l = AddLayer(name, "Eltwise", {a, b});
    l.params["operation"] = "sum";
    l.dims = dims;
    return name;
}

std::string IrBuilder::Concat(const std::string& name, const std::vector<std::string>& ins, int axis) {
    // A copy that grows along the axis: 1,3,4,4 and 1,5,4,4 joined on axis 1 give 1,8,4,4. An
    // empty input list makes at throw.
    auto dims = Dims(ins.at(0));
    for (std::size_t i = 1; i < ins.size(); ++i) dims[axis] += Dims(ins[i])[axis];
    Layer& l = AddLayer(name, "Concat", ins);
    l.axis = axis;
    l.params["axis"] = std::to_string(axis);
    l.dims = dims;
    return name;
}

std::string IrBuilder::Upsample(const std::string& name, const std::string& in, std::size_t factor) {
    auto dims = Dims(in);
    dims[2] *= factor;
    dims[3] *= factor;
    Layer& l = AddLayer(name, "Resample", {in});
    l.factor = factor;
    l.params = {
        {"type", "caffe.ResampleParameter.NEAREST"}, {"factor", std::to_string(factor)}, {"antialias", "0"}};
    l.dims = dims;
    return name;
}

std::string IrBuilder::Permute(const std::string& name, const std::string& in, std::vector<int> order) {
    const auto inDims = Dims(in);
    std::vector<std::size_t> dims;
    // Entry i of order names the input axis that becomes output axis i, so order 0,2,3,1 turns
    // 1,6,4,5 into 1,4,5,6.
    for (int o : order) dims.push_back(inDims.at(static_cast<std::size_t>(o)));
    Layer& l = AddLayer(name, "Permute", {in});
    // Must come before the next line, which moves order away.
    l.params["order"] = Join(order);
    l.order = std::move(order);
    l.dims = dims;
    return name;
}

// Resolves the requested dims in two steps: first the given and copied ones, multiplied into
// known, then the inferred one from what remains. For input 1,6,4,5 and request 0,-1,6, known is
// 1*6 = 6 and the middle dim becomes 120/6 = 20, giving 1,20,6.
std::string IrBuilder::Reshape(const std::string& name, const std::string& in, std::vector<int> dimsSpec) {
    const auto inDims = Dims(in);
    std::vector<std::size_t> dims;
    std::size_t known = 1;
    int infer = -1;
    for (std::size_t i = 0; i < dimsSpec.size(); ++i) {
        if (dimsSpec[i] == -1) {
            infer = static_cast<int>(i);
            // A placeholder that keeps the positions aligned; it is replaced once known is
            // complete.
            dims.push_back(1);
            continue;
        }
        // A 0 copies the input dim at the same position, so it must lie within the input's rank,
        // or at throws.
        dims.push_back(dimsSpec[i] == 0 ? inDims.at(i) : static_cast<std::size_t>(dimsSpec[i]));
        known *= dims.back();
    }
    if (infer >= 0) dims[static_cast<std::size_t>(infer)] = Count(inDims) / known;
    // Also catches an inferred dim that does not divide evenly: 120 elements with request 0,-1,7
    // give 120/7 = 17, and 17*7 = 119 is refused.
    if (Count(dims) != Count(inDims)) throw std::invalid_argument("Reshape changes the element count");
    Layer& l = AddLayer(name, "Reshape", {in});
    // The request is written as given, with its 0 and -1, so the reader of the description has to
    // resolve them itself, while the output port carries the resolved dims.
    l.params["dim"] = Join(dimsSpec);
    l.dims = dims;
    return name;
}

std::string IrBuilder::SoftMax(const std::string& name, const std::string& in, int axis) {
    const auto dims = Dims(in);
    Layer& l = AddLayer(name, "SoftMax", {in});
    l.axis = axis;
    l.params["axis"] = std::to_string(axis);
    l.dims = dims;
    return name;
}

std::string IrBuilder::RegionYolo(const std::string& name, const std::string& in, const RegionSpec& desc) {
    const auto dims = Dims(in);
    Layer& l = AddLayer(name, "RegionYolo", {in});
    l.region = desc;
    // With do_softmax at 0 the class scores are independent logistic values, which is how Evaluate
    // computes them. The shape passes through unchanged.
    l.params = {{"coords", std::to_string(desc.coords)},
                {"classes", std::to_string(desc.classes)},
                {"num", std::to_string(desc.num)},
                {"mask", Join(desc.mask)},
                {"anchors", Join(desc.anchors)},
                {"do_softmax", "0"},
                {"axis", "1"},
                {"end_axis", "3"}};
    l.dims = dims;
    return name;
}

std::string IrBuilder::Raw(const std::string& name, const std::string& type,
                           const std::vector<std::string>& ins, std::vector<std::size_t> outDims,
                           std::map<std::string, std::string> params) {
    // Only AddLayer's name and input checks apply here. The output dims and attributes are taken
    // as given, even where they do not fit the inputs.
    Layer& l = AddLayer(name, type, ins);
    l.dims = std::move(outDims);
    l.params = std::move(params);
    return name;
}

// A layer counts as an output when no layer lists it as an input, so an Input that nothing reads
// is returned too. The result keeps the order in which layers were added.
std::vector<std::string> IrBuilder::Outputs() const {
    std::vector<std::string> outs;
    for (const auto& l : layers_) {
        bool used = false;
        for (const auto& other : layers_)
            used = used || std::find(other.inputs.begin(), other.inputs.end(), l.name) != other.inputs.end();
        if (!used) outs.push_back(l.name);
    }
    return outs;
}

// Layer ids are positions in layers_. Ports are numbered per layer, inputs first from 0 and then
// the single output, so a layer with two inputs has output port 2; the edges below rely on that
// numbering.
std::string IrBuilder::Xml() const {
    const char* precision = precision_ == WeightPrecision::FP16 ? "FP16" : "FP32";
    // Bytes per stored value; it must agree with the element type Weights writes.
    const std::size_t esize = precision_ == WeightPrecision::FP16 ? 2 : 4;
    std::ostringstream x;
    const auto port = [&](std::size_t id, const std::vector<std::size_t>& dims) {
        x << "\t\t\t\t<port id=\"" << id << "\">\n";
        for (std::size_t d : dims) x << "\t\t\t\t\t<dim>" << d << "</dim>\n";
        x << "\t\t\t\t</port>\n";
    };
    const auto index = [&](const std::string& name) {
        for (std::size_t i = 0; i < layers_.size(); ++i)
            if (layers_[i].name == name) return i;
        return std::size_t{0};
    };
    x << "<?xml version=\"1.0\" ?>\n<net name=\"" << name_ << "\" version=\"7\" batch=\"1\">\n\t<layers>\n";
    // Running position in the weights file, carried across all layers. In an FP16 network whose
    // first blob has 72 values, that blob gets offset 0 and size 144, and the next one starts at
    // 144.
    std::size_t offset = 0;
    for (std::size_t i = 0; i < layers_.size(); ++i) {
        const Layer& l = layers_[i];
        x << "\t\t<layer id=\"" << i << "\" name=\"" << l.name << "\" type=\"" << l.type << "\" precision=\""
          << precision << "\">\n";
        if (!l.params.empty()) {
            x << "\t\t\t<data";
            for (const auto& [k, v] : l.params) x << " " << k << "=\"" << v << "\"";
            x << "/>\n";
        }
        if (!l.inputs.empty()) {
            x << "\t\t\t<input>\n";
            // An input port repeats the output dims of the layer that feeds it, so both ends of an
            // edge show the same shape.
            for (std::size_t p = 0; p < l.inputs.size(); ++p) port(p, Dims(l.inputs[p]));
            x << "\t\t\t</input>\n";
        }
        x << "\t\t\t<output>\n";
        port(l.inputs.size(), l.dims);
        x << "\t\t\t</output>\n";
        if (!l.blobs.empty()) {
            x << "\t\t\t<blobs>\n";
            for (const auto& [blob, values] : l.blobs) {
                x << "\t\t\t\t<" << blob << " offset=\"" << offset << "\" size=\"" << values.size() * esize
                  << "\"/>\n";
                offset += values.size() * esize;
            }
            x << "\t\t\t</blobs>\n";
        }
        x << "\t\t</layer>\n";
    }
    x << "\t</layers>\n\t<edges>\n";
    for (std::size_t i = 0; i < layers_.size(); ++i) {
        for (std::size_t p = 0; p < layers_[i].inputs.size(); ++p) {
            const std::size_t from = index(layers_[i].inputs[p]);
            // The source's output port comes after its input ports, so its number equals the
            // source's input count.
            x << "\t\t<edge from-layer=\"" << from << "\" from-port=\"" << layers_[from].inputs.size()
              << "\" to-layer=\"" << i << "\" to-port=\"" << p << "\"/>\n";
        }
    }
    x << "\t</edges>\n</net>\n";
    return x.str();
}

// Appends the blobs back to back, with no padding or header, in the order in which Xml counted its
// offsets. Changing the order in one of the two would make layers read each other's weights.
std::vector<std::uint8_t> IrBuilder::Weights() const {
    std::vector<std::uint8_t> bytes;
    for (const auto& l : layers_) {
        for (const auto& [blob, values] : l.blobs) {
            // cv::Mat takes a non-const pointer, hence the copy. In the FP32 case out shares this
            // memory, so v has to live until the bytes are inserted.
            std::vector<float> v = values;
            cv::Mat src(1, static_cast<int>(v.size()), CV_32F, v.data());
            cv::Mat out;
            // Stored has already rounded the values to half precision, so this conversion loses
            // nothing further.
            if (precision_ == WeightPrecision::FP16)
                src.convertTo(out, CV_16F);
            else
                out = src;
            const auto* p = out.ptr<std::uint8_t>();
            bytes.insert(bytes.end(), p, p + out.total() * out.elemSize());
        }
    }
    return bytes;
}

void IrBuilder::Write(const std::string& xmlPath, const std::string& binPath) const {
    const std::string xml = Xml();
    const auto bin = Weights();
    // Binary mode keeps line ends and weight bytes from being translated, which on some platforms
    // would shift the blob offsets.
    std::ofstream x(xmlPath, std::ios::binary);
    x.write(xml.data(), static_cast<std::streamsize>(xml.size()));
    std::ofstream b(binPath, std::ios::binary);
    b.write(reinterpret_cast<const char*>(bin.data()), static_cast<std::streamsize>(bin.size()));
    // A file that could not be opened leaves its stream in a failed state, as does a failed write,
    // so this one test covers opening, writing and flushing for both files.
    if (!x.flush() || !b.flush()) throw std::runtime_error("cannot write the test network");
}

// Runs the layers once in list order and keeps each result by name, so the inputs of a layer are
// ready when it is reached. An Input layer missing from the argument makes at throw.
std::map<std::string, Tensor> IrBuilder::Evaluate(const std::map<std::string, Tensor>& inputs) const {
    std::map<std::string, Tensor> values;
    const auto blob = [](const Layer& l, const std::string& n) -> const std::vector<float>& {
        for (const auto& [name, v] : l.blobs)
            if (name == n) return v;
        // Gives callers a valid reference when the blob is absent; the convolution recognises
        // missing biases by the empty vector.
        static const std::vector<float> none;
        return none;
    };
    for (const Layer& l : layers_) {
        Tensor out;
        out.dims = l.dims;
        out.values.assign(Count(l.dims), 0.0f);
        // The first input, or null for layers without one. Pointers to map elements stay valid
        // while further results are inserted.
        const Tensor* a = l.inputs.empty() ? nullptr : &values.at(l.inputs[0]);
        if (l.type == "Input") {
            // Replaces the prepared tensor entirely, so the caller's dims and values are used as
            // passed.
            out = inputs.at(l.name);
        } else if (l.type == "Const") {
            out.values = blob(l, "custom");
        } else if (l.type == "Convolution") {
            const ConvSpec& s = l.conv;
            const auto& w = blob(l, "weights");
            const auto& b = blob(l, "biases");
            const std::size_t C = a->dims[1], H = a->dims[2], W = a->dims[3], OH = l.dims[2], OW = l.dims[3];
            // Channels per group on the input and output side. With 4 inputs, 4 outputs and 2
            // groups both are 2, so output channel 3 belongs to group 3/2 = 1 and reads input
            // channels 2 and 3.
            const std::size_t cpg = C / s.group, opg = s.outChannels / s.group;
            for (std::size_t o = 0; o < s.outChannels; ++o) {
                const std::size_t g = o / opg;
                for (std::size_t oy = 0; oy < OH; ++oy)
                    for (std::size_t ox = 0; ox < OW; ++ox) {
                        // Summing in double keeps rounding error small over large kernels; only
                        // the final result is narrowed to float.
                        double sum = b.empty() ? 0.0 : b[o];
                        for (std::size_t ci = 0; ci < cpg; ++ci)
                            for (std::size_t ky = 0; ky < s.kernelH; ++ky)
                                for (std::size_t kx = 0; kx < s.kernelW; ++kx) {
                                    // Signed, because positions in the top or left padding are
                                    // negative: oy=0, ky=0 and padTop=1 give y = -1. Skipping such
                                    // positions has the same effect as padding with zeros.
                                    const long y =
                                        static_cast<long>(oy * s.strideH + ky) - static_cast<long>(s.padTop);
                                    const long x =
                                        static_cast<long>(ox * s.strideW + kx) - static_cast<long>(s.padLeft);
                                    if (y < 0 || x < 0 || y >= static_cast<long>(H) ||
                                        x >= static_cast<long>(W))
                                        continue;
                                    // Weights are laid out as output channel, channel within the
                                    // group, row, column. The input index adds the group's first
                                    // channel, g*cpg, because the weights count channels from 0 in
                                    // each group.
                                    sum += w[((o * cpg + ci) * s.kernelH + ky) * s.kernelW + kx] *
                                           a->values[((g * cpg + ci) * H + static_cast<std::size_t>(y)) * W +
                                                     static_cast<std::size_t>(x)];
                                }
                        out.values[(o * OH + oy) * OW + ox] = static_cast<float>(sum);
                    }
            }
        } else if (l.type == "Pooling") {
            const PoolSpec& s = l.pool;
            const std::size_t C = a->dims[1], H = a->dims[2], W = a->dims[3], OH = l.dims[2], OW = l.dims[3];
            for (std::size_t c = 0; c < C; ++c)
                for (std::size_t oy = 0; oy < OH; ++oy)
                    for (std::size_t ox = 0; ox < OW; ++ox) {
                        // Starting the maximum at minus infinity rather than 0 keeps windows of
                        // only negative values right.
                        double acc = s.max ? -INFINITY : 0.0;
                        std::size_t n = 0;
                        for (std::size_t ky = 0; ky < s.kernelH; ++ky)
                            for (std::size_t kx = 0; kx < s.kernelW; ++kx) {
                                const long y =
                                    static_cast<long>(oy * s.strideH + ky) - static_cast<long>(s.padTop);
                                const long x =
                                    static_cast<long>(ox * s.strideW + kx) - static_cast<long>(s.padLeft);
                                // Padding never takes part in the maximum or the sum; n counts the
                                // positions that do lie inside the input.
                                if (y < 0 || x < 0 || y >= static_cast<long>(H) || x >= static_cast<long>(W))
                                    continue;
                                const float v = a->values[(c * H + static_cast<std::size_t>(y)) * W +
                                                          static_cast<std::size_t>(x)];
                                acc = s.max ? std::max<double>(acc, v) : acc + v;
                                ++n;
                            }
                        // The divisor decides what padding does to an average. If a 2x2 window
                        // covers a single input value 8 and three padded positions, the result is
                        // 8/1 = 8 with excludePad and 8/4 = 2 without it.
                        if (!s.max) acc /= static_cast<double>(s.excludePad ? n : s.kernelH * s.kernelW);
                        out.values[(c * OH + oy) * OW + ox] = static_cast<float>(acc);
                    }
        } else if (l.type == "ReLU") {
            for (std::size_t i = 0; i < out.values.size(); ++i)
                out.values[i] = a->values[i] > 0 ? a->values[i] : a->values[i] * l.slope;
        } else if (l.type == "Sigmoid") {
            for (std::size_t i = 0; i < out.values.size(); ++i) out.values[i] = Logistic(a->values[i]);
        } else if (l.type == "Eltwise") {
            const Tensor& b = values.at(l.inputs[1]);
            for (std::size_t i = 0; i < out.values.size(); ++i) out.values[i] = a->values[i] + b.values[i];
        } else if (l.type == "Concat") {
            const std::size_t axis = static_cast<std::size_t>(l.axis);
            // The number of separate runs to interleave, the product of the dims before the axis.
            // Joining 1,2,3 and 1,2,5 on axis 2 gives outer = 2 and chunks of 3 and 5, so the
            // output is filled in runs of 3, 5, 3, 5.
            const std::size_t outer = Count(std::vector<std::size_t>(l.dims.begin(), l.dims.begin() + axis));
            std::size_t at = 0;
            for (std::size_t o = 0; o < outer; ++o)
                for (const auto& in : l.inputs) {
                    const Tensor& t = values.at(in);
                    const std::size_t chunk =
                        Count(std::vector<std::size_t>(t.dims.begin() + axis, t.dims.end()));
                    std::copy_n(t.values.begin() + o * chunk, chunk, out.values.begin() + at);
                    at += chunk;
                }
        } else if (l.type == "Resample") {
            const std::size_t C = a->dims[1], H = a->dims[2], W = a->dims[3], f = l.factor;
            // Integer division maps each output position to its nearest source: with factor 2,
            // columns 0 and 1 read column 0, and columns 2 and 3 read column 1.
            for (std::size_t c = 0; c < C; ++c)
                for (std::size_t y = 0; y < H * f; ++y)
                    for (std::size_t x = 0; x < W * f; ++x)
                        out.values[(c * H * f + y) * W * f + x] = a->values[(c * H + y / f) * W + x / f];
        } else if (l.type == "Permute") {
            const std::size_t rank = a->dims.size();
            std::vector<std::size_t> inStride(rank, 1);
            // Distance in the flat input between neighbours along each axis, built from the last
            // axis backwards; dims 1,6,4,5 give 120,20,5,1.
            for (std::size_t i = rank - 1; i > 0; --i) inStride[i - 1] = inStride[i] * a->dims[i];
            std::vector<std::size_t> idx(rank, 0);
            for (std::size_t i = 0; i < out.values.size(); ++i) {
                std::size_t src = 0;
                // Output axis d walks input axis order[d], so its index is multiplied by that
                // axis's stride. With order 0,2,3,1 and the strides 120,20,5,1, output position
                // 0,1,2,3 reads 1*5 + 2*1 + 3*20 = 67.
                for (std::size_t d = 0; d < rank; ++d)
                    src += idx[d] * inStride[static_cast<std::size_t>(l.order[d])];
                out.values[i] = a->values[src];
                // Steps idx to the next output position like an odometer: the last axis moves
                // fastest, and an axis that reaches its size returns to 0 and carries into the one
                // before it.
                for (std::size_t d = rank; d-- > 0;) {
                    if (++idx[d] < l.dims[d]) break;
                    idx[d] = 0;
                }
            }
        } else if (l.type == "Reshape") {
            // Only the dims differ; the flat order of the elements stays the same.
            out.values = a->values;
        } else if (l.type == "SoftMax") {
            const std::size_t axis = static_cast<std::size_t>(l.axis);
            const std::size_t outer = Count(std::vector<std::size_t>(l.dims.begin(), l.dims.begin() + axis));
            const std::size_t n = l.dims[axis];
            const std::size_t inner =
                Count(std::vector<std::size_t>(l.dims.begin() + axis + 1, l.dims.end()));
            for (std::size_t o = 0; o < outer; ++o)
                for (std::size_t i = 0; i < inner; ++i) {
                    // Flat index of element k along the axis for a fixed outer and inner position.
                    // With dims 1,3,2 and axis 1, inner is 2, so k=2 and i=1 give (0*3+2)*2+1 = 5.
                    const auto at = [&](std::size_t k) { return (o * n + k) * inner + i; };
                    // Subtracting the largest value leaves the quotients unchanged but keeps every
                    // exponent at or below 0. Without it, an input of 100 would overflow a float
                    // in exp.
                    float mx = -INFINITY;
                    for (std::size_t k = 0; k < n; ++k) mx = std::max(mx, a->values[at(k)]);
                    double sum = 0;
                    for (std::size_t k = 0; k < n; ++k) sum += std::exp(a->values[at(k)] - mx);
                    for (std::size_t k = 0; k < n; ++k)
                        out.values[at(k)] = static_cast<float>(std::exp(a->values[at(k)] - mx) / sum);
                }
        } else if (l.type == "RegionYolo") {
            out.values = a->values;
            const RegionSpec& s = l.region;
            const std::size_t cells = l.dims[2] * l.dims[3];
            // An empty mask means that all num anchors are used; otherwise the mask's length sets
            // how many there are.
            const std::size_t anchors = s.mask.empty() ? static_cast<std::size_t>(s.num) : s.mask.size();
            // Channels per anchor: coordinates, one objectness score and the classes. The
            // RegionSpec defaults give 4+1+1 = 6, so 3 anchors need 18 input channels.
            const std::size_t per = static_cast<std::size_t>(s.coords + 1 + s.classes);
            for (std::size_t n = 0; n < anchors; ++n)
                for (std::size_t ch = 0; ch < per; ++ch) {
                    // Channels 2 and 3 of each anchor, the raw width and height terms, pass
                    // through as they are.
                    if (ch == 2 || ch == 3) continue;
                    for (std::size_t i = 0; i < cells; ++i) {
                        // Anchors are stacked along the channel axis, so channel 4 of anchor 1
                        // with 6 channels each is plane 1*6+4 = 10.
                        float& v = out.values[(n * per + ch) * cells + i];
                        v = Logistic(v);
                    }
                }
        } else {
            // Reached by layers added through Raw with a type that has no branch above.
            throw std::invalid_argument("cannot evaluate layer type '" + l.type + "'");
        }
        // Stored only after the layer is finished, since a and b refer to earlier entries of the
        // same map.
        values[l.name] = std::move(out);
    }
    std::map<std::string, Tensor> outputs;
    // Intermediate results are dropped; callers see the same names that Outputs reports.
    for (const auto& name : Outputs()) outputs[name] = values.at(name);
    return outputs;
}

// The convolution yields batch size 1 and Add demands equal shapes, so outputDims must be four
// dims starting with 1. With FP16 the output holds the values as rounded to half precision.
IrBuilder FixedOutputNetwork(const std::string& networkName, std::vector<std::size_t> inputDims,
                             const std::string& outputName, std::vector<std::size_t> outputDims,
                             std::vector<float> values, WeightPrecision precision) {
    IrBuilder b(networkName, precision);
    const std::string in = b.Input("data", inputDims);
    ConvSpec desc;
    desc.outChannels = outputDims[1];
    // With stride 1 and no padding, a kernel of in - out + 1 leaves exactly out positions. Going
    // from height 32 to 4 takes a kernel of 29, since (32-29)/1+1 = 4.
    desc.kernelH = inputDims[2] - outputDims[2] + 1;
    desc.kernelW = inputDims[3] - outputDims[3] + 1;
    const std::string zero = b.Convolution(
        outputName + "_zero", in, desc,
        std::vector<float>(desc.outChannels * inputDims[1] * desc.kernelH * desc.kernelW, 0.0f));
    const std::string constant = b.Const(outputName + "_values", outputDims, std::move(values));
    // The sum takes the requested name, and as it reads both helper layers it is the only output
    // left.
    b.Add(outputName, zero, constant);
    return b;
}

}  // namespace platform::inference::testgen
