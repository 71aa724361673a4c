// A library folder and a host folder for the tests of the recognition process and the exported
// functions: one country (Alpha, engine version 5000) whose deep-learning switch the test chooses, the
// alarm settings, and optionally the worker program in "VyrLPR_DL" beside the host.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>

#include "platform/testing/wait_until.h"
#include "readmill/include/Readmill.h"
#include "readmill/params/readmill_app.h"
#include "readmill/params/tests/fixture.h"
#include "readmill/recog/alarm/http_alarms.h"
#include "readmill/recog/lane/worker_limits.h"
#include "readmill/recog/process/recog_proc.h"

namespace readmill::testing {

using platform::testing::WaitUntil;

class ApiFixture : public ::testing::Test {
  protected:
    // Every test hook goes back to its default here, also after a test that stopped half-way.
    void TearDown() override {
        LPRTerminate();
        StopReadmillApp();
        SetWorkerLimitsForTesting(WorkerLimits{});
        CRecogProc::SetVersionTimeoutForTesting(CRecogProc::kVersionTimeoutMs);
        HttpClient::SetLibraryNameForTesting("libcurl.so.4");
        ResetAlarmTallyForTesting();
    }

    // deepLearning: country Alpha reads plates through the worker. engineVer: Alpha's engine version.
    // dlvCountry: the deep-learning country the worker serves for Alpha.
    void Prepare(bool deepLearning, int engineVer = 5000, const std::string& alarms = "",
                 int dlvCountry = 2) {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        base = FreshFolder(std::string(info->test_suite_name()) + "." + info->name());
        lib = base / "lib";
        exe = base / "exe";
        fs::create_directories(exe);
        WriteFile(lib / "Readmill.dat",
                  "[Engine]\n0=Alpha\n[EngineVer]\nAlpha=" + std::to_string(engineVer) + "\n");
        WriteFile(lib / "Library/Alpha/VyrKPEConfig.dft", kDefaults);
        WriteFile(lib / "Readmill.ini", std::string("[Engine]\nCountry=Alpha\n[Country0]\nbDLV=") +
                                            (deepLearning ? "1" : "0") +
                                            "\nDLV_Country=" + std::to_string(dlvCountry) + "\nRuleNo=0\n");
        if (!alarms.empty()) WriteFile(lib / "WNZSetting.ini", alarms);
    }

    void InstallWorker(const std::string& program) {
        fs::create_directories(exe / "VyrLPR_DL");
        fs::copy_file(program, exe / "VyrLPR_DL" / "Neuroread", fs::copy_options::overwrite_existing);
    }

    CReadmillApp& Start() {
        EXPECT_TRUE(StartReadmillApp(lib, exe));
        return *TheApp();
    }

    fs::path base, lib, exe;
};

}  // namespace readmill::testing
