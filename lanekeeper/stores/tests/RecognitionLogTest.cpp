// Defaults and copies of the recognition, callback and registration records.
#include <gtest/gtest.h>

#include <cstring>

#include "lanekeeper/stores/RecognitionLog.h"

namespace lanekeeper {
namespace {

// The default time is 1999-01-01 01:01:01.001, a valid date rather than zeros, so code that looks
// for an unset time in these records cannot test for year 0.
void ExpectDefaultTime(const SYSTEMTIME& t) {
    EXPECT_EQ(t.wYear, 1999);
    EXPECT_EQ(t.wMonth, 1);
    EXPECT_EQ(t.wDay, 1);
    EXPECT_EQ(t.wHour, 1);
    EXPECT_EQ(t.wMinute, 1);
    EXPECT_EQ(t.wSecond, 1);
    EXPECT_EQ(t.wMilliseconds, 1);
}

TEST(RecognitionLog, FreshRecordHoldsDefaults) {
    Recognition_Log log;
    EXPECT_EQ(log.RecogID, 0);
    // These numbers use -1 for "not set" because 0 can be a real value, as with a zero-based lane.
    // RecogID and EventID start at 0 instead.
    for (int v : {log.MessageID, log.IdentityID, log.RecogCamID, log.LaneID, log.LaneDirection,
                  log.TriggerModeID, log.OverSpeedStatus})
        EXPECT_EQ(v, -1);
    EXPECT_EQ(log.EventID, 0);
    for (const SYSTEMTIME* t :
         {&log.RecogEventUTCTime, &log.RecogEventLocalTime, &log.RecogCBUTCTime, &log.RecogCBLocalTime,
          &log.PreviousRecogUTCTime, &log.PreviousRecogLocalTime})
        ExpectDefaultTime(*t);
    EXPECT_TRUE(RecordText(log.RecogPlateID).empty());
    EXPECT_TRUE(RecordText(log.szCardNoIntRecog).empty());
    // An element far into the array, so that clearing just its first entries would not be enough.
    EXPECT_EQ(log.PlateIDRecogRate[39], 0);
    EXPECT_EQ(log.LogVersion, 0);
    EXPECT_EQ(log.nRecogResult, 0);
}

// Sets fields from different parts of the record, then copies it by Copy, CopyFrom and the copy
// constructor; the three results must agree. A field added to the record has to survive each of
// these ways.
TEST(RecognitionLog, CopyEqualsCopyFromAndCoversAllLayers) {
    Recognition_Log src;
    src.RecogID = 42;
    SetRecordText(src.RecogPlateID, L"AB123");
    src.PlateIDRecogRate[4] = 77;
    src.RecogEventUTCTime.wYear = 2024;
    SetRecordText(src.Operator, L"op");
    src.LogVersion = 6000;
    SetRecordText(src.szCardNoRecog, L"12345678901234567890");
    src.nRecogResult = 9;

    Recognition_Log a, b;
    a.Copy(&src);
    b.CopyFrom(&src);
    Recognition_Log c(src);
    for (const Recognition_Log* r : {&a, &b, &c}) {
        EXPECT_EQ(r->RecogID, 42);
        EXPECT_EQ(RecordText(r->RecogPlateID), L"AB123");
        EXPECT_EQ(r->PlateIDRecogRate[4], 77);
        EXPECT_EQ(r->RecogEventUTCTime.wYear, 2024);
        EXPECT_EQ(RecordText(r->Operator), L"op");
        EXPECT_EQ(r->LogVersion, 6000);
        EXPECT_EQ(RecordText(r->szCardNoRecog), L"12345678901234567890");
        EXPECT_EQ(r->nRecogResult, 9);
    }
}

// The four decimal digits of the number become the four parts: 5123 gives 5.1.2.3. Numbers without
// exactly four digits, here 0 and 10000, fall back to 4.0.0.0.
TEST(RecognitionLog, VersionText) {
    struct Case {
        int version;
        const wchar_t* text;
    } cases[] = {{6000, L"6.0.0.0"}, {5123, L"5.1.2.3"},  {4001, L"4.0.0.1"},
                 {4000, L"4.0.0.0"}, {10000, L"4.0.0.0"}, {0, L"4.0.0.0"}};
    for (const Case& c : cases) {
        Recognition_Log log;
        log.LogVersion = c.version;
        EXPECT_EQ(log.VersionText(), c.text) << c.version;
    }
}

// The plate buffer takes 39 units and a terminator. With 38 letters the two-unit character would
// need unit 40 and is dropped whole, leaving 38; with 37 letters it ends exactly at unit 39 and
// stays.
TEST(RecognitionLog, SetRecordTextCutsToCapacityInUtf16Units) {
    struct Case {
        std::wstring in;
        std::wstring out;
    } cases[] = {
        {std::wstring(45, L'A'), std::wstring(39, L'A')},
        // A character outside the basic plane takes two units and is not split.
        {std::wstring(38, L'A') + L"\U0001F600", std::wstring(38, L'A')},
        {std::wstring(37, L'A') + L"\U0001F600", std::wstring(37, L'A') + L"\U0001F600"},
    };
    for (const Case& c : cases) {
        wchar_t plate[kPlateTextUnits];
        // Filling the buffer with non-zero bytes first means that the terminator checked below
        // must come from SetRecordText and not from memory that happened to be zero.
        std::memset(plate, 0x55, sizeof(plate));
        SetRecordText(plate, c.in);
        EXPECT_EQ(RecordText(plate), c.out);
        EXPECT_EQ(plate[kPlateTextUnits - 1], 0);
    }
}

TEST(RecognitionLog, CallbackRecordInitAndCopy) {
    E_RecogCallback_Data a, b;
    InitRecogCBData(&a);
    EXPECT_EQ(a.nLaneID, -1);
    EXPECT_EQ(a.nCBRecognitionID, -1);
    EXPECT_EQ(a.nCBFlag1, 1);
    EXPECT_EQ(a.nCBFlag2, 1);
    // The callback record starts with zeroed times, unlike Recognition_Log with its 1999 default.
    EXPECT_EQ(a.stEventUTCTime.wYear, 0);
    a.nLaneID = 3;
    SetRecordText(a.szPlate, L"XY9");
    SetRecordText(a.szCardNo, L"C1");
    a.nCharRate[2] = 80;
    // The target gets its initial values first, so the values found after the copy can only have
    // come from the source.
    InitRecogCBData(&b);
    CopyRecogCBData(&b, &a);
    EXPECT_EQ(b.nLaneID, 3);
    EXPECT_EQ(RecordText(b.szPlate), L"XY9");
    EXPECT_EQ(RecordText(b.szCardNo), L"C1");
    EXPECT_EQ(b.nCharRate[2], 80);
}

TEST(RecognitionLog, ParkingLogAssignment) {
    ParkingLog src;
    src.nLogSN = 7;
    src.pLog->RecogID = 11;
    src.lastReceivedMsgId = 2;
    src.dwAddTick = 555;

    // The target starts with a picture while the source has none. Assignment must free that
    // picture and set its size to 0, or the old image would stay attached to the new record.
    ParkingLog dst;
    dst.dwAddTick = 123;
    dst.pImage.reset(new uint8_t[8]);
    dst.nImageSize = 8;
    dst = src;
    EXPECT_EQ(dst.nLogSN, 7);
    EXPECT_EQ(dst.pLog->RecogID, 11);
    EXPECT_EQ(dst.lastReceivedMsgId, 2);
    // The tick belongs to the target object: it keeps its own 123 and does not take the source's
    // 555.
    EXPECT_EQ(dst.dwAddTick, 123);  // not copied
    EXPECT_EQ(dst.pImage, nullptr);
    EXPECT_EQ(dst.nImageSize, 0);

    src.pImage.reset(new uint8_t[4]{1, 2, 3, 4});
    src.nImageSize = 4;
    src.nImageWidth = 2;
    src.nImageHeight = 1;
    dst = src;
    ASSERT_NE(dst.pImage, nullptr);
    // The pointers must differ: each log owns its picture, and a shared buffer would be deleted
    // twice.
    EXPECT_NE(dst.pImage.get(), src.pImage.get());
    EXPECT_EQ(dst.pImage[3], 4);
    EXPECT_EQ(dst.nImageWidth, 2);
    // A fresh log starts at 1000 here, not at 0 or -1.
    EXPECT_EQ(ParkingLog().lastReceivedMsgId, 1000);
}

TEST(RecognitionLog, RegisteredVehicleReset) {
    // Each field is moved away from its default first, so the checks after Reset cannot pass by
    // accident.
    tagRegistered_Info_inner reg;
    reg.ValidReg = 1;
    reg.RegPlateID = L"AB1";
    reg.CardNo = L"9";
    reg.CardCode = 1;
    reg.EnDeactivationTime = 0;
    reg.ScheduleID_OPGate[15] = 200;
    tagRegistered_Info_inner copy(reg);
    EXPECT_EQ(copy.RegPlateID, L"AB1");
    reg.Reset();
    EXPECT_EQ(reg.ValidReg, 0);
    // Reset does not simply zero the record: EnDeactivationTime returns to 1 and CardCode to 26,
    // and the four times return to the 1999 default.
    EXPECT_EQ(reg.EnDeactivationTime, 1);
    EXPECT_EQ(reg.CardCode, 26);
    EXPECT_EQ(reg.ScheduleID_OPGate[15], 0);
    EXPECT_TRUE(reg.RegPlateID.empty() && reg.CardNo.empty() && reg.CardNoIntCode.empty());
    for (const SYSTEMTIME* t :
         {&reg.ActivationTime, &reg.DeactivationTime, &reg.RegDataUTCRxTime, &reg.RegDataLocalRxTime})
        ExpectDefaultTime(*t);
}

}  // namespace
}  // namespace lanekeeper
