// Folder naming, settings reading and JPEG writing for the worker's optional picture saving.
#include "neuroread/OcrSaving.h"

#include <cstdio>
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>

#include "platform/base/ini.h"
#include "platform/base/paths.h"

namespace neuroread {

SaveSettings ReadSaveSettings(const std::filesystem::path& iniFile) {
    SaveSettings s;
    s.save = platform::IniReadInt(iniFile, L"Engine", L"bSaveLPD", 0) != 0;
    std::wstring folder = platform::IniReadString(iniFile, L"Engine", L"SaveLPDPath", L"", 259);
    // With no path the folder stays empty, and SlotSaveFolder then answers with an empty path, so
    // nothing is saved even when the switch is on.
    if (!folder.empty()) s.folder = platform::NativePath(folder);
    return s;
}

std::filesystem::path SlotSaveFolder(const std::filesystem::path& folder, const platform::SystemTime& date,
                                     int slot) {
    if (folder.empty()) return {};
    char name[32];
    // Blank padding puts spaces in the name: 5 March 2024 gives "2024 3 5".
    std::snprintf(name, sizeof name, "%4d%2d%2d", date.wYear, date.wMonth, date.wDay);
    std::error_code ec;
    std::filesystem::path day = folder / name;
    std::filesystem::create_directory(day, ec);  // not create_directories: the save folder must exist
    std::filesystem::path sub = day / std::to_string(slot);
    std::filesystem::create_directory(sub, ec);
    // Decides for both levels at once, since errors from the two creations above are not looked at
    // and an existing folder is no error.
    if (!std::filesystem::is_directory(sub, ec)) return {};
    return sub;
}

std::string TimeStem(const platform::SystemTime& t) {
    char stem[32];
    // 09:05:07.042 gives "090507042"; the fixed width makes names sort by time.
    std::snprintf(stem, sizeof stem, "%02d%02d%02d%03d", t.wHour, t.wMinute, t.wSecond, t.wMilliseconds);
    return stem;
}

bool WriteBgrJpeg(const std::filesystem::path& file, const uint8_t* bgr, int width, int height) {
    if (!bgr || width <= 0 || height <= 0) return false;
    try {
        // Wraps the caller's pixels without copying, so they must stay unchanged until imwrite
        // returns. Rows must follow each other without padding, width x 3 bytes each.
        cv::Mat picture(height, width, CV_8UC3, const_cast<uint8_t*>(bgr));
        return cv::imwrite(file.string(), picture);
    } catch (const cv::Exception&) {
        return false;
    }
}

}  // namespace neuroread
