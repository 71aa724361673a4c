// Reading a text line from the recogniser network's scores: the character dictionary (two JSON
// files), the greedy reading, the candidate search over the likely characters of each step, and
// turning class indices into text. Scores are class-major: class c at step t is values[c * T + t],
// and the last class (C - 1) is the blank.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace Quillon::inline inferplate_impl {

struct TextCandidate {
    std::vector<std::int32_t> indices;  // classes after collapsing
    float score = 0.0f;
};

// Entry i = char_dict[ord_map["i"]] for i below char_dict's member count; files in UTF-8, UTF-16 or
// UTF-32 with or without a byte-order mark. False when a file cannot be opened (dictionary untouched)
// or when a document is not an object or a key or value is missing or not a string (dictionary
// emptied).
bool LoadCharDictionary(const std::string& charDictPath, const std::string& ordMapPath,
                        std::vector<std::string>& dictionary);

// Best class per step (lowest index on a tie), repeats collapsed, blanks dropped: the sequence fills
// the front of indices (T entries) and blanks fill the rest. False for empty or too few values, C < 2
// or T = 0.
bool GreedyDecode(const std::vector<float>& values, std::uint32_t C, std::uint32_t T,
                  std::vector<std::int32_t>& indices);

// Softmax over the classes of each step, the step's maximum subtracted first so that large scores
// cannot overflow. Nothing is done for empty or too few values, C < 2 or T = 0.
void SoftmaxSteps(const std::vector<float>& values, std::uint32_t C, std::uint32_t T,
                  std::vector<float>& probabilities);

// Every path through the classes of at least 0.1 probability per step (at most 6 per step, the blank
// only when it leads), collapsed and scored, best first, exact repeats dropped. False with no
// candidates for bad input or more than 1000 paths; true with none when a step has no likely class.
bool SearchCandidates(const std::vector<float>& values, std::uint32_t C, std::uint32_t T,
                      std::vector<TextCandidate>& candidates);

// Dictionary entries of the indices up to the first blank. False for no indices or a dictionary that
// does not hold exactly C - 1 entries.
bool IndicesToText(const std::vector<std::int32_t>& indices, std::uint32_t C,
                   const std::vector<std::string>& dictionary, std::string& text);

}  // namespace Quillon::inline inferplate_impl
