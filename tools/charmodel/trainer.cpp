// The character-model trainer (see trainer.h). Weak classifiers fire on codes that are more typical of
// what the class must refuse, so a character of the class collects a low score; discrete boosting
// picks per round the grid position whose code split has the least weighted error.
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
    for (Sample& s : alive)
        s.weight = s.positive ? 0.5 / std::max(1, positives) : 0.5 / std::max(1, negatives);
    std::vector<double> hist(2 * kPositions * kCodes);
    carglyph::CascadeBuilder builder;
    std::array<carglyph::WeakClassifier, 10> stage{};
    int64_t threshold = 0;
    std::vector<int64_t> sums;
    for (int round = 0; round < weakCount; ++round) {
        std::fill(hist.begin(), hist.end(), 0.0);
        bool anyNegative = false;
        for (const Sample& s : alive) {
            if (s.check) continue;
            double* h = &hist[s.positive ? 0 : kPositions * kCodes];
            const uint8_t* codes = &pool.codes[static_cast<size_t>(s.index) * kPositions];
            for (int j = 0; j < kPositions; ++j) h[j * kCodes + codes[j]] += s.weight;
            anyNegative |= !s.positive;
        }
        int bestPosition = 0;
        double bestError = 2.0;
        for (int j = 0; j < kPositions; ++j) {
            double error = 0;
            for (int c = 0; c < kCodes; ++c)
                error += std::min(hist[j * kCodes + c], hist[kPositions * kCodes + j * kCodes + c]);
            if (error < bestError) bestError = error, bestPosition = j;
        }
        carglyph::WeakClassifier& weak = stage[round % 10];
        weak = {};
        weak.position = CellOf(bestPosition);
        double alpha = 0;
        if (anyNegative) {
            for (int c = 0; c < kCodes; ++c)
                if (hist[kPositions * kCodes + bestPosition * kCodes + c] > hist[bestPosition * kCodes + c]) {
                    if (c < 32)
                        weak.codesLow |= 1u << c;
                    else
                        weak.codesHigh |= 1u << (c - 32);
                }
            const double e = std::clamp(bestError, 1e-6, 0.4999);
            alpha = 0.5 * std::log((1 - e) / e);
        }
        weak.cost = static_cast<int32_t>(std::clamp<long>(std::lround(alpha * 1000.0), 1, 1 << 20));
        const double up = std::exp(alpha), down = std::exp(-alpha);
        for (Sample& s : alive) {
            const uint32_t code = pool.codes[static_cast<size_t>(s.index) * kPositions + bestPosition];
            const bool fires =
                ((code < 32 ? weak.codesLow >> code : weak.codesHigh >> (code - 32)) & 1u) != 0;
            if (fires) s.sum += weak.cost;
            s.weight *= fires == s.positive ? up : down;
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
        Normalise(alive);
        builder.AddStage(stage, static_cast<int32_t>(threshold));
    }
    // The divisor puts the last threshold at 1.08 times it: a character passing every stage scores at
    // most 108. It is also at least twice the median character's total, so that true characters score
    // about 50, well inside the reader's limit of 80. The last threshold becomes floor(1.08 x divisor),
    // at least the trained one, to stay exact.
    sums.clear();
    for (const Sample& s : alive)
        if (s.positive && !s.check && s.passed) sums.push_back(s.sum);
    std::sort(sums.begin(), sums.end());
    const int64_t median = sums.empty() ? 0 : sums[sums.size() / 2];
    const int64_t divisor = std::max<int64_t>({1, (threshold * 100 + 107) / 108, 2 * median});
    const int64_t last = divisor * 108 / 100;
    std::vector<int32_t> words = builder.Words(static_cast<int32_t>(divisor));
    const int stages = weakCount / 10;
    if (stages > 0) words[(stages - 1) * carglyph::kWordsPerStage + 100] = static_cast<int32_t>(last);
    // Report: characters kept, refusals let through, the median score of the kept characters.
    int kept = 0, through = 0, checks = 0;
    for (const Sample& s : alive) checks += s.check;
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
                  "%-6s W=%d kept %d/%d checking characters, %d/%d refusals pass, median score %lld",
                  classes[classIndex].label.c_str(), weakCount, kept, checks, through, negatives,
                  sums.empty() ? -1LL : static_cast<long long>(sums[sums.size() / 2]));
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
