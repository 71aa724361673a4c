// Test helpers for whole frames: an engine with the committed character model for the frame's size,
// made plate frames in the reader's frame modes, and the text of a stored plate.
#pragma once

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "carglyph/engine/engine.h"
#include "platform/base/resources.h"
#include "tools/picturemaker/plate_frames.h"

namespace carglyph::testing {

// The file is read once, on the first call, and later calls share the same bytes. A file that
// cannot be opened gives an empty vector, with no error raised here.
inline const std::vector<uint8_t>& CommittedModel() {
    static const std::vector<uint8_t> model = [] {
        std::ifstream file(LPR_COMMITTED_MODEL, std::ios::binary);
        return std::vector<uint8_t>((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    }();
    return model;
}

// The override is a local object, so it has to be created before Initialize and lasts only until
// this function returns. Callers must check for nullptr, which means Initialize failed.
inline std::unique_ptr<CarglyphEngine> FrameEngine(int32_t width, int32_t height) {
    platform::ResourceOverride resource(kModelResourceType, kModelResourceId, CommittedModel());
    auto engine = std::make_unique<CarglyphEngine>();
    if (!engine->Initialize(width, height, "")) return nullptr;
    return engine;
}

// The renderer is opened on first use and kept until the program ends, so the reference stays
// valid across tests.
inline const picturemaker::GlyphRenderer& Faces() {
    static std::unique_ptr<picturemaker::GlyphRenderer> renderer =
        picturemaker::GlyphRenderer::OpenPlateFaces(nullptr);
    return *renderer;
}

// EXPECT is used because ASSERT cannot return from a function with a result; after a failure the
// test goes on with whatever frame holds.
inline picturemaker::PlateFrame MadeFrame(const picturemaker::PlateFrameOptions& options) {
    picturemaker::PlateFrame frame;
    std::string error;
    EXPECT_TRUE(picturemaker::MakePlateFrame(options, Faces(), frame, &error)) << error;
    return frame;
}

inline std::vector<uint8_t> ModeBuffer(const picturemaker::PlateFrame& frame, int mode) {
    std::vector<uint8_t> buffer;
    EXPECT_TRUE(picturemaker::FrameModeBuffer(frame, mode, buffer));
    return buffer;
}

// The index is not checked against PlateResults. The text is copied, so it outlives later changes
// to the engine.
inline std::string PlateText(const CarglyphEngine& engine, int32_t index) {
    return std::string(engine.PlateResults[index].Text);
}

}  // namespace carglyph::testing
