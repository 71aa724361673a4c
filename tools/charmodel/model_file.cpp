// Validation and atomic replacement of character model files (see model_file.h).
#include "tools/charmodel/model_file.h"

#include <cstring>
#include <fstream>
#include <iterator>

#include "carglyph/engine/char_model.h"
#include "platform/base/fileio.h"
#include "tools/picturemaker/glyphs.h"

namespace charmodel {
namespace {

// Checks the bytes of a character model field by field, in file order, and lets WriteModelFile
// store only a model that passes. ValidateModel walks the classes with one running byte offset and
// stops at the first mismatch, worded by Fault; an empty text means acceptance. ReadModelFile
// hands back raw bytes without validating them. Numbers are little-endian 32-bit integers read by
// I32, which has no bounds check, so a size test must come before the reads it covers.
int32_t I32(const std::vector<uint8_t>& b, size_t at) {
    // The bytes are widened to uint32_t before the shift, since a uint8_t promotes to int and 0x80
    // << 24 would run into its sign bit. Bytes 6C 00 00 00 give 108.
    return static_cast<int32_t>(static_cast<uint32_t>(b[at]) | static_cast<uint32_t>(b[at + 1]) << 8 |
                                static_cast<uint32_t>(b[at + 2]) << 16 |
                                static_cast<uint32_t>(b[at + 3]) << 24);
}

std::string Fault(const std::string& field, size_t offset, const std::string& reason) {
    return field + " at offset " + std::to_string(offset) + ": " + reason;
}

}  // namespace

std::vector<ExpectedClass> FullModelClasses() {
    std::vector<ExpectedClass> out;
    for (const auto& c : picturemaker::ModelClasses()) out.push_back({c.label, c.weakCount});
    return out;
}

std::string ValidateModel(const std::vector<uint8_t>& b, const std::vector<ExpectedClass>& expected) {
    if (b.size() < static_cast<size_t>(carglyph::kModelHeaderBytes))
        return Fault("header", 0, "the file holds " + std::to_string(b.size()) + " bytes, fewer than 12");
    for (size_t i = 0; i < 8; ++i)
        if (b[i] != 0) return Fault("version", i, "not zero");
    const int32_t count = I32(b, 8);
    if (count != static_cast<int32_t>(expected.size()))
        return Fault("class count", 8,
                     std::to_string(count) + ", expected " + std::to_string(expected.size()));
    size_t at = carglyph::kModelHeaderBytes;
    for (const ExpectedClass& e : expected) {
        const std::string cls = "class \"" + e.label + "\" ";
        // `at` never exceeds b.size() here: the first size test and the word test of the previous
        // class ensure it, so the unsigned subtraction cannot wrap.
        if (b.size() - at < static_cast<size_t>(carglyph::kClassHeaderBytes))
            return Fault(cls + "header", at, "cut off by the end of the file");
        const char* label = reinterpret_cast<const char*>(&b[at]);
        // The search for the NUL is bounded by the 32-byte field; a result of 32 means there is
        // none, and the label is refused.
        const size_t length = strnlen(label, 32);
        if (length == 32 || std::string(label, length) != e.label)
            return Fault(cls + "label", at, "\"" + std::string(label, length) + "\" in its place");
        // Starts one past the NUL: for "0_UK" the NUL is byte 4 and the filler runs from 5 to 31.
        for (size_t i = length + 1; i < 32; ++i)
            if (b[at + i] != 0xCD) return Fault(cls + "label filler", at + i, "not 0xCD");
        const int32_t weak = I32(b, at + 32);
        if (weak != e.weakCount)
            return Fault(cls + "weak count", at + 32,
                         std::to_string(weak) + ", expected " + std::to_string(e.weakCount));
        if (I32(b, at + 36) != 16) return Fault(cls + "patch width", at + 36, "not 16");
        if (I32(b, at + 40) != 32) return Fault(cls + "patch height", at + 40, "not 32");
        if (I32(b, at + 44) != 255) return Fault(cls + "level count", at + 44, "not 255");
        const int32_t words = I32(b, at + 48);
        // `weak` already equals the expected count, so the word count follows from it: 200 weak
        // classifiers make 20 stages, and 20 x 101 + 1 = 2021 words.
        if (words != carglyph::CascadeWordCount(weak))
            return Fault(
                cls + "word count", at + 48,
                std::to_string(words) + ", expected " + std::to_string(carglyph::CascadeWordCount(weak)));
        const size_t w0 = at + carglyph::kClassHeaderBytes;
        // Dividing the remaining bytes counts whole words only, so a last word that lacks a byte
        // is also caught.
        if ((b.size() - w0) / 4 < static_cast<size_t>(words))
            return Fault(cls + "words", w0, "cut off by the end of the file");
        const int32_t stages = weak / carglyph::kWeaksPerStage;
        int32_t previous = 0;
        for (int32_t s = 0; s < stages; ++s) {
            const size_t stage = w0 + 4 * static_cast<size_t>(s) * carglyph::kWordsPerStage;
            for (int32_t i = 0; i < carglyph::kWeaksPerStage; ++i) {
                const size_t wk = stage + 4 * static_cast<size_t>(i) * carglyph::kWordsPerWeak;
                const int32_t position = I32(b, wk);
                // A position is row x 16 + column: 17 is row 1, column 1, and 494 is row 30,
                // column 14. The outer ring is refused because those grid cells hold crop bytes,
                // not local codes.
                const int32_t row = position / 16, column = position % 16;
                if (position < 0 || row < 1 || row > 30 || column < 1 || column > 14)
                    return Fault(cls + "position", wk,
                                 std::to_string(position) + " is outside rows 1-30, columns 1-14");
                if (I32(b, wk + 4) <= 0) return Fault(cls + "cost", wk + 4, "not positive");
                // Words 2 and 3 are not checked, so a model passes with any value there.
                for (int j = 4; j < 10; ++j)
                    if (I32(b, wk + 4 * j) != 0) return Fault(cls + "unused word", wk + 4 * j, "not zero");
            }
            const size_t t = stage + 4 * 100;
            const int32_t threshold = I32(b, t);
            // `previous` starts at 0, so a negative first threshold is refused too; equal
            // neighbours pass.
            if (threshold < previous) return Fault(cls + "stage threshold", t, "lower than the stage before");
            previous = threshold;
        }
        const size_t d = w0 + 4 * static_cast<size_t>(stages) * carglyph::kWordsPerStage;
        const int32_t divisor = I32(b, d);
        if (divisor <= 0) return Fault(cls + "divisor", d, "not positive");
        // The product is 64-bit because divisor x 108 leaves int32_t above 19884107. The division
        // truncates: 100 gives 108, 99 gives 106. Without stages there is no last threshold to
        // compare.
        if (stages > 0 && previous != static_cast<int32_t>(static_cast<int64_t>(divisor) * 108 / 100))
            return Fault(cls + "divisor", d,
                         "the last threshold " + std::to_string(previous) + " is not 1.08 times " +
                             std::to_string(divisor));
        at = w0 + 4 * static_cast<size_t>(words);
    }
    if (at != b.size())
        return Fault("end", at, std::to_string(b.size() - at) + " bytes behind the last class");
    return {};
}

bool WriteModelFile(const std::filesystem::path& path, const std::vector<uint8_t>& bytes,
                    const std::vector<ExpectedClass>& expected, std::string* error) {
    // Validation comes first, so a refused model never reaches the replacement and the old file is
    // untouched.
    if (std::string fault = ValidateModel(bytes, expected); !fault.empty()) {
        if (error) *error = "model refused, " + path.string() + " kept: " + fault;
        return false;
    }
    if (!platform::ReplaceFileAtomically(path, bytes.data(), bytes.size())) {
        if (error) *error = "cannot write " + path.string() + ": " + std::strerror(errno);
        return false;
    }
    return true;
}

bool ReadModelFile(const std::filesystem::path& path, std::vector<uint8_t>& bytes) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    // Stream buffer iterators take every byte, whitespace included. An empty file yields an empty
    // vector and no failure here; ValidateModel is what refuses it.
    bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return !in.bad();
}

}  // namespace charmodel
