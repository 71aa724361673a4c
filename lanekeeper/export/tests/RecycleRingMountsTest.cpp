// The recycling ring of export files over shares that come and go as a site's do: one file per vehicle,
// a ring of 100 records, and the share mounted after the program's start, the folder copied to another
// disk with a link left in its place, a share that numbers its files anew at each mount, and a small
// share over starts that each came before its mount. After every vehicle the folder holds no more than
// the ring's files, none of the newest 100 vehicles' files is gone, and any other file there is named by
// a line. Each case runs in a child process with a mount namespace of its own, so that its file systems
// (tmpfs of a set size) go with it and nothing is mounted on the machine.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "lanekeeper/export/CIExpFileAction.h"
#include "lanekeeper/stores/StoreHelpers.h"
#include "platform/base/debug.h"
#include "platform/base/sandbox.h"
#include "platform/base/text.h"
#include "platform/testing/forked_run.h"

namespace lanekeeper::testing {
namespace {

namespace fs = std::filesystem;

constexpr int kRing = 100;
constexpr int kSkipped = 77;

// What a case found wrong (or why it could not run), one line each.
using Findings = std::vector<std::string>;

// A file system of its own at `at`: tmpfs of `bytes`. Empty when mounted, else why not.
std::string MountTmpfs(const fs::path& at, size_t bytes) {
    std::error_code ec;
    fs::create_directories(at, ec);
    const std::string options = "size=" + std::to_string(bytes) + ",mode=0755";
    if (::mount("lprtest112", at.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options.c_str()) != 0)
        return "mount tmpfs on " + at.string() + ": " + std::strerror(errno);
    return {};
}

std::string Mount(const fs::path& folder, const fs::path& at) {
    std::error_code ec;
    fs::create_directories(at, ec);
    if (::mount(folder.c_str(), at.c_str(), nullptr, MS_BIND, nullptr) != 0)
        return "bind " + folder.string() + " on " + at.string() + ": " + std::strerror(errno);
    return {};
}

std::string Unmount(const fs::path& at) {
    if (::umount2(at.c_str(), 0) != 0) return "unmount " + at.string() + ": " + std::strerror(errno);
    return {};
}

// The writer of a site: its store (a ring of 100 records) opened at its start, as the core opens it,
// and one export file per vehicle, written by the writer's own job code.
class Site {
  public:
    Site(fs::path root, fs::path folder) : root_(std::move(root)), folder_(std::move(folder)) {
        std::ofstream(root_ / "LPR" / "Lanekeeper.ini")
            << "[ExportFile_Item]\nEnExportFile=1\nExoprt_FileName_Mode=1\nExportPath=" << folder_.string()
            << "\n";
    }
    void Start() {
        action_ = std::make_unique<CIExpFileAction>();
        action_->m_Recorder.m_DataBlocks = action_->m_Recorder.m_Capacity = kRing;
        action_->OpenRecycleStoreAsOwner();
        action_->LoadAll_ExpFileSettingFromFile();
    }
    void Stop() { action_.reset(); }
    // Vehicle n passes: its file is written and recorded (its name is what the newest record names).
    void Vehicle(int n) {
        Recognition_Log log;
        SetRecordText(log.RecogPlateID, L"V" + std::to_wstring(n));
        SetRecordText(log.MatchPlateID, L"V" + std::to_wstring(n));
        log.MessageID = 1;
        log.LaneID = 0;
        log.RecogEventLocalTime = {2024, 3, 2, 5, 7, 8, 9, 10};
        log.RecogEventUTCTime = log.RecogEventLocalTime;
        action_->ExecuteExportCmd(*action_->BuildExportCmd(log, tagRegistered_Info_inner{}));
        const std::vector<std::wstring> recorded = action_->m_Recorder.RecordedPaths();
        names_.push_back(recorded.empty() ? std::string() : fs::path(recorded.back()).filename().string());
    }
    // The files of vehicles written while the share was not mounted are under it, out of sight.
    void Hidden(int vehicle) { hidden_.insert(vehicle); }
    // The folder after vehicle n: the ring's bound, the newest 100 vehicles' files, and a line for any
    // other file there.
    void Check(const platform::DebugCapture& lines, const std::string& when, Findings& findings) const {
        std::set<std::string> there;
        std::error_code ec;
        for (const auto& entry : fs::directory_iterator(folder_, ec))
            if (entry.is_regular_file()) there.insert(entry.path().filename().string());
        if (there.size() > size_t(kRing))
            findings.push_back(when + ": " + std::to_string(there.size()) + " files for a ring of 100");
        std::set<std::string> newest;
        for (size_t k = names_.size() > size_t(kRing) ? names_.size() - kRing : 0; k < names_.size(); ++k) {
            newest.insert(names_[k]);
            if (hidden_.count(int(k)) == 0 && (names_[k].empty() || there.count(names_[k]) == 0))
                findings.push_back(when + ": the file of vehicle " + std::to_string(k) + " [" + names_[k] +
                                   "], one of the newest 100, is gone");
        }
        for (const std::string& name : there)
            if (newest.count(name) == 0 && !lines.Contains(name))
                findings.push_back(when + ": " + name + " is kept without a line");
    }
    size_t Vehicles() const { return names_.size(); }
    const std::string& NameOf(int vehicle) const { return names_[size_t(vehicle)]; }

