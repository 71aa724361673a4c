// Region texts of the recognition control: items taken one by one as frame rectangles, the reading's
// end, and malformed, over-long and non-numeric items, which never take the rest of the text down.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "lanekeeper/core/CRecogCtrl.h"
#include "lanekeeper/core/tests/support/CoreFixture.h"

namespace lanekeeper::testing {
namespace {

class RecogRegionTest : public CoreFixture {
  protected:
    // Each call takes one item off the front of the text, so the text is passed by value and used
    // up here. A bad item does not end the loop; the next good one is returned in its place.
    std::vector<std::vector<int>> Rects(std::wstring text, int w = 1920, int h = 1080) {
        CRecogCtrl ctrl;
        std::vector<std::vector<int>> out;
        RecogRect r;
        while (ctrl.ParseRecogRegion(w, h, text, r) == 1) out.push_back({r.left, r.top, r.right, r.bottom});
        return out;
    }
};

TEST_F(RecogRegionTest, ItemsBecomeRectanglesAndBadItemsAreLeftOutAlone) {
    // 1 + 296 + 9 characters make 306. The field below has 42, while its item stays far shorter,
    // so the two length limits are met separately.
    const std::wstring longItem = L"(" + std::wstring(296, L'0') + L".5,0,1,1)";
    const std::wstring longField = L"(0." + std::wstring(40, L'1') + L",0,1,1)";
    // Corners are fractions of the frame: 0.1 * 1920 = 192 and 0.2 * 1080 = 216. Text that is no
    // number gives 0 and still yields a rectangle, even one with no width, as in 0, 540, 0, 1080.
    struct Case {
        const char* what;
        std::wstring text;
        std::vector<std::vector<int>> rects;
    } cases[] = {
        {"two items", L"(0.1,0.2,0.9,0.8),(0.5,0.5,0.6,0.6)", {{192, 216, 1728, 864}, {960, 540, 1152, 648}}},
        {"any separator", L"(0,0,0.5,0.5);(0.5,0.5,1,1)", {{0, 0, 960, 540}, {960, 540, 1920, 1080}}},
        {"an item of two characters ends the reading", L"(0,0,1,1),(ab),(0,0,0.5,0.5)", {{0, 0, 1920, 1080}}},
        {"a malformed item", L"(a,b),(0,0,0.5,0.5)", {{0, 0, 960, 540}}},
        {"a 300-character item", longItem + L",(0,0,0.5,0.5)", {{0, 0, 960, 540}}},
        {"a field over 31 characters", longField + L",(0,0,0.5,0.5)", {{0, 0, 960, 540}}},
        {"text that is no number reads 0", L"(x,0.5,y,1)", {{0, 540, 0, 1080}}},
        {"empty", L"", {}},
        {"no closing bracket", L"(0,0,1,1", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(Rects(c.text), c.rects);
    }
}

}  // namespace
}  // namespace lanekeeper::testing
