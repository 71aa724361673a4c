// Test networks: a builder that writes tiny IR networks (description + weights) and computes, with a
// plain reference implementation of every layer, the outputs they must give. Tests of the runtime and
// of everything built on it use it to make networks whose answers are known in advance.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <opencv2/core.hpp>
#include <string>
#include <vector>

namespace platform::inference::testgen {

struct Tensor {
    std::vector<std::size_t> dims;
    std::vector<float> values;
};

// An 8-bit image (1 or 3 channels, interleaved) as the N, C, H, W floats the network sees.
Tensor ImageTensor(const cv::Mat& image);

struct ConvSpec {
    std::size_t outChannels = 1;
    std::size_t kernelH = 1, kernelW = 1;
    std::size_t strideH = 1, strideW = 1;
    std::size_t padTop = 0, padLeft = 0, padBottom = 0, padRight = 0;
    std::size_t group = 1;
};

struct PoolSpec {
    bool max = true;
    std::size_t kernelH = 2, kernelW = 2;
    std::size_t strideH = 2, strideW = 2;
    std::size_t padTop = 0, padLeft = 0, padBottom = 0, padRight = 0;
    bool excludePad = true;
};

struct RegionSpec {
    int coords = 4;
    int classes = 1;
    int num = 3;
    std::vector<int> mask;       // anchors used by this output; empty: all num
    std::vector<float> anchors;  // width, height pairs
};

enum class WeightPrecision { FP32, FP16 };

class IrBuilder {
  public:
    explicit IrBuilder(std::string networkName, WeightPrecision precision = WeightPrecision::FP32);

    // Every call returns the layer's name, to feed later layers.
    std::string Input(const std::string& name, std::vector<std::size_t> dims);
    std::string Const(const std::string& name, std::vector<std::size_t> dims, std::vector<float> values);
    std::string Convolution(const std::string& name, const std::string& in, const ConvSpec& desc,
                            std::vector<float> weights, std::vector<float> biases = {});
    std::string Pooling(const std::string& name, const std::string& in, const PoolSpec& desc);
    std::string Relu(const std::string& name, const std::string& in, float negativeSlope = 0.0f);
    std::string Sigmoid(const std::string& name, const std::string& in);
    std::string Add(const std::string& name, const std::string& a, const std::string& b);
    std::string Concat(const std::string& name, const std::vector<std::string>& ins, int axis = 1);
    std::string Upsample(const std::string& name, const std::string& in, std::size_t factor);
    std::string Permute(const std::string& name, const std::string& in, std::vector<int> order);
    // dims may hold one -1 (inferred) and 0s (copied from the input).
    std::string Reshape(const std::string& name, const std::string& in, std::vector<int> dims);
    std::string SoftMax(const std::string& name, const std::string& in, int axis = 1);
    std::string RegionYolo(const std::string& name, const std::string& in, const RegionSpec& desc);
    // A layer of any type with given parameters and output dimensions; Evaluate cannot run it. For
    // descriptions the runtime must refuse.
    std::string Raw(const std::string& name, const std::string& type, const std::vector<std::string>& ins,
                    std::vector<std::size_t> outDims, std::map<std::string, std::string> params = {});

    const std::vector<std::size_t>& Dims(const std::string& layer) const;
    // Layers whose output feeds nothing: the network's outputs.
    std::vector<std::string> Outputs() const;

    std::string Xml() const;
    std::vector<std::uint8_t> Weights() const;
    void Write(const std::string& xmlPath, const std::string& binPath) const;

    // The outputs the network must give for these inputs (by input name), by output name.
    std::map<std::string, Tensor> Evaluate(const std::map<std::string, Tensor>& inputs) const;

    struct Layer {
        std::string name, type;
        std::vector<std::string> inputs;
        std::vector<std::size_t> dims;
        std::map<std::string, std::string> params;
        std::vector<std::pair<std::string, std::vector<float>>> blobs;  // values as stored
        ConvSpec conv;
        PoolSpec pool;
        RegionSpec region;
        float slope = 0.0f;
        int axis = 1;
        std::size_t factor = 1;
        std::vector<int> order;
    };

  private:
    Layer& AddLayer(const std::string& name, const std::string& type, const std::vector<std::string>& ins);
    std::vector<float> Stored(std::vector<float> values) const;  // as the weights file will hold them
    const Layer& Find(const std::string& name) const;

    std::string name_;
    WeightPrecision precision_;
    std::vector<Layer> layers_;
};

// A network whose one output holds `values` whatever the input: input -> convolution with zero weights
// cut to the output's grid -> plus a constant. The output's H and W must not exceed the input's.
IrBuilder FixedOutputNetwork(const std::string& networkName, std::vector<std::size_t> inputDims,
                             const std::string& outputName, std::vector<std::size_t> outputDims,
                             std::vector<float> values, WeightPrecision precision = WeightPrecision::FP32);

}  // namespace platform::inference::testgen
