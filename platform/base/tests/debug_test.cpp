// The debug-output sink hands every line to the live captures, whatever the sink.
#include "platform/base/debug.h"

#include <gtest/gtest.h>

namespace platform {
namespace {

TEST(Debug, CapturesSeeEveryLine) {
    SetDebugSink(DebugSink::None);
    DebugOutput("before any capture");
    DebugCapture outer;
    DebugOutput("plain line\n");
    {
        DebugCapture inner;
        DebugPrintf("lane %d: %s", 3, std::string(600, 'x').c_str());
        DebugOutput(std::wstring_view(L"wide \u00e4 \U0001F600"));
        EXPECT_EQ(inner.Lines().size(), 2u);
        EXPECT_TRUE(inner.Contains("lane 3: xxx"));
        EXPECT_FALSE(inner.Contains("plain"));
    }
    EXPECT_EQ(outer.Lines(), (std::vector<std::string>{"plain line", "lane 3: " + std::string(600, 'x'),
                                                       "wide \xC3\xA4 \xF0\x9F\x98\x80"}));
    EXPECT_FALSE(outer.Contains("before"));
    SetDebugSink(DebugSink::Stderr);
}

}  // namespace
}  // namespace platform
