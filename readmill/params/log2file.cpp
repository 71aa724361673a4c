// The rotating process log (see log2file.h). A new file never replaces an existing one: when a file of
// the same second exists, the new one gets a numbered suffix that keeps the names in creation order.
#include "readmill/params/log2file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <mutex>
#include <vector>

#include "platform/base/debug.h"
#include "platform/base/fileio.h"
#include "platform/base/ini.h"
#include "platform/base/paths.h"
#include "platform/base/text.h"
#include "platform/base/time.h"

namespace readmill {
namespace {

// Keeps one current log file on disk and appends entries to it. Construction scans the folder,
// adopts the last matching file or makes a new one, and prunes the surplus. From then on WriteText
// runs under the lock for each entry: check that a current file exists, roll over when it is full,
// prune, build key and value, then hand them to AppendLine. The descriptor and the remembered end
// offset belong to the current file, so changing that file must go with CloseFile. Failures
// release the lock first and then go to Report, and the caller sees only a 0.
constexpr size_t kMaxLineChars = 1024;
constexpr size_t kMaxDebugChars = 260;

// The id is cached per thread, so the system call is made once in each thread and not once per log
// line.
unsigned long ThreadId() {
    thread_local const auto id = static_cast<unsigned long>(syscall(SYS_gettid));
    return id;
}

// Appends the text as UTF-8; ASCII (the usual log line) is copied as it is.
void AppendUtf8(std::string& out, std::wstring_view text) {
    // Counts the leading ASCII characters, which need no conversion; only the rest, from the first
    // other character on, goes through ToUtf8. The cast to unsigned matters where wchar_t is
    // signed: a negative value would otherwise pass as ASCII.
    size_t ascii = 0;
    while (ascii < text.size() && static_cast<uint32_t>(text[ascii]) < 0x80) ++ascii;
    out.reserve(out.size() + text.size());
    for (size_t i = 0; i < ascii; ++i) out.push_back(static_cast<char>(text[i]));
    if (ascii < text.size()) out += platform::ToUtf8(text.substr(ascii));
}

void Report(std::wstring line, size_t limit = kMaxDebugChars) {
    if (line.size() > limit) line.resize(limit);
    platform::DebugOutput(line);
}

// Formats into a buffer that grows fourfold on failure, because vswprintf reports a short buffer
// only as a negative result and not as the size it needs. The sizes tried are 1025, 4100, 16400
// and 65600 characters; after the last one fails, the loop ends.
std::wstring VFormat(const wchar_t* format, va_list args) {
    std::vector<wchar_t> buf(kMaxLineChars + 1);
    for (;;) {
        // vswprintf uses up the argument list it is given, so each attempt needs a fresh copy of
        // args.
        va_list copy;
        va_copy(copy, args);
        const int n = vswprintf(buf.data(), buf.size(), format, copy);
        va_end(copy);
        if (n >= 0) return std::wstring(buf.data(), static_cast<size_t>(n));
        if (buf.size() >= 64 * 1024) return std::wstring(buf.data());  // hopeless format: keep what we have
        buf.assign(buf.size() * 4, L'\0');
    }
}

// Lines of an existing file: its line feeds, plus an unterminated last line.
bool CountLines(const std::filesystem::path& file, uint32_t& lines, const char*& failure) {
    std::ifstream in(file, std::ios::binary);
    if (!in) {
        failure = "open";
        return false;
    }
    std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) {
        failure = "read";
        return false;
    }
    lines = 0;
    for (char c : data)
        if (c == '\n') ++lines;
    // An unfinished last line counts too: "a\nb" and "a\nb\n" both give 2, and an empty file gives
    // 0. A file ending in a NUL character gets no extra line for its tail.
    if (!data.empty() && data.back() != '\n' && data.back() != '\0') ++lines;
    return true;
}

}  // namespace

