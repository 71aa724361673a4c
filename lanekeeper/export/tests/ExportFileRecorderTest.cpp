// The export file recycling store over its real part files: sizing, raw record layout, rebuilding the
// ring after a restart, recycling of old files, and the files it must never delete.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "lanekeeper/export/CExportFileRecorder.h"
#include "lanekeeper/stores/StoreHelpers.h"
#include "platform/base/debug.h"
#include "platform/base/sandbox.h"
#include "platform/base/text.h"

namespace lanekeeper::testing {
namespace {

namespace fs = std::filesystem;
constexpr uintmax_t kPartSize = 25605120;

class ExportFileRecorderTest : public ::testing::Test {
  protected:
    void SetUp() override {
        root_ = fs::path(platform::RuntimeRoot()) / "recycle";
        fs::remove_all(root_);
        fs::create_directories(root_);
        SetExeDirectoryOverride(root_.wstring() + L"/");
        files_ = root_ / "files";
        fs::create_directories(files_);
    }
    void TearDown() override { SetExeDirectoryOverride(L""); }

    fs::path Part(int n) const {
        return root_ / "LPR" / "RDatabase" / (n == 0 ? "ExpFileRecycle_000.ini" : "ExpFileRecycle_001.ini");
    }
    std::wstring MakeFile(const std::string& name) {
        const fs::path p = files_ / name;
        std::ofstream(p) << "x";
        return p.wstring();
    }
    std::vector<uint8_t> Raw(int part, int slot) {
        std::ifstream in(Part(part), std::ios::binary);
        in.seekg(std::streamoff(slot) * 512);
        std::vector<uint8_t> block(512);
        in.read(reinterpret_cast<char*>(block.data()), 512);
        return block;
    }
    static int32_t Int(const std::vector<uint8_t>& b, size_t at) {
        return int32_t(b[at] | b[at + 1] << 8 | b[at + 2] << 16 | uint32_t(b[at + 3]) << 24);
    }

