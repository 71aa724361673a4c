// The file export action end to end: settings to jobs, jobs through the writer into files, the queue
// bound, the writer's stop, failed attempts against a file another process holds, and the recycling
// ring over folders that move and shares that come and go.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/fanotify.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>

#include "lanekeeper/export/CIExpFileAction.h"
#include "lanekeeper/stores/StoreHelpers.h"
#include "platform/base/debug.h"
#include "platform/base/fileio.h"
#include "platform/base/sandbox.h"
#include "platform/base/text.h"
#include "platform/testing/bind_mount.h"
#include "platform/testing/file_size_limit.h"
#include "platform/testing/forked_run.h"
#include "platform/testing/small_file_system.h"

namespace lanekeeper::testing {
namespace {

namespace fs = std::filesystem;

Recognition_Log Record(int messageId, const std::wstring& plate = L"ABC123") {
    Recognition_Log log;
    SetRecordText(log.RecogPlateID, plate);
    SetRecordText(log.MatchPlateID, plate);
    log.PlateIDZone[0] = 100;
    log.PlateIDZone[1] = 200;
    log.PlateIDZone[2] = 220;
    log.PlateIDZone[3] = 240;
    for (int i = 0; i < 6; ++i) log.PlateIDRecogRate[i] = 90 + i;
    log.MessageID = messageId;
    log.LaneID = 0;
    log.LaneDirection = 1;
    log.RecogFKLocalCamID = 2;
    log.RecogEventLocalTime = {2024, 3, 2, 5, 7, 8, 9, 10};
    log.RecogEventUTCTime = log.RecogEventLocalTime;
    return log;
}

std::string ReadAll(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Waits for a condition the writer thread brings about.
template <class F>
bool WaitFor(F done) {
    for (int i = 0; i < 30000; ++i) {
        if (done()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return done();
}

class CIExpFileActionTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // A folder of each test's own: the export files and the recycling store of an earlier test in
        // the same process must not be there.
        root_ = fs::path(platform::RuntimeRoot()) / "fileexport" /
                ::testing::UnitTest::GetInstance()->current_test_info()->name();
        fs::remove_all(root_);
        fs::create_directories(root_ / "LPR");
        SetExeDirectoryOverride(root_.wstring() + L"/");
        g_ExportCmdQueue.Clear();
    }
    void TearDown() override {
        g_ExportCmdQueue.Clear();
        SetExeDirectoryOverride(L"");
    }
    void Settings(const std::string& lines) {
        std::ofstream(root_ / "LPR" / "Lanekeeper.ini") << "[ExportFile_Item]\n" << lines;
    }
    std::unique_ptr<CIExpFileAction> Owner() {
        auto action = std::make_unique<CIExpFileAction>();
        action->OpenRecycleStoreAsOwner();
        action->LoadAll_ExpFileSettingFromFile();
        return action;
    }
    fs::path Export(const std::string& name) const { return root_ / "LPR" / "Export" / name; }
    // The store's owner, exporting into a chain of folders below `base` at least `chars` long.
    std::unique_ptr<CIExpFileAction> OwnerOfDeepFolder(const std::string& settings, fs::path& base,
                                                       size_t chars, size_t component) {
        while (base.string().size() < chars) base /= std::string(component, 'd');
        fs::create_directories(base);
        Settings(settings);
        auto action = Owner();
        action->ExportPath = base.wstring();
        return action;
    }
    fs::path root_;
};

TEST_F(CIExpFileActionTest, DefaultsWriteTenLinesAndRecordTheFile) {
    Settings("EnExportFile=1\n_RecogMsg_UnRecog_Export=0\n");
    auto action = Owner();
    Recognition_Log unknown = Record(60), unread = Record(100);
    EXPECT_EQ(action->ActionForOtherAfterRecog(unknown), 0);
    EXPECT_EQ(action->ActionForOtherAfterRecog(unread), 0);
    EXPECT_EQ(g_ExportCmdQueue.Size(), 0u);
    Recognition_Log log = Record(1);
    action->ActionForRegPlateAfterRecog(log, tagRegistered_Info_inner{}, 0);
    ASSERT_EQ(g_ExportCmdQueue.Size(), 1u);
    action->Start();
    ASSERT_TRUE(WaitFor([&] { return action->m_Recorder.GetLogCnt() == 1; }));
    action->Stop();
    EXPECT_FALSE(action->WriterRunning());
    EXPECT_EQ(ReadAll(Export("LPR_EventLog.txt")),
              "ABC123\r\nABC123\r\n120040\r\n090091092093094095\r\n1\r\n1\r\n1\r\n"
              "2024/03/05 07:08:09\r\n2024/03/05 07:08:09\r\n3\r\n");
}

TEST_F(CIExpFileActionTest, AppendModesEmptyItemsAndNames) {
    Settings("EnExportFile=1\n");
    auto action = Owner();
    auto only = [&](bool plate) {
        for (auto& [name, flag] : action->m_ItemEnable) flag = plate && name == L"RecogPlateID";
    };
    only(true);
    auto run = [&](const Recognition_Log& log) {
        auto job = action->BuildExportCmd(log, tagRegistered_Info_inner{});
        action->ExecuteExportCmd(*job);
    };
    run(Record(1, L"AAA"));  // append on, no file yet
    run(Record(1, L"BBB"));  // append on, file present
    EXPECT_EQ(ReadAll(Export("LPR_EventLog.txt")), "AAA\r\nBBB\r\n");
    action->EnAppendData2File = 0;
    run(Record(1, L"CCC"));
    EXPECT_EQ(ReadAll(Export("LPR_EventLog.txt")), "CCC\r\n");
    EXPECT_EQ(action->m_Recorder.GetLogCnt(), 1);  // one file, recorded once

    only(false);
    action->FixedFileName = L"empty";
    run(Record(1));
    EXPECT_TRUE(fs::exists(Export("empty.txt")));
    EXPECT_EQ(fs::file_size(Export("empty.txt")), 0u);
    EXPECT_EQ(action->m_Recorder.GetLogCnt(), 2);

    only(true);
    action->Exoprt_FileName_Mode = 1;
    Recognition_Log log = Record(1);
    SetRecordText(log.MatchPlateID, L"");
    run(log);
    EXPECT_TRUE(fs::exists(Export("EVENT_ABC123_NoName_1_20240305070809010.txt")));
    run(Record(1, L"A/B:C"));
    EXPECT_TRUE(fs::exists(Export("EVENT_A_B_C_A_B_C_1_20240305070809010.txt")));
    // An unencodable character becomes "?".
    action->Exoprt_FileName_Mode = 2;
    action->FixedFileName = L"odd";
    run(Record(1, std::wstring(L"X") + wchar_t(0xD800)));
    EXPECT_EQ(ReadAll(Export("odd.txt")), "X?\r\n");
}

TEST_F(CIExpFileActionTest, QueueKeepsTheNewest2001) {
    Settings("EnExportFile=1\n");
    auto action = Owner();
    for (int i = 0; i < 2005; ++i) {
        Recognition_Log log = Record(1);
        log.RecogID = i;
        action->ActionForUnRegPlateAfterRecog(log);
    }
    EXPECT_EQ(g_ExportCmdQueue.Size(), 2001u);
    EXPECT_EQ(g_ExportCmdQueue.TakeOldest()->m_Log.RecogID, 4);
}

TEST_F(CIExpFileActionTest, OnlyTheStoreOwnerEmptiesTheQueue) {
    Settings("EnExportFile=1\n");
    auto owner = Owner();
    Recognition_Log log = Record(1);
    owner->ActionForUnRegPlateAfterRecog(log);
    { CIExpFileAction dialogCopy; }
    EXPECT_EQ(g_ExportCmdQueue.Size(), 1u);
    owner.reset();
    EXPECT_EQ(g_ExportCmdQueue.Size(), 0u);
}

TEST_F(CIExpFileActionTest, TimedOutStopLeavesTheWriterRunningAndDeleteJoinsIt) {
    Settings("EnExportFile=1\nEnAppendData2File=0\n");
    auto action = Owner();
    // A FIFO holds the writer in its open until a reader comes.
    const fs::path fifo = Export("LPR_EventLog.txt");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
    Recognition_Log log = Record(1);
    action->ActionForUnRegPlateAfterRecog(log);
    action->Start();
    ASSERT_TRUE(WaitFor([] { return g_ExportCmdQueue.Size() == 0; }));
    EXPECT_EQ(action->Stop(), 0);
    EXPECT_TRUE(action->WriterRunning());
    const int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    action.reset();  // joins the writer once its job ends
    ::close(reader);
}

// True when a thread of this process waits in the open of a FIFO for its other end.
bool AThreadWaitsForAFifosOtherEnd() {
    for (const auto& task : fs::directory_iterator("/proc/self/task")) {
        std::string wchan;
        std::ifstream(task.path() / "wchan") >> wchan;
        if (wchan == "wait_for_partner") return true;
    }
    return false;
}

// A writer held in the open of its file (a FIFO stands for a file system that stopped answering) holds
// the action's end no longer than its limit; once the open returns, the writer finishes its job with what
// it keeps of the action: the file its next attempt writes is recorded in the store, which it closes when
// it ends. In a process of its own, whose action goes while its writer still runs.
TEST_F(CIExpFileActionTest, AWriterHeldInItsOpenHoldsTheActionsEndNoLongerThanItsLimitAndFinishesItsJob) {
    Settings("EnExportFile=1\nEnAppendData2File=0\n");
    const fs::path file = Export("LPR_EventLog.txt"), fifo = Export("held");
    const fs::path storePart = root_ / "LPR" / "RDatabase" / "ExpFileRecycle_000.ini";
    const std::optional<int> status = platform::testing::RunForked([&] {
        auto action = Owner();
        if (::mkfifo(fifo.c_str(), 0644) != 0 || ::link(fifo.c_str(), file.c_str()) != 0) return 1;
        Recognition_Log log = Record(1);
        action->ActionForUnRegPlateAfterRecog(log);
        action->Start();
        if (!WaitFor(AThreadWaitsForAFifosOtherEnd)) return 2;
        action.reset();
        // The next attempt makes a regular file; the held open returns.
        if (::unlink(file.c_str()) != 0 || ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK) < 0) return 3;
        // The store is free again once the writer has let go of it.
        const bool storeFree = WaitFor([&] {
            const int fd = platform::OpenExclusiveNoWait(storePart, O_RDWR, 0);
            if (fd >= 0) ::close(fd);
            return fd >= 0;
        });
        return storeFree ? 0 : 4;
    });
    ASSERT_EQ(status, std::optional<int>(0)) << "no status: the action's end waited for the held writer";
    EXPECT_EQ(ReadAll(file).substr(0, 8), "ABC123\r\n");
    auto owner = Owner();
    const std::vector<std::wstring> recorded = owner->m_Recorder.RecordedPaths();
    ASSERT_EQ(recorded.size(), 1u);
    EXPECT_EQ(fs::path(recorded[0]), file);
}

// A job whose write fails part-way (the disk is full) leaves the file as it was, so the next job's lines
// start on a line of their own.
TEST_F(CIExpFileActionTest, FailedWriteLeavesNoHalfLine) {
    Settings("EnExportFile=1\n");
    auto action = Owner();
    for (auto& [name, flag] : action->m_ItemEnable) flag = name == L"RecogPlateID";
    auto run = [&](const Recognition_Log& log) {
        auto job = action->BuildExportCmd(log, tagRegistered_Info_inner{});
        action->ExecuteExportCmd(*job);
    };
    run(Record(1, L"2024"));
    {
        platform::testing::FileSizeLimit full(9);
        run(Record(1, L"P7777777"));
    }
    EXPECT_EQ(ReadAll(Export("LPR_EventLog.txt")), "2024\r\n");
    run(Record(1, L"P7777"));
    EXPECT_EQ(ReadAll(Export("LPR_EventLog.txt")), "2024\r\nP7777\r\n");

    // A file that the failed job made goes with it: no file outside the recycling store.
    action->FixedFileName = L"new";
    {
        platform::testing::FileSizeLimit full(3);
        run(Record(1, L"P7777777"));
    }
    EXPECT_FALSE(fs::exists(Export("new.txt")));
    EXPECT_EQ(action->m_Recorder.GetLogCnt(), 1);
}

// Every file of the folder is one that a record of the store names, and every record names a file there.
void ExpectStoreAndFolderAgree(CExportFileRecorder& store, const fs::path& folder) {
    const std::vector<std::wstring> recorded = store.RecordedPaths();
    for (const std::wstring& path : recorded) EXPECT_TRUE(fs::exists(path)) << fs::path(path) << " is gone";
    for (const auto& entry : fs::directory_iterator(folder))
        EXPECT_NE(std::find(recorded.begin(), recorded.end(), entry.path().wstring()), recorded.end())
            << entry.path() << " is in no record";
}

// A file per lane (named by the lane alone), appended to, through a wrap of the recycling ring: a new
// record replaces one of another lane's live file, which keeps all its lines.
TEST_F(CIExpFileActionTest, PerLaneAppendedFilesKeepEveryRecordThroughARingWrap) {
    fs::remove_all(root_ / "LPR");
    fs::create_directories(root_ / "LPR");
    std::ofstream(root_ / "LPR" / "Lanekeeper.ini")
        << "[ExportFile_Item]\nEnExportFile=1\nExoprt_FileName_Mode=1\n"
        << "[ExportFile_FileName]\nRecogPlateID=0\nMatchPlateID=0\nRecogEventLocalTime=0\n";
    auto action = std::make_unique<CIExpFileAction>();
    // A ring of 100 records, which three lanes in turn do not divide.
    action->m_Recorder.m_DataBlocks = action->m_Recorder.m_Capacity = 100;
    action->OpenRecycleStoreAsOwner();
    action->LoadAll_ExpFileSettingFromFile();
    for (auto& [name, flag] : action->m_ItemEnable) flag = name == L"RecogPlateID";
    constexpr int kLanes = 3, kRecords = 70;
    for (int n = 0; n < kRecords; ++n) {
        for (int lane = 0; lane < kLanes; ++lane) {
            Recognition_Log log = Record(1, L"P" + std::to_wstring(n));
            log.LaneID = lane;
            action->ExecuteExportCmd(*action->BuildExportCmd(log, tagRegistered_Info_inner{}));
        }
    }
    for (int lane = 0; lane < kLanes; ++lane) {
        const std::string text = ReadAll(Export("EVENT_" + std::to_string(lane + 1) + ".txt"));
        std::string expected;
        for (int n = 0; n < kRecords; ++n) expected += "P" + std::to_string(n) + "\r\n";
        EXPECT_EQ(text, expected) << "lane " << lane;
    }
    ExpectStoreAndFolderAgree(action->m_Recorder, Export(""));
}

// Export files whose paths pass 256 characters on a small file system that fills up: each file is
// recorded whole, so the recycling of a failed write deletes old ones and makes room for the new record;
// no file stays on disk that the store does not hold.
TEST_F(CIExpFileActionTest, LongPathsOnAFullDiskAreRecordedOrDeleted) {
    platform::testing::SmallFileSystem disk(root_ / "small", 256 << 10);
    if (!disk.Mounted()) GTEST_SKIP() << disk.Why();
    fs::path folder = root_ / "small";
    auto action = OwnerOfDeepFolder("EnExportFile=1\nExoprt_FileName_Mode=1\n", folder, 280, 40);
    for (auto& [name, flag] : action->m_ItemEnable) flag = name == L"RecogPlateID";
    auto run = [&](int n) {
        Recognition_Log log = Record(1, L"P" + std::to_wstring(n));
        action->ExecuteExportCmd(*action->BuildExportCmd(log, tagRegistered_Info_inner{}));
    };
    for (int n = 0; n < 20; ++n) run(n);
    ASSERT_TRUE(disk.Fill());
    for (int n = 20; n < 40; ++n) run(n);
    size_t files = 0;
    for (const auto& entry : fs::directory_iterator(folder)) {
        ++files;
        EXPECT_GE(entry.path().wstring().size(), 256u);
    }
    EXPECT_GT(files, 0u);
    const std::vector<std::wstring> recorded = action->m_Recorder.RecordedPaths();
    ASSERT_FALSE(recorded.empty());
    EXPECT_NE(recorded.back().find(L"P39"), std::wstring::npos) << "the newest record went in";
    ExpectStoreAndFolderAgree(action->m_Recorder, folder);
}

// Every file of the folder (but `ignored`) is a file that a record of the store names, by whatever path
// text, and every record names a file that is there.
void ExpectStoreAndFolderHoldTheSameFiles(CExportFileRecorder& store, const fs::path& folder,
                                          const std::string& ignored = {}) {
    const std::vector<std::wstring> recorded = store.RecordedPaths();
    for (const std::wstring& path : recorded) EXPECT_TRUE(fs::exists(path)) << fs::path(path) << " is gone";
    for (const auto& entry : fs::directory_iterator(folder)) {
        if (entry.path().filename() == ignored) continue;
        std::error_code ec;
        EXPECT_TRUE(
            std::any_of(recorded.begin(), recorded.end(),
                        [&](const std::wstring& path) { return fs::equivalent(path, entry.path(), ec); }))
            << entry.path() << " is in no record";
    }
}

// Settings of a file per lane (the user-defined name holds the lane alone: "EVENT_<lane>.txt") in
// `folder`, appended to.
std::string PerLaneSettings(const std::string& folder) {
    return "[ExportFile_Item]\nEnExportFile=1\nExoprt_FileName_Mode=1\nExportPath=" + folder +
           "\n[ExportFile_FileName]\nRecogPlateID=0\nMatchPlateID=0\nRecogEventLocalTime=0\n";
}

// The export folder retyped another way ("ExportPath" with a trailing slash, "./", "//" or through a
// link): the lane files, appended to, go through a wrap of the recycling ring whose oldest records name
// them by the folder's first spelling, and keep every line.
TEST_F(CIExpFileActionTest, LaneFilesSurviveARingWrapUnderAnotherSpellingOfTheirFolder) {
    const fs::path folder = root_ / "lanes";
    fs::create_directories(folder);
    fs::create_directory_symlink(folder, root_ / "link");
    const struct {
        const char* what;
        std::string spelling;
    } cases[] = {
        {"a trailing slash", folder.string() + "/"},
        {"./", folder.string() + "/./"},
        {"//", root_.string() + "//lanes"},
        {"a link to the folder", (root_ / "link").string()},
    };
    constexpr int kLanes = 3, kFirst = 10, kSecond = 70;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(root_ / "LPR" / "RDatabase");
        for (const auto& entry : fs::directory_iterator(folder)) fs::remove(entry.path());
        std::ofstream(root_ / "LPR" / "Lanekeeper.ini") << PerLaneSettings(folder.string());
        auto action = std::make_unique<CIExpFileAction>();
        // A ring of 100 records, which the second spelling's records fill several times over.
        action->m_Recorder.m_DataBlocks = action->m_Recorder.m_Capacity = 100;
        action->OpenRecycleStoreAsOwner();
        action->LoadAll_ExpFileSettingFromFile();
        auto write = [&](int from, int to) {
            for (auto& [name, flag] : action->m_ItemEnable) flag = name == L"RecogPlateID";
            for (int n = from; n < to; ++n) {
                for (int lane = 0; lane < kLanes; ++lane) {
                    Recognition_Log log = Record(1, L"P" + std::to_wstring(n));
                    log.LaneID = lane;
                    action->ExecuteExportCmd(*action->BuildExportCmd(log, tagRegistered_Info_inner{}));
                }
            }
        };
        write(0, kFirst);
        std::ofstream(root_ / "LPR" / "Lanekeeper.ini") << PerLaneSettings(c.spelling);
        action->LoadAll_ExpFileSettingFromFile();
        ASSERT_EQ(action->ExportPath, platform::FromUtf8(c.spelling));
        write(kFirst, kFirst + kSecond);
        for (int lane = 0; lane < kLanes; ++lane) {
            std::string expected;
            for (int n = 0; n < kFirst + kSecond; ++n) expected += "P" + std::to_string(n) + "\r\n";
            EXPECT_EQ(ReadAll(folder / ("EVENT_" + std::to_string(lane + 1) + ".txt")), expected)
                << "lane " << lane;
        }
        ExpectStoreAndFolderHoldTheSameFiles(action->m_Recorder, folder);
    }
}

// The export folder of a file per lane, appended to by the running writer, takes another name under it:
// moved on its disk or to another one and replaced by a link, missing at the start (moved away while
// the program was stopped) and there as a link after it, or reached through a second mount of it. The
// ring of 100 records then wraps, so that every record of the folder's first name leaves it: each lane
// file keeps every line, the one being written through the other name included.
TEST_F(CIExpFileActionTest, LaneFilesKeepEveryLineWhenTheirFolderTakesAnotherNameWhileTheWriterRuns) {
    enum class Change { MovedAndLinked, LinkedAfterTheStart, MovedToAnotherDiskAndLinked, SecondMount };
    const struct {
        const char* what;
        Change change;
    } cases[] = {
        // Those that mount a file system of their own (root only) last.
        {"moved on its disk and linked", Change::MovedAndLinked},
        {"missing at the start, then a link", Change::LinkedAfterTheStart},
        {"moved to another disk and linked", Change::MovedToAnotherDiskAndLinked},
        {"a second mount of it", Change::SecondMount},
    };
    constexpr int kLanes = 3, kFirst = 10, kSecond = 70;
    const fs::path folder = root_ / "lanes", moved = root_ / "big" / "lanes", second = root_ / "second";
    auto laneFile = [](const fs::path& in, int lane) {
        return in / ("EVENT_" + std::to_string(lane + 1) + ".txt");
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(root_ / "LPR" / "RDatabase");
        fs::remove_all(folder);  // a link of an earlier case goes, not what it names
        fs::remove_all(moved);
        fs::create_directories(folder);
        std::optional<platform::testing::SmallFileSystem> disk;
        std::optional<platform::testing::BindMount> mount;
        if (c.change == Change::MovedToAnotherDiskAndLinked) {
            disk.emplace(root_ / "big", 1 << 20);
            if (!disk->Mounted()) GTEST_SKIP() << disk->Why();
        }
        if (c.change == Change::SecondMount) {
            mount.emplace(folder, second);
            if (!mount->Mounted()) GTEST_SKIP() << mount->Why();
        }
        std::ofstream(root_ / "LPR" / "Lanekeeper.ini") << PerLaneSettings(folder.string());
        // The core's instance: the store opened (its counts rebuilt from what is on disk), the settings
        // loaded (which makes a missing folder) and the writer started.
        auto owner = [&] {
            auto action = std::make_unique<CIExpFileAction>();
            action->m_Recorder.m_DataBlocks = action->m_Recorder.m_Capacity = 100;
            action->OpenRecycleStoreAsOwner();
            return action;
        };
        auto load = [](CIExpFileAction& action) {
            action.LoadAll_ExpFileSettingFromFile();
            for (auto& [name, flag] : action.m_ItemEnable) flag = name == L"RecogPlateID";
        };
        // Queues records from..to-1 of every lane and waits until the writer wrote the last one.
        auto write = [&](CIExpFileAction& action, const fs::path& in, int from, int to) {
            for (int n = from; n < to; ++n) {
                for (int lane = 0; lane < kLanes; ++lane) {
                    Recognition_Log log = Record(1, L"P" + std::to_wstring(n));
                    log.LaneID = lane;
                    action.ActionForRegPlateAfterRecog(log, tagRegistered_Info_inner{}, 0);
                }
            }
            const std::string last = "P" + std::to_string(to - 1) + "\r\n";
            ASSERT_TRUE(WaitFor([&] {
                const std::string text = ReadAll(laneFile(in, kLanes - 1));
                return text.size() >= last.size() &&
                       text.compare(text.size() - last.size(), last.size(), last) == 0;
            })) << "the writer did not write record "
                << to - 1;
        };
        auto action = owner();
        load(*action);
        action->Start();
        write(*action, folder, 0, kFirst);
        fs::path lanes = folder;  // where the files are at the end
        switch (c.change) {
            case Change::MovedAndLinked:
                fs::create_directories(moved.parent_path());
                fs::rename(folder, moved);
                fs::create_directory_symlink(moved, folder);
                lanes = moved;
                break;
            case Change::MovedToAnotherDiskAndLinked:
                // As mv does across file systems: copied, then removed.
                fs::copy(folder, moved, fs::copy_options::recursive);
                fs::remove_all(folder);
                fs::create_directory_symlink(moved, folder);
                lanes = moved;
                break;
            case Change::LinkedAfterTheStart:
                // Moved while the program was stopped; at its next start the folder is missing, the
                // settings make an empty one, and the operator puts the link in its place.
                action->Stop();
                action.reset();
                fs::create_directories(moved.parent_path());
                fs::rename(folder, moved);
                action = owner();
                load(*action);
                action->Start();
                ASSERT_TRUE(fs::is_empty(folder));
                fs::remove(folder);
                fs::create_directory_symlink(moved, folder);
                lanes = moved;
                break;
            case Change::SecondMount:
                // The settings name the folder through the second mount; the core reloads them.
                std::ofstream(root_ / "LPR" / "Lanekeeper.ini") << PerLaneSettings(second.string());
                load(*action);
                ASSERT_EQ(action->ExportPath, second.wstring());
                break;
        }
        write(*action, lanes, kFirst, kFirst + kSecond);
        action->Stop();
        std::string expected;
        for (int n = 0; n < kFirst + kSecond; ++n) expected += "P" + std::to_string(n) + "\r\n";
        for (int lane = 0; lane < kLanes; ++lane)
            EXPECT_EQ(ReadAll(laneFile(lanes, lane)), expected) << "lane " << lane;
        ExpectStoreAndFolderHoldTheSameFiles(action->m_Recorder, lanes);
    }
}

// The store's owner of a ring of 100 records, with a file per lane in `folder` (PerLaneSettings) that
// takes the plate alone.
std::unique_ptr<CIExpFileAction> PerLaneOwnerOfARingOf100(const fs::path& root, const fs::path& folder) {
    std::ofstream(root / "LPR" / "Lanekeeper.ini") << PerLaneSettings(folder.string());
    auto action = std::make_unique<CIExpFileAction>();
    action->m_Recorder.m_DataBlocks = action->m_Recorder.m_Capacity = 100;
    action->OpenRecycleStoreAsOwner();
    action->LoadAll_ExpFileSettingFromFile();
    for (auto& [name, flag] : action->m_ItemEnable) flag = name == L"RecogPlateID";
    return action;
}

// Records from..to-1 of the lanes `lanes` in turn, through the writer's job code.
void WriteLanes(CIExpFileAction& action, const std::vector<int>& lanes, int from, int to) {
    for (int n = from; n < to; ++n) {
        for (const int lane : lanes) {
            Recognition_Log log = Record(1, L"P" + std::to_wstring(n));
            log.LaneID = lane;
            action.ExecuteExportCmd(*action.BuildExportCmd(log, tagRegistered_Info_inner{}));
        }
    }
}

// The lines of records from..to-1 of a lane file.
std::string LaneLines(int from, int to) {
    std::string text;
    for (int n = from; n < to; ++n) text += "P" + std::to_string(n) + "\r\n";
    return text;
}

std::string LaneFile(int lane) { return "EVENT_" + std::to_string(lane + 1) + ".txt"; }

// The export folder of a file per lane, appended to, renamed on its disk and a new folder made under its
// name (as an operator puts the files so far aside): the writer goes on with new lane files there, and
// when the records of the old ones leave the ring, whose paths now reach the new files, the new lane
// files keep every line and the old ones stay where they went.
TEST_F(CIExpFileActionTest, NewLaneFilesUnderTheFoldersOldNameKeepEveryLineWhenTheOldRecordsLeave) {
    constexpr int kFirst = 10, kSecond = 70;
    const std::vector<int> lanes = {0, 1, 2};
    const fs::path folder = root_ / "lanes", aside = root_ / "lanes.old";
    fs::create_directories(folder);
    auto action = PerLaneOwnerOfARingOf100(root_, folder);
    WriteLanes(*action, lanes, 0, kFirst);
    fs::rename(folder, aside);
    fs::create_directories(folder);
    WriteLanes(*action, lanes, kFirst, kFirst + kSecond);
    for (const int lane : lanes) {
        EXPECT_EQ(ReadAll(folder / LaneFile(lane)), LaneLines(kFirst, kFirst + kSecond)) << "lane " << lane;
        EXPECT_EQ(ReadAll(aside / LaneFile(lane)), LaneLines(0, kFirst)) << "lane " << lane << ", put aside";
    }
    ExpectStoreAndFolderHoldTheSameFiles(action->m_Recorder, folder);
}

// The export folder of a file per lane, appended to, copied and a link left in its place just after a
// start: the lane files come back under new inode numbers, which the records read back at the start do
// not count. While the other lanes write, the oldest records of a lane that writes nothing leave the
// ring: its copied file stays while any of its records is left, and keeps every line.
TEST_F(CIExpFileActionTest, LaneFilesCopiedWithALinkLeftJustAfterAStartKeepEveryLine) {
    constexpr int kFirst = 40, kSecond = 20;
    const fs::path folder = root_ / "lanes", copy = root_ / "copy";
    fs::create_directories(folder);
    WriteLanes(*PerLaneOwnerOfARingOf100(root_, folder), {0, 1, 2}, 0, kFirst);
    auto action = PerLaneOwnerOfARingOf100(root_, folder);
    fs::copy(folder, copy, fs::copy_options::recursive);
    fs::remove_all(folder);
    fs::create_directory_symlink(copy, folder);
    WriteLanes(*action, {1, 2}, kFirst, kFirst + kSecond);
    WriteLanes(*action, {0}, kFirst, kFirst + kSecond);
    for (const int lane : {0, 1, 2})
        EXPECT_EQ(ReadAll(copy / LaneFile(lane)), LaneLines(0, kFirst + kSecond)) << "lane " << lane;
    ExpectStoreAndFolderHoldTheSameFiles(action->m_Recorder, copy);
}

// A full disk with a file per lane, appended to: a job that finds no room gets it from the files of the
// other lanes (their records leave the ring until one of them is deleted), never from its own file, and
// no record is given up while a file can be recycled.
TEST_F(CIExpFileActionTest, FullDiskWithAFilePerLaneDropsNoRecordWhileAFileCanBeRecycled) {
    platform::testing::SmallFileSystem disk(root_ / "small", 200 << 10);
    if (!disk.Mounted()) GTEST_SKIP() << disk.Why();
    const fs::path folder = root_ / "small";
    std::ofstream(root_ / "LPR" / "Lanekeeper.ini") << PerLaneSettings(folder.string());
    auto action = std::make_unique<CIExpFileAction>();
    action->m_Recorder.m_DataBlocks = action->m_Recorder.m_Capacity = 1000;
    action->OpenRecycleStoreAsOwner();
    action->LoadAll_ExpFileSettingFromFile();
    constexpr int kLanes = 3;
    auto laneFile = [&](int lane) { return folder / ("EVENT_" + std::to_string(lane + 1) + ".txt"); };
    auto run = [&](int n, int lane) {
        Recognition_Log log = Record(1, L"P" + std::to_wstring(n));
        log.LaneID = lane;
        action->ExecuteExportCmd(*action->BuildExportCmd(log, tagRegistered_Info_inner{}));
    };
    // Each lane file over a few pages, all its records in the ring (every item on: about 100 bytes a
    // record).
    for (int n = 0; n < 100; ++n)
        for (int lane = 0; lane < kLanes; ++lane) run(n, lane);
    ASSERT_TRUE(disk.Fill());
    int recycled = 0;
    for (int n = 100; n < 160; ++n) {
        for (int lane = 0; lane < kLanes; ++lane) {
            SCOPED_TRACE("record " + std::to_string(n) + ", lane " + std::to_string(lane));
            const std::string before = fs::exists(laneFile(lane)) ? ReadAll(laneFile(lane)) : std::string();
            if (n > 100 && before.empty()) ++recycled;
            run(n, lane);
            const std::string after = ReadAll(laneFile(lane));
            ASSERT_GT(after.size(), before.size()) << "the record was given up";
            ASSERT_EQ(after.substr(0, before.size()), before) << "the file being written lost its lines";
            ASSERT_NE(after.find("P" + std::to_string(n) + "\r\n", before.size()), std::string::npos);
        }
    }
    EXPECT_GT(recycled, 0) << "no lane file made room";
    ExpectStoreAndFolderHoldTheSameFiles(action->m_Recorder, folder, "filler");

    // With recycling off, a new lane's file finds no room: the job is given up, and neither its file nor
    // a record of it is left.
    ASSERT_TRUE(disk.Fill());
    action->EnRecycle = 0;
    run(160, kLanes);
    EXPECT_FALSE(fs::exists(laneFile(kLanes)));
    ExpectStoreAndFolderHoldTheSameFiles(action->m_Recorder, folder, "filler");
}

// A writer killed while it makes a new export file (a real process, killed by the kernel at its first
// write past a file size limit of nothing, or held in its open of the file and killed there): any file
// it leaves is in a record of the store, so it is recycled like any other.
TEST_F(CIExpFileActionTest, AFileMadeJustBeforeAKillIsRecorded) {
    Settings("EnExportFile=1\nExoprt_FileName_Mode=1\n");
    const fs::path folder = root_ / "LPR" / "Export";
    fs::create_directories(folder);
    {
        SCOPED_TRACE("killed at its first write");
        const pid_t writer = ::fork();
        if (writer == 0) {
            auto action = Owner();  // the store is open and sized before the limit
            const rlimit noCore{0, 0};
            ::setrlimit(RLIMIT_CORE, &noCore);
            rlimit size{};
            ::getrlimit(RLIMIT_FSIZE, &size);
            size.rlim_cur = 0;
            ::setrlimit(RLIMIT_FSIZE, &size);
            ::signal(SIGXFSZ, SIG_DFL);
            action->ExecuteExportCmd(
                *action->BuildExportCmd(Record(1, L"FIRST"), tagRegistered_Info_inner{}));
            ::_exit(0);
        }
        ASSERT_GT(writer, 0);
        int status = 0;
        ASSERT_EQ(::waitpid(writer, &status, 0), writer);
        ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGXFSZ) << status;
        CExportFileRecorder store;
        store.OpenStore();
        ExpectStoreAndFolderHoldTheSameFiles(store, folder);
    }