// The lock has to exist before InitLog2File runs, since that takes it at once. Construction does
// not throw for a missing folder or file; it leaves currentFile_ empty, and each later write then
// returns 0.
CLog2File::CLog2File(const std::wstring& folderName, const std::wstring& baseName,
                     const std::wstring& extension, const std::wstring& sectionTag,
                     const std::wstring& prefixName, uint32_t maxLinePerFile, uint32_t maxFilePerFolder,
                     const std::filesystem::path& executableFolder)
    : lock_(std::make_unique<platform::CriticalSection>()) {
    InitLog2File(folderName, baseName, extension, sectionTag, prefixName, maxLinePerFile, maxFilePerFolder,
                 executableFolder);
}

// Takes no lock, so no other thread may still be writing when the log is destroyed.
CLog2File::~CLog2File() { CloseFile(); }

void CLog2File::CloseFile() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    // No file size equals -1, so the first line after any reopening always gets the section
    // header.
    writtenEnd_ = -1;
}

// The lines read back as the settings reader reads them: a value with blanks at an end, or quotes
// around it, is quoted.
bool CLog2File::AppendLine(std::string_view key, const std::wstring& value) {
    const auto blank = [](wchar_t c) { return c == L' ' || c == L'\t' || c == L'\v' || c == L'\f'; };
    const bool quote =
        !value.empty() && (blank(value.front()) || blank(value.back()) ||
                           (value.size() >= 2 && value.front() == L'"' && value.back() == L'"'));

    struct stat st {};
    // A file removed or replaced meanwhile (another process pruned it) is opened again by its name.
    if (fd_ >= 0 && (::fstat(fd_, &st) != 0 || st.st_nlink == 0)) CloseFile();
    if (fd_ < 0) {
        // O_APPEND puts each write at the file's current end even when several processes share it.
        // Read access is needed for the pread of the last byte below, and O_NOFOLLOW makes the
        // open fail if the name is a symbolic link.
        fd_ = ::open(currentFile_.c_str(), O_RDWR | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644);
        if (fd_ < 0) return false;
        // Also fills st for the new descriptor, as the size is used below. Anything but a regular
        // file is refused, with errno set by hand because WriteText reports errno.
        if (::fstat(fd_, &st) != 0 || !S_ISREG(st.st_mode)) {
            CloseFile();
            errno = EINVAL;
            return false;
        }
    }
    std::string& bytes = lineBytes_;  // kept between lines: no allocation per line
    bytes.clear();
    // Say the last line ended at 500. If the size is still 500, the line alone is written; if it
    // is 580, someone else added 80 bytes and the header is repeated before the line.
    if (st.st_size != writtenEnd_) {
        // Another writer (or none yet): make sure the header of this run comes before the line.
        char last = '\n';
        // An empty file, or a last byte that can't be read, counts as properly ended, so no extra
        // line feed is written before the header.
        if (st.st_size > 0 && ::pread(fd_, &last, 1, st.st_size - 1) != 1) last = '\n';
        if (last != '\n') bytes += '\n';
        bytes += platform::ToUtf8(L"[" + runSection_ + L"]\n");
    }
    bytes.append(key).append(quote ? "=\"" : "=");
    AppendUtf8(bytes, value);
    bytes.append(quote ? "\"\n" : "\n");
    // One write per line, so lines of processes sharing the file never mix. When another process
    // writes between the check above and this write, the next line of this log repeats the header.
    if (!platform::WriteFully(fd_, bytes.data(), bytes.size())) {
        // The close in CloseFile may change errno, so the cause of the failed write is kept over
        // it.
        const int err = errno;
        CloseFile();
        errno = err;
        return false;
    }
    // Computed from the size seen before the write, not measured afterwards. Bytes another process
    // added in between make the real size larger, which is how the next call notices them.
    writtenEnd_ = static_cast<int64_t>(st.st_size + static_cast<off_t>(bytes.size()));
    return true;
}

std::wstring CLog2File::Pattern() const { return baseName_ + L"-*." + extension_; }

