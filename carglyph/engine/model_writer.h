// Writes character models in the resource layout the reader loads: an 8-byte version field, the class
// count, then one block per class (label, counts, cascade words), all little-endian. The trainer and
// the reader's tests build their models with it.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace carglyph {

struct WeakClassifier {
    int32_t position = 0;    // cell y x 16 + x of the code grid
    int32_t cost = 0;        // added when the code at the position is in the set
    uint32_t codesLow = 0;   // bit n: code n (0 .. 31)
    uint32_t codesHigh = 0;  // bit n: code 32 + n
};

// Builds the cascade words of one class stage by stage.
class CascadeBuilder {
  public:
    // Ten weak classifiers and the running-total threshold of the stage.
    CascadeBuilder& AddStage(const std::array<WeakClassifier, 10>& weak, int32_t threshold);
    // The words with `divisor` as the final word.
    std::vector<int32_t> Words(int32_t divisor) const;
    int32_t WeakCount() const { return static_cast<int32_t>(stages_ * 10); }

  private:
    std::vector<int32_t> words_;
    size_t stages_ = 0;
};

struct ModelClass {
    std::string label;  // at most 31 characters
    int32_t weakCount = 0;
    int32_t patchWidth = 16;
    int32_t patchHeight = 32;
    int32_t levelCount = 255;
    std::vector<int32_t> words;  // written as given; the word count field is words.size()
};

std::vector<uint8_t> WriteCharModel(const std::vector<ModelClass>& classes, std::string_view version = {});

}  // namespace carglyph