    SCOPED_TRACE("killed in its open of the file");
    // The kernel holds the writer's open of a file in the export folder until this process answers.
    const int watch = ::fanotify_init(FAN_CLASS_CONTENT | FAN_CLOEXEC | FAN_NONBLOCK, O_RDONLY | O_CLOEXEC);
    if (watch < 0)
        GTEST_SKIP() << "watching opens needs the right to administer the system: " << strerror(errno);
    if (::fanotify_mark(watch, FAN_MARK_ADD, FAN_OPEN_PERM | FAN_EVENT_ON_CHILD, AT_FDCWD, folder.c_str()) !=
        0) {
        const int cause = errno;
        ::close(watch);
        // A kernel built without permission events answers EINVAL.
        if (cause == EINVAL) GTEST_SKIP() << "the kernel holds no open for an answer";
        FAIL() << "watching the export folder: " << strerror(cause);
    }
    const fs::path realFolder = fs::canonical(folder);
    const pid_t writer = ::fork();
    if (writer == 0) {
        auto action = Owner();
        action->ExecuteExportCmd(*action->BuildExportCmd(Record(1), tagRegistered_Info_inner{}));
        ::_exit(0);
    }
    ASSERT_GT(writer, 0);
    // Answers every open; the writer's open of a file in the folder is answered once the writer is killed.
    fs::path made;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (made.empty() && std::chrono::steady_clock::now() < deadline) {
        pollfd p{watch, POLLIN, 0};
        if (::poll(&p, 1, 100) <= 0) continue;
        alignas(fanotify_event_metadata) char buffer[4096];
        ssize_t n = ::read(watch, buffer, sizeof buffer);
        if (n <= 0) continue;
        for (auto* e = reinterpret_cast<fanotify_event_metadata*>(buffer); FAN_EVENT_OK(e, n);
             e = FAN_EVENT_NEXT(e, n)) {
            if (e->fd < 0) continue;
            char link[PATH_MAX] = {};
            const ssize_t size =
                ::readlink(("/proc/self/fd/" + std::to_string(e->fd)).c_str(), link, sizeof link - 1);
            const fs::path opened(std::string(link, size > 0 ? size_t(size) : 0));
            if (e->pid == writer && opened.parent_path() == realFolder) {
                ::kill(writer, SIGKILL);
                made = opened;
            }
            fanotify_response answer{e->fd, FAN_ALLOW};
            (void)!::write(watch, &answer, sizeof answer);
            ::close(e->fd);
        }
    }
    int status = 0;
    if (made.empty()) ::kill(writer, SIGKILL);
    ::close(watch);  // answers an open still held, so that the writer can end
    ::waitpid(writer, &status, 0);
    ASSERT_FALSE(made.empty()) << "the writer opened no file in the export folder";
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
    ASSERT_TRUE(fs::exists(made)) << made;
    CExportFileRecorder store;
    store.OpenStore();
    ExpectStoreAndFolderHoldTheSameFiles(store, folder);
}

