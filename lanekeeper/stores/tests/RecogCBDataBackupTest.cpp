// Picture backup: file names, the JPEG files and their hard link, the user copy, and what happens when
// there is nothing to save or a file cannot be written.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "lanekeeper/stores/RecogCBDataBackup.h"
#include "lanekeeper/stores/tests/VehicleStoresFixture.h"
#include "platform/imaging/jpeg.h"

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

TEST_F(RecogCBDataBackupTest, WritesTheLinkNameAsACopyWhenNoLinkCanBeMade) {
    fs::create_directories(Path("img/LPR/HLinkRIDImg"));
    std::ofstream(Path("img/LPR/HLinkRIDImg/1234.jpg")) << "stale";
    std::wstring user, bk, link;
    ASSERT_EQ(backup_->BackupImgToFile(log_, frame_.data(), user, bk, link), 0);
    EXPECT_TRUE(user.empty()) << "user copy is off";
    EXPECT_EQ(link, Path("img/LPR/HLinkRIDImg/1234.jpg").wstring());
    platform::imaging::Bitmap24 pic;
    EXPECT_TRUE(platform::imaging::LoadJpeg(fs::path(link), pic));
    EXPECT_EQ(pic.Width(), 64);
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
