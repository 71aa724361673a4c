// Picture backup of finished recognitions: the record's frame (packed YUV 4:2:2, width x 2 bytes a row)
// saved as JPEG under the event's UTC time in the picture folder, a hard link to it named after the
// recognition id in the hard-link folder, and, when the user enabled it, a copy with a readable name in
// the user's folder. The backup log deletes the first two by the same names (BKRecogLog.h).
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>

#include "lanekeeper/stores/RecogLogItemFormat.h"
#include "lanekeeper/stores/RecognitionLog.h"
#include "platform/imaging/bitmap.h"

namespace lanekeeper {

class CRecogCBDataBackup {
  public:
    // Results of BackupImgToFile.
    static constexpr int kBackupDone = 0;  // saved, or nothing to save (no picture, the 10 x 10 placeholder)
    static constexpr int kBackupFailed =
        1;  // nothing usable was written; the caller may free space and retry

    // User copy off; creates LPR/LDatabase below the executable folder (the backup log's folder).
    CRecogCBDataBackup();

    // Both set once while the core is built; the folder is created when the text is not empty.
    void SetBackupImageFolder(std::wstring_view folder);
    void SetHardLinkImageFolder(std::wstring_view folder);
    // Removes the temporaries that a save or link cut short left in the picture and hard-link folders
    // ("<picture name>.saving", "<picture name>.linking"): only regular files of those names, never
    // through a link, never in the user's folder. Called at the core's start, before any backup runs;
    // the number removed.
    int RemoveLeftTemporaries();
    // From the picture-backup settings; may be called from the dialog's thread at any time.
    void SetUserBackupImage(std::wstring_view folder, int enable);

    // "2024-03-05 07.08.09.045.jpg" of the record's UTC event time.
    std::wstring GetRecogImgFileName(const Recognition_Log& log);
    // "20240305150809045_1_AB_12.jpg": local event time digits, lane + 1, plate in file-name style.
    // Path separators of a plate text become '_' so a reading can never name another folder.
    std::wstring GetRecogImgFileName_ForUser(const Recognition_Log& log);

    // `picture` holds ImageWidth x ImageHeight pixels of 2 bytes. Returns kBackupDone or kBackupFailed;
    // the out paths name the files that exist afterwards (empty when not written). A record has a
    // backed-up picture exactly when `backupPath` is not empty (HasBackupImage).
    // Not re-entrant: the result-processing thread is its only caller.
    int BackupImgToFile(const Recognition_Log& log, const uint8_t* picture, std::wstring& userPath,
                        std::wstring& backupPath, std::wstring& hardLinkPath);
    static int HasBackupImage(int result, const std::wstring& backupPath) {
        return result == kBackupDone && !backupPath.empty() ? 1 : 0;
    }

    std::wstring BackupImageFolder() const { return m_strBKImageFolder; }
    std::wstring HardLinkImageFolder() const { return m_strHLinkImageFolder; }

  private:
    platform::imaging::Bitmap24 m_Bitmap;
    CRecogLogItemFormat m_UserNameFormat;
    std::mutex m_Lock;
    int32_t Enable_UserBKImage = 0;
    std::wstring BKImageFolder;
    std::wstring m_strBKImageFolder;
    std::wstring m_strHLinkImageFolder;
};

}  // namespace lanekeeper
