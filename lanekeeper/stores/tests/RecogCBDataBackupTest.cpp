// Picture backup: file names, the JPEG files and their hard link, the user copy, and what happens when
// there is nothing to save or a file cannot be written.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "lanekeeper/stores/RecogCBDataBackup.h"
#include "lanekeeper/stores/tests/VehicleStoresFixture.h"
#include "platform/imaging/jpeg.h"
#include "platform/testing/file_size_limit.h"

namespace lanekeeper::testing {
namespace {

namespace fs = std::filesystem;

SYSTEMTIME At(int y, int mo, int d, int h, int mi, int s, int ms) {
    SYSTEMTIME t;
    t.wYear = static_cast<uint16_t>(y), t.wMonth = static_cast<uint16_t>(mo),
    t.wDay = static_cast<uint16_t>(d);
    t.wHour = static_cast<uint16_t>(h), t.wMinute = static_cast<uint16_t>(mi),
    t.wSecond = static_cast<uint16_t>(s);
    t.wMilliseconds = static_cast<uint16_t>(ms);
    return t;
}

class RecogCBDataBackupTest : public VehicleStoresFixture {
  protected:
    void SetUp() override {
        VehicleStoresFixture::SetUp();
        backup_ = std::make_unique<CRecogCBDataBackup>();
        backup_->SetBackupImageFolder(Path("img/LPR/BKRecogImg").wstring());
        backup_->SetHardLinkImageFolder(Path("img/LPR/HLinkRIDImg").wstring());
        log_.RecogID = 1234;
        log_.LaneID = 0;
        log_.RecogEventUTCTime = At(2024, 3, 5, 7, 8, 9, 45);
        log_.RecogEventLocalTime = At(2024, 3, 5, 15, 8, 9, 45);
        SetRecordText(log_.RecogPlateID, L"AB*12");
        log_.ImageWidth = 64;
        log_.ImageHeight = 48;
        // A grey frame with a bright stripe: Y U Y V pairs.
        frame_.assign(64 * 48 * 2, 128);
        for (size_t i = 0; i < frame_.size(); i += 2) frame_[i] = (i / 2) % 64 < 8 ? 235 : 100;
    }
    std::unique_ptr<CRecogCBDataBackup> backup_;
    Recognition_Log log_;
    std::vector<uint8_t> frame_;
};

TEST_F(RecogCBDataBackupTest, FileNames) {
    EXPECT_EQ(backup_->GetRecogImgFileName(log_), L"2024-03-05 07.08.09.045.jpg");
    EXPECT_EQ(backup_->GetRecogImgFileName_ForUser(log_), L"20240305150809045_1_AB_12.jpg");
    SetRecordText(log_.RecogPlateID, L"");
    EXPECT_EQ(backup_->GetRecogImgFileName_ForUser(log_), L"20240305150809045_1_NoName.jpg");
    SetRecordText(log_.RecogPlateID, L"../A/B\\C");
    log_.LaneID = 15;
    EXPECT_EQ(backup_->GetRecogImgFileName_ForUser(log_), L"20240305150809045_16_.._A_B_C.jpg")
        << "a plate text never names another folder";
}

TEST_F(RecogCBDataBackupTest, SavesThePictureItsHardLinkAndTheUserCopy) {
    backup_->SetUserBackupImage(Path("user").wstring(), 1);
    std::wstring user, bk, link;
    ASSERT_EQ(backup_->BackupImgToFile(log_, frame_.data(), user, bk, link), 0);
    EXPECT_EQ(bk, Path("img/LPR/BKRecogImg/2024-03-05 07.08.09.045.jpg").wstring());
    EXPECT_EQ(link, Path("img/LPR/HLinkRIDImg/1234.jpg").wstring());
    EXPECT_EQ(user, Path("user/20240305150809045_1_AB_12.jpg").wstring());
    EXPECT_EQ(CRecogCBDataBackup::HasBackupImage(0, bk), 1);
    struct stat a {
    }, b{};
    ASSERT_EQ(::stat(fs::path(bk).c_str(), &a), 0);
    ASSERT_EQ(::stat(fs::path(link).c_str(), &b), 0);
    EXPECT_EQ(a.st_ino, b.st_ino) << "a hard link, not a copy";
    for (const std::wstring& file : {bk, user}) {
        platform::imaging::Bitmap24 pic;
        ASSERT_TRUE(platform::imaging::LoadJpeg(fs::path(file), pic));
        EXPECT_EQ(pic.Width(), 64);
        EXPECT_EQ(pic.Height(), 48);
        EXPECT_GT(pic.Row(10)[2 * 3], 200) << "the bright stripe on the left";
        EXPECT_LT(pic.Row(10)[40 * 3], 130);
    }
}

// The temporaries of a save or a link cut short are removed from the picture and hard-link folders:
// regular files of the store's own names only, never through a link, never in the user's folder.
TEST_F(RecogCBDataBackupTest, LeftTemporariesOfItsOwnAreRemoved) {
    const fs::path pictures = Path("img/LPR/BKRecogImg"), links = Path("img/LPR/HLinkRIDImg");
    backup_->SetUserBackupImage(Path("user").wstring(), 1);
    auto touch = [](const fs::path& file) { std::ofstream(file) << "jpg"; };
    const fs::path outside = Path("outside.jpg");
    touch(outside);
    struct Case {
        fs::path path;
        bool removed;
    };
    const Case cases[] = {
        {pictures / "2024-03-05 07.08.09.045.jpg.saving", true},
        {links / "1234.jpg.saving", true},
        {links / "1234.jpg.linking", true},
        {pictures / "2024-03-05 07.08.09.045.jpg", false},
        {links / "1234.jpg", false},
        {pictures / "notes.jpg.saving", false},
        {pictures / "1.jpg.saving.txt", false},
        {pictures / ".jpg.saving", false},
        {Path("user/20240305150809045_1_AB_12.jpg.saving"), false},
    };
    for (const Case& c : cases) touch(c.path);
    fs::create_symlink(outside, links / "77.jpg.saving");
    fs::create_directory(pictures / "5.jpg.saving");
    EXPECT_EQ(backup_->RemoveLeftTemporaries(), 3);
    for (const Case& c : cases) EXPECT_EQ(fs::exists(c.path), !c.removed) << c.path;
    EXPECT_TRUE(fs::is_symlink(links / "77.jpg.saving")) << "a link is not the store's own file";
    EXPECT_TRUE(fs::exists(outside));
    EXPECT_TRUE(fs::is_directory(pictures / "5.jpg.saving"));
    EXPECT_EQ(backup_->RemoveLeftTemporaries(), 0);
}

// The hard-link folder on another volume, where no hard link to the picture can be made: the picture
// is written a second time under the link's name.
TEST_F(RecogCBDataBackupTest, WritesTheLinkNameAsACopyWhenNoLinkCanBeMade) {
    const fs::path other = fs::path("/dev/shm") / ("lpr-links-" + std::to_string(::getpid()));
    struct stat here {
    }, there{};
    if (::stat("/dev/shm", &there) != 0 || ::stat(folder_.c_str(), &here) != 0 || here.st_dev == there.st_dev)
        GTEST_SKIP() << "no second volume at /dev/shm";
    struct Remove {
        fs::path p;
        ~Remove() {
            std::error_code ec;
            fs::remove_all(p, ec);
        }
    } removeAfter{other};
    backup_->SetHardLinkImageFolder(other.wstring());
    std::wstring user, bk, link;
    ASSERT_EQ(backup_->BackupImgToFile(log_, frame_.data(), user, bk, link), 0);
    EXPECT_TRUE(user.empty()) << "user copy is off";
    EXPECT_EQ(link, (other / "1234.jpg").wstring());
    platform::imaging::Bitmap24 pic;
    EXPECT_TRUE(platform::imaging::LoadJpeg(fs::path(link), pic));
    EXPECT_EQ(pic.Width(), 64);
    EXPECT_TRUE(platform::imaging::LoadJpeg(fs::path(bk), pic));
}

// A file already under a record's name may belong to another record: two records of one instant name
// one backup picture, and an id given out again names an older record's hard link. Each record keeps
// its own picture, also when the next save fails.
TEST_F(RecogCBDataBackupTest, EachRecordKeepsItsOwnPicture) {
    auto brightness = [](const std::wstring& file) {
        platform::imaging::Bitmap24 pic;
        if (!platform::imaging::LoadJpeg(fs::path(file), pic)) return -1;
        return int{pic.Row(10)[40 * 3]};
    };
    // Grey frames of one level each.
    auto grey = [](uint8_t level) {
        std::vector<uint8_t> frame(64 * 48 * 2, 128);
        for (size_t i = 0; i < frame.size(); i += 2) frame[i] = level;
        return frame;
    };
    const std::vector<uint8_t> dark = grey(40), bright = grey(220);
    std::wstring user, bk, link;
    log_.RecogID = 1;
    ASSERT_EQ(backup_->BackupImgToFile(log_, dark.data(), user, bk, link), 0);
    const std::wstring first = link;

    // A second record of the same instant.
    log_.RecogID = 2;
    ASSERT_EQ(backup_->BackupImgToFile(log_, bright.data(), user, bk, link), 0);
    EXPECT_LT(brightness(first), 80) << "the first record's picture";
    EXPECT_GT(brightness(link), 180);
    EXPECT_GT(brightness(bk), 180) << "the instant's name holds the newest picture";

    // A third whose save fails: the pictures that were there stay as they were.
    log_.RecogID = 3;
    {
        platform::testing::FileSizeLimit full(100);
        EXPECT_EQ(backup_->BackupImgToFile(log_, dark.data(), user, bk, link), 1);
    }
    EXPECT_LT(brightness(first), 80);
    EXPECT_GT(brightness(Path("img/LPR/HLinkRIDImg/2.jpg").wstring()), 180);
    EXPECT_GT(brightness(Path("img/LPR/BKRecogImg/2024-03-05 07.08.09.045.jpg").wstring()), 180);

    // Record 1's id given out again at another instant: the old link is replaced, not written through.
    log_.RecogID = 1;
    log_.RecogEventUTCTime = At(2024, 3, 5, 7, 8, 10, 0);
    const std::wstring older = Path("img/LPR/BKRecogImg/older.jpg").wstring();
    fs::create_hard_link(fs::path(first), fs::path(older));
    ASSERT_EQ(backup_->BackupImgToFile(log_, bright.data(), user, bk, link), 0);
    EXPECT_EQ(link, first);
    EXPECT_GT(brightness(link), 180);
    EXPECT_LT(brightness(older), 80) << "the older record's picture";
}

TEST_F(RecogCBDataBackupTest, NothingToSaveIsNotAFailure) {
    std::wstring user = L"x", bk = L"x", link = L"x";
    EXPECT_EQ(backup_->BackupImgToFile(log_, nullptr, user, bk, link), 0);
    EXPECT_TRUE(user.empty() && bk.empty() && link.empty());
    EXPECT_EQ(CRecogCBDataBackup::HasBackupImage(0, bk), 0);
    log_.ImageWidth = 0;
    EXPECT_EQ(backup_->BackupImgToFile(log_, frame_.data(), user, bk, link), 0);
    log_.ImageWidth = log_.ImageHeight = 10;  // the card reader's placeholder
    EXPECT_EQ(backup_->BackupImgToFile(log_, frame_.data(), user, bk, link), 0);
    EXPECT_TRUE(bk.empty());
    EXPECT_TRUE(fs::is_empty(Path("img/LPR/BKRecogImg")));
}

TEST_F(RecogCBDataBackupTest, AFailedBackupRemovesTheUserCopy) {
    backup_->SetUserBackupImage(Path("user").wstring(), 1);
    fs::create_directories(Path("img/LPR/BKRecogImg/2024-03-05 07.08.09.045.jpg"));  // cannot be written
    std::wstring user, bk, link;
    EXPECT_EQ(backup_->BackupImgToFile(log_, frame_.data(), user, bk, link), 1);
    EXPECT_TRUE(user.empty() && bk.empty() && link.empty());
    EXPECT_FALSE(fs::exists(Path("user/20240305150809045_1_AB_12.jpg")));
    EXPECT_EQ(CRecogCBDataBackup::HasBackupImage(1, bk), 0);
}

}  // namespace
}  // namespace lanekeeper::testing
