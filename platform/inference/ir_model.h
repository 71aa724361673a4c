// The network description as read from the runtime's IR files: layers with their ports, parameters and
// weight blobs, the edges between them, and the weights file. The reader checks everything the
// network builder relies on, so a bad description fails here with a message naming the culprit.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace platform::inference {

struct IrPort {
    int id = 0;
    std::vector<std::size_t> dims;
};

struct IrBlob {
    std::string name;  // "weights", "biases", "custom"
    std::size_t offset = 0;
    std::size_t size = 0;  // bytes
};

struct IrLayer {
    int id = 0;
    std::string name;
    std::string type;
    std::string precision;                      // element type of its blobs: "FP32" or "FP16"
    std::map<std::string, std::string> params;  // attributes of its <data> element
    std::vector<IrPort> inputs;
    std::vector<IrPort> outputs;
    std::vector<IrBlob> blobs;
};

struct IrEdge {
    int fromLayer = 0;
    int fromPort = 0;
    int toLayer = 0;
    int toPort = 0;
};

// One end of a data flow: the output port of a layer (index into IrModel::layers).
struct IrSource {
    std::size_t layer = 0;
    int port = 0;
};

struct IrModel {
    std::string name;
    std::vector<IrLayer> layers;  // in topological order once read
    std::vector<IrEdge> edges;
    std::vector<std::uint8_t> weights;
    bool weightsRead = false;

    // For every layer, the source of each of its input ports, in port order.
    std::vector<std::vector<IrSource>> sources;
    // Network outputs: layer output ports that feed no edge, with the data names they go by.
    std::vector<std::pair<std::string, IrSource>> outputs;

    const IrLayer* FindLayer(const std::string& name) const;
    // The blob's values converted to float; throws Error when it is missing.
    std::vector<float> BlobValues(const IrLayer& layer, const std::string& blobName) const;
    bool HasBlob(const IrLayer& layer, const std::string& blobName) const;
};

// The layer types the builder can execute.
const std::vector<std::string>& SupportedLayerTypes();

// Reads and checks the XML description; throws Error.
IrModel ReadIrDescription(const std::string& xmlPath);

// Attribute values compare without regard to ASCII case ("Max", "max").
std::string LowerAscii(std::string s);
// Reads the weights file and checks that every blob of the description lies inside it; throws Error.
void ReadIrWeights(IrModel& model, const std::string& binPath);

}  // namespace platform::inference
