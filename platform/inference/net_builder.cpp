// Network builder: turns a checked IR description into a cv::dnn::Net with addLayer/connect, mapping
// each IR layer type onto OpenCV's layer of the same meaning. RegionYolo has no OpenCV counterpart
// with the same output layout, so it is a layer of our own, registered with OpenCV's layer factory.
#include "platform/inference/net_builder.h"

#include <cmath>
#include <mutex>

#include "platform/inference/inference.h"

namespace platform::inference {

namespace {

// RegisterOwnLayers and the RegionYolo branch of Params must use this same string, since OpenCV
// finds the factory entry by it.
constexpr const char* kRegionYoloType = "LprRegionYolo";

// Applies the logistic function to the box centre, the objectness and the class scores of every
// anchor; widths and heights pass unchanged. Output layout = input layout (anchor-major channels).
class RegionYoloLayer : public cv::dnn::Layer {
  public:
    // The keys are those Params sets for RegionYolo; get is called without a default, so an absent
    // key raises a cv::Exception.
    explicit RegionYoloLayer(const cv::dnn::LayerParams& params) : cv::dnn::Layer(params) {
        coords_ = params.get<int>("coords");
        classes_ = params.get<int>("classes");
        anchors_ = params.get<int>("anchors_per_cell");
    }

    static cv::Ptr<cv::dnn::Layer> Create(cv::dnn::LayerParams& params) {
        return cv::Ptr<cv::dnn::Layer>(new RegionYoloLayer(params));
    }

    bool getMemoryShapes(const std::vector<cv::dnn::MatShape>& inputs, const int,
                         std::vector<cv::dnn::MatShape>& outputs,
                         std::vector<cv::dnn::MatShape>&) const override {
        const auto& in = inputs.at(0);
        // Each anchor needs coords + 1 + classes channels: with 3 anchors, 4 coords and 1 class
        // that is 3 * 6 = 18. Surplus channels are accepted and forward copies them unchanged.
        if (in.size() != 4 || in[1] < anchors_ * (coords_ + 1 + classes_))
            CV_Error(cv::Error::StsBadSize, "RegionYolo input has fewer channels than its anchors need");
        outputs.assign(1, in);
        // False tells OpenCV not to run the layer in place, so the output gets a buffer separate
        // from the input.
        return false;
    }

    void forward(cv::InputArrayOfArrays inputsArr, cv::OutputArrayOfArrays outputsArr,
                 cv::OutputArrayOfArrays) override {
        std::vector<cv::Mat> inputs, outputs;
        inputsArr.getMatVector(inputs);
        outputsArr.getMatVector(outputs);
        const cv::Mat& in = inputs[0];
        cv::Mat& out = outputs[0];
        // The output already has the input's shape, so copyTo fills OpenCV's buffer rather than
        // allocating a new one. Whatever Logistic does not touch below keeps this copied value.
        in.copyTo(out);
        const int cells = in.size[2] * in.size[3];
        const int perAnchor = coords_ + 1 + classes_;
        float* data = out.ptr<float>();
        for (int n = 0; n < in.size[0]; ++n) {
            // Channels are stored as whole planes of H * W floats, so a batch item spans channels
            // * cells values. The step uses the real channel count, not anchors_ * perAnchor, to
            // stay right when there are surplus channels.
            float* batch = data + static_cast<std::size_t>(n) * in.size[1] * cells;
            for (int a = 0; a < anchors_; ++a) {
                float* anchor = batch + static_cast<std::size_t>(a) * perAnchor * cells;
                // The first two planes, x and y, are adjacent, so one run covers both. For a 13x13
                // grid cells is 169 and the run is 338 floats.
                Logistic(anchor, 2 * cells);
                // Skipping coords_ planes passes over width and height and lands on the
                // objectness, which the class planes follow directly. With 4 coords and 169 cells
                // the run starts 676 floats into the anchor.
                Logistic(anchor + static_cast<std::size_t>(coords_) * cells, (1 + classes_) * cells);
            }
        }
    }

