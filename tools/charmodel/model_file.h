// The character model file: checks a model against the layout the reader loads and the classes it
// must hold, and replaces a model file atomically only with a model that passes. Every refusal names
// the field and its byte offset.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace charmodel {

struct ExpectedClass {
    std::string label;
    int32_t weakCount = 0;
};

// The 52 classes of the model, in order, with their weak-classifier counts.
std::vector<ExpectedClass> FullModelClasses();

// An empty text when `bytes` is a model of exactly `expected`, else "<field> at offset <n>: <reason>".
// Checked: the 8 zero version bytes, the class count, per class the label (0xCD filler behind its NUL),
// W, patch 16 x 32, 255 levels, N = W / 10 x 101 + 1; per weak classifier a position in rows 1-30 and
// columns 1-14, a positive cost and zero words 4-9; thresholds that never fall; a positive divisor with
// the last threshold at 1.08 times it; and no bytes behind the last class.
std::string ValidateModel(const std::vector<uint8_t>& bytes, const std::vector<ExpectedClass>& expected);

// Validates, then replaces `path` atomically. On a refusal the old file stays and `error` says why.
bool WriteModelFile(const std::filesystem::path& path, const std::vector<uint8_t>& bytes,
                    const std::vector<ExpectedClass>& expected, std::string* error);

// The whole file, or false.
bool ReadModelFile(const std::filesystem::path& path, std::vector<uint8_t>& bytes);

}  // namespace charmodel