void CLog2File::InitLog2File(const std::wstring& folderName, const std::wstring& baseName,
                             const std::wstring& extension, const std::wstring& sectionTag,
                             const std::wstring& prefixName, uint32_t maxLinePerFile,
                             uint32_t maxFilePerFolder, const std::filesystem::path& executableFolder) {
    std::unique_lock guard(*lock_);
    lineLimit_ = maxLinePerFile;
    fileLimit_ = maxFilePerFolder;
    fileCount_ = lineCount_ = 0;
    sequence_ = 0;

    exeFolder_ = executableFolder.empty() ? platform::ExecutableFolder() : executableFolder;
    if (exeFolder_.empty()) {
        guard.unlock();
        Report(platform::FormatW(
            L"[%05lu]CLog2File::InitLog2File(): GetModuleFileName() failed! ErrCode=%lu.\r\n", ThreadId(),
            static_cast<unsigned long>(errno)));
        return;
    }

    logFolder_ = exeFolder_ / (folderName.empty() ? std::wstring(L"ErrorLog") : folderName);
    if (!platform::CreateFolders(logFolder_)) {
        // The name is copied before logFolder_ is cleared, because the message still needs it.
        const std::wstring folder = logFolder_.wstring();
        logFolder_.clear();
        guard.unlock();
        Report(platform::FormatW(L"[%05lu]CLog2File::InitLog2File(): Can't create %ls! ErrCode=%lu.\r\n",
                                 ThreadId(), folder.c_str(), static_cast<unsigned long>(errno)));
        return;
    }

    baseName_ = baseName.empty() ? std::wstring(L"Err") : baseName;
    extension_ = extension;
    const platform::SystemTime now = platform::NowLocal();
    runSection_ = platform::FormatW(L"%ls-%04d.%02d.%02d-%02d:%02d:%02d", sectionTag.c_str(), now.wYear,
                                    now.wMonth, now.wDay, now.wHour, now.wMinute, now.wSecond);
    // The prefix is used only together with a base name of the caller's own; with the fallback
    // name "Err" it is dropped.
    prefixName_ = baseName.empty() ? std::wstring() : prefixName;

    // The last file listed becomes the current one, so this relies on the listing running from
    // oldest to newest. PruneOldFiles relies on the same order when it deletes from the front.
    for (const auto& file : platform::ListMatching(logFolder_, Pattern(), true)) {
        ++fileCount_;
        currentFile_ = file;
    }
    if (!currentFile_.empty()) {
        const char* failure = "";
        if (!CountLines(currentFile_, lineCount_, failure)) {
            const std::wstring file = currentFile_.wstring();
            currentFile_.clear();
            guard.unlock();
            const wchar_t* fmt = std::string_view(failure) == "open"
                                     ? L"[%05lu]CLog2File::InitLog2File(): Can't open %ls! ErrCode=%lu.\r\n"
                                     : L"[%05lu]CLog2File::InitLog2File(): Can't read %ls! ErrCode=%lu.\r\n";
            Report(platform::FormatW(fmt, ThreadId(), file.c_str(), static_cast<unsigned long>(errno)));
            return;
        }
    }

    int error = 0;
    // With a limit of 200, a file holding 199 lines is continued and one holding 200 is left as it
    // is for a new file.
    if (currentFile_.empty() || lineCount_ >= lineLimit_) {
        if (!MakeFileName(error)) {
            guard.unlock();
            Report(platform::FormatW(
                L"[%05lu]CLog2File::InitLog2File(): Can't create new file! ErrCode=%lu.\r\n", ThreadId(),
                static_cast<unsigned long>(error)));
            return;
        }
    }
    // The new file is already counted here: with a limit of 3 and three old files the count is 4,
    // and the oldest one goes. A failure is only reported, since WriteText tries again before its
    // next line.
    if (fileCount_ > fileLimit_ && !PruneOldFiles(error)) {
        guard.unlock();
        Report(platform::FormatW(
            L"[%05lu]CLog2File::InitLog2File(): Can't delete surplus files! ErrCode=%lu.\r\n", ThreadId(),
            static_cast<unsigned long>(error)));
    }
}

