// The recognition road with damaged or odd model and dictionary files of the worker: a FIFO, a link to
// a device, a dictionary of one 10 MiB line, a dictionary that is not valid UTF-8, a truncated network
// description. Start-up ends in bounded time, the worker stays up, and the library's process log says
// that the country's engine could not be made, instead of the lanes reading nothing in silence.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "netcloak/DLModelProtect.h"
#include "platform/base/sandbox.h"
#include "platform/proc/proc.h"
#include "platform/testing/wait_until.h"
#include "readmill/include/Readmill.h"
#include "readmill/params/readmill_app.h"
#include "readmill/recog/tests/worker_installation.h"
#include "tools/lanehost/installation.h"
#include "tools/modelfolder/model_folder.h"

namespace readmill::testing {
namespace {

namespace fs = std::filesystem;

void Write(const fs::path& file, const std::string& bytes) {
    std::ofstream(file, std::ios::binary | std::ios::trunc) << bytes;
}

std::string Read(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// The bytes as the model-file codec stores them.
std::string Encoded(const std::string& plain) {
    IDLModelProtect* codec = IDLModelProtect::CreateDLModelProtect(ENCODE_MULTI_PRIME_INV);
    std::string out;
    const bool ok = codec && codec->EncodeBuffer(out, plain);
    IDLModelProtect::ReleaseDLModelProtect(codec);
    EXPECT_TRUE(ok);
    return out;
}

// Everything the library's process log of this installation holds.
std::string ProcessLog(const fs::path& host) {
    std::string log;
    std::error_code ec;
    for (const fs::directory_entry& e : fs::directory_iterator(host / "RecogProcLog", ec))
        if (e.is_regular_file(ec)) log += Read(e.path());
    return log;
}

bool WorkerRuns(const fs::path& host) {
    const std::string program = (host / lanehost::kWorkerFolder / lanehost::kWorkerProgram).string();
    for (const platform::ProcessInfo& p : platform::EnumerateProcesses())
        if (p.exePath == program) return true;
    return false;
}

TEST(DamagedModelFiles, StartUpEndsAndTheProcessLogSaysSo) {
    struct Case {
        const char* name;
        std::function<void(const fs::path& models)> damage;
    };
    const Case cases[] = {
        {"plate description is a FIFO",
         [](const fs::path& m) {
             fs::remove(m / "LPDModelFP16.bin");
             ASSERT_EQ(mkfifo((m / "LPDModelFP16.bin").c_str(), 0600), 0);
         }},
        {"plate weights link to /dev/zero",
         [](const fs::path& m) {
             fs::remove(m / "LPDParamFP16.bin");
             fs::create_symlink("/dev/zero", m / "LPDParamFP16.bin");
         }},
        {"dictionary of one 10 MiB line",
         [](const fs::path& m) {
             Write(m / "char_dict/char_dict.bin", Encoded(std::string(10 << 20, 'x')));
         }},
        {"dictionary not valid UTF-8",
         [](const fs::path& m) {
             std::string json = modelfolder::CharDictJson();
             json.insert(json.find(":\"") + 2, "\xff\xfe");
             Write(m / "char_dict/char_dict.bin", Encoded(json));
         }},
        {"truncated plate description",
         [](const fs::path& m) {
             const std::string whole = Read(m / "LPDModelFP16.bin");
             Write(m / "LPDModelFP16.bin", whole.substr(0, whole.size() / 2));
         }},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path host = fs::path(platform::RuntimePath("damaged")) / std::to_string(n++);
        std::string error;
        ASSERT_TRUE(LayOutWorkerInstallation(host, &error)) << error;
        c.damage(host / lanehost::kWorkerFolder / "Model/OpenVINO" / lanehost::kCountry);

        ASSERT_TRUE(StartReadmillApp(host, host));
        ASSERT_EQ(LPRInitialize(nullptr, nullptr, nullptr), 0);
        ASSERT_EQ(LPROpenLane(0, 640, 480, 0), 0);
        ASSERT_EQ(LPRSetTriggerMode(0, 1, 0), 0);
        ASSERT_EQ(LPRSetRecogFlag(0, 1, 0), 0);
        EXPECT_EQ(LPRRecogStart(1), 0);
        EXPECT_TRUE(platform::testing::WaitUntil(
            [&] {
                return ProcessLog(host).find("Neuroread: no deep-learning engine for country 0") !=
                       std::string::npos;
            },
            60000));
        EXPECT_TRUE(WorkerRuns(host));
        // The lane's frames are still taken or refused: nothing waits on the worker for good.
        const std::vector<uint8_t> frame(size_t(640) * 480 * 2, 128);
        const LPRSystemTime t{2024, 5, 3, 1, 10, 0, 1, 250};
        EXPECT_LE(LPRVideoInput(0, 640, 480, frame.data(), &t), 1);
        LPRRecogEnd();
        LPRTerminate();
        StopReadmillApp();
    }
}

}  // namespace
}  // namespace readmill::testing