  private:
    fs::path root_, folder_;
    std::unique_ptr<CIExpFileAction> action_;
    std::vector<std::string> names_;  // per vehicle, its file's name
    std::set<int> hidden_;
};

class RecycleRingMounts : public ::testing::Test {
  protected:
    void SetUp() override {
        root_ = fs::path(platform::RuntimeRoot()) / "fileexport112" /
                ::testing::UnitTest::GetInstance()->current_test_info()->name();
        fs::remove_all(root_);
        fs::create_directories(root_ / "LPR");
        SetExeDirectoryOverride(root_.wstring() + L"/");
        g_ExportCmdQueue.Clear();
    }
    void TearDown() override {
        g_ExportCmdQueue.Clear();
        SetExeDirectoryOverride(L"");
        std::error_code ec;
        fs::remove_all(root_, ec);
    }

    // Runs `body` in a child with a mount namespace of its own and reports what it found; skips the
    // test, saying why, where mounting is not possible here.
    void RunWithOwnMounts(const std::function<void(Findings&)>& body) {
        if (::geteuid() != 0) GTEST_SKIP() << "mounting file systems of its own needs root";
        const fs::path report = root_ / "findings.txt";
        const std::optional<int> status = platform::testing::RunForked(
            [&] {
                Findings findings;
                int code = 0;
                if (::unshare(CLONE_NEWNS) != 0) {
                    findings.push_back(std::string("a mount namespace of its own: ") + std::strerror(errno));
                    code = kSkipped;
                } else if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
                    findings.push_back(std::string("mounts kept private: ") + std::strerror(errno));
                    code = kSkipped;
                } else {
                    body(findings);
                    code = findings.empty() ? 0 : 1;
                }
                std::ofstream out(report);
                for (const std::string& line : findings) out << line << "\n";
                return code;
            },
            300000);
        ASSERT_TRUE(status.has_value()) << "the case did not end within 300 s";
        std::ifstream in(report);
        std::stringstream text;
        text << in.rdbuf();
        if (*status == kSkipped) GTEST_SKIP() << text.str();
        EXPECT_EQ(*status, 0) << text.str();
    }