// Creates the next file and makes it current, or empties currentFile_ and returns the cause in
// error. The caller must hold the lock.
bool CLog2File::MakeFileName(int& error) {
    const platform::SystemTime now = platform::NowLocal();
    const std::wstring stem =
        platform::FormatW(L"%ls-%04d.%02d.%02d-%02d.%02d.%02d", baseName_.c_str(), now.wYear, now.wMonth,
                          now.wDay, now.wHour, now.wMinute, now.wSecond);
    // Never reopen or truncate a file that exists: within one second the names get "_001", "_002", ...
    // which sort after the plain name and before the next second.
    for (int suffix = 0; suffix <= 999; ++suffix) {
        // The suffix sorts after the plain name because "_" ranks above the "." that follows the
        // seconds there.
        const std::wstring name = suffix == 0
                                      ? stem + L"." + extension_
                                      : platform::FormatW(L"%ls_%03d.", stem.c_str(), suffix) + extension_;
        const std::filesystem::path file = logFolder_ / name;
        // O_EXCL makes the check for an existing name and the creation one step, so two processes
        // can't both take the same name.
        const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        if (fd >= 0) {
            ::close(fd);
            // Drops the descriptor of the previous file, so AppendLine opens the new one by its
            // name and starts it with the header.
            CloseFile();
            currentFile_ = file;
            ++fileCount_;
            lineCount_ = 0;
            return true;
        }
        // Only a taken name is worth another suffix; any other error would come back for each of
        // them. If all 1000 names are taken, EEXIST is what gets reported.
        if (errno != EEXIST) break;
    }
    error = errno;
    CloseFile();
    currentFile_.clear();
    return false;
}

bool CLog2File::PruneOldFiles(int& error) {
    std::error_code ec;
    if (!std::filesystem::is_directory(logFolder_, ec)) {
        error = ec ? ec.value() : ENOENT;
        return false;
    }
    for (const auto& file : platform::ListMatching(logFolder_, Pattern(), true)) {
        if (fileCount_ <= fileLimit_) break;
        // Only a real removal lowers the count, so a file that can't be deleted is passed over and
        // the next one in the list is tried.
        if (std::filesystem::remove(file, ec)) --fileCount_;
    }
    if (fileCount_ > fileLimit_) {
        error = ec ? ec.value() : EACCES;
        return false;
    }
    return true;
}

int CLog2File::WriteLog2File(const wchar_t* format, ...) {
    va_list args;
    va_start(args, format);
    // The formatting is done before WriteText takes the lock, so a slow format holds up no other
    // thread. A null format gives an empty message, which is still logged.
    const std::wstring message = format ? VFormat(format, args) : std::wstring();
    va_end(args);
    return WriteText(message);
}

