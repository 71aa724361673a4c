// The screen's pixels as the display shows them, for tests that drive another process's windows and
// wait for what it draws. Apart from the tests' other sources: the display's headers define names that
// clash with the test framework's.
#pragma once

#include <cstdint>
#include <vector>

namespace lanekeeper::testing {

// The colours (0xRRGGBB) of a row of `width` points of the screen (of DISPLAY) from x, y; empty when
// it cannot be read.
std::vector<uint32_t> ScreenRow(int x, int y, int width);

}  // namespace lanekeeper::testing