    fs::path root_;
};

// A share mounted just after the start: the records read back at the start reach no file then, and
// the run before's files on the share still leave with them. Two vehicles come before the share in the
// second run: their files stay under it, out of the share's sight, and a line names each once its
// record has left the ring.
TEST_F(RecycleRingMounts, AShareMountedAfterTheStart) {
    RunWithOwnMounts([&](Findings& findings) {
        const fs::path server = root_ / "server", folder = root_ / "share";
        if (std::string why = MountTmpfs(server, 4 << 20); !why.empty()) return findings.push_back(why);
        platform::DebugCapture lines;
        Site site(root_, folder);
        std::vector<int> early;
        for (int run = 0; run < 2 && findings.empty(); ++run) {
            site.Start();
            for (int k = 0; k < 2 && run == 1; ++k) {
                early.push_back(int(site.Vehicles()));
                site.Hidden(early.back());
                site.Vehicle(early.back());
            }
            if (std::string why = Mount(server, folder); !why.empty()) return findings.push_back(why);
            for (int k = 0; k < kRing && findings.empty(); ++k) {
                site.Vehicle(int(site.Vehicles()));
                site.Check(lines, "run " + std::to_string(run) + ", vehicle " + std::to_string(k), findings);
            }
            site.Stop();
            if (std::string why = Unmount(folder); !why.empty()) return findings.push_back(why);
        }
        for (const int k : early)
            if (!fs::exists(folder / site.NameOf(k)) || !lines.Contains(site.NameOf(k)))
                findings.push_back("the file of vehicle " + std::to_string(k) + " [" + site.NameOf(k) +
                                   "], written before the share's mount, is not kept with a line");
    });
}

// The export folder copied to another disk and a link left in its place, as mv does across file
// systems: while the program runs, across a restart with the link in place, and with the folder
// missing at the start and the link put there after it.
TEST_F(RecycleRingMounts, TheFolderCopiedToAnotherDiskWithALinkLeft) {
    enum class When { Running, Stopped, LinkedAfterTheStart };
    const struct {
        const char* what;
        When when;
    } cases[] = {
        {"while the program runs", When::Running},
        {"while it is stopped", When::Stopped},
        {"while it is stopped, the link put after its start", When::LinkedAfterTheStart},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(root_ / "LPR" / "RDatabase");
        RunWithOwnMounts([&](Findings& findings) {
            const fs::path first = root_ / "first", second = root_ / "second";
            for (const fs::path& disk : {first, second})
                if (std::string why = MountTmpfs(disk, 4 << 20); !why.empty()) return findings.push_back(why);
            const fs::path folder = first / "export", moved = second / "export";
            fs::create_directories(folder);
            platform::DebugCapture lines;
            Site site(root_, folder);
            site.Start();
            for (int k = 0; k < kRing; ++k) site.Vehicle(k);
            site.Check(lines, "before the move", findings);
            if (c.when != When::Running) site.Stop();
            fs::copy(folder, moved, fs::copy_options::recursive);
            fs::remove_all(folder);
            if (c.when == When::LinkedAfterTheStart) {
                site.Start();  // the settings make the missing folder, empty
                fs::remove(folder);
            }
            fs::create_directory_symlink(moved, folder);
            if (c.when == When::Stopped) site.Start();
            for (int k = kRing; k < 2 * kRing && findings.empty(); ++k) {
                site.Vehicle(k);
                site.Check(lines, "vehicle " + std::to_string(k), findings);
            }
        });
    }
}

// A share that numbers its files anew at each mount (its files come back with other device and inode
// numbers), mounted four times while the program runs.
TEST_F(RecycleRingMounts, AShareThatNumbersItsFilesAnewAtEachMount) {
    RunWithOwnMounts([&](Findings& findings) {
        const fs::path folder = root_ / "share", aside = root_ / "aside";
        if (std::string why = MountTmpfs(folder, 4 << 20); !why.empty()) return findings.push_back(why);
        platform::DebugCapture lines;
        Site site(root_, folder);
        site.Start();
        for (int mount = 0; mount < 5 && findings.empty(); ++mount) {
            if (mount > 0) {
                // The same files, on a file system mounted anew.
                fs::remove_all(aside);
                fs::copy(folder, aside, fs::copy_options::recursive);
                if (std::string why = Unmount(folder); !why.empty()) return findings.push_back(why);
                if (std::string why = MountTmpfs(folder, 4 << 20); !why.empty())
                    return findings.push_back(why);
                fs::copy(aside, folder, fs::copy_options::recursive);
            }
            for (int k = 0; k < 40 && findings.empty(); ++k) {
                site.Vehicle(int(site.Vehicles()));
                site.Check(lines, "mount " + std::to_string(mount) + ", vehicle " + std::to_string(k),
                           findings);
            }
        }
    });
}

// A share of 1 MB that each of five starts opened the store before it was mounted: the files of the
// starts before leave the ring with their records, so the share never fills with them and no new
// vehicle's file makes room for them.
TEST_F(RecycleRingMounts, ASmallShareOverStartsThatCameBeforeItsMount) {
    RunWithOwnMounts([&](Findings& findings) {
        const fs::path server = root_ / "server", folder = root_ / "share";
        if (std::string why = MountTmpfs(server, 1 << 20); !why.empty()) return findings.push_back(why);
        platform::DebugCapture lines;
        Site site(root_, folder);
        for (int start = 0; start < 5 && findings.empty(); ++start) {
            site.Start();
            if (std::string why = Mount(server, folder); !why.empty()) return findings.push_back(why);
            for (int k = 0; k < 60 && findings.empty(); ++k) {
                site.Vehicle(int(site.Vehicles()));
                site.Check(lines, "start " + std::to_string(start) + ", vehicle " + std::to_string(k),
                           findings);
            }
            site.Stop();
            if (std::string why = Unmount(folder); !why.empty()) return findings.push_back(why);
        }
    });
}

}  // namespace
}  // namespace lanekeeper::testing
