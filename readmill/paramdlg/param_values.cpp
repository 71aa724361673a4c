/*
 * Maps a list position to the kind of row it is and to the value the application currently holds
 * for it. KindOf is the base: the number, choice and advanced tests derive from it, while the lane
 * test is a plain position range that decides where StoredValue reads from. CompareValue builds on
 * StoredValue but takes two rows from the running log instead, and StoredRule serves the text of
 * the rule rows. The functions keep no state of their own, so each call reflects the settings at
 * that moment.
 */
#include "readmill/paramdlg/param_values.h"

namespace readmill::paramdlg {

// The case labels are list positions, not catalogue numbers, so inserting or moving a catalogue
// row means renumbering them here and in the range tests below.
RowKind KindOf(int p) {
    switch (p) {
        case 0:
        case 3:
        case 14:
        case 49:
        case 58:
        case 63:
            return RowKind::Header;
        case 12:
            return RowKind::Number64;
        case 25:
        case 28:
            return RowKind::Magnitude;
        case 15:
            return RowKind::Country;
        case 16:
            return RowKind::Version;
        case 31:
            return RowKind::LightDark;
        case 47:
        case 48:
            return RowKind::Inert;
        case 4:
        case 5:
        case 6:
        case 7:
        case 8:
        case 9:
        case 10:
        case 11:
        case 22:
        case 23:
        case 26:
        case 29:
        case 32:
        case 33:
        case 34:
        case 37:
        case 38:
        case 39:
        case 40:
        case 51:
        case 60:
        case 64:
        case 65:
            return RowKind::OnOff;
        default:
            break;
    }
    // Six consecutive rule rows; StoredRule relies on the same bounds to index the rule array.
    if (p >= 41 && p <= 46) return RowKind::Rule;
    // Any position not named above falls through to Number, including a negative one or one past
    // the end, so callers must check the range themselves.
    return RowKind::Number;
}

// Rule rows count as number rows here, so a caller that needs to treat rule text differently must
// test for RowKind::Rule first.
bool IsNumberRow(int p) {
    const RowKind k = KindOf(p);
    return k == RowKind::Number || k == RowKind::Number64 || k == RowKind::Magnitude || k == RowKind::Rule;
}

// Header, Version and Inert rows fail both this test and IsNumberRow.
bool IsChoiceRow(int p) {
    const RowKind k = KindOf(p);
    return k == RowKind::OnOff || k == RowKind::LightDark || k == RowKind::Country;
}

// The range starts after the country and version rows (15 and 16) and ends with the last rule row,
// 46.
bool IsLaneRow(int p) { return p >= 17 && p <= 46; }

// Headers inside the range are excluded: 57 is advanced, 58 is not, 59 is again.
bool IsAdvancedRow(int p) { return p >= 50 && p < kRowsExpanded && KindOf(p) != RowKind::Header; }

// Position picks the source, then the catalogue number picks the field, so a lane number on a row
// outside 17 to 46 would read as 0. Row(p) is called before any range check, so p must be a
// position the catalogue accepts.
int64_t StoredValue(const CReadmillApp& app, int p) {
    const LibrarySettings& s = app.settings;
    const int number = app.catalogue.Row(p).number;
    if (IsLaneRow(p)) {
        // One local copy serves the whole switch, so the field returned comes from a single Get()
        // call.
        const CountryLaneValues v = s.laneValues.Get();
        switch (number) {
            case 103:
                return v.RecognitionLoop;
            case 104:
                return v.MaxCharNo;
            case 105:
                return v.MinCharNo;
            case 106:
                return v.MaxCharHeight;
            case 107:
                return v.MinCharHeight;
            case 108:
                return v.SlopeDetection;
            case 109:
                return v.FastSlopeDetection;
            case 110:
                return v.MaxSlopeAngle;
            case 111:
                return v.MinSlopeAngle;
            case 112:
                return v.SlantDetection;
            case 113:
                return v.MaxSlantAngle;
            case 114:
                return v.MinSlantAngle;
            case 115:
                return v.Enable2Row;
            case 116:
                return v.MaxPlateNo;
            case 117:
                return v.RawGrayScaleInverse;
            case 118:
                return v.EnableColorInverse;
            case 119:
                return v.EnablePlateFilter;
            case 120:
                return v.SpecialEnable;
            case 121:
                return v.SpecialMaxCharNo;
            case 122:
                return v.SpecialMinCharNo;
            case 140:
                return v.Replace1I;
            case 141:
                return v.ReplaceI1;
            case 142:
                return v.Replace0O;
            case 143:
                return v.ReplaceQ0;
            default:
                // A 0 from here can mean either a stored zero or a number without a case; the
                // result does not tell them apart.
                return 0;
        }
    }
    // Settings outside the lane range are loaded one by one, so values from successive calls need
    // not belong to the same moment.
    switch (number) {
        case 1:
            return s.logFilePerFolder.load();
        case 2:
            return s.logLinePerFile.load();
        case 11:
            return s.apiLog.load();
        case 12:
            return s.recogLog.load();
        case 13:
            return s.triggerRecogLog.load();
        case 14:
            return s.videoInputLog.load();
        case 15:
            return s.resultLog.load();
        case 16:
            return s.fpsLog.load();
        case 30:
            return s.saveUnidentifiableImage.load();
        case 31:
            return s.saveRecogImage.load();
        case 32:
            return static_cast<int64_t>(s.saveImageFreeSpace.load());
        case 33:
            return s.saveImageNoPerFolder.load();
        case 301:
            return s.availableVirtualMemory.load();
        case 302:
            return s.plateCharFilter.load();
        case 303:
            return s.reliableRate.load();
        case 304:
            return s.minReliableRate.load();
        case 305:
            return s.reliableCharNo.load();
        case 306:
            return s.minUnreliableCharNo.load();
        case 307:
            return s.forceRecogThread2CloseTick.load();
        case 308:
            return s.recogIdleSecond.load();
        case 401:
            return s.inputInterval.load();
        case 402:
            return s.motionDetect.load();
        case 403:
            return s.motionDetectInterval.load();
        case 404:
            return s.motionDetectIntervalExpAll.load();
        case 501:
            return s.exportAllResult.load();
        case 502:
            return s.textOverImage.load();
        case 503:
            return s.preExpRecNo.load();
        case 504:
            return s.unidentifiableExpInterval.load();
        case 505:
            return s.unidentifiableAccumulateNo.load();
        case 506:
            return s.sameExpInterval.load();
        case 507:
            return s.diffFollowCarExpInterval.load();
        case 508:
            return s.followInterval.load();
        case 509:
            return s.ltExpInterval.load();
        case 510:
            return s.ltExpSameNo.load();
        case 511:
            return s.ltExpRoughNo.load();
        case 512:
            return s.ltExpQueueWaitTick.load();
        case 513:
            return s.ntExpSameNo.load();
        case 514:
            return s.ntExpRoughNo.load();
        case 515:
            return s.ntExpQueueWaitTick.load();
        default:
            return 0;
    }
}

// Rows 1 and 2 yield the limits the process log is using, which can differ from the stored
// settings. An empty result means there is no log to ask, which is distinct from a limit of 0, so
// callers must test it before use.
std::optional<int64_t> CompareValue(const CReadmillApp& app, int p) {
    if (p == 1 || p == 2) {
        CLog2File* log = app.ProcessLog();
        if (!log) return std::nullopt;
        return p == 1 ? log->GetMaxFileNoPerFolder() : log->GetMaxLineNoPerFile();
    }
    return StoredValue(app, p);
}

// Positions that are not rule rows give an empty string, the same as a rule that is itself empty.
std::wstring StoredRule(const CReadmillApp& app, int p) {
    // This must come before the subtraction: position 40 would give -1, which becomes a huge index
    // once cast to size_t.
    if (p < 41 || p > 46) return {};
    // Position 41 reads rules[0] and position 46 reads rules[5], so the array needs at least six
    // entries.
    return app.settings.laneValues.Get().rules[static_cast<size_t>(p - 41)];
}

}  // namespace readmill::paramdlg
