// Character model writer (see model_writer.h). Label bytes behind the terminating NUL are filled with
// 0xCD, as in the models the control ships with.
#include "carglyph/engine/model_writer.h"

#include <algorithm>
#include <cstring>

namespace carglyph {
namespace {

// Model data is put together in two steps: CascadeBuilder gathers the words of one class, and
// WriteCharModel turns finished classes into bytes. The caller carries Words and WeakCount over
// into a ModelClass. The writer does not compare the counts with the words, so they have to agree
// beforehand.
void PutI32(std::vector<uint8_t>& out, int32_t v) {
    const uint32_t u = static_cast<uint32_t>(v);
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(u >> (8 * i)));
}

}  // namespace

CascadeBuilder& CascadeBuilder::AddStage(const std::array<WeakClassifier, 10>& weak, int32_t threshold) {
    for (const WeakClassifier& w : weak) {
        words_.push_back(w.position);
        words_.push_back(w.cost);
        words_.push_back(static_cast<int32_t>(w.codesLow));
        words_.push_back(static_cast<int32_t>(w.codesHigh));
        // Six zeros fill each classifier up to ten words, so a stage takes 10 * 10 + 1 = 101 words
        // with its threshold.
        for (int i = 0; i < 6; ++i) words_.push_back(0);
    }
    words_.push_back(threshold);
    ++stages_;
    return *this;
}

std::vector<int32_t> CascadeBuilder::Words(int32_t divisor) const {
    // Working on a copy keeps the divisor out of words_, so further stages can still be added.
    std::vector<int32_t> out = words_;
    out.push_back(divisor);
    return out;
}

std::vector<uint8_t> WriteCharModel(const std::vector<ModelClass>& classes, std::string_view version) {
    std::vector<uint8_t> out;
    // A short version is padded with zeros; a longer one is cut after 8 bytes.
    for (size_t i = 0; i < 8; ++i) out.push_back(i < version.size() ? static_cast<uint8_t>(version[i]) : 0);
    PutI32(out, static_cast<int32_t>(classes.size()));
    for (const ModelClass& c : classes) {
        uint8_t label[32];
        std::memset(label, 0xCD, sizeof label);
        const size_t n = std::min<size_t>(c.label.size(), 31);
        std::memcpy(label, c.label.data(), n);
        label[n] = 0;
        out.insert(out.end(), label, label + 32);
        PutI32(out, c.weakCount);
        PutI32(out, c.patchWidth);
        PutI32(out, c.patchHeight);
        PutI32(out, c.levelCount);
        PutI32(out, static_cast<int32_t>(c.words.size()));
        for (int32_t w : c.words) PutI32(out, w);
    }
    return out;
}

}  // namespace carglyph
