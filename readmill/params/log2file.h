// The rotating process log: INI-shaped text files beside the host executable, one section per run and
// one key per line. A line is appended to the file as it stands, without rewriting or syncing it. A file
// holds at most the line limit, the folder at most the file limit (the oldest files go first). Trouble inside
// the log never reaches the caller; it goes to the debugger output.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "platform/base/locks.h"

namespace readmill {

class CLog2File {
  public:
    // executableFolder: where the log folder goes; empty means the running executable's folder.
    CLog2File(const std::wstring& folderName, const std::wstring& baseName, const std::wstring& extension,
              const std::wstring& sectionTag, const std::wstring& prefixName, uint32_t maxLinePerFile,
              uint32_t maxFilePerFolder, const std::filesystem::path& executableFolder = {});
    ~CLog2File();
    CLog2File(const CLog2File&) = delete;
    CLog2File& operator=(const CLog2File&) = delete;

    // printf-style wide format ("%ls" for wide strings); 1 when the line was written.
    int WriteLog2File(const wchar_t* format, ...);
    // The finished text as one line, without reading it as a format.
    int WriteText(std::wstring_view message);

    bool SetMaxFileNoPerFolder(uint32_t limit);
    uint32_t GetMaxFileNoPerFolder();
    bool SetMaxLineNoPerFile(uint32_t limit);
    uint32_t GetMaxLineNoPerFile();

    // The file being written; empty when there is none.
    std::filesystem::path CurrentFile();
    std::filesystem::path LogFolder();

  private:
    void InitLog2File(const std::wstring& folderName, const std::wstring& baseName,
                      const std::wstring& extension, const std::wstring& sectionTag,
                      const std::wstring& prefixName, uint32_t maxLinePerFile, uint32_t maxFilePerFolder,
                      const std::filesystem::path& executableFolder);
    bool MakeFileName(int& error);
    bool PruneOldFiles(int& error);
    std::wstring Pattern() const;
    bool AppendLine(std::string_view key, const std::wstring& value);
    void CloseFile();

    std::unique_ptr<platform::CriticalSection> lock_;
    std::filesystem::path exeFolder_;
    std::filesystem::path logFolder_;
    std::wstring baseName_;
    std::wstring extension_;
    std::filesystem::path currentFile_;
    std::wstring runSection_;
    std::string lineBytes_;  // the line being written, reused
    std::wstring prefixName_;
    uint32_t fileLimit_ = 0;
    uint32_t fileCount_ = 0;
    uint32_t lineLimit_ = 0;
    uint32_t lineCount_ = 0;
    uint16_t sequence_ = 0;
    // The current file, open for appending, and where this log's last line ended in it: when the
    // file has grown since (another process wrote to it), the run's section header is repeated so
    // the next lines stay in this run's section.
    int fd_ = -1;
    int64_t writtenEnd_ = -1;
};

}  // namespace readmill
