// Text decoding: dictionary loading, greedy and candidate readings, softmax stability.
#include "inferplate/text_decoding.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>

namespace {

using namespace Quillon;
namespace fs = std::filesystem;

// Class-major scores whose softmax gives the probabilities listed per step; unlisted classes share
// what is left.
std::vector<float> Scores(std::uint32_t C, const std::vector<std::map<int, float>>& steps) {
    // Each value is the logarithm of the wanted probability. The listed and shared values of a
    // step add up to 1, so a softmax over the logarithms gives the same probabilities back.
    const std::uint32_t T = static_cast<std::uint32_t>(steps.size());
    std::vector<float> values(static_cast<std::size_t>(C) * T);
    for (std::uint32_t t = 0; t < T; ++t) {
        float listed = 0.0f;
        for (const auto& [c, p] : steps[t]) listed += p;
        // With seven classes and two listed at 0.45, the other five get 0.1 / 5 = 0.02 each, well
        // below the 0.1 that the candidate search asks for.
        const float rest = (1.0f - listed) / static_cast<float>(C - steps[t].size());
        for (std::uint32_t c = 0; c < C; ++c) {
            auto it = steps[t].find(static_cast<int>(c));
            const float p = it != steps[t].end() ? it->second : rest;
            // The floor keeps the logarithm finite when a class is left with a probability of zero
            // or, through rounding, slightly less.
            values[static_cast<std::size_t>(c) * T + t] = std::log(std::max(p, 1e-12f));
        }
    }
    return values;
}

TEST(TextDecoding, GreedyReadingsCollapseRepeatsAndDropBlanks) {
    const std::vector<std::string> dict = {"A", "B", "C"};  // C = 4, blank = 3
    // In the first row the blank between the A steps separates them, so best classes 0, 0, 3, 0, 1
    // give A, A, B and two blanks of padding. In the last row three C steps in a row give a single
    // C.
    struct Case {
        const char* name;
        std::vector<int> best;  // best class per step
        std::vector<std::int32_t> indices;
        std::string text;
    } cases[] = {
        {"A A blank A B", {0, 0, 3, 0, 1}, {0, 0, 1, 3, 3}, "AAB"},
        {"all blank", {3, 3, 3, 3}, {3, 3, 3, 3}, ""},
        {"C then B", {2, 2, 2, 1}, {2, 1, 3, 3}, "CB"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::map<int, float>> steps;
        // The best class gets 0.9 and the other three share 0.1, so no step is a tie.
        for (int b : c.best) steps.push_back({{b, 0.9f}});
        std::vector<std::int32_t> indices;
        ASSERT_TRUE(GreedyDecode(Scores(4, steps), 4, static_cast<std::uint32_t>(c.best.size()), indices));
        EXPECT_EQ(indices, c.indices);
        // The old content shows that the text is replaced and not appended to. In the all-blank
        // row it must end up empty while the call still succeeds.
        std::string text = "stale";
        EXPECT_TRUE(IndicesToText(indices, 4, dict, text));
        EXPECT_EQ(text, c.text);
    }
    // Ties go to the lowest class; bad shapes are refused, including too few values for C x T.
    std::vector<std::int32_t> indices;
    EXPECT_TRUE(GreedyDecode({1.0f, 1.0f, 1.0f}, 3, 1, indices));
    EXPECT_EQ(indices, (std::vector<std::int32_t>{0}));
    // The refusals in turn: no values, a single class (which would be the blank alone), no steps,
    // and three values where 4 x 1 are needed.
    EXPECT_FALSE(GreedyDecode({}, 4, 1, indices));
    EXPECT_FALSE(GreedyDecode({1.0f}, 1, 1, indices));
    EXPECT_FALSE(GreedyDecode({1.0f}, 4, 0, indices));
    EXPECT_FALSE(GreedyDecode({1.0f, 2.0f, 3.0f}, 4, 1, indices));

    std::string text;
    EXPECT_FALSE(IndicesToText({}, 4, dict, text));
    EXPECT_FALSE(IndicesToText({0}, 5, dict, text));  // dictionary of another model
    EXPECT_FALSE(IndicesToText({7}, 4, dict, text));  // index past the classes
}

TEST(TextDecoding, SoftmaxStaysFiniteForLargeScores) {
    std::vector<float> p;
    // Three classes by two steps: step 0 holds 1000, 1001 and 999, step 1 holds zeros.
    // Exponentials of the raw scores would overflow even a double.
    SoftmaxSteps({1000.0f, 0.0f, 1001.0f, 0.0f, 999.0f, 0.0f}, 3, 2, p);
    ASSERT_EQ(p.size(), 6u);
    for (float v : p) EXPECT_TRUE(std::isfinite(v));
    // Index 2 is class 1 at step 0, the largest score. Relative to it the scores are -1, 0 and -2,
    // so the expected value is 1 / 1.503, about 0.665.
    EXPECT_NEAR(p[2], std::exp(0.0) / (std::exp(-1.0) + 1.0 + std::exp(-2.0)), 1e-6);
    EXPECT_NEAR(p[1] + p[3] + p[5], 1.0, 1e-6);
}

TEST(TextDecoding, CandidateSearchTable) {
    using Steps = std::vector<std::map<int, float>>;
    using Want = std::vector<std::pair<std::vector<std::int32_t>, float>>;
    // Six classes pass the 0.1 threshold and class 7 does not, so each such step multiplies the
    // number of paths by six: four steps give 1296.
    const std::map<int, float> sixWay = {{0, 0.16f}, {1, 0.16f}, {2, 0.16f}, {3, 0.16f},
                                         {4, 0.16f}, {5, 0.16f}, {7, 0.02f}};
    // In the row with two scores, class 0 at both steps scores 0.45, the higher of 0.45 and 0.4.
    // Class 0 followed by a blank scores 0.45 too and is dropped as a repeat, while a blank
    // followed by class 0 scores 0.4 and stays. An unlisted step of twelve classes gives each
    // 1/12, about 0.083, so none is likely.
    struct Case {
        const char* name;
        std::uint32_t C;
        Steps steps;
        // True with an empty want means that the line has no reading; false means that the search
        // was refused.
        bool ok;
        Want want;  // indices and score, in order
    } cases[] = {
        {"all blank", 4, {{{3, 0.97f}}, {{3, 0.97f}}, {{3, 0.97f}}}, true, {{{}, 1.0f}}},
        {"blank leads: both offered", 9, {{{8, 0.5f}, {7, 0.4f}}}, true, {{{}, 1.0f}, {{7}, 0.4f}}},
        {"class leads: blank left out", 9, {{{7, 0.5f}, {8, 0.4f}}}, true, {{{7}, 0.5f}}},
        {"same text, two scores",
         3,
         {{{2, 0.5f}, {0, 0.45f}}, {{2, 0.55f}, {0, 0.4f}}},
         true,
         {{{}, 1.0f}, {{0}, 0.45f}, {{0}, 0.4f}}},
        {"a step without a likely class", 12, {{{0, 0.9f}}, {}}, true, {}},
        {"1296 paths", 8, {sixWay, sixWay, sixWay, sixWay}, false, {}},
        {"1296 paths, then a step without a likely class",
         12,
         {sixWay, sixWay, sixWay, sixWay, {}},
         true,
         {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The leftover candidate must be gone in every row, also when the search is refused.
        std::vector<TextCandidate> got = {TextCandidate{{1}, 1.0f}};
        ASSERT_EQ(
            SearchCandidates(Scores(c.C, c.steps), c.C, static_cast<std::uint32_t>(c.steps.size()), got),
            c.ok);
        // A mismatch ends the test here, because the loop below indexes want by the positions of
        // got.
        ASSERT_EQ(got.size(), c.want.size());
        for (std::size_t i = 0; i < got.size(); ++i) {
            EXPECT_EQ(got[i].indices, c.want[i].first) << i;
            EXPECT_NEAR(got[i].score, c.want[i].second, 1e-5) << i;
        }
    }
    // Exactly 1000 paths are still searched: three steps of five classes and three of two.
    const std::map<int, float> five = {{0, 0.19f}, {1, 0.19f}, {2, 0.19f}, {3, 0.19f}, {4, 0.19f}};
    // 5 x 5 x 5 x 2 x 2 x 2 = 1000, the largest count that is not refused.
    const std::map<int, float> two = {{0, 0.45f}, {1, 0.45f}};
    std::vector<TextCandidate> got;
    EXPECT_TRUE(SearchCandidates(Scores(7, {five, five, five, two, two, two}), 7, 6, got));
    EXPECT_FALSE(got.empty());
    // An all-blank line gives an empty candidate, which yields no text.
    std::string text;
    // This differs from the greedy reading, whose all-blank result is a full row of blanks and
    // converts successfully to an empty text.
    EXPECT_FALSE(IndicesToText({}, 4, {"A", "B", "C"}, text));
}

class Dictionary : public ::testing::Test {
  protected:
    void SetUp() override {
        // LPR_SANDBOX_ROOT must be set in the environment before these tests run. The directory
        // may already exist from an earlier test.
        dir_ = fs::path(std::getenv("LPR_SANDBOX_ROOT")) / "dict";
        fs::create_directories(dir_);
    }
    std::string Put(const std::string& name, const std::string& bytes) {
        // The temporary stream closes at the end of this statement, so the bytes are in the file
        // before its path is handed out. Binary mode keeps them unchanged.
        std::ofstream(dir_ / name, std::ios::binary) << bytes;
        return (dir_ / name).string();
    }
    static std::string Utf16(const std::u16string& s) {
        // The byte-order mark for little-endian UTF-16; the loop therefore writes the low byte of
        // each unit first, so U+017D becomes 7D 01.
        std::string bytes = "\xFF\xFE";
        for (char16_t c : s) {
            bytes.push_back(static_cast<char>(c & 0xFF));
            bytes.push_back(static_cast<char>(c >> 8));
        }
        return bytes;
    }
    fs::path dir_;
};

TEST_F(Dictionary, EntriesFollowTheOrderMap) {
    // The raw string leaves the escapes for the JSON parser to decode. The members are
    // deliberately not in index order, so a loader that followed the file order would fail.
    const std::string chars =
        Put("char_dict", R"({"k_b": "B", "k_a": "A", "k_z": "\u017d", "k_0": "a\u0000b"})");
    const std::string order = Put("ord_map", R"({"3": "k_0", "2": "k_z", "0": "k_a", "1": "k_b"})");
    // U+017D is C5 BD in UTF-8. The last entry needs an explicit length because it contains a zero
    // byte.
    const std::vector<std::string> want = {"A", "B", "\xC5\xBD", std::string("a\0b", 3)};
    std::vector<std::string> dict;
    ASSERT_TRUE(LoadCharDictionary(chars, order, dict));
    EXPECT_EQ(dict, want);

    // Here U+017D is stored directly as a UTF-16 unit, while the zero character stays a JSON
    // escape. The entries must come out in UTF-8 all the same.
    const std::string chars16 =
        Put("char_dict16",
            Utf16(u"{\"k_b\": \"B\", \"k_a\": \"A\", \"k_z\": \"\u017d\", \"k_0\": \"a\\u0000b\"}"));
    dict.clear();
    ASSERT_TRUE(LoadCharDictionary(chars16, order, dict));
    EXPECT_EQ(dict, want);
}

TEST_F(Dictionary, BrokenFilesLoadNothing) {
    const std::string chars = Put("c", R"({"k_a": "A", "k_b": "B"})");
    // The dictionary has two members, so the order map must name both "0" and "1"; the first row
    // lacks "1". All these files open, so the failure comes after the old entries have been
    // dropped.
    struct Case {
        const char* name;
        std::string chars, order;
    } cases[] = {
        {"missing index", chars, Put("o1", R"({"0": "k_a"})")},
        {"unknown key", chars, Put("o2", R"({"0": "k_a", "1": "k_x"})")},
        {"value not a string", Put("c3", R"({"k_a": "A", "k_b": 5})"),
         Put("o3", R"({"0": "k_a", "1": "k_b"})")},
        {"not an object", Put("c4", R"(["A", "B"])"), Put("o4", R"({"0": "k_a"})")},
        {"not JSON", Put("c5", "{oops"), Put("o5", R"({"0": "k_a"})")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> dict = {"old"};
        EXPECT_FALSE(LoadCharDictionary(c.chars, c.order, dict));
        EXPECT_TRUE(dict.empty());
    }
    // A file that does not open, or an empty path, is noticed before the dictionary is touched, so
    // the old entry survives.
    std::vector<std::string> dict = {"old"};
    EXPECT_FALSE(LoadCharDictionary(chars, (dir_ / "missing").string(), dict));
    EXPECT_FALSE(LoadCharDictionary("", chars, dict));
    EXPECT_EQ(dict, std::vector<std::string>{"old"});
}

}  // namespace