// A path that the recycling store cannot hold is never written: the store could neither delete nor keep
// the file.
TEST_F(CIExpFileActionTest, PathTooLongForTheStoreIsNotWritten) {
    fs::path folder = root_ / "deep";
    auto action = OwnerOfDeepFolder("EnExportFile=1\n", folder, 900, 200);
    const int before = action->m_Recorder.GetLogCnt();
    action->ExecuteExportCmd(*action->BuildExportCmd(Record(1), tagRegistered_Info_inner{}));
    EXPECT_FALSE(fs::exists(folder / "LPR_EventLog.txt"));
    EXPECT_EQ(action->m_Recorder.GetLogCnt(), before);
}

TEST_F(CIExpFileActionTest, EmptyExportFolderMeansTheDefaultFolder) {
    for (const char* value : {"", "   "}) {
        SCOPED_TRACE(std::string("ExportPath=") + value);
        Settings(std::string("EnExportFile=1\nExportPath=") + value + "\n");
        auto action = Owner();
        EXPECT_EQ(action->ExportPath, root_.wstring() + L"/LPR/Export");
        auto job = action->BuildExportCmd(Record(1), tagRegistered_Info_inner{});
        EXPECT_EQ(job->Path(), root_.wstring() + L"/LPR/Export/LPR_EventLog.txt");
    }
}