int CLog2File::WriteText(std::wstring_view message) {
    if (!lock_) {
        Report(platform::FormatW(L"[%05lu]CLog2File::WriteLog2File(): m_pcs is NULL!\r\n", ThreadId()));
        return 0;
    }
    std::unique_lock guard(*lock_);
    if (currentFile_.empty()) {
        guard.unlock();
        Report(
            platform::FormatW(L"[%05lu]CLog2File::WriteLog2File(): File full path is empty!\r\n", ThreadId()),
            kMaxLineChars);
        return 0;
    }
    int error = 0;
    if (lineCount_ >= lineLimit_ && !MakeFileName(error)) {
        guard.unlock();
        Report(
            platform::FormatW(L"[%05lu]CLog2File::WriteLog2File(): Can't create new file! ErrCode=%lu.\r\n",
                              ThreadId(), static_cast<unsigned long>(error)),
            kMaxLineChars);
        return 0;
    }
    if (fileCount_ > fileLimit_ && !PruneOldFiles(error)) {
        guard.unlock();
        Report(platform::FormatW(
                   L"[%05lu]CLog2File::WriteLog2File(): Can't delete surplus files! ErrCode=%lu.\r\n",
                   ThreadId(), static_cast<unsigned long>(error)),
               kMaxLineChars);
        return 0;
    }

    const platform::SystemTime now = platform::NowLocal();
    // The number tells apart entries of the same millisecond. It runs from 0 to 999: after 999 the
    // stored value is 1000, which the next call turns back into 0.
    const uint16_t seq = sequence_ > 999 ? 0 : sequence_;
    sequence_ = static_cast<uint16_t>(seq + 1);
    char key[64];
    std::snprintf(key, sizeof key, "%02d.%02d-%02d:%02d:%02d.%03d-%03d", now.wMonth, now.wDay, now.wHour,
                  now.wMinute, now.wSecond, now.wMilliseconds, seq);
    // Put together by hand: a wide format per line costs more than the line's own write.
    char thread[24];
    const int digits = std::snprintf(thread, sizeof thread, "[%05lu]", ThreadId());
    std::wstring value;
    value.reserve(size_t(digits) + prefixName_.size() + 2 + message.size());
    value.append(thread, thread + std::max(digits, 0)).append(prefixName_).append(L"> ").append(message);
    // The limit covers the thread tag and prefix as well as the message. Cutting comes before the
    // trimming below, so a line break left at the cut end is removed too.
    if (value.size() > kMaxLineChars) value.resize(kMaxLineChars);
    // One event, one line: line breaks inside a message would split the entry.
    while (!value.empty() && (value.back() == L'\n' || value.back() == L'\r')) value.pop_back();
    for (wchar_t& c : value)
        if (c == L'\n' || c == L'\r') c = L' ';

    if (AppendLine(key, value)) {
        ++lineCount_;
        return 1;
    }
    const int err = errno;
    guard.unlock();
    Report(platform::FormatW(L"[%05lu]CLog2File::WriteLog2File(): Can't write string! ErrLog=%lu.\r\n",
                             ThreadId(), static_cast<unsigned long>(err)),
           kMaxLineChars);
    return 0;
}

// Deletes nothing itself; a lower limit takes effect when the next WriteText prunes.
bool CLog2File::SetMaxFileNoPerFolder(uint32_t limit) {
    if (!lock_) return false;
    std::lock_guard guard(*lock_);
    fileLimit_ = limit;
    return true;
}

uint32_t CLog2File::GetMaxFileNoPerFolder() {
    if (!lock_) {
        Report(
            platform::FormatW(L"[%05lu]CLog2File::GetMaxFileNoPerFolder(): m_pcs is NULL!\r\n", ThreadId()));
        return 0;
    }
    std::lock_guard guard(*lock_);
    return fileLimit_;
}

// Checked at the next write, so a limit at or below the lines already counted makes that write
// start a new file.
bool CLog2File::SetMaxLineNoPerFile(uint32_t limit) {
    if (!lock_) return false;
    std::lock_guard guard(*lock_);
    lineLimit_ = limit;
    return true;
}

uint32_t CLog2File::GetMaxLineNoPerFile() {
    if (!lock_) {
        Report(platform::FormatW(L"[%05lu]CLog2File::GetMaxLineNoPerFile(): m_pcs is NULL!\r\n", ThreadId()));
        return 0;
    }
    std::lock_guard guard(*lock_);
    return lineLimit_;
}

// Returns a copy, which may be out of date as soon as the lock is released, because another
// thread's write can roll over to a new file.
std::filesystem::path CLog2File::CurrentFile() {
    std::lock_guard guard(*lock_);
    return currentFile_;
}

std::filesystem::path CLog2File::LogFolder() {
    std::lock_guard guard(*lock_);
    return logFolder_;
}

}  // namespace readmill
