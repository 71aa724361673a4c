// IR reader: the XML description through pugixml, the weights file as raw bytes. Every check the
// builder relies on happens here (known layer types, their parameters, edges, ports, blob sizes), so
// that a bad description is refused with a message instead of failing somewhere inside OpenCV.
#include "platform/inference/ir_model.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <opencv2/core.hpp>
#include <pugixml.hpp>
#include <set>

#include "platform/base/fileio.h"
#include "platform/inference/inference.h"

namespace platform::inference {

namespace {

// Every refusal of a description goes through here, so each message names the file. The noreturn
// mark matters to the callers: code after a failed test, such as the use of a looked-up rule or
// iterator, can rely on the test having passed.
[[noreturn]] void Fail(const std::string& path, const std::string& what) {
    throw Error("IR description '" + path + "': " + what);
}

// Reads a comma-separated list of decimal integers such as "3,3" or "3, 3". Spaces around a comma
// are skipped, but a space alone does not separate values, so "3 3" is refused, and so is "2.0",
// because parsing stops at the point. Empty text gives an empty list with ok set to true; callers
// that need a certain count must check the size themselves.
std::vector<long long> ParseInts(const std::string& text, bool* ok) {
    std::vector<long long> values;
    *ok = true;
    const char* p = text.c_str();
    while (*p) {
        while (*p == ' ' || *p == ',') ++p;
        if (!*p) break;
        char* end = nullptr;
        // strtoll reports a number out of range only through errno and never resets it, so it is
        // cleared before each call. An earlier error would otherwise make a good number look bad.
        errno = 0;
        const long long v = std::strtoll(p, &end, 10);
        if (end == p || errno != 0) {
            *ok = false;
            return {};
        }
        values.push_back(v);
        p = end;
        while (*p == ' ') ++p;
        if (*p && *p != ',') {
            *ok = false;
            return {};
        }
    }
    return values;
}

std::size_t ElementCount(const std::vector<std::size_t>& dims) {
    std::size_t n = 1;
    for (std::size_t d : dims) n *= d;
    return n;
}

// Bytes per element of a layer's blobs. 0 means the precision cannot be used for weights;
// ReadIrDescription refuses a layer that has blobs and gets 0 here, which is what lets BlobValues
// divide by the result.
std::size_t BlobElementSize(const std::string& precision) {
    if (precision == "FP32") return 4;
    if (precision == "FP16") return 2;
    return 0;
}

IrPort ReadPort(const pugi::xml_node& node, const std::string& path, const std::string& layer) {
    IrPort port;
    if (!node.attribute("id")) Fail(path, "layer '" + layer + "' has a port without an id");
    port.id = node.attribute("id").as_int();
    for (pugi::xml_node dim : node.children("dim")) {
        // Text that does not start with a number comes back as 0, so the test below refuses it
        // together with zero and negative sizes. Every dimension that leaves this function is at
        // least 1.
        const long long v = std::atoll(dim.child_value());
        if (v <= 0) Fail(path, "layer '" + layer + "' has a port with a dimension that is not positive");
        port.dims.push_back(static_cast<std::size_t>(v));
    }
    if (port.dims.empty()) Fail(path, "layer '" + layer + "' has a port without dimensions");
    return port;
}

// Per type: fewest inputs (-1: any number from 1), required parameters, required blobs.
struct TypeRule {
    const char* type;
    // The reader compares a count of 0 or more exactly, so a Convolution with two input ports is
    // refused just like one with none.
    int inputs;
    std::vector<const char*> params;
    std::vector<const char*> blobs;
};

// The one table of accepted layer types; SupportedLayerTypes and the reader both draw on it, so a
// row added here takes effect in both. Type names are compared with case. The same static vector
// is returned on every call, which the reader needs when it takes begin() and end() from separate
// calls.
const std::vector<TypeRule>& Rules() {
    static const std::vector<TypeRule> rules = {
        {"Input", 0, {}, {}},
        {"Const", 0, {}, {"custom"}},
        {"Convolution", 1, {"kernel", "output"}, {"weights"}},
        {"Pooling", 1, {"kernel", "pool-method"}, {}},
        {"ReLU", 1, {}, {}},
        {"Sigmoid", 1, {}, {}},
        {"Activation", 1, {"type"}, {}},
        {"Eltwise", -1, {}, {}},
        {"Concat", -1, {}, {}},
        {"Resample", 1, {"type", "factor"}, {}},
        {"Permute", 1, {"order"}, {}},
        {"Reshape", 1, {"dim"}, {}},
        {"SoftMax", 1, {}, {}},
        {"RegionYolo", 1, {"coords", "classes", "num"}, {}},
    };
    return rules;
}

// Checks parameter values, where the rule table only asks for presence. It must run after the
// reader's checks of ports and required parameters: it uses at() on required keys and element [0]
// of inputs and outputs without testing them again.
void CheckParams(const IrLayer& layer, const std::string& path) {
    const auto fail = [&](const std::string& what) {
        Fail(path, "layer '" + layer.name + "' (" + layer.type + "): " + what);
    };
    // A missing key passes, because required ones were already looked for and the rest are
    // optional. With a count of 0 the list may have any length, even none; otherwise the length
    // must match, so kernel="3" fails where two values are wanted.
    const auto ints = [&](const char* key, std::size_t count) {
        auto it = layer.params.find(key);
        if (it == layer.params.end()) return;
        bool ok = false;
        auto v = ParseInts(it->second, &ok);
        if (!ok || (count && v.size() != count)) fail(std::string("parameter '") + key + "' does not parse");
    };
    if (layer.type == "Convolution" || layer.type == "Pooling") {
        for (const char* key : {"kernel", "strides", "pads_begin", "pads_end"}) ints(key, 2);
        ints("dilations", 2);
        ints("output", 1);
        ints("group", 1);
    }
    if (layer.type == "Pooling") {
        const std::string method = LowerAscii(layer.params.at("pool-method"));
        if (method != "max" && method != "avg") fail("pool-method '" + method + "' is not supported");
    }
    if (layer.type == "Convolution") {
        const std::size_t group = layer.params.count("group") ? std::stoul(layer.params.at("group")) : 1;
        // An input that is not four-dimensional counts as 0 channels and is refused below.
        // ReadIrWeights depends on this when it reads dims[1] of a convolution's input.
        const std::size_t channels = layer.inputs[0].dims.size() == 4 ? layer.inputs[0].dims[1] : 0;
        // The test for group 0 has to come before the remainder, which would otherwise divide by
        // zero. For example, 32 channels with group 4 pass, while group 5 leaves a remainder of 2
        // and is refused.
        if (group == 0 || channels == 0 || channels % group != 0)
            fail("input channels do not divide into the groups");
    }
    if (layer.type == "Activation") {
        const std::string t = LowerAscii(layer.params.at("type"));
        if (t != "sigmoid" && t != "relu") fail("activation '" + t + "' is not supported");
    }
    if (layer.type == "Eltwise") {
        auto it = layer.params.find("operation");
        // A missing operation means a sum, so only an explicit value can be refused.
        const std::string op = it == layer.params.end() ? "sum" : LowerAscii(it->second);
        if (op != "sum" && op != "mul" && op != "max") fail("operation '" + op + "' is not supported");
        // The rule table's -1 lets any layer with one input or more through, so the lower limit of
        // two for this type is set here.
        if (layer.inputs.size() < 2) fail("needs at least two inputs");
    }
    if (layer.type == "Resample") {
        // Any type value that contains "nearest", in upper or lower case, is accepted, so a longer
        // qualified name passes as well.
        if (LowerAscii(layer.params.at("type")).find("nearest") == std::string::npos)
            fail("only nearest-neighbour resampling is supported");
        // The factor must be written as a whole number: "2" parses, "2.0" does not.
        ints("factor", 1);
    }
    if (layer.type == "Permute") ints("order", 0);
    if (layer.type == "Reshape") ints("dim", 0);
    if (layer.type == "Concat" || layer.type == "SoftMax") ints("axis", 1);
    if (layer.type == "RegionYolo") {
        for (const char* key : {"coords", "classes", "num"}) ints(key, 1);
        ints("mask", 0);
        auto it = layer.params.find("do_softmax");
        // The parameter must be present and switched off; leaving it out is refused just like "1",
        // so a description cannot depend on a default here.
        if (it == layer.params.end() || (it->second != "0" && LowerAscii(it->second) != "false"))
            fail("only do_softmax=\"0\" (per-anchor logistic outputs) is supported");
    }
    if (layer.type == "Input" && (layer.outputs[0].dims.size() != 4 || layer.outputs[0].dims[0] != 1))
        fail("inputs must be four-dimensional N, C, H, W with N = 1");
}

}  // namespace

// The type names in the order of the rule table, built on the first call and kept for the life of
// the program, so the returned reference stays valid.
const std::vector<std::string>& SupportedLayerTypes() {
    static const std::vector<std::string> types = [] {
        std::vector<std::string> t;
        for (const auto& r : Rules()) t.push_back(r.type);
        return t;
    }();
    return types;
}

// Returns null when no layer has the name. The pointer leads into the model's own layers vector,
// so it is good only as long as the model lives and that vector is not changed. ReadIrDescription
// refuses repeated names, so the first match is the only one.
const IrLayer* IrModel::FindLayer(const std::string& layerName) const {
    for (const auto& l : layers)
        if (l.name == layerName) return &l;
    return nullptr;
}

// Lets a caller ask about an optional blob, such as a convolution's biases, before reading it,
// since BlobValues throws when the blob is absent.
bool IrModel::HasBlob(const IrLayer& layer, const std::string& blobName) const {
    for (const auto& b : layer.blobs)
        if (b.name == blobName) return true;
    return false;
}

// Copies a blob out of the raw weights as 32-bit floats, whatever precision it is stored in. FP32
// bytes are copied as they are and FP16 values are widened. The result belongs to the caller and
// does not refer to the model's weights.
std::vector<float> IrModel::BlobValues(const IrLayer& layer, const std::string& blobName) const {
    for (const auto& b : layer.blobs) {
        if (b.name != blobName) continue;
        if (!weightsRead || b.offset + b.size > weights.size())
            throw Error("layer '" + layer.name + "': blob '" + blobName + "' lies outside the weights");
        const std::size_t esize = BlobElementSize(layer.precision);
        // For models from ReadIrDescription this divides evenly and never by zero, because blobs
        // of unsupported precision or with a partial element were refused there. A 6-byte FP16
        // blob gives 3 values.
        const std::size_t n = b.size / esize;
        std::vector<float> values(n);
        if (esize == 4) {
            std::memcpy(values.data(), weights.data() + b.offset, b.size);
        } else {
            // The bytes are copied into a 16-bit buffer first because a blob may start at any
            // offset, even an odd one, and reading it in place could be misaligned.
            std::vector<std::uint16_t> half(n);
            std::memcpy(half.data(), weights.data() + b.offset, b.size);
            cv::Mat src(1, static_cast<int>(n), CV_16FC1, half.data());
            // This Mat is only a header over the vector's memory. Its size and type already match
            // what convertTo produces, so OpenCV keeps the buffer and writes straight into values;
            // a mismatch would make it allocate its own and leave values at zero.
            cv::Mat dst(1, static_cast<int>(n), CV_32FC1, values.data());
            src.convertTo(dst, CV_32F);
        }
        return values;
    }
    throw Error("layer '" + layer.name + "' has no blob '" + blobName + "'");
}

// The largest description and weights files read: far above any plate network.
constexpr std::size_t kMaxDescriptionBytes = std::size_t(64) << 20;
// 1 GiB, against 64 MiB for the description.
constexpr std::size_t kMaxWeightsBytes = std::size_t(1) << 30;

// Builds the whole model from the description alone; weights come later through ReadIrWeights.
// Layers are first collected in file order with their own checks, then edges connect their ports,
// then everything is reordered so that each layer follows its sources. Ports without a consumer
// become the network's outputs.
IrModel ReadIrDescription(const std::string& path) {
    // Only a regular file within the bound: a FIFO or a device would hang or never end the read.
    std::string text;
    const platform::FileRead read = platform::ReadRegularFile(path, kMaxDescriptionBytes, text);
    if (read != platform::FileRead::Ok)
        Fail(path, std::string("cannot be read (") + platform::FileReadText(read) + ")");
    pugi::xml_document doc;
    const pugi::xml_parse_result parsed = doc.load_buffer(text.data(), text.size());
    if (!parsed)
        Fail(path, std::string("is not valid XML (") + parsed.description() + " at offset " +
                       std::to_string(parsed.offset) + ")");
    const pugi::xml_node net = doc.child("net");
    if (!net) Fail(path, "has no <net> element");

    IrModel model;
    model.name = net.attribute("name").as_string();
    // Maps a layer's id to its position in the layers vector. Ids need not be dense or in order,
    // so edges are always resolved through this map.
    std::map<int, std::size_t> byId;
    std::set<std::string> names;
    std::vector<IrLayer> layers;
    for (pugi::xml_node node : net.child("layers").children("layer")) {
        IrLayer layer;
        // A missing id reads as -1, which the test below refuses along with negative ids.
        layer.id = node.attribute("id").as_int(-1);
        layer.name = node.attribute("name").as_string();
        layer.type = node.attribute("type").as_string();
        layer.precision = node.attribute("precision").as_string("FP32");
        if (layer.id < 0 || layer.name.empty()) Fail(path, "a layer has no id or no name");
        // layers.size() is the position this layer will take when it is pushed at the end of the
        // loop body; nothing may be pushed in between.
        if (!byId.emplace(layer.id, layers.size()).second)
            Fail(path, "layer id " + std::to_string(layer.id) + " repeats");
        if (!names.insert(layer.name).second) Fail(path, "layer name '" + layer.name + "' repeats");
        const auto rule = std::find_if(Rules().begin(), Rules().end(),
                                       [&](const TypeRule& r) { return layer.type == r.type; });
        if (rule == Rules().end())
            Fail(path, "layer '" + layer.name + "' has the unsupported type '" + layer.type + "'");
        // pugixml returns empty ranges for absent elements, so a layer without data, input or
        // blobs simply ends up with empty collections. The checks further down decide whether its
        // type allows that.
        for (pugi::xml_attribute a : node.child("data").attributes()) layer.params[a.name()] = a.value();
        for (pugi::xml_node p : node.child("input").children("port"))
            layer.inputs.push_back(ReadPort(p, path, layer.name));
        for (pugi::xml_node p : node.child("output").children("port"))
            layer.outputs.push_back(ReadPort(p, path, layer.name));
        for (pugi::xml_node b : node.child("blobs").children()) {
            IrBlob blob{b.name(), static_cast<std::size_t>(b.attribute("offset").as_ullong()),
                        static_cast<std::size_t>(b.attribute("size").as_ullong())};
            // A missing attribute reads as 0, which is also a valid offset, so presence has to be
            // tested separately.
            if (!b.attribute("offset") || !b.attribute("size"))
                Fail(path, "layer '" + layer.name + "': blob '" + blob.name + "' has no offset or size");
            layer.blobs.push_back(blob);
        }
        if (!layer.blobs.empty()) {
            // Precision is checked only for layers that carry blobs; for the others any text is
            // accepted.
            const std::size_t esize = BlobElementSize(layer.precision);
            if (esize == 0)
                Fail(path, "layer '" + layer.name + "' has weights of unsupported precision '" +
                               layer.precision + "'");
            for (const auto& b : layer.blobs)
                if (b.size % esize != 0)
                    Fail(path, "layer '" + layer.name + "': blob '" + b.name +
                                   "' size is not a whole number of elements");
        }
        const bool inputsOk = rule->inputs < 0
                                  ? !layer.inputs.empty()
                                  : layer.inputs.size() == static_cast<std::size_t>(rule->inputs);
        if (!inputsOk)
            Fail(path, "layer '" + layer.name + "' (" + layer.type + ") has the wrong number of inputs");
        // The later uses of outputs[0], in CheckParams and in the constant size check, rest on
        // this.
        if (layer.outputs.size() != 1)
            Fail(path, "layer '" + layer.name + "' must have exactly one output port");
        for (const char* p : rule->params)
            if (!layer.params.count(p))
                Fail(path, "layer '" + layer.name + "' (" + layer.type + ") lacks the parameter '" + p + "'");
        for (const char* b : rule->blobs)
            if (std::none_of(layer.blobs.begin(), layer.blobs.end(),
                             [&](const IrBlob& x) { return x.name == b; }))
                Fail(path, "layer '" + layer.name + "' (" + layer.type + ") lacks the blob '" + b + "'");
        CheckParams(layer, path);
        layers.push_back(std::move(layer));
    }
    if (layers.empty()) Fail(path, "has no layers");

    // Edges: every input port is fed exactly once from an existing output port.
    std::vector<std::vector<IrSource>> sources(layers.size());
    // SIZE_MAX marks an input port that no edge has reached yet. sources[i][n] always describes
    // the port at position n of layer i's inputs, not the port with id n.
    for (std::size_t i = 0; i < layers.size(); ++i)
        sources[i].assign(layers[i].inputs.size(), IrSource{SIZE_MAX, 0});
    std::vector<std::vector<bool>> consumed(layers.size());
    for (std::size_t i = 0; i < layers.size(); ++i) consumed[i].assign(layers[i].outputs.size(), false);
    for (pugi::xml_node e : net.child("edges").children("edge")) {
        IrEdge edge{e.attribute("from-layer").as_int(-1), e.attribute("from-port").as_int(-1),
                    e.attribute("to-layer").as_int(-1), e.attribute("to-port").as_int(-1)};
        const std::string where = "edge " + std::to_string(edge.fromLayer) + ":" +
                                  std::to_string(edge.fromPort) + " -> " + std::to_string(edge.toLayer) +
                                  ":" + std::to_string(edge.toPort);
        auto from = byId.find(edge.fromLayer);
        auto to = byId.find(edge.toLayer);
        if (from == byId.end() || to == byId.end()) Fail(path, where + " names a layer that does not exist");
        const auto& outs = layers[from->second].outputs;
        const auto& ins = layers[to->second].inputs;
        auto op =
            std::find_if(outs.begin(), outs.end(), [&](const IrPort& p) { return p.id == edge.fromPort; });
        auto ip = std::find_if(ins.begin(), ins.end(), [&](const IrPort& p) { return p.id == edge.toPort; });
        if (op == outs.end() || ip == ins.end()) Fail(path, where + " names a port that does not exist");
        // The iterator distance turns the port id from the edge into the port's position. An input
        // with ids 3 and 7 uses slots 0 and 1.
        IrSource& src = sources[to->second][ip - ins.begin()];
        if (src.layer != SIZE_MAX) Fail(path, where + " feeds an input port that is already fed");
        // The source layer is stored as a position in file order for now and is renumbered after
        // sorting, while the port stays an id.
        src = IrSource{from->second, edge.fromPort};
        consumed[from->second][op - outs.begin()] = true;
        model.edges.push_back(edge);
    }
    for (std::size_t i = 0; i < layers.size(); ++i)
        for (const auto& s : sources[i])
            if (s.layer == SIZE_MAX)
                Fail(path, "layer '" + layers[i].name + "' has an input that nothing feeds");

    // Topological order (Kahn); what remains lies on a cycle.
    std::vector<std::size_t> order;
    std::vector<int> pending(layers.size());
    // Counts input ports, not distinct source layers. A layer that takes the same output twice
    // starts at 2 and is reduced twice by that one source in the loop below, so it is still queued
    // exactly once.
    for (std::size_t i = 0; i < layers.size(); ++i) pending[i] = static_cast<int>(sources[i].size());
    for (std::size_t i = 0; i < layers.size(); ++i)
        if (pending[i] == 0) order.push_back(i);
    // The vector is both queue and result: it grows while k walks over it, so the size must be
    // read again on each pass. Layers on a cycle, or fed from one, never reach 0 and are missing
    // at the end, which the size comparison below detects.
    for (std::size_t k = 0; k < order.size(); ++k)
        for (std::size_t j = 0; j < layers.size(); ++j)
            for (const auto& s : sources[j])
                if (s.layer == order[k] && --pending[j] == 0) order.push_back(j);
    if (order.size() != layers.size()) Fail(path, "the layers form a cycle");

    // Translates a file position into a sorted position. With order {2, 0, 1}, newIndex becomes
    // {1, 2, 0}: the layer read first now stands second.
    std::vector<std::size_t> newIndex(layers.size());
    for (std::size_t k = 0; k < order.size(); ++k) newIndex[order[k]] = k;
    for (std::size_t k = 0; k < order.size(); ++k) {
        model.layers.push_back(layers[order[k]]);
        auto srcs = sources[order[k]];
        // After this each source index is smaller than the index of the layer it feeds, so a
        // single pass over model.layers meets every source before its consumer. model.edges is
        // left as read and still holds the ids from the file.
        for (auto& s : srcs) s.layer = newIndex[s.layer];
        model.sources.push_back(srcs);
    }
    for (std::size_t k = 0; k < order.size(); ++k) {
        const IrLayer& layer = model.layers[k];
        // consumed is still in file order, hence the lookup through order[k], while layer already
        // comes from the sorted list.
        const auto& used = consumed[order[k]];
        for (std::size_t p = 0; p < layer.outputs.size(); ++p) {
            if (used[p]) continue;
            if (layer.type == "Input" || layer.type == "Const")
                Fail(path, "layer '" + layer.name + "' feeds nothing");
            // An output takes the name of its layer, which is unambiguous because names are unique
            // and each layer has one output port. Outputs are listed in sorted order, not file
            // order.
            model.outputs.emplace_back(layer.name, IrSource{k, layer.outputs[p].id});
        }
    }
    // Const blobs must hold exactly their output's elements.
    for (const auto& layer : model.layers) {
        if (layer.type != "Const") continue;
        // In bytes: an FP16 constant with output 1, 3, 1, 1 needs 3 * 2 = 6. The precision is
        // known to be supported, since a Const must have a blob and layers with blobs were checked
        // for it.
        const std::size_t want = ElementCount(layer.outputs[0].dims) * BlobElementSize(layer.precision);
        for (const auto& b : layer.blobs)
            if (b.name == "custom" && b.size != want)
                Fail(path, "layer '" + layer.name + "': constant size does not match its output");
    }
    return model;
}

// Must follow ReadIrDescription on the same model, as the blob positions and the layer shapes come
// from there. Throws Error when the file cannot be read or does not fit the description.
void ReadIrWeights(IrModel& model, const std::string& binPath) {
    std::string bytes;
    const platform::FileRead read = platform::ReadRegularFile(binPath, kMaxWeightsBytes, bytes);
    if (read != platform::FileRead::Ok)
        throw Error("IR weights '" + binPath + "' cannot be read (" + platform::FileReadText(read) + ")");
    model.weights.assign(bytes.begin(), bytes.end());
    for (const auto& layer : model.layers) {
        for (const auto& b : layer.blobs) {
            if (b.offset + b.size > model.weights.size())
                throw Error("IR weights '" + binPath + "' are truncated: layer '" + layer.name +
                            "' needs bytes " + std::to_string(b.offset) + " to " +
                            std::to_string(b.offset + b.size) + " of its '" + b.name +
                            "' blob, but the file holds " + std::to_string(model.weights.size()) + " bytes");
        }
        if (layer.type == "Convolution") {
            // weights: output x (input channels / group) x kernel
            bool ok = false;
            // The flag is not looked at again: CheckParams has already made sure that the kernel
            // parses to exactly two values.
            const auto kernel = ParseInts(layer.params.at("kernel"), &ok);
            const std::size_t out = std::stoul(layer.params.at("output"));
            const std::size_t group = layer.params.count("group") ? std::stoul(layer.params.at("group")) : 1;
            // In elements: 64 outputs from 32 channels with a 3,3 kernel and one group need 64 *
            // 32 * 9 = 18432, or 36864 bytes as FP16. With 32 groups and 32 outputs each filter
            // sees one channel, so 32 * 1 * 9 = 288.
            const std::size_t want = out * (layer.inputs[0].dims[1] / group) * kernel[0] * kernel[1];
            const std::size_t esize = BlobElementSize(layer.precision);
            for (const auto& b : layer.blobs) {
                // Biases are optional, one per output channel, and are checked only when the layer
                // has them. Blobs of other names pass without a shape check.
                if ((b.name == "weights" && b.size != want * esize) ||
                    (b.name == "biases" && b.size != out * esize))
                    throw Error("IR description of '" + binPath + "': layer '" + layer.name + "': blob '" +
                                b.name + "' does not match the layer's shape");
            }
        }
    }
    // Set only after all checks have passed, because BlobValues takes this flag as the sign that
    // the weights may be used.
    model.weightsRead = true;
}

std::string LowerAscii(std::string s) {
    // The parameter is unsigned char because tolower is undefined for negative values, which a
    // plain char can hold for bytes above 127.
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
    return s;
}

}  // namespace platform::inference