TEST_F(CIExpFileActionTest, FileHeldByAnotherProcessFailsWithoutDeleting) {
    Settings("EnExportFile=1\n");
    auto action = Owner();
    const fs::path old = Export("old.txt");
    std::ofstream(old) << "old";
    action->m_Recorder.PushBKLog(old.wstring());
    const fs::path target = Export("LPR_EventLog.txt");
    std::ofstream(target) << "kept";

    int ready[2], release[2];
    ASSERT_EQ(::pipe(ready), 0);
    ASSERT_EQ(::pipe(release), 0);
    const pid_t child = ::fork();
    if (child == 0) {
        platform::OpenExclusiveNoWait(target, O_RDWR);  // held until this process ends
        char c = 1;
        (void)!::write(ready[1], &c, 1);
        (void)!::read(release[0], &c, 1);
        ::_exit(0);
    }
    char c;
    ASSERT_EQ(::read(ready[0], &c, 1), 1);
    auto job = action->BuildExportCmd(Record(1), tagRegistered_Info_inner{});
    action->ExecuteExportCmd(*job);
    (void)!::write(release[1], &c, 1);
    int status = 0;
    ::waitpid(child, &status, 0);

    EXPECT_EQ(ReadAll(target), "kept");
    EXPECT_TRUE(fs::exists(old));
    EXPECT_EQ(action->m_Recorder.GetLogCnt(), 1);
}

