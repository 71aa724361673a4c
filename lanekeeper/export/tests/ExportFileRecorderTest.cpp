// The export file recycling store over its real part files: sizing, raw record layout, rebuilding the
// ring after a restart, recycling of old files, and the files it must never delete.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "lanekeeper/export/CExportFileRecorder.h"
#include "lanekeeper/stores/StoreHelpers.h"
#include "platform/base/sandbox.h"

namespace lanekeeper::testing {
namespace {

namespace fs = std::filesystem;
constexpr uintmax_t kPartSize = 25605120;

class ExportFileRecorderTest : public ::testing::Test {
  protected:
    void SetUp() override {
        root_ = fs::path(platform::RuntimeRoot()) / "recycle";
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
        std::vector<std::wstring> recorded;
        for (int i = 0, slot = store.m_Front; i < store.GetLogCnt();
             ++i, slot = (slot + 1) % store.m_Capacity) {
            CExportFileRecorder::RecordBuffer record{};
            if (!store.ReadRecord(record, slot)) continue;
            std::u16string units;
            for (size_t k = 0; k < 256 && (record[512 + 2 * k] | record[513 + 2 * k]); ++k)
                units.push_back(char16_t(record[512 + 2 * k] | record[513 + 2 * k] << 8));
            recorded.push_back(fs::path(units).wstring());
        }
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

TEST_F(ExportFileRecorderTest, CutPathIsRecordedButNeverDeleted) {
    // A folder chain long enough that the file's path passes 256 units; the first 256 units name a
    // bystander file that a deletion of the cut path would hit.
    fs::path dir = files_;
    while (dir.wstring().size() < 200) dir /= "d123456789";
    ASSERT_LT(dir.wstring().size(), 250u) << "sandbox root too long for this case";
    const size_t cutAt = 256 - dir.wstring().size() - 1;
    const std::string leaf = std::string(cutAt, 'x') + std::string(60, 'y');
    fs::create_directories(dir / leaf);
    const fs::path longFile = dir / leaf / std::string(40, 'z');
    std::ofstream(longFile) << "x";
    const fs::path bystander = dir / std::string(cutAt, 'x');
    std::ofstream(bystander) << "x";
    ASSERT_EQ(bystander.wstring().size(), 256u);
    ASSERT_GE(longFile.wstring().size(), 300u);

    CExportFileRecorder store;
    store.OpenStore();
    ASSERT_EQ(store.PushBKLog(longFile.wstring()), 1);
    const auto raw = Raw(1, 0);
    EXPECT_NE(raw[510], 0);  // unit 255 kept, no NUL
    store.PushBKLog(MakeFile("later.txt"));
    ASSERT_EQ(store.PopBKData(), 1);
    EXPECT_TRUE(fs::exists(longFile));
    EXPECT_TRUE(fs::exists(bystander));
}

}  // namespace
}  // namespace lanekeeper::testing
