// The installation's settings as the recognition library uses them: the lane limits it lays out hold
// after a parameter change, which rebuilds every lane text from the lane defaults.
#include "tools/lanehost/installation.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/base/ini.h"
#include "platform/base/sandbox.h"
#include "platform/base/text.h"
#include "readmill/include/Readmill.h"
#include "readmill/params/readmill_app.h"

namespace lanehost {
namespace {

namespace fs = std::filesystem;

TEST(Installation, LaneHeightLimitsHoldAfterAParameterChange) {
    InstallOptions options;
    options.programs = false;
    options.folder = fs::path(platform::RuntimePath("installation")) / "limits";
    std::string error;
    ASSERT_TRUE(LayOutInstallation(options, &error)) << error;
    ASSERT_TRUE(readmill::StartReadmillApp(options.folder, options.folder));
    ASSERT_EQ(LPRWriteEngineParam("(MaxCharNo:7)"), 1);

    const fs::path ini = options.folder / "Library" / kCountry / "VyrKPEConfig.ini";
    for (int lane = 0; lane < 16; ++lane) {
        SCOPED_TRACE(lane);
        const std::wstring text =
            platform::IniReadString(ini, L"EngineParam", platform::FormatW(L"%02d", lane), L"");
        for (const wchar_t* item : {L"(MaxCharNo:7)", L"(dvlMinHeight:12)", L"(dvlMaxHeight:1080)"})
            EXPECT_NE(text.find(item), std::wstring::npos)
                << platform::ToUtf8(item) << " in " << platform::ToUtf8(text);
        const readmill::LaneRules rules = readmill::TheApp()->settings.lanePlateRules.Get(lane);
        EXPECT_EQ(rules.dvlMinHeight, 12);
        EXPECT_EQ(rules.dvlMaxHeight, 1080);
    }
    readmill::StopReadmillApp();
}

}  // namespace
}  // namespace lanehost