    fs::path root_;
    fs::path files_;
};

TEST_F(ExportFileRecorderTest, FirstStartMakesZeroPartsAndRecordsSitAtTheirOffsets) {
    CExportFileRecorder store;
    store.OpenStore();
    ASSERT_EQ(fs::file_size(Part(0)), kPartSize);
    ASSERT_EQ(fs::file_size(Part(1)), kPartSize);
    EXPECT_EQ(store.GetLogCnt(), 0);
    const std::wstring a = MakeFile("a.txt");
    const std::wstring b = MakeFile("b.txt");
    ASSERT_EQ(store.PushBKLog(a), 1);
    ASSERT_EQ(store.PushBKLog(b), 1);
    EXPECT_EQ(store.GetLogCnt(), 2);

    const auto head = Raw(0, 1);
    EXPECT_EQ(Int(head, 0), 1);
    EXPECT_EQ(Int(head, 4), 1);
    EXPECT_TRUE(std::all_of(head.begin() + 8, head.end(), [](uint8_t c) { return c == 0; }));
    const auto path = Raw(1, 1);
    for (size_t i = 0; i < b.size(); ++i) {
        EXPECT_EQ(path[2 * i], uint8_t(b[i]));
        EXPECT_EQ(path[2 * i + 1], 0);
    }
    EXPECT_EQ(path[2 * b.size()], 0);
    EXPECT_EQ(Int(Raw(0, 0), 4), 0);
}

TEST_F(ExportFileRecorderTest, WrongSizedPartZeroRewritesBoth) {
    {
        CExportFileRecorder store;
        store.OpenStore();
        store.PushBKLog(MakeFile("a.txt"));
    }
    fs::resize_file(Part(0), 1000);
    CExportFileRecorder store;
    store.OpenStore();
    EXPECT_EQ(fs::file_size(Part(0)), kPartSize);
    EXPECT_EQ(store.GetLogCnt(), 0);
    EXPECT_EQ(Raw(1, 0)[0], 0);  // the path of part 1 is gone too
}

TEST_F(ExportFileRecorderTest, RestartContinuesSequenceAndPositions) {
    {
        CExportFileRecorder store;
        store.OpenStore();
        for (const char* name : {"a.txt", "b.txt", "c.txt"}) store.PushBKLog(MakeFile(name));
    }
    CExportFileRecorder store;
    store.OpenStore();
    EXPECT_EQ(store.GetLogCnt(), 3);
    EXPECT_EQ(store.m_Rear, 3);
    ASSERT_EQ(store.PushBKLog(MakeFile("d.txt")), 1);
    EXPECT_EQ(Int(Raw(0, 3), 4), 3);
    EXPECT_TRUE(fs::exists(files_ / "a.txt"));
    EXPECT_EQ(store.GetLogCnt(), 4);
}

TEST_F(ExportFileRecorderTest, FullRingAfterRestartRecyclesTheOldestFile) {
    const std::wstring oldest = MakeFile("oldest.txt");
    const std::wstring second = MakeFile("second.txt");
    {
        CExportFileRecorder store;
        store.OpenStore();
    }
    {
        // Every slot used, slot 0 the oldest; written raw as a long-running store leaves it.
        std::vector<uint8_t> part0(kPartSize, 0), part1(kPartSize, 0);
        for (int i = 0; i < 50000; ++i) {
            part0[size_t(i) * 512] = 1;
            const uint32_t seq = uint32_t(i) + 7;
            for (int k = 0; k < 4; ++k) part0[size_t(i) * 512 + 4 + k] = uint8_t(seq >> (8 * k));
        }
        for (const auto& [slot, path] : {std::pair{0, oldest}, std::pair{1, second}})
            for (size_t i = 0; i < path.size(); ++i) part1[size_t(slot) * 512 + 2 * i] = uint8_t(path[i]);
        std::ofstream(Part(0), std::ios::binary).write(reinterpret_cast<char*>(part0.data()), part0.size());
        std::ofstream(Part(1), std::ios::binary).write(reinterpret_cast<char*>(part1.data()), part1.size());
    }
    CExportFileRecorder store;
    store.OpenStore();
    EXPECT_EQ(store.GetLogCnt(), 50000);
    EXPECT_EQ(store.m_Front, store.m_Rear);
    ASSERT_EQ(store.PushBKLog(MakeFile("new.txt")), 1);
    EXPECT_FALSE(fs::exists(oldest));
    EXPECT_TRUE(fs::exists(second));
    EXPECT_EQ(Int(Raw(0, 0), 4), 50007);
    EXPECT_EQ(store.GetLogCnt(), 50000);
    ASSERT_EQ(store.PushBKLog(MakeFile("newer.txt")), 1);
    EXPECT_FALSE(fs::exists(second));
}

TEST_F(ExportFileRecorderTest, TheFileBeingAppendedToIsNeverDeleted) {
    CExportFileRecorder store;
    store.OpenStore();
    const std::wstring live = MakeFile("LPR_EventLog.txt");
    for (int i = 0; i < 50001; ++i) ASSERT_EQ(store.PushBKLog(live), 1);
    EXPECT_EQ(store.GetLogCnt(), 1);
    EXPECT_EQ(store.PopBKDataBatch(), 0);
    EXPECT_TRUE(fs::exists(live));
    // A running job's file survives a pop as well.
    const std::wstring other = MakeFile("other.txt");
    store.PushBKLog(other);
    store.PushBKLog(live);
    store.PopBKData(other);
    EXPECT_TRUE(fs::exists(other));
}

TEST_F(ExportFileRecorderTest, BatchOnASmallRingStopsAtTheNewestRecordWhichKeepsItsFile) {
    CExportFileRecorder store;
    store.OpenStore();
    std::vector<std::wstring> paths;
    for (int i = 0; i < 10; ++i) paths.push_back(MakeFile("f" + std::to_string(i) + ".txt"));
    for (const auto& p : paths) store.PushBKLog(p);
    EXPECT_EQ(store.PopBKDataBatch(), 0);
    EXPECT_EQ(store.GetLogCnt(), 1);
    EXPECT_EQ(store.m_Front, 9);
    for (int i = 0; i < 9; ++i) EXPECT_FALSE(fs::exists(paths[i])) << i;
    EXPECT_TRUE(fs::exists(paths[9]));  // still named by the newest record
    EXPECT_EQ(store.PopBKData(), 0);
    EXPECT_EQ(store.m_Front, 9);
    store.PushBKLog(MakeFile("next.txt"));
    EXPECT_EQ(store.GetLogCnt(), 2);
}

// Each file in the folder is named by a record of the store or gone, through failed writes of files of
// their own (user-defined names) and of the one appended file.
TEST_F(ExportFileRecorderTest, EveryRecordedFileStaysRecordedOrIsDeleted) {
    auto recordedOrGone = [&](CExportFileRecorder& store) {
        const std::vector<std::wstring> recorded = store.RecordedPaths();
        for (const auto& entry : fs::directory_iterator(files_))
            EXPECT_NE(std::find(recorded.begin(), recorded.end(), entry.path().wstring()), recorded.end())
                << entry.path() << " is in no record";
    };
    CExportFileRecorder store;
    store.OpenStore();
    const std::wstring a = MakeFile("a.txt"), b = MakeFile("b.txt"), c = MakeFile("c.txt");
    for (const auto& p : {a, b, c}) store.PushBKLog(p);
    // The write of d failed: a and b make room, c is the newest record and stays with its file.
    store.PopBKDataBatch(files_.wstring() + L"/d.txt");
    EXPECT_FALSE(fs::exists(a));
    EXPECT_FALSE(fs::exists(b));
    EXPECT_TRUE(fs::exists(c));
    recordedOrGone(store);
    const std::wstring d = MakeFile("d.txt");
    store.PushBKLog(d);
    store.PopBKDataBatch(files_.wstring() + L"/e.txt");
    EXPECT_FALSE(fs::exists(c));
    EXPECT_TRUE(fs::exists(d));
    recordedOrGone(store);

    // A record of the file being written that no newer record names stays, and the batch stops there.
    const std::wstring live = MakeFile("live.txt"), other = MakeFile("other.txt");
    store.PushBKLog(live);
    store.PushBKLog(other);
    EXPECT_EQ(store.PopBKDataBatch(live), 0);
    EXPECT_FALSE(fs::exists(d));
    EXPECT_TRUE(fs::exists(live));
    EXPECT_EQ(store.GetLogCnt(), 2);
    recordedOrGone(store);
}

// Several records name one file (a file per lane, appended to): freeing the oldest of them keeps the
// file, and only the last record of a file takes it along.
TEST_F(ExportFileRecorderTest, FileNamedByANewerRecordOutlivesTheOlderRecords) {
    CExportFileRecorder store;
    store.OpenStore();
    const std::wstring a = MakeFile("lane1.txt"), b = MakeFile("lane2.txt"), c = MakeFile("lane3.txt");
    for (int round = 0; round < 2; ++round)
        for (const auto& p : {a, b, c}) ASSERT_EQ(store.PushBKLog(p), 1);
    for (int i = 0; i < 3; ++i) ASSERT_EQ(store.PopBKData(), 1);
    for (const auto& p : {a, b, c}) EXPECT_TRUE(fs::exists(p)) << fs::path(p);
    ASSERT_EQ(store.PopBKData(), 1);
    EXPECT_FALSE(fs::exists(a)) << "its last record is gone";
    // The counts come back with the store after a restart.
    CExportFileRecorder reopened;
    store.Close();
    reopened.OpenStore();
    ASSERT_EQ(reopened.PushBKLog(b), 1);
    ASSERT_EQ(reopened.PopBKData(), 1);
    EXPECT_TRUE(fs::exists(b)) << "still named by a newer record";
}

// One file recorded under several spellings of its folder (a trailing or doubled separator, "./", a link):
// its records count together, also as read back after a restart, so the file stays while any of them
// is left; a file of the folder that no record names any more goes.
TEST_F(ExportFileRecorderTest, RecordsOfOneFileUnderOtherSpellingsOfItsFolderCountTogether) {
    const std::wstring lane = MakeFile("lane.txt"), other = MakeFile("other.txt");
    fs::create_directory_symlink(files_, root_ / "link");
    const std::wstring folder = files_.wstring();
    const std::wstring spellings[] = {folder + L"//lane.txt", folder + L"/./lane.txt",
                                      (root_ / "link").wstring() + L"/lane.txt"};
    {
        CExportFileRecorder store;
        store.OpenStore();
        ASSERT_EQ(store.PushBKLog(lane), 1);
        ASSERT_EQ(store.PushBKLog(other), 1);
        for (const std::wstring& path : spellings) ASSERT_EQ(store.PushBKLog(path), 1);
    }
    CExportFileRecorder store;
    store.OpenStore();
    ASSERT_EQ(store.GetLogCnt(), 5);
    ASSERT_EQ(store.PopBKData(), 1);
    EXPECT_TRUE(fs::exists(lane)) << "newer records name it by other spellings";
    ASSERT_EQ(store.PopBKData(), 1);
    EXPECT_FALSE(fs::exists(other));
    for (int i = 0; i < 2; ++i) {
        ASSERT_EQ(store.PopBKData(), 1);
        EXPECT_TRUE(fs::exists(lane));
    }
}

// A record that leaves while its path reaches another file than the one it counts for, or while it
// counts for none: the file its path reaches now goes with it, unless a record of the ring counts that
// file, another record names it through another spelling of its folder, or it is the file being
// written; a file so kept is named in a line. A file renamed on its disk stays where it went. (A file
// made anew replaces the old one by a rename, so that it cannot take the old one's inode number.)
TEST_F(ExportFileRecorderTest, ARecordLeavingWithItsPathOnAnotherFileTakesThatFileUnlessTheRingHoldsIt) {
    enum class Change {
        MadeAfterItsRecord,
        RenamedAndMadeAnew,
        LinkToAnotherRecordsFile,
        BeingWritten,
        Spelled
    };
    const struct {
        const char* what;
        Change change;
        bool kept;
    } cases[] = {
        {"recorded before it was made", Change::MadeAfterItsRecord, false},
        {"renamed on its disk, made anew and recorded again", Change::RenamedAndMadeAnew, true},
        {"a link to the file of a newer record in its place", Change::LinkToAnotherRecordsFile, true},
        {"made anew and being written", Change::BeingWritten, true},
        {"made anew, named by a record through a link", Change::Spelled, true},
    };
    const fs::path link = root_ / "link";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(Part(0).parent_path());
        fs::remove_all(files_);
        fs::create_directories(files_);
        fs::remove(link);
        const std::wstring a = (files_ / "a.txt").wstring();
        CExportFileRecorder store;
        store.OpenStore();
        std::wstring inUse;
        switch (c.change) {
            case Change::MadeAfterItsRecord:
                ASSERT_EQ(store.PushBKLog(a), 1);
                ASSERT_EQ(store.PushBKLog(MakeFile("b.txt")), 1);
                MakeFile("a.txt");
                break;
            case Change::RenamedAndMadeAnew:
                ASSERT_EQ(store.PushBKLog(MakeFile("a.txt")), 1);
                ASSERT_EQ(store.PushBKLog(MakeFile("b.txt")), 1);
                fs::rename(a, files_ / "a.old");
                ASSERT_EQ(store.PushBKLog(MakeFile("a.txt")), 1);
                break;
            case Change::LinkToAnotherRecordsFile:
                ASSERT_EQ(store.PushBKLog(MakeFile("a.txt")), 1);
                ASSERT_EQ(store.PushBKLog(MakeFile("c.txt")), 1);
                fs::remove(a);
                fs::create_hard_link(files_ / "c.txt", a);
                break;
            case Change::BeingWritten:
                ASSERT_EQ(store.PushBKLog(MakeFile("a.txt")), 1);
                ASSERT_EQ(store.PushBKLog(MakeFile("b.txt")), 1);
                fs::rename(MakeFile("a.new"), a);
                inUse = a;
                break;
            case Change::Spelled:
                ASSERT_EQ(store.PushBKLog(MakeFile("a.txt")), 1);
                // Recorded while the link was not there yet: it counts for no file.
                ASSERT_EQ(store.PushBKLog((link / "a.txt").wstring()), 1);
                fs::create_directory_symlink(files_, link);
                fs::rename(MakeFile("a.new"), a);
                break;
        }
        platform::DebugCapture lines;
        ASSERT_EQ(store.PopBKData(inUse), 1);
        EXPECT_EQ(fs::exists(a), c.kept);
        EXPECT_EQ(lines.Contains(fs::path(a).string()), c.kept) << "a line names the file kept";
        if (c.change == Change::RenamedAndMadeAnew) {
            EXPECT_TRUE(fs::exists(files_ / "a.old"));
        }
        if (c.change == Change::LinkToAnotherRecordsFile) {
            EXPECT_TRUE(fs::exists(files_ / "c.txt"));
        }
    }
}

// A batch that makes room for the file being written, with many records per file (a file per lane,
// appended to): the records go until a file is deleted, also past 50 and past the last record of the
// file being written, which moves to the newest place and keeps its file. In a ring with room left and
// in a full one; the ring reads back the same after a restart.
TEST_F(ExportFileRecorderTest, ABatchGoesOnUntilAFileIsDeletedAndKeepsTheFileBeingWritten) {
    struct Case {
        const char* what;
        int capacity, rounds;
        std::vector<const char*> order;  // the lanes in record order, one round
        std::vector<std::string> kept;   // the records left, oldest first
    } cases[] = {
        {"room left", 1000, 40, {"a", "b", "c"}, {"c", "a"}},
        {"a full ring", 10, 1, {"a", "b", "c", "b", "c", "b", "c", "b", "c", "b"}, {"a"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(Part(0).parent_path());
        std::map<std::string, std::wstring> lanes;
        for (const char* name : {"a", "b", "c"}) lanes[name] = MakeFile(std::string(name) + ".txt");
        auto names = [&](const std::vector<std::wstring>& paths) {
            std::vector<std::string> out;
            for (const auto& p : paths) out.push_back(fs::path(p).stem().string());
            return out;
        };
        {
            CExportFileRecorder store;
            store.m_DataBlocks = store.m_Capacity = c.capacity;
            store.OpenStore();
            for (int round = 0; round < c.rounds; ++round)
                for (const char* lane : c.order) ASSERT_EQ(store.PushBKLog(lanes[lane]), 1);
            store.PopBKDataBatch(lanes["a"]);
            EXPECT_TRUE(fs::exists(lanes["a"])) << "the file being written";
            for (const char* lane : {"b", "c"}) {
                const bool recorded = std::find(c.kept.begin(), c.kept.end(), lane) != c.kept.end();
                EXPECT_EQ(fs::exists(lanes[lane]), recorded) << lane;
            }
            EXPECT_EQ(names(store.RecordedPaths()), c.kept);
        }
        CExportFileRecorder store;
        store.m_DataBlocks = store.m_Capacity = c.capacity;
        store.OpenStore();
        EXPECT_EQ(names(store.RecordedPaths()), c.kept) << "after a restart";
        EXPECT_EQ(store.GetLogCnt(), int(c.kept.size()));
    }
}

// A path of 256 units or more is recorded whole (its rest in part 0), read back whole after a restart, and
// its file is deleted with its record; the file that its first 256 units name is not touched. A record
// written before long paths were kept whole (no length in part 0) names its file only in part: it is
// never deleted. A path that a record cannot hold is not recorded.
TEST_F(ExportFileRecorderTest, LongPathsAreRecordedWholeAndDeletedWithTheirRecords) {
    fs::path dir = files_;
    while (dir.wstring().size() < 200) dir /= "d123456789";
    ASSERT_LT(dir.wstring().size(), 250u) << "sandbox root too long for this case";
    const size_t cutAt = 256 - dir.wstring().size() - 1;
    const std::string x(cutAt, 'x');
    const fs::path bystander = dir / x;
    ASSERT_EQ(bystander.wstring().size(), 256u);
    const std::string deep = x + std::string(98, 'y') + "/" + std::string(200, 'z') + "/";
    struct Case {
        const char* what;
        std::string file;  // below dir
    } cases[] = {
        {"300 characters", x + std::string(60, 'y')},
        {"exactly 256 units", x},
        {"a character of two units across unit 256", x.substr(1) + "\xF0\x9F\x9A\x97" + "car"},
        {"a rest of 500 bytes", deep + std::string(200, 'w')},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(Part(0).parent_path());
        const fs::path file = dir / c.file;
        fs::create_directories(file.parent_path());
        std::ofstream(bystander) << "x";
        std::ofstream(file) << "x";
        const std::wstring path = platform::FromUtf8(file.string());
        {
            CExportFileRecorder store;
            store.OpenStore();
            ASSERT_EQ(store.PushBKLog(path), 1);
        }
        CExportFileRecorder store;
        store.OpenStore();
        EXPECT_EQ(store.RecordedPaths(), std::vector<std::wstring>{path});
        store.PushBKLog(MakeFile("later.txt"));
        ASSERT_EQ(store.PopBKData(), 1);
        EXPECT_FALSE(fs::exists(file));
        EXPECT_TRUE(file == bystander || fs::exists(bystander));
    }
    const std::wstring tooLong = platform::FromUtf8((dir / (deep + std::string(201, 'w'))).string());
    EXPECT_FALSE(CExportFileRecorder::CanRecord(tooLong));

    // A record of the older form: the path's first 256 units and nothing in part 0.
    const fs::path older = dir / cases[0].file;
    std::ofstream(bystander) << "x";
    std::ofstream(older) << "x";
    fs::remove_all(Part(0).parent_path());
    {
        CExportFileRecorder store;
        store.OpenStore();
        ASSERT_EQ(store.PushBKLog(older.wstring()), 1);
        EXPECT_EQ(store.PushBKLog(tooLong), 0);
    }
    {
        std::fstream part0(Part(0), std::ios::binary | std::ios::in | std::ios::out);
        part0.seekp(8);
        const std::string zeros(504, '\0');
        part0.write(zeros.data(), std::streamsize(zeros.size()));
    }
    CExportFileRecorder store;
    store.OpenStore();
    EXPECT_EQ(store.GetLogCnt(), 1) << "the path that did not fit was not recorded";
    store.PushBKLog(MakeFile("later.txt"));
    ASSERT_EQ(store.PopBKData(), 1);
    EXPECT_TRUE(fs::exists(older));
    EXPECT_TRUE(fs::exists(bystander));
}

}  // namespace
}  // namespace lanekeeper::testing
