// When a window found at another size than its dialog's is asked for the dialog's size again.
#include "platform/uiview/size_asks.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace platform::ui::view {
namespace {

using Size = SizeAsks::Size;

struct Notice {
    Size shown, outer;
};

// The asks made at a run of configure notices, as "1" (asked) or "0" for each.
std::string AsksAt(const std::vector<Notice>& notices, Size model = {401, 101}) {
    SizeAsks asks;
    std::string made;
    for (const Notice& n : notices) made += asks.ShouldAsk(model, n.shown, n.outer) ? '1' : '0';
    return made;
}

TEST(SizeAsks, EveryWrongSizeOnTheWayIsAskedAwayButOneTheToolkitKeepsOnlyAFewTimes) {
    const Notice guessed{{425, 101}, {435, 159}}, noFrame{{411, 159}, {411, 159}},
        framed{{411, 159}, {421, 217}}, right{{401, 101}, {401, 101}};
    struct Case {
        const char* what;
        std::vector<Notice> notices;
        std::string asks;
    } cases[] = {
        // As seen at the 1.5 text size: the guess came back after the first two asks, and the window
        // was left at 411 x 159 once three asks had been made.
        {"a size seen before comes back", {guessed, noFrame, guessed, noFrame, framed, right}, "111110"},
        {"the window has its dialog's size", {right, right}, "00"},
        {"a size the toolkit keeps", {noFrame, noFrame, noFrame, noFrame, noFrame}, "11100"},
        {"the dialog's size starts the count anew",
         {noFrame, noFrame, noFrame, right, noFrame, noFrame},
         "111011"},
        {"two sizes back and forth end",
         {guessed, noFrame, guessed, noFrame, guessed, noFrame, guessed, noFrame},
         "11111100"},
    };
    for (const Case& c : cases) EXPECT_EQ(AsksAt(c.notices), c.asks) << c.what;
}

TEST(SizeAsks, AsksOfOneSpellEndAfterTheirBound) {
    std::vector<Notice> notices;
    for (int i = 0; i < SizeAsks::kAsksInAll + 2; ++i) notices.push_back({{402 + i, 101}, {412 + i, 159}});
    EXPECT_EQ(AsksAt(notices), std::string(SizeAsks::kAsksInAll, '1') + "00");
}

}  // namespace
}  // namespace platform::ui::view
