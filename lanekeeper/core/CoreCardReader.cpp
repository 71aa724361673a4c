// Card reads of the IO modules' card readers: every lane that uses the reader gets a callback record
// with the registered vehicle of that card, and the picture of its first camera (a blank frame when
// the multi-camera library has none).
#include <cstring>
#include <memory>
#include <string>

#include "lanekeeper/core/VCoreProc.h"
#include "lanekeeper/stores/DailyLog.h"
#include "platform/base/clock.h"
#include "suite/ZnCmd/ZnCmd.h"

namespace lanekeeper {

namespace {

using Hold = platform::ScopedLock<platform::CriticalSection>;

// The blank frame is 10 by 10 pixels, so at 2 bytes per pixel its buffer takes 200 bytes.
constexpr int kBlankSide = 10;
constexpr int kPlateChars = 39;

// The size counts the terminator, so units must be at least 1: at most units - 1 characters are
// copied, longer text is cut, and the result is terminated in either case.
void CopyText(wchar_t* target, size_t units, const std::wstring& text) {
    const size_t n = std::min(units - 1, text.size());
    std::wmemcpy(target, text.data(), n);
    target[n] = L'\0';
}

}  // namespace

// Returns 0 for a command that is dropped and 1 once a card has been handled, even if no lane uses
// the reader.
int CVCoreProc::OnZnCmdCallback(ZN_CMD* command) {
    LogPrint(L"[OnZnCmdCallback] begin");
    if (g_pVCoreProc.load() == nullptr) {
        LogPrint(L"[OnZnCmdCallback]g_pVCoreProc == null");
        return 0;
    }
    if (!command || command->nCmdID != kZnCmdOnStaCallback) {
        LogPrint(L"[OnZnCmdCallback] IOModule callback cmd id != CMD_ON_STA_CALLBACK");
        return 0;
    }
    if (command->dwStatus != kZnStaWeigandCardNo) {
        LogPrint(L"[OnZnCmdCallback] IOModule callback sta != STA_WEIGAND_CARD_NO");
        return 0;
    }
    // The cast relies on the command id and status tests above; with another status the data need
    // not be a card read.
    const auto* card = static_cast<const CardReadData*>(command->pData);
    if (!card) {
        LogPrint(L"[OnZnCmdCallback] IOModule pData error");
        return 0;
    }
    std::wstring cardText;
    // Other bit counts leave cardText empty, and the read is dropped below.
    if (card->nBitCount == 26 || card->nBitCount == 34 || card->nBitCount == 64) {
        wchar_t text[17];
        const uint8_t* v = card->cardValue;
        // The highest byte is printed first: v[0] = 0x12 and v[1] = 0x34 with the rest zero give
        // "0000000000003412". The 16 digits and the terminator fill the 17 units exactly.
        std::swprintf(text, 17, L"%02X%02X%02X%02X%02X%02X%02X%02X", v[7], v[6], v[5], v[4], v[3], v[2], v[1],
                      v[0]);
        cardText = text;
    }
    if (cardText.empty()) {
        LogPrint(L"[OnZnCmdCallback] card code is empty, ignore this event");
        return 0;
    }
    // Each reader number covers two directions: reader 1 becomes 3 for direction 1 and 2 for any
    // other direction.
    const int reader = card->nReaderNo * 2 + (card->nDirection == 1 ? 1 : 0);

    std::vector<int> lanes;
    {
        // The matching lanes are collected first so that the lock is not held during snapshots and
        // callbacks.
        Hold hold(m_csLaneCfg);
        for (int lane = 0; lane < static_cast<int>(m_LaneCardReader.size()); ++lane) {
            const tagLaneCardReaderInfo& row = m_LaneCardReader[lane];
            // A negative ModuleId never matches, even if the card read carries the same negative
            // number.
            if (row.ModuleId >= 0 && row.ModuleId == card->nModuleID && row.CardReaderId == reader)
                lanes.push_back(lane);
        }
    }
    for (int lane : lanes) {
        int camId = -1;
        {
            Hold hold(m_csLaneCfg);
            // The lock was released after the lanes were collected, so the table size is tested
            // again.
            if (lane < static_cast<int>(m_LaneCamInfo.size())) camId = m_LaneCamInfo[lane].RecogCamArray[0];
        }
        uint8_t* snapshot = nullptr;
        int width = 0, height = 0;
        bool taken = m_pLPRIPC && m_pLPRIPC->HasPolyeye() &&
                     m_pLPRIPC->GetSnapshot(camId - 1, &snapshot, width, height) != 0 && snapshot;
        // Takes ownership before the result is tested, so a buffer handed out by a failed call is
        // released too.
        std::unique_ptr<uint8_t[]> picture(snapshot);
        if (!taken) {
            // The blank frame covers the 2 bytes per pixel that a queued picture of its size is copied with.
            width = height = kBlankSide;
            picture = std::make_unique<uint8_t[]>(kBlankSide * kBlankSide * 2);
            // The frame format of the lane's engine lanes no longer describes the picture that goes with
            // its record.
            Hold hold(m_csLaneCfg);
            for (int slot = 0; slot < kLaneCamSlots; ++slot) {
                const int engine = GetEngineLaneByFKLaneCam(lane, slot);
                // A camera slot without an engine lane gives a negative number and is skipped.
                if (engine >= 0 && engine < static_cast<int>(m_LaneVideoInfo.size()))
                    m_LaneVideoInfo[engine].bih = LaneBitmapInfoHeader{};
            }
        }
        E_RecogCallback_Data record;
        InitRecogCBData(&record);
        // Runs after InitRecogCBData, because an unknown card leaves some fields at their initial
        // values.
        FindRegPlateByCard(lane, card->nBitCount, cardText, width, height, record);
        ProcRecogEvevtCallback(record, picture.get(), width * height * 2);
    }
    LogPrint(L"[OnZnCmdCallback] end");
    return 1;
}

void CVCoreProc::FindRegPlateByCard(int lane, int cardType, const std::wstring& cardText, int width,
                                    int height, E_RecogCallback_Data& record) {
    tagRegistered_Info_inner found;
    bool match = false;
    // Ids are tried upwards from 0 to 99999 and gaps are skipped, so the lowest matching id wins
    // when a card is registered twice.
    for (int id = 0; id < 100000 && !match; ++id) {
        tagRegistered_Info_inner info;
        if (!m_RegInfoAccess.GetRegPlateInfoByRegID(id, info)) continue;
        // The bit count must agree as well as the digits: the same number read as 26 and as 34
        // bits counts as two cards.
        if (info.ValidReg && info.CardCode == cardType && info.CardNoIntCode == cardText) {
            found = info;
            match = true;
        }
    }
    // The engine lane of the lane's first camera slot that has one decides the lane of the record;
    // a lane without any keeps its own number.
    int engine = -1;
    for (int slot = 0; slot < kLaneCamSlots && engine < 0; ++slot)
        engine = GetEngineLaneByFKLaneCam(lane, slot);
    record.nEngineLane = engine;
    // Just one of the two lane numbers is set: lane 3 with engine lane 5 gives 5 and -1, without
    // one it gives -1 and 3.
    record.nLaneID = engine < 0 ? lane : -1;
    record.nCamIndex = -1;
    // Both event times come from this one reading and so name the same instant; the callback times
    // read the clock again.
    const platform::SystemTime utc = platform::ClockNowUtc();
    platform::SystemTime local{};
    platform::UtcToLocal(utc, local);
    record.stEventUTCTime = utc;
    record.stEventLocalTime = local;
    record.stCBUTCTime = platform::ClockNowUtc();
    record.stCBLocalTime = platform::ClockNowLocal();
    record.nCBFlag1 = 1;
    record.nImageWidth = width;
    record.nImageHeight = height;
    record.nCBRecognitionID = 0;
    record.nPlateHeight = 1;
    record.nEventType = 1;
    std::fill(std::begin(record.PlateZone), std::end(record.PlateZone), 0);
    // The Recog fields hold what the reader saw, match or not; nCardCode and the other card texts
    // are filled only for a registered card.
    record.nCardCodeRecog = cardType;
    CopyText(record.szCardNoIntRecog, kCardTextUnits, cardText);
    if (match) {
        const std::wstring plate = found.RegPlateID.substr(0, kPlateChars);
        CopyText(record.szPlate, kPlateTextUnits, plate);
        // Counts the plate after the cut to 39 characters, not the registered length.
        record.nPlateLen = static_cast<int>(plate.size());
        record.nCardCode = cardType;
        CopyText(record.szCardNoInt, kCardTextUnits, cardText);
        CopyText(record.szCardNo, kCardTextUnits, found.CardNo);
    } else {
        CopyText(record.szPlate, kPlateTextUnits, L"******");
        record.nPlateLen = 6;
        std::fill(std::begin(record.nCharRate), std::end(record.nCharRate), 0);
    }
}

}  // namespace lanekeeper
