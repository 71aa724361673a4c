// The text recogniser: one network request per plate line, decoded greedily or by candidate search.
#include "inferplate/text_recoger.h"

#include <stdexcept>

#include "inferplate/text_decoding.h"
#include "platform/base/debug.h"

namespace Quillon::inline inferplate_impl {

TextRecoger::TextRecoger(std::string modelPath, std::string weightsPath, std::string charDictPath,
                         std::string ordMapPath, std::string device) {
    network_ =
        std::make_unique<OpenVinoCtrl>(std::move(modelPath), std::move(weightsPath), std::move(device), 1);
    // Without its characters the recogniser reads nothing: a damaged dictionary fails the engine, so
    // that the worker says so instead of serving empty readings.
    if (!LoadCharDictionary(charDictPath, ordMapPath, dictionary_) || dictionary_.empty()) {
        platform::ErrorPrintf("Inferplate: the character dictionary is missing, damaged or empty");
        throw std::runtime_error("character dictionary cannot be used");
    }
}

TextRecoger::~TextRecoger() = default;

uint32_t TextRecoger::Submit(const cv::Mat& plate) {
    if (plate.empty() || plate.data == nullptr || plate.dims == 0 || plate.total() == 0)
        return E_INVALID_IMAGE;
    return network_->InferAsync(plate);
}

uint32_t TextRecoger::Fetch(std::vector<LicensePlateID>& readings) {
    const uint32_t status = network_->FetchResult(fetched_);
    if (status != S_SUCCESS) return status;
    if (fetched_.empty()) return S_SUCCESS;  // a network without outputs reads nothing
    uint32_t n = 0, w = 0, h = 0, c = 0;
    network_->GetOutputDims(0, n, w, h, c);
    const uint32_t classes = c, steps = h;
    // Scores that do not fill classes x steps cannot be read.
    if (static_cast<std::size_t>(classes) * steps > fetched_[0].size()) return S_SUCCESS;
    std::string text;
    if (!candidateSearch_) {
        std::vector<int32_t> indices;
        if (GreedyDecode(fetched_[0], classes, steps, indices) &&
            IndicesToText(indices, classes, dictionary_, text))
            readings.emplace_back(text, 1.0f);
    } else {
        std::vector<TextCandidate> candidates;
        SearchCandidates(fetched_[0], classes, steps, candidates);
        for (const auto& candidate : candidates)
            if (IndicesToText(candidate.indices, classes, dictionary_, text))
                readings.emplace_back(text, candidate.score);
    }
    return S_SUCCESS;
}

}  // namespace Quillon::inline inferplate_impl