// ---- The ring over shares that come and go ----
//
// One file per vehicle, a ring of 100 records, and the share mounted after the program's start, the
// folder copied to another disk with a link left in its place, a share that numbers its files anew at
// each mount, and a small share over starts that each came before its mount. After every vehicle the
// folder holds no more than the ring's files, none of the newest 100 vehicles' files is gone, and any
// other file there is named by a line.

constexpr int kRing = 100;
constexpr int kSkipped = 77;

// What a case found wrong (or why it could not run), one line each.
using Findings = std::vector<std::string>;

using platform::testing::BindMount;
using platform::testing::SmallFileSystem;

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
        const Recognition_Log log = Record(1, L"V" + std::to_wstring(n));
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

// The writer's tests over shares that come and go, each in a child process with a mount namespace of
// its own, so that its file systems (tmpfs of a set size) go with it and nothing is mounted on the
// machine.
class RecycleRingMounts : public CIExpFileActionTest {
  protected:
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
};

// A share mounted just after the start: the records read back at the start reach no file then, and
// the run before's files on the share still leave with them. Two vehicles come before the share in the
// second run: their files stay under it, out of the share's sight, and a line names each once its
// record has left the ring.
TEST_F(RecycleRingMounts, AShareMountedAfterTheStart) {
    RunWithOwnMounts([&](Findings& findings) {
        const fs::path server = root_ / "server", folder = root_ / "share";
        const SmallFileSystem disk(server, 4 << 20);
        if (!disk.Mounted()) return findings.push_back(disk.Why());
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
            std::optional<BindMount> share(std::in_place, server, folder);
            if (!share->Mounted()) return findings.push_back(share->Why());
            for (int k = 0; k < kRing && findings.empty(); ++k) {
                site.Vehicle(int(site.Vehicles()));
                site.Check(lines, "run " + std::to_string(run) + ", vehicle " + std::to_string(k), findings);
            }
            site.Stop();
            share.reset();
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
            const SmallFileSystem firstDisk(first, 4 << 20), secondDisk(second, 4 << 20);
            for (const SmallFileSystem* disk : {&firstDisk, &secondDisk})
                if (!disk->Mounted()) return findings.push_back(disk->Why());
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
        std::optional<SmallFileSystem> share(std::in_place, folder, 4 << 20);
        if (!share->Mounted()) return findings.push_back(share->Why());
        platform::DebugCapture lines;
        Site site(root_, folder);
        site.Start();
        for (int mount = 0; mount < 5 && findings.empty(); ++mount) {
            if (mount > 0) {
                // The same files, on a file system mounted anew.
                fs::remove_all(aside);
                fs::copy(folder, aside, fs::copy_options::recursive);
                share.reset();
                share.emplace(folder, 4 << 20);
                if (!share->Mounted()) return findings.push_back(share->Why());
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
        const SmallFileSystem disk(server, 1 << 20);
        if (!disk.Mounted()) return findings.push_back(disk.Why());
        platform::DebugCapture lines;
        Site site(root_, folder);
        for (int start = 0; start < 5 && findings.empty(); ++start) {
            site.Start();
            std::optional<BindMount> share(std::in_place, server, folder);
            if (!share->Mounted()) return findings.push_back(share->Why());
            for (int k = 0; k < 60 && findings.empty(); ++k) {
                site.Vehicle(int(site.Vehicles()));
                site.Check(lines, "start " + std::to_string(start) + ", vehicle " + std::to_string(k),
                           findings);
            }
            site.Stop();
            share.reset();
        }
    });
}

}  // namespace
}  // namespace lanekeeper::testing