  private:
    static void Logistic(float* v, int count) {
        // A strongly negative input makes exp overflow to infinity, and the quotient then becomes
        // 0, not NaN.
        for (int i = 0; i < count; ++i) v[i] = 1.0f / (1.0f + std::exp(-v[i]));
    }
    int coords_ = 4, classes_ = 0, anchors_ = 0;
};

// The factory is global to the process, so the once_flag keeps repeated or concurrent BuildNet
// calls from registering the type again.
void RegisterOwnLayers() {
    static std::once_flag once;
    std::call_once(once,
                   [] { cv::dnn::LayerFactory::registerLayer(kRegionYoloType, &RegionYoloLayer::Create); });
}

// Copies the name and parameters into a temporary Layer to reuse its list parser and error
// messages. The fallback covers only an absent key: malformed text throws, and blank text gives an
// empty list.
std::vector<int> Ints(const IrLayer& layer, const std::string& key, std::vector<int> fallback) {
    auto it = layer.params.find(key);
    if (it == layer.params.end()) return fallback;
    Layer view;
    view.name = layer.name;
    view.params = layer.params;
    return view.GetParamAsInts(key);
}

// Takes the first element of the list, so "2,3" yields 2; a blank value yields the fallback, just
// as an absent key does.
int Int(const IrLayer& layer, const std::string& key, int fallback) {
    auto v = Ints(layer, key, {fallback});
    return v.empty() ? fallback : v[0];
}

// The product of shape must match the number of values in the blob, because the copy length comes
// from the values and not from the matrix.
cv::Mat BlobMat(const IrModel& model, const IrLayer& layer, const std::string& blob,
                const std::vector<int>& shape) {
    std::vector<float> values = model.BlobValues(layer, blob);
    cv::Mat m(static_cast<int>(shape.size()), shape.data(), CV_32F);
    std::memcpy(m.ptr<float>(), values.data(), values.size() * sizeof(float));
    return m;
}

cv::dnn::DictValue IntArray(const std::vector<int>& v) {
    return cv::dnn::DictValue::arrayInt(v.data(), static_cast<int>(v.size()));
}

// Translates one IR layer into OpenCV parameters and reports the OpenCV type through cvType, which
// BuildNet passes to addLayer. Input layers never get here, as BuildNet skips them.
cv::dnn::LayerParams Params(const IrModel& model, const IrLayer& layer, std::string& cvType) {
    cv::dnn::LayerParams lp;
    lp.name = layer.name;
    const std::string& t = layer.type;
    if (t == "Const") {
        cvType = "Const";
        std::vector<int> shape(layer.outputs[0].dims.begin(), layer.outputs[0].dims.end());
        lp.blobs.push_back(BlobMat(model, layer, "custom", shape));
    } else if (t == "Convolution" || t == "Pooling") {
        // Spatial lists are ordered height first, then width, so index 0 feeds the _h, top and
        // bottom settings and index 1 the _w, left and right ones.
        const auto kernel = Ints(layer, "kernel", {1, 1});
        const auto strides = Ints(layer, "strides", {1, 1});
        const auto begin = Ints(layer, "pads_begin", {0, 0});
        const auto end = Ints(layer, "pads_end", {0, 0});
        lp.set("kernel_h", kernel[0]);
        lp.set("kernel_w", kernel[1]);
        lp.set("stride_h", strides[0]);
        lp.set("stride_w", strides[1]);
        lp.set("pad_t", begin[0]);
        lp.set("pad_l", begin[1]);
        lp.set("pad_b", end[0]);
        lp.set("pad_r", end[1]);
        if (t == "Convolution") {
            cvType = "Convolution";
            const auto dil = Ints(layer, "dilations", {1, 1});
            const int out = Int(layer, "output", 1);
            const int group = Int(layer, "group", 1);
            lp.set("dilation_h", dil[0]);
            lp.set("dilation_w", dil[1]);
            lp.set("num_output", out);
            lp.set("group", group);
            // Each filter sees only its own group's input channels. A depthwise 3x3 layer with 32
            // inputs, 32 outputs and group 32 gets 32 / 32 = 1, hence weights of shape {32, 1, 3,
            // 3}.
            const int inPerGroup = static_cast<int>(layer.inputs[0].dims[1]) / group;
            lp.blobs.push_back(BlobMat(model, layer, "weights", {out, inPerGroup, kernel[0], kernel[1]}));
            // bias_term has to agree with the number of blobs: two when biases exist, otherwise
            // the weights alone.
            const bool bias = model.HasBlob(layer, "biases");
            lp.set("bias_term", bias);
            if (bias) lp.blobs.push_back(BlobMat(model, layer, "biases", {1, out}));
        } else {
            cvType = "Pooling";
            lp.set("pool", LowerAscii(layer.params.at("pool-method")) == "max" ? "max" : "ave");
            auto rounding = layer.params.find("rounding_type");
            lp.set("ceil_mode", rounding != layer.params.end() && LowerAscii(rounding->second) == "ceil");
            auto exclude = layer.params.find("exclude-pad");
            // The two flags have opposite senses: exclude-pad "true" turns the padded area off,
            // while an absent attribute leaves padding counted in the average.
            lp.set("ave_pool_padded_area",
                   !(exclude != layer.params.end() && LowerAscii(exclude->second) == "true"));
        }
    } else if (t == "ReLU") {
        cvType = "ReLU";
        auto it = layer.params.find("negative_slope");
        // When the attribute is absent the key stays unset, and OpenCV applies its own default
        // slope of 0, a plain ReLU.
        if (it != layer.params.end()) {
            Layer view;
            view.name = layer.name;
            view.params = layer.params;
            lp.set("negative_slope", view.GetParamAsFloat("negative_slope"));
        }
    } else if (t == "Sigmoid") {
        cvType = "Sigmoid";
    } else if (t == "Activation") {
        cvType = LowerAscii(layer.params.at("type")) == "sigmoid" ? "Sigmoid" : "ReLU";
    } else if (t == "Eltwise") {
        cvType = "Eltwise";
        auto it = layer.params.find("operation");
        const std::string op = it == layer.params.end() ? "sum" : LowerAscii(it->second);
        // OpenCV calls the elementwise product "prod"; other operation names pass through in lower
        // case.
        lp.set("operation", op == "mul" ? "prod" : op);
    } else if (t == "Concat") {
        cvType = "Concat";
        lp.set("axis", Int(layer, "axis", 1));
    } else if (t == "Resample") {
        cvType = "Resize";
        lp.set("interpolation", "nearest");
        // One factor scales both axes, so factor 2 turns a 13x13 map into 26x26.
        const int factor = Int(layer, "factor", 1);
        lp.set("zoom_factor_x", factor);
        lp.set("zoom_factor_y", factor);
    } else if (t == "Permute") {
        cvType = "Permute";
        lp.set("order", IntArray(Ints(layer, "order", {})));
    } else if (t == "Reshape") {
        cvType = "Reshape";
        lp.set("dim", IntArray(Ints(layer, "dim", {})));
    } else if (t == "SoftMax") {
        cvType = "Softmax";
        lp.set("axis", Int(layer, "axis", 1));
    } else if (t == "RegionYolo") {
        cvType = kRegionYoloType;
        const auto mask = Ints(layer, "mask", {});
        lp.set("coords", Int(layer, "coords", 4));
        lp.set("classes", Int(layer, "classes", 0));
        // A mask lists the anchors this output uses, so its length takes precedence over num: mask
        // "0,1,2" gives 3 anchors whatever num says.
        lp.set("anchors_per_cell", mask.empty() ? Int(layer, "num", 1) : static_cast<int>(mask.size()));
    } else {
        throw Error("layer '" + layer.name + "' has the unsupported type '" + t + "'");
    }
    lp.type = cvType;
    return lp;
}

}  // namespace

BuiltNet BuildNet(const IrModel& model) {
    RegisterOwnLayers();
    BuiltNet built;
    // IR layer index -> OpenCV layer id; inputs are the outputs of OpenCV's input layer (id 0).
    std::vector<int> cvId(model.layers.size(), -1);
    // Output pin of the source layer: the input's position in inputNames for Input layers, and 0
    // for the others, which are connected through their first output.
    std::vector<int> cvOut(model.layers.size(), 0);
    // Inputs are collected in a pass of their own because setInputsNames needs the full list
    // before anything is connected, and their order fixes the pin numbers.
    for (std::size_t i = 0; i < model.layers.size(); ++i) {
        if (model.layers[i].type != "Input") continue;
        cvId[i] = 0;
        cvOut[i] = static_cast<int>(built.inputNames.size());
        built.inputNames.push_back(model.layers[i].name);
    }
    try {
        built.net.setInputsNames(std::vector<cv::String>(built.inputNames.begin(), built.inputNames.end()));
        // Relies on the topological order of model.layers: the sources of a layer must already
        // have their id in cvId, which otherwise still holds -1 when connect reads it.
        for (std::size_t i = 0; i < model.layers.size(); ++i) {
            const IrLayer& layer = model.layers[i];
            if (layer.type == "Input") continue;
            std::string cvType;
            cv::dnn::LayerParams lp = Params(model, layer, cvType);
            cvId[i] = built.net.addLayer(layer.name, cvType, lp);
            const auto& sources = model.sources[i];
            for (std::size_t p = 0; p < sources.size(); ++p)
                built.net.connect(cvId[sources[p].layer], cvOut[sources[p].layer], cvId[i],
                                  static_cast<int>(p));
        }
    } catch (const cv::Exception& e) {
        throw Error("network '" + model.name + "' cannot be built: " + e.what());
    }
    built.net.setPreferableBackend(cv::dnn::DNN_BACKEND_OPENCV);
    built.net.setPreferableTarget(cv::dnn::DNN_TARGET_CPU);
    for (const auto& [name, source] : model.outputs) {
        built.outputNames.push_back(name);
        // The pin is the producing layer's name, while outputNames holds the data name callers
        // see; both lists must stay parallel.
        built.outputPins.push_back(model.layers[source.layer].name);
    }
    return built;
}

}  // namespace platform::inference
