// Character dictionaries (RapidJSON) and the decoding of the recogniser's per-step class scores.
#include "inferplate/text_decoding.h"

#include <rapidjson/document.h>
#include <rapidjson/encodedstream.h>
#include <rapidjson/filereadstream.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>

namespace Quillon::inline inferplate_impl {

namespace {

bool ParseJsonFile(FILE* file, rapidjson::Document& doc) {
    // The stream reads the file through this buffer piece by piece, so the buffer has to outlive
    // the parsing.
    std::vector<char> buffer(64 * 1024);
    rapidjson::FileReadStream stream(file, buffer.data(), buffer.size());
    // Finds the encoding from the byte-order mark or, without one, from the pattern of the first
    // bytes. The document itself holds UTF-8 whatever the file used.
    rapidjson::AutoUTFInputStream<unsigned, rapidjson::FileReadStream> utf(stream);
    // Text that is not valid in its encoding is a damaged dictionary, not characters to report.
    doc.ParseStream<rapidjson::kParseValidateEncodingFlag, rapidjson::AutoUTF<unsigned>>(utf);
    return !doc.HasParseError();
}

bool ValidShape(const std::vector<float>& values, std::uint32_t C, std::uint32_t T) {
    // Dividing instead of multiplying C by T avoids an overflow and gives the same answer: 3
    // values with C = 4 give 0, which is less than one step. C is checked first, so the division
    // never meets zero. Surplus values are accepted.
    return !values.empty() && C >= 2 && T != 0 && values.size() / C >= T;
}

}  // namespace

bool LoadCharDictionary(const std::string& charDictPath, const std::string& ordMapPath,
                        std::vector<std::string>& dictionary) {
    if (charDictPath.empty() || ordMapPath.empty()) return false;
    using File = std::unique_ptr<FILE, int (*)(FILE*)>;
    // Both files are closed on every return; unique_ptr does not call fclose for a null pointer.
    File charFile(std::fopen(charDictPath.c_str(), "rb"), &std::fclose);
    File ordFile(std::fopen(ordMapPath.c_str(), "rb"), &std::fclose);
    if (!charFile || !ordFile) return false;
    rapidjson::Document charDict, ordMap;
    const bool parsed = ParseJsonFile(charFile.get(), charDict) && ParseJsonFile(ordFile.get(), ordMap);
    // From here on the old entries are gone whatever happens, while the returns above leave them
    // alone.
    dictionary.clear();
    if (!parsed || !charDict.IsObject() || !ordMap.IsObject()) return false;
    // Collected apart from the output, so that a failure halfway does not hand out a partial
    // dictionary.
    std::vector<std::string> entries;
    // The member count of the character file sets the range: with two members the order map must
    // hold "0" and "1". Further keys in the order map are not looked at.
    for (rapidjson::SizeType i = 0; i < charDict.MemberCount(); ++i) {
        const std::string index = std::to_string(i);
        auto key = ordMap.FindMember(index.c_str());
        if (key == ordMap.MemberEnd() || !key->value.IsString()) return false;
        auto value = charDict.FindMember(key->value);
        if (value == charDict.MemberEnd() || !value->value.IsString()) return false;
        // The length is passed explicitly because an entry may contain a zero byte, which would
        // otherwise cut it short.
        entries.emplace_back(value->value.GetString(), value->value.GetStringLength());
    }
    dictionary = std::move(entries);
    return true;
}

bool GreedyDecode(const std::vector<float>& values, std::uint32_t C, std::uint32_t T,
                  std::vector<std::int32_t>& indices) {
    if (!ValidShape(values, C, T)) return false;
    const std::int32_t blank = static_cast<std::int32_t>(C - 1);
    // Filling with blanks first means that whatever the loop does not overwrite is already valid
    // padding, where IndicesToText stops.
    indices.assign(T, blank);
    std::size_t k = 0;
    // No class has the index -1, so the first step cannot count as a repeat.
    std::int32_t previous = -1;
    for (std::uint32_t t = 0; t < T; ++t) {
        std::int32_t best = 0;
        for (std::uint32_t c = 1; c < C; ++c)
            if (values[static_cast<std::size_t>(c) * T + t] > values[static_cast<std::size_t>(best) * T + t])
                best = static_cast<std::int32_t>(c);
        // With C = 4, best classes 0, 0, 3, 0, 1 write 0, 0, 1: the second 0 is a repeat, the one
        // after the blank is not.
        if (best != blank && best != previous) indices[k++] = best;
        // Blanks are remembered too; otherwise a character written twice on the plate could not be
        // read as two.
        previous = best;
    }
    return true;
}

void SoftmaxSteps(const std::vector<float>& values, std::uint32_t C, std::uint32_t T,
                  std::vector<float>& probabilities) {
    if (!ValidShape(values, C, T)) return;
    // Sized like the input, so values beyond C x T keep a probability of 0.
    probabilities.assign(values.size(), 0.0f);
    for (std::uint32_t t = 0; t < T; ++t) {
        // Class 0 of step t sits at index t, which makes it the starting maximum.
        float top = values[t];
        for (std::uint32_t c = 1; c < C; ++c)
            top = std::max(top, values[static_cast<std::size_t>(c) * T + t]);
        // The largest score contributes exp(0) = 1, so for finite scores the sum is at least 1 and
        // the division below is sound.
        double sum = 0.0;
        for (std::uint32_t c = 0; c < C; ++c)
            sum += std::exp(static_cast<double>(values[static_cast<std::size_t>(c) * T + t] - top));
        for (std::uint32_t c = 0; c < C; ++c) {
            const std::size_t i = static_cast<std::size_t>(c) * T + t;
            probabilities[i] = static_cast<float>(std::exp(static_cast<double>(values[i] - top)) / sum);
        }
    }
}

bool SearchCandidates(const std::vector<float>& values, std::uint32_t C, std::uint32_t T,
                      std::vector<TextCandidate>& candidates) {
    // Done before the shape check, so that no old candidates remain on a refusal.
    candidates.clear();
    if (!ValidShape(values, C, T)) return false;
    std::vector<float> probabilities;
    SoftmaxSteps(values, C, T, probabilities);

    struct Choice {
        std::int32_t cls;
        float p;
    };
    const std::int32_t blank = static_cast<std::int32_t>(C - 1);
    std::vector<std::vector<Choice>> steps(T);
    std::size_t paths = 1;
    for (std::uint32_t t = 0; t < T; ++t) {
        std::vector<Choice> likely;
        for (std::uint32_t c = 0; c < C; ++c) {
            const float p = probabilities[static_cast<std::size_t>(c) * T + t];
            if (static_cast<double>(p) >= 0.1) likely.push_back({static_cast<std::int32_t>(c), p});
        }
        // Most probable first, so that the limit of six keeps the strongest classes; equal
        // probabilities go by class index, which makes the choice repeatable.
        std::sort(likely.begin(), likely.end(),
                  [](const Choice& a, const Choice& b) { return a.p != b.p ? a.p > b.p : a.cls < b.cls; });
        // Candidates is still empty here, which the caller sees as a line without a reading.
        if (likely.empty()) return true;
        const bool blankLeads = likely.front().cls == blank;
        for (const Choice& c : likely) {
            if (steps[t].size() == 6) break;
            // A blank that does not lead is skipped without using up one of the six places. The
            // first entry of likely is always taken, so no step ends up without a choice.
            if (c.cls == blank && !blankLeads) continue;
            steps[t].push_back(c);
        }
        // Back to class order, which fixes the order of the paths and thereby the order of
        // candidates with equal scores.
        std::sort(steps[t].begin(), steps[t].end(),
                  [](const Choice& a, const Choice& b) { return a.cls < b.cls; });
        // Counted up to just past the limit: a later step without a likely class still means no
        // reading rather than a refusal.
        if (paths <= 1000) paths *= steps[t].size();
    }
    // Counting stops once the limit is passed, so the product reaches at most 6 x 1000 and cannot
    // overflow on a long line.
    if (paths > 1000) return false;

    // Enumerate with step 0 varying slowest, each step's classes in class order.
    std::vector<std::size_t> pick(T, 0);
    for (std::size_t n = 0; n < paths; ++n) {
        TextCandidate candidate;
        std::vector<float> recorded;
        std::int32_t previous = -1;
        for (std::uint32_t t = 0; t < T; ++t) {
            const Choice& c = steps[t][pick[t]];
            if (c.cls == blank) {
            } else if (c.cls == previous) {
                // A repeated class counts once, with its best probability: 0.45 then 0.4 records
                // 0.45. An entry is sure to exist, because previous equals a class that is not the
                // blank only after that class was recorded.
                if (c.p > recorded.back()) recorded.back() = c.p;
            } else {
                candidate.indices.push_back(c.cls);
                recorded.push_back(c.p);
            }
            previous = c.cls;
        }
        // Blanks do not lower the score, so a path of blanks alone keeps the empty product 1.0 and
        // sorts to the front.
        float score = 1.0f;
        for (float p : recorded) score *= p;
        candidate.score = score;
        candidates.push_back(std::move(candidate));
        // Advances like an odometer from the last step: with two and three choices the picks run
        // 00, 01, 02, 10, 11, 12. A step that runs out returns to 0 and carries into the step
        // before it.
        for (std::uint32_t t = T; t-- > 0;) {
            if (++pick[t] < steps[t].size()) break;
            pick[t] = 0;
        }
    }
    // Stable, so that candidates with equal scores stay in path order.
    std::stable_sort(candidates.begin(), candidates.end(),
                     [](const TextCandidate& a, const TextCandidate& b) { return a.score > b.score; });
    std::vector<TextCandidate> kept;
    for (auto& c : candidates) {
        // Both the indices and the exact score must match. The same indices with another score
        // stay as a separate candidate.
        const bool repeat = std::any_of(kept.begin(), kept.end(), [&](const TextCandidate& k) {
            return k.score == c.score && k.indices == c.indices;
        });
        if (!repeat) kept.push_back(std::move(c));
    }
    candidates = std::move(kept);
    return true;
}

bool IndicesToText(const std::vector<std::int32_t>& indices, std::uint32_t C,
                   const std::vector<std::string>& dictionary, std::string& text) {
    text.clear();
    // C is tested for zero before C - 1 is computed, since the unsigned subtraction would wrap.
    if (indices.empty() || C == 0 || dictionary.size() != C - 1) return false;
    const std::int32_t blank = static_cast<std::int32_t>(C - 1);
    for (std::int32_t index : indices) {
        // The blank has no dictionary entry. Stopping at it also ends the reading at the padding
        // that GreedyDecode leaves.
        if (index == blank) break;
        // An index out of range can turn up after some entries were appended, so text counts only
        // when the result is true.
        if (index < 0 || index > blank) return false;
        text += dictionary[static_cast<std::size_t>(index)];
    }
    return true;
}

}  // namespace Quillon::inline inferplate_impl
