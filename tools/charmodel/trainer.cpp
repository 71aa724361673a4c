// The character-model trainer (see trainer.h). Weak classifiers fire on codes that are more typical of
// what the class must refuse, so a character of the class collects a low score. Each round picks the
// grid position and code set that most lower the exponential loss of a classifier that adds its cost
// inside the set and nothing outside it; the cost is that set's optimal step. Only codes more common
// among the refusals enter a set, so a character of the class mostly totals zero.
#include "tools/charmodel/trainer.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <thread>

#include "carglyph/engine/char_model.h"
#include "tools/charmodel/samples.h"

namespace charmodel {
namespace {

// The grid cells a weak classifier may test: rows 1-30, columns 1-14.
constexpr int kRows = 30, kColumns = 14, kPositions = kRows * kColumns, kCodes = 64;
constexpr double kCostScale = 1000.0;  // costs are boosting steps in thousandths
constexpr int CellOf(int j) { return (1 + j / kColumns) * 16 + 1 + j % kColumns; }

struct Pool {
    std::vector<uint8_t> codes;  // kPositions bytes per sample
    std::vector<int16_t> owner;  // model class index, -1 for a non-character
    std::vector<uint8_t> made;   // 0 where the picture could not be drawn
    std::vector<uint8_t> check;  // 1: a held-out character of its class, measured but never boosted
};

// Runs body(i) for i in [0, count) on `threads` threads, each taking i = t, t + threads, ...
template <typename Body>
void Share(int threads, int count, Body body) {
    std::vector<std::thread> workers;
    for (int t = 1; t < threads; ++t)
        workers.emplace_back([&, t] {
            for (int i = t; i < count; i += threads) body(i);
        });
    for (int i = 0; i < count; i += threads) body(i);
    for (std::thread& w : workers) w.join();
}

void MakePool(const TrainConfig& config, const std::vector<bool>& trained, const SampleMaker& maker,
              Pool& pool) {
    const int classCount = static_cast<int>(trained.size());
    // (class or -1, sample number); checking characters are numbered from kCheckBase on.
    constexpr int kCheckBase = 1 << 24;
    std::vector<std::pair<int, int>> plan;
    for (int k = 0; k < classCount; ++k) {
        const int n = trained[k] ? config.positives : std::max(1, config.positives / 4);
        for (int i = 0; i < n; ++i) plan.emplace_back(k, i);
        if (trained[k])
            for (int i = 0; i < std::max(10, config.positives / 2); ++i) plan.emplace_back(k, kCheckBase + i);
    }
    for (int i = 0; i < config.nonCharacters; ++i) plan.emplace_back(-1, i);
    const int total = static_cast<int>(plan.size());
    pool.codes.assign(static_cast<size_t>(total) * kPositions, 0);
    pool.owner.assign(total, -1);
    pool.made.assign(total, 0);
    pool.check.assign(total, 0);
    Share(config.threads, total, [&](int s) {
        const auto [k, i] = plan[s];
        SamplePicture picture;
        const bool ok = k >= 0 ? maker.Character(k, SampleSeed(config.seed, 1 + k, i), picture)
                               : maker.NonCharacter(SampleSeed(config.seed, 1000, i), picture);
        pool.owner[s] = static_cast<int16_t>(k);
        pool.check[s] = i >= kCheckBase;
        if (!ok) return;
        CodeGrid grid;
        ReaderCodes(picture, grid);
        uint8_t* out = &pool.codes[static_cast<size_t>(s) * kPositions];
        for (int j = 0; j < kPositions; ++j) out[j] = grid[CellOf(j)];
        pool.made[s] = 1;
    });
}

struct Sample {
    int index;
    bool positive;
    double weight;
    int64_t sum;
    bool passed = true;  // through every stage so far
    bool check = false;  // weight 0: never boosted, only measured
};

void Normalise(std::vector<Sample>& alive) {
    double total = 0;
    for (const Sample& s : alive) total += s.weight;
    if (total > 0)
        for (Sample& s : alive) s.weight /= total;
}

carglyph::ModelClass TrainClass(int classIndex, int weakCount, const TrainConfig& config, const Pool& pool,
                                std::string& report) {
    const auto& classes = picturemaker::ModelClasses();
    const char character = classes[classIndex].character;
    std::vector<Sample> alive;
    int positives = 0, negatives = 0;
    for (size_t s = 0; s < pool.owner.size(); ++s) {
        if (!pool.made[s]) continue;
        const int owner = pool.owner[s];
        if (owner == classIndex) {
            alive.push_back({static_cast<int>(s), true, 0, 0, true, pool.check[s] != 0});
            positives += !pool.check[s];
        } else if (pool.check[s]) {
            continue;
        } else if (owner < 0 || classes[owner].character !=
                                    character) {  // variants of one character never refuse each other
            alive.push_back({static_cast<int>(s), false, 0, 0, true, false});
            ++negatives;
        }
    }
    int nonCharacters = 0;
    for (const Sample& s : alive) nonCharacters += !s.positive && pool.owner[s.index] < 0;
    const int others = negatives - nonCharacters;
    const double nonShare = others == 0 ? 1.0 : nonCharacters == 0 ? 0.0 : config.nonCharacterShare;
    for (Sample& s : alive)
        s.weight = s.positive                ? 0.5 / std::max(1, positives)
                   : pool.owner[s.index] < 0 ? 0.5 * nonShare / nonCharacters
                                             : 0.5 * (1 - nonShare) / others;
    for (Sample& s : alive)
        if (s.check) s.weight = 0;
    // Bounds the cost of a set that no character of the class falls into, so that characters unlike
    // the drawn ones are not refused for a single odd code.
    const double smoothing = config.smoothing / std::max(1, positives + negatives);
    std::vector<double> hist(2 * kPositions * kCodes);
    carglyph::CascadeBuilder builder;
    std::array<carglyph::WeakClassifier, 10> stage{};
    int64_t threshold = 0;
    std::vector<int64_t> sums;
    for (int round = 0; round < weakCount; ++round) {
        std::fill(hist.begin(), hist.end(), 0.0);
        for (const Sample& s : alive) {
            if (s.check) continue;
            double* h = &hist[s.positive ? 0 : kPositions * kCodes];
            const uint8_t* codes = &pool.codes[static_cast<size_t>(s.index) * kPositions];
            for (int j = 0; j < kPositions; ++j) h[j * kCodes + codes[j]] += s.weight;
        }
        // Per position, the code set with the largest gain (sqrt N - sqrt P)^2, N and P the weights of
        // refusals and characters whose code is in the set: the codes taken in falling order of their
        // refusal-to-character ratio, as long as the set gains.
        int bestPosition = 0;
        uint64_t bestSet = 0;
        double bestGain = 0, bestN = 0, bestP = 0;
        for (int j = 0; j < kPositions; ++j) {
            const double* pos = &hist[j * kCodes];
            const double* neg = &hist[kPositions * kCodes + j * kCodes];
            std::array<int, kCodes> order;
            int candidates = 0;
            for (int c = 0; c < kCodes; ++c)
                if (neg[c] > pos[c]) order[candidates++] = c;
            std::sort(order.begin(), order.begin() + candidates, [&](int x, int y) {
                const double lhs = neg[x] * (pos[y] + smoothing), rhs = neg[y] * (pos[x] + smoothing);
                return lhs != rhs ? lhs > rhs : x < y;
            });
            double n = 0, p = 0;
            uint64_t set = 0;
            for (int i = 0; i < candidates; ++i) {
                n += neg[order[i]], p += pos[order[i]];
                set |= uint64_t{1} << order[i];
                const double gain = std::sqrt(n) - std::sqrt(p);
                if (gain > bestGain) bestGain = gain, bestPosition = j, bestSet = set, bestN = n, bestP = p;
            }
        }
        carglyph::WeakClassifier& weak = stage[round % 10];
        weak = {};
        weak.position = CellOf(bestPosition);
        weak.codesLow = static_cast<uint32_t>(bestSet);
        weak.codesHigh = static_cast<uint32_t>(bestSet >> 32);
        // The cost minimising the exponential loss of the set: characters whose code is in it weigh
        // more afterwards, refusals less; the others keep their weight.
        const double alpha = bestSet ? 0.5 * std::log((bestN + smoothing) / (bestP + smoothing)) : 0.0;
        weak.cost = static_cast<int32_t>(std::clamp<long>(std::lround(alpha * kCostScale), 1, 1 << 20));
        const double up = std::exp(alpha), down = std::exp(-alpha);
        for (Sample& s : alive) {
            const uint32_t code = pool.codes[static_cast<size_t>(s.index) * kPositions + bestPosition];
            if (!((bestSet >> code) & 1u)) continue;
            s.sum += weak.cost;
            if (!s.check) s.weight *= s.positive ? up : down;
        }
        Normalise(alive);
        if (round % 10 != 9) continue;
        // The stage keeps `keep` of the characters still passing; what scores above it is refused.
        sums.clear();
        for (const Sample& s : alive)
            if (s.positive && !s.check && s.passed) sums.push_back(s.sum);
        std::sort(sums.begin(), sums.end());
        if (!sums.empty()) {
            const size_t at =
                static_cast<size_t>(std::ceil(config.keep * static_cast<double>(sums.size()))) - 1;
            threshold = std::max(threshold, sums[std::min(at, sums.size() - 1)]);
        }
        threshold = std::min<int64_t>(threshold, INT32_MAX / 2);
        // What a stage refuses leaves the boosting, which turns to the refusals still passing; the
        // checking characters only record whether they would have passed.
        for (Sample& s : alive) s.passed = s.passed && s.sum <= threshold;
        std::erase_if(alive, [](const Sample& s) { return !s.passed && !s.check; });
        // Another class's character that nothing has charged yet would tie with the class's own at
        // score 0, and the reader gives a tie to the class first in model order: the next stage is
        // pressed to charge it.
        for (Sample& s : alive)
            if (!s.positive && !s.check && s.sum == 0 && pool.owner[s.index] >= 0)
                s.weight *= config.tieBoost;
        Normalise(alive);
        builder.AddStage(stage, static_cast<int32_t>(threshold));
    }
    // The divisor puts the reading limit of 80 at the total under which the `accept` share of the
    // class's checking characters stays (held out of the boosting, so the share holds for characters
    // never seen; one a stage refused counts as scoring above any limit), or at the trained threshold
    // where fewer pass. Scores of different classes then mean the same, and a typical character scores
    // well under 80. The last threshold becomes floor(1.08 x divisor), so a character passing every
    // stage scores at most 108, and no stage may let more through: what scores above it at one stage
    // can only score more at the end.
    sums.clear();
    int checks = 0;
    for (const Sample& s : alive)
        if (s.check) {
            ++checks;
            if (s.passed) sums.push_back(s.sum);
        }
    std::sort(sums.begin(), sums.end());
    int64_t accepted = threshold;
    if (checks > 0) {
        const size_t at = static_cast<size_t>(std::ceil(config.accept * static_cast<double>(checks))) - 1;
        if (at < sums.size()) accepted = sums[at];
    }
    const int64_t divisor = std::clamp<int64_t>((accepted * 100 + 79) / 80, 1, INT32_MAX / 2);
    const int64_t last = divisor * 108 / 100;
    std::vector<int32_t> words = builder.Words(static_cast<int32_t>(divisor));
    const int stages = weakCount / 10;
    for (int st = 0; st < stages; ++st) {
        int32_t& t = words[st * carglyph::kWordsPerStage + 100];
        t = st + 1 == stages ? static_cast<int32_t>(last) : std::min(t, static_cast<int32_t>(last));
    }
    // Report: characters kept, refusals let through, the scores of the kept characters.
    int kept = 0, through = 0;
    sums.clear();
    for (const Sample& s : alive) {
        if (!s.passed || s.sum > last) continue;
        if (s.check)
            ++kept, sums.push_back(s.sum * 100 / divisor);
        else
            ++through;
    }
    std::sort(sums.begin(), sums.end());
    char line[200];
    std::snprintf(line, sizeof line,
                  "%-6s W=%d kept %d/%d checking characters, %d/%d refusals pass, scores median %lld, "
                  "90 %% at most %lld",
                  classes[classIndex].label.c_str(), weakCount, kept, checks, through, negatives,
                  sums.empty() ? -1LL : static_cast<long long>(sums[sums.size() / 2]),
                  sums.empty() ? -1LL : static_cast<long long>(sums[sums.size() * 9 / 10]));
    report = line;
    carglyph::ModelClass out;
    out.label = classes[classIndex].label;
    out.weakCount = weakCount;
    out.words = std::move(words);
    return out;
}

}  // namespace

std::string CheckConfig(const TrainConfig& config) {
    const auto& classes = picturemaker::ModelClasses();
    int last = -1;
    for (const std::string& label : config.labels) {
        auto it =
            std::find_if(classes.begin(), classes.end(), [&](const auto& c) { return c.label == label; });
        if (it == classes.end()) return "classes: unknown class \"" + label + "\"";
        const int index = static_cast<int>(it - classes.begin());
        if (index <= last) return "classes: \"" + label + "\" repeated or out of model order";
        last = index;
    }
    if (config.weakCount < 0 || config.weakCount % 10 != 0 || config.weakCount > 1000)
        return "weak: must be a multiple of 10 from 10 to 1000";
    if (config.positives < 10 || config.positives > 100000) return "positives: must lie in 10..100000";
    if (config.nonCharacters < 10 || config.nonCharacters > 1000000)
        return "non-characters: must lie in 10..1000000";
    if (config.threads < 1 || config.threads > 256) return "threads: must lie in 1..256";
    if (!(config.keep > 0.5 && config.keep <= 1.0)) return "keep: must lie in (0.5, 1]";
    if (!(config.accept > 0.5 && config.accept <= 1.0)) return "accept: must lie in (0.5, 1]";
    if (!(config.nonCharacterShare >= 0.0 && config.nonCharacterShare <= 1.0))
        return "non-character share: must lie in [0, 1]";
    if (!(config.smoothing > 0.0 && config.smoothing <= 1000.0)) return "smoothing: must lie in (0, 1000]";
    if (!(config.tieBoost >= 1.0 && config.tieBoost <= 100.0)) return "tie boost: must lie in [1, 100]";
    return {};
}

bool Train(const TrainConfig& config, const picturemaker::GlyphRenderer& renderer,
           std::vector<carglyph::ModelClass>& out, std::string* error,
           const std::function<void(const std::string&)>& log) {
    if (std::string fault = CheckConfig(config); !fault.empty()) {
        if (error) *error = fault;
        return false;
    }
    const auto& classes = picturemaker::ModelClasses();
    std::vector<bool> trained(classes.size(), config.labels.empty());
    for (const std::string& label : config.labels)
        for (size_t k = 0; k < classes.size(); ++k)
            if (classes[k].label == label) trained[k] = true;
    std::vector<int> order;
    for (size_t k = 0; k < classes.size(); ++k)
        if (trained[k]) order.push_back(static_cast<int>(k));
    SampleMaker maker(renderer);
    Pool pool;
    MakePool(config, trained, maker, pool);
    out.assign(order.size(), {});
    std::vector<std::string> reports(order.size());
    Share(config.threads, static_cast<int>(order.size()), [&](int i) {
        const int k = order[i];
        const int weak = config.weakCount > 0 ? config.weakCount : classes[k].weakCount;
        out[i] = TrainClass(k, weak, config, pool, reports[i]);
    });
    if (log)
        for (const std::string& r : reports) log(r);
    return true;
}

}  // namespace charmodel
