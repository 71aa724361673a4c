// The registered vehicles on disk: LPR/VehcileListInfo.info, a 50-byte header ("VER:531\n", zero-filled)
// and 100,000 fixed records of 312 bytes, one per registration id, so one registration is written or
// invalidated in place. Files of earlier versions (270-byte records) and the oldest headerless file
// LPR/RegInfo00.info (224-byte records) are converted into the current layout.
//
// Record layout (little-endian, texts UTF-16LE zero-padded; offsets within the record):
//     0 ValidReg  4 RegID  8 StatusEnRegPlate  12 RegPlateID[40 units]  92 ScheduleID_OPGate[16]
//   156 EnDeactivationTime  160 ActivationTime  176 DeactivationTime  192 RegDataUTCRxTime
//   208 RegDataLocalRxTime  224 CardNoIntCode[21 units]  266 CardCode  270 CardNo[21 units]
// A time is eight uint16: year, month, day, hour, minute, second, milliseconds, day of week.
//
// A file in the current layout whose size is wrong, or whose header lost its version, is copied aside
// ("<file>.damaged"), given its header and full size again, reported, and opened with the slots it
// holds. An older file of the wrong size is converted with the slots it holds, and its copy is kept
// aside and reported. A conversion goes into a temporary file and replaces nothing until every slot is
// copied; a failed one is retried from the kept copy (now and at the next start), never replaced by an
// empty file.
//
// Every public operation runs under the object's own lock, so writes on the one file never interleave.
#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>

#include "lanekeeper/stores/RecognitionLog.h"

namespace lanekeeper {

class RegInfoBinaryFileAccess {
  public:
    static constexpr int kSlotCount = 100000;
    static constexpr int kHeaderSize = 50;
    static constexpr int kRecordSize = 312;
    static constexpr int kRecordSizeBefore531 = 270;
    static constexpr int kOldestRecordSize = 224;
    static constexpr int kCurrentVersion = 531;
    static constexpr int64_t kFileSize = kHeaderSize + int64_t{kSlotCount} * kRecordSize;  // 31,200,050
    static constexpr int64_t kFileSizeBefore531 = kHeaderSize + int64_t{kSlotCount} * kRecordSizeBefore531;
    static constexpr int64_t kOldestFileSize = int64_t{kSlotCount} * kOldestRecordSize;  // 22,400,000
    static constexpr int kPlateUnits = 40;
    static constexpr int kCardUnits = 21;

    // Builds the paths, creates LPR under the executable folder, deletes the error file; opens nothing.
    RegInfoBinaryFileAccess();
    ~RegInfoBinaryFileAccess();
    RegInfoBinaryFileAccess(const RegInfoBinaryFileAccess&) = delete;
    RegInfoBinaryFileAccess& operator=(const RegInfoBinaryFileAccess&) = delete;

    // convert 0: 1 when a conversion is needed. convert 1: 1 when one was attempted. 0: nothing to convert.
    int ConvertOldVersionFile(int convert);
    // 1 when the version in the 50-byte header is below 531.
    int IsOldRegInfoFileVersion(const char* header, int& version, int& currentVersion);
    // Opens the live file, creating it when there is none (and no unconverted older file waits); 1 when open.
    int OpenRegInfoFile();
    int UpdateRegPlateDataToFile_ByRegID(const tagRegistered_Info_inner& info);
    int UpdateRegPlateDataToFile_00_ByRegID(const tagRegistered_Info_inner& info);
    int SetRegPlateDataInvalidToFile_ByRegID(const tagRegistered_Info_inner& info);
    int SetRegPlateDataInvalidToFile_00_ByRegID(const tagRegistered_Info_inner& info);
    // Rewrites the open live file as new and empty; 0 when not open or on a write error.
    int InvalidAllDataInBFile();
    // Reads slot n as the current version; 1 on a successful read (valid or free slot).
    int GetRegPlateDataFromFile_ByRegID(int slot, tagRegistered_Info_inner& out);
    bool IsOpen() const;
    // A slot is in use when its `ValidReg` is not 0, whatever its `RegID` says (the slot is the id).
    // Records in use that break the layout's rules read as free slots: an empty plate or a card text
    // without its terminating zero. The reads count them; taking the count starts a new one.
    struct DamagedRecords {
        int texts = 0;
        int firstSlot = -1;
        int Total() const { return texts; }
    };
    DamagedRecords TakeDamagedRecords();
    // Which rule a record of `recordSize` bytes breaks: "text", or null when none.
    static const char* RecordDamage(const uint8_t* in, int recordSize);

    // The file-level steps, on a descriptor of any of the files: the record of slot info.RegID; one
    // slot in the layout of `version`; the header and one empty record at the current position.
    int WriteRegPlateRecord(int fd, const tagRegistered_Info_inner& info);
    int GetRegPlateDataFromFile_00_ByRegID(int fd, int slot, tagRegistered_Info_inner& out, int version);
    bool WriteRegInfoFileHeader(int fd);
    bool WriteEmptyRegInfoRecord(int fd);

    const std::wstring& LiveFilePath() const { return m_strFile; }
    const std::wstring& OldVersionFilePath() const { return m_strOldVersionFile; }
    const std::wstring& OldestFilePath() const { return m_strOldestFile; }
    const std::wstring& ErrorFilePath() const { return m_strErrFile; }

    // One record in the current layout (312 bytes; RegID taken from the record).
    static void EncodeRecord(const tagRegistered_Info_inner& info, uint8_t* out);
    // One record of a layout of `recordSize` bytes (312, 270 or 224); a free slot leaves `out` as it was.
    static void DecodeRecord(const uint8_t* in, int recordSize, int slot, tagRegistered_Info_inner& out);
    static void MakeHeader(uint8_t (&header)[kHeaderSize]);

  private:
    enum class FileState { Missing, Empty, Current, ZeroHeader, Old, Repairable, Damaged };

    FileState ClassifyLiveFile(int* version);
    bool CreateNewLiveFile();
    void RepairLiveFile(int version);
    bool ConvertOldVersionCopy();
    bool ConvertOldestFile(bool* wrongSize);
    int WriteRecordAt(const tagRegistered_Info_inner& info);
    // Counts a record that breaks the layout's rules; true when it does.
    bool CountIfDamaged(const uint8_t* in, int recordSize, int slot);
    // Deletes an older file once converted; one whose damaged records were left out is kept aside.
    void RemoveConvertedFile(const std::wstring& path);
    void Report(const std::wstring& message, bool exceptionFrame);
    void LogRecordUpdate(const tagRegistered_Info_inner& info);

    std::wstring m_strExeDir;
    std::wstring m_strFile;
    std::wstring m_strOldestFile;
    std::wstring m_strOldVersionFile;
    std::wstring m_strErrFile;
    mutable std::recursive_mutex m_Lock;
    int m_fd = -1;
    int m_bOpen = 0;
    bool m_bHeaderRead = false;
    char m_Header[kHeaderSize] = {};
    bool m_bOldestConverted = false;
    bool m_bOldestSkipped = false;  // RegInfo00 of a wrong size: kept, not converted
    bool m_bConversionFailed = false;
    bool m_bDamageReported = false;
    DamagedRecords m_Damaged;
    int64_t m_nConvertedSize = -1;  // size of the older file last converted when not its layout's
};

}  // namespace lanekeeper
