// The character-model trainer: per class, one-vs-rest boosting of lookup-set weak classifiers over the
// reader's own code grids, cut into stages of ten with a running-total threshold that keeps nearly all
// of the class's characters. The divisor puts the reading limit of 80 where held-out characters of the
// class still score under it, and the last threshold at 1.08 times the divisor. Samples come from fixed
// seeds, each class is trained alone in a fixed summing order, and the classes are shared out between
// threads by index only, so a configuration gives the same bytes on any number of threads.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "carglyph/engine/model_writer.h"
#include "tools/picturemaker/glyphs.h"

namespace charmodel {

struct TrainConfig {
    std::vector<std::string> labels;  // classes to train, in model order; empty: all 52
    int weakCount = 0;                // > 0: every class gets this many (a multiple of 10)
    int positives = 1500;             // characters per class
    int nonCharacters = 240000;       // shared refusals (halves, joins, frame, bolts, patches)
    uint64_t seed = 20261214;
    int threads = 1;
    double keep = 0.9985;            // share of the characters still passing that a stage keeps
    double accept = 0.99;            // share of the held-out characters that score at most 80
    double nonCharacterShare = 0.9;  // of the refusals' starting weight, the non-characters' share
    double smoothing = 9.0;          // samples' worth of weight added to both sides of a cost
    double tieBoost = 1.5;           // after each stage, the weight factor of other characters at 0
};

// Checks the configuration; an empty text when usable, else the field and the reason.
std::string CheckConfig(const TrainConfig& config);

// Trains the configured classes. `log` (optional) gets one line per class. False with a reason.
bool Train(const TrainConfig& config, const picturemaker::GlyphRenderer& renderer,
           std::vector<carglyph::ModelClass>& out, std::string* error,
           const std::function<void(const std::string&)>& log = {});

}  // namespace charmodel
