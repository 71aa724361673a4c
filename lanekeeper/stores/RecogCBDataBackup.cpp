// Picture backup: frame -> 24-bit picture through the recorder suite's colour converter, then JPEG files
// through platform/imaging. The backup picture is written first and the hard link made to it; where the
// volume has no hard links the picture is written a second time under the link's name. No file is ever
// written in place, so a record's picture is never changed through a name that another record shares.
#include "lanekeeper/stores/RecogCBDataBackup.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string_view>
#include <system_error>

#include "lanekeeper/stores/DailyLog.h"
#include "lanekeeper/stores/StoreHelpers.h"
#include "platform/base/debug.h"
#include "platform/base/paths.h"
#include "platform/imaging/jpeg.h"
#include "suite/VyrDDrawV2/VyrDDrawV2.h"

namespace lanekeeper {
namespace {

constexpr int kJpegQuality = 90;

std::wstring Join(const std::wstring& folder, const std::wstring& name) {
    if (folder.empty() || folder.back() == L'/' || folder.back() == L'\\') return folder + name;
    return folder + L"/" + name;
}

// A file of the name may be shared with another record: two records of one instant name one backup
// picture, and an id given out again names an old hard link. The picture is therefore written under a
// temporary name and renamed over the name: the other record keeps its own picture through its hard
// link, and a save that fails leaves the file that was there as it was.
bool SaveAsJpeg(const platform::imaging::Bitmap24& picture, const std::wstring& path) {
    const std::filesystem::path file = platform::NativePath(path);
    std::filesystem::path temp = file;
    temp += ".saving";
    std::error_code ec;
    std::filesystem::remove(temp, ec);
    if (!platform::imaging::SaveJpeg(picture, temp, kJpegQuality)) return false;
    std::filesystem::rename(temp, file, ec);
    if (!ec) return true;
    std::filesystem::remove(temp, ec);
    return false;
}

// The hard link, made under a temporary name and renamed over `link` for the same reason.
bool LinkOver(const std::wstring& target, const std::wstring& link) {
    const std::filesystem::path file = platform::NativePath(link);
    std::filesystem::path temp = file;
    temp += ".linking";
    std::error_code ec;
    std::filesystem::remove(temp, ec);
    std::filesystem::create_hard_link(platform::NativePath(target), temp, ec);
    if (ec) return false;
    std::filesystem::rename(temp, file, ec);
    if (!ec) return true;
    std::filesystem::remove(temp, ec);
    return false;
}

// A temporary of SaveAsJpeg or LinkOver: a picture name ("2024-03-05 07.08.09.045.jpg" or "1234.jpg")
// followed by ".saving" or ".linking".
bool IsOwnTemporaryName(std::string_view name) {
    for (std::string_view suffix : {std::string_view(".jpg.saving"), std::string_view(".jpg.linking")}) {
        if (name.size() <= suffix.size() || name.substr(name.size() - suffix.size()) != suffix) continue;
        const std::string_view stem = name.substr(0, name.size() - suffix.size());
        return std::all_of(stem.begin(), stem.end(), [](char c) {
            return (c >= '0' && c <= '9') || c == '-' || c == ' ' || c == '.' || c == ':';
        });
    }
    return false;
}

// Removes the temporaries directly in `folder`; entries are looked at and removed relative to the
// folder opened once, and a link is never followed.
int RemoveTemporariesIn(const std::wstring& folder) {
    if (folder.empty()) return 0;
    const int dirFd = ::open(platform::NativePath(folder).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dirFd < 0) return 0;
    const int listFd = ::dup(dirFd);
    DIR* dir = listFd >= 0 ? ::fdopendir(listFd) : nullptr;
    if (!dir) {
        if (listFd >= 0) ::close(listFd);
        ::close(dirFd);
        return 0;
    }
    int removed = 0;
    while (const dirent* entry = ::readdir(dir)) {
        if (!IsOwnTemporaryName(entry->d_name)) continue;
        struct stat st {};
        if (::fstatat(dirFd, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode)) continue;
        if (::unlinkat(dirFd, entry->d_name, 0) == 0) ++removed;
    }
    ::closedir(dir);
    ::close(dirFd);
    return removed;
}

void RemoveQuietly(const std::wstring& path) {
    std::error_code ec;
    std::filesystem::remove(platform::NativePath(path), ec);
}

}  // namespace

CRecogCBDataBackup::CRecogCBDataBackup() {
    m_UserNameFormat.nOutputStyle = 0;
    m_UserNameFormat.nFileNameTimeMode = 0;
    m_UserNameFormat.SetPartialSel(tagTimeItemOutput_PartialSel{});
    CreateFullPath(GetExeDirectory() + L"LPR/LDatabase");
}

void CRecogCBDataBackup::SetBackupImageFolder(std::wstring_view folder) {
    m_strBKImageFolder.assign(folder);
    if (!m_strBKImageFolder.empty()) CreateFullPath(m_strBKImageFolder);
}

void CRecogCBDataBackup::SetHardLinkImageFolder(std::wstring_view folder) {
    m_strHLinkImageFolder.assign(folder);
    if (!m_strHLinkImageFolder.empty()) CreateFullPath(m_strHLinkImageFolder);
}

int CRecogCBDataBackup::RemoveLeftTemporaries() {
    int removed = 0;
    for (const std::wstring* folder : {&m_strBKImageFolder, &m_strHLinkImageFolder}) {
        const int n = RemoveTemporariesIn(*folder);
        if (n > 0)
            LogPrint(L"[CRecogCBDataBackup] %d picture temporaries left by an earlier run removed from %ls",
                     n, folder->c_str());
        removed += n;
    }
    return removed;
}

void CRecogCBDataBackup::SetUserBackupImage(std::wstring_view folder, int enable) {
    std::lock_guard<std::mutex> lock(m_Lock);
    Enable_UserBKImage = enable;
    BKImageFolder.assign(folder);
    if (!BKImageFolder.empty()) CreateFullPath(BKImageFolder);
}

std::wstring CRecogCBDataBackup::GetRecogImgFileName(const Recognition_Log& log) {
    return CRecogLogItemFormat::FormatTimeForFileName(log.RecogEventUTCTime) + L".jpg";
}

std::wstring CRecogCBDataBackup::GetRecogImgFileName_ForUser(const Recognition_Log& log) {
    const std::wstring time = m_UserNameFormat.FormatDateTime(log.RecogEventLocalTime);
    std::wstring plate = m_UserNameFormat.FormatPlateText(RecordText(log.RecogPlateID));
    for (wchar_t& c : plate)
        if (c == L'/' || c == L'\\' || c == 0) c = L'_';
    return time + L"_" + std::to_wstring(log.LaneID + 1) + L"_" + plate + L".jpg";
}

int CRecogCBDataBackup::BackupImgToFile(const Recognition_Log& log, const uint8_t* picture,
                                        std::wstring& userPath, std::wstring& backupPath,
                                        std::wstring& hardLinkPath) {
    userPath.clear();
    backupPath.clear();
    hardLinkPath.clear();
    const int width = log.ImageWidth, height = log.ImageHeight;
    // A record without a picture (or with the card reader's 10 x 10 placeholder) has nothing to save;
    // that is no failure, so it never costs older records their pictures.
    if (!picture || width <= 0 || height <= 0) return kBackupDone;
    if (width == 10 && height == 10) return kBackupDone;

    if (!m_Bitmap.Create(width, height)) return kBackupFailed;
    IZN_Color* converter = ZNColor_Create(kZNColorFormatYuv422);
    if (!converter) {
        m_Bitmap.Destroy();
        return kBackupFailed;
    }
    const int converted = converter->Translation(1, picture, width * 2, m_Bitmap.Row(0),
                                                 static_cast<int>(m_Bitmap.Stride()), width, height);
    ZNColor_Release(converter, kZNColorFormatYuv422);
    if (!converted) {
        platform::DebugPrintf(
            "\n --xxxxx-- [CRecogCBDataBackup:BackupImgToFile] < IZN_Color->Translation Fail>  --xxxxx-- \n");
        m_Bitmap.Destroy();
        return kBackupFailed;
    }

    int enableUser;
    bool userFolderEmpty;
    std::wstring userFile;
    {
        std::lock_guard<std::mutex> lock(m_Lock);
        enableUser = Enable_UserBKImage;
        userFolderEmpty = BKImageFolder.empty();
        userFile = Join(BKImageFolder, GetRecogImgFileName_ForUser(log));
    }
    // Without a folder of the user's there is no place for the copy (never the working folder).
    if (enableUser && !userFolderEmpty && SaveAsJpeg(m_Bitmap, userFile)) userPath = userFile;

    const std::wstring backupFile = Join(m_strBKImageFolder, GetRecogImgFileName(log));
    if (!SaveAsJpeg(m_Bitmap, backupFile)) {
        m_Bitmap.Destroy();
        if (!userPath.empty()) {
            RemoveQuietly(userPath);
            userPath.clear();
        }
        return kBackupFailed;
    }
    backupPath = backupFile;

    int result = kBackupDone;
    const std::wstring linkFile =
        Join(m_strHLinkImageFolder, std::to_wstring(static_cast<uint32_t>(log.RecogID)) + L".jpg");
    if (!LinkOver(backupFile, linkFile)) {
        if (SaveAsJpeg(m_Bitmap, linkFile))
            hardLinkPath = linkFile;
        else
            result = kBackupFailed;
    } else {
        hardLinkPath = linkFile;
    }
    m_Bitmap.Destroy();
    return result;
}

}  // namespace lanekeeper
