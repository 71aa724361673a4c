// Inferplate's own types that cross its internal modules. Everything that is not the exported engine
// interface lives in Quillon::inferplate_impl, an inline namespace: code says Quillon::X, while the
// symbols stay apart from any other deliverable's classes of the same name.
#pragma once

#include <cstdint>

namespace Quillon::inline inferplate_impl {

// One detection of a plate or text detector, in pixels of the image it was run on.
struct DetectionBox {
    float x = 0.0f;
    float y = 0.0f;
    float width = 0.0f;
    float height = 0.0f;
    float score = 0.0f;  // class confidence x objectness
    std::int32_t classId =
        0;  // text detector: corner 0 upper left, 1 lower left, 2 lower right, 3 upper right
};

}  // namespace Quillon::inline inferplate_impl
