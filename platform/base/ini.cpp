// Private-profile files. A read answers from the file's parsed lines, which are kept until the file
// changes; only regular files within a size bound are read. A write puts the edited lines into a temporary
// file beside the original, which then replaces it by rename. Writers serialise on an flock of one of 256
// lock files below the runtime root, chosen by a hash of the file's absolute path with its links resolved
// (every spelling of one file picks the same lock), so concurrent read-modify-write cycles from different
// processes never lose each other's changes and no lock file is left beside the settings or log files.
// Waiting writers take the lock in turn, and a writer waits a bounded time for the writers ahead of it,
// then fails with a log line. Root's writers lock in a folder of root's alone, so no member of the group can
// hold them; the group's accounts share the group's folder. Readers need no lock because a rename swaps the
// whole file at once. Lines the reader does not understand (comments, text outside any section) are kept
// in place on rewrite.
#include "platform/base/ini.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <unordered_map>

#include "platform/base/access.h"
#include "platform/base/debug.h"
#include "platform/base/fileio.h"
#include "platform/base/openat_safe.h"
#include "platform/base/sandbox.h"
#include "platform/base/text.h"

namespace platform {
namespace fs = std::filesystem;
namespace {

enum class Encoding { Utf8, Utf16Le };

struct IniText {
    Encoding encoding = Encoding::Utf8;
    std::wstring newline = L"\n";
    bool endsWithNewline = true;
    std::vector<std::wstring> lines;
};

bool IsBlank(wchar_t c) { return c == L' ' || c == L'\t' || c == L'\r' || c == L'\v' || c == L'\f'; }

std::wstring_view Trim(std::wstring_view s) {
    while (!s.empty() && IsBlank(s.front())) s.remove_prefix(1);
    while (!s.empty() && IsBlank(s.back())) s.remove_suffix(1);
    return s;
}

// What one line says.
struct Line {
    enum Kind { Other, Section, Entry } kind = Other;
    std::wstring_view name;   // section or key name
    std::wstring_view value;  // entry value, quotes removed
};

Line Classify(std::wstring_view raw) {
    Line line;
    const std::wstring_view s = Trim(raw);
    if (s.empty() || s.front() == L';') return line;
    if (s.front() == L'[') {
        const size_t close = s.find(L']');
        line.kind = Line::Section;
        line.name = Trim(s.substr(1, close == std::wstring_view::npos ? std::wstring_view::npos : close - 1));
        return line;
    }
    const size_t eq = s.find(L'=');
    if (eq == std::wstring_view::npos) return line;
    line.kind = Line::Entry;
    line.name = Trim(s.substr(0, eq));
    line.value = Trim(s.substr(eq + 1));
    if (line.value.size() >= 2 && line.value.front() == L'"' && line.value.back() == L'"')
        line.value = line.value.substr(1, line.value.size() - 2);
    return line;
}

std::wstring DecodeBytes(const std::string& bytes, Encoding& encoding) {
    std::wstring text;
    if (bytes.size() >= 2 && static_cast<unsigned char>(bytes[0]) == 0xFF &&
        static_cast<unsigned char>(bytes[1]) == 0xFE) {
        encoding = Encoding::Utf16Le;
        std::u16string units;
        units.reserve(bytes.size() / 2);
        for (size_t i = 2; i + 1 < bytes.size(); i += 2)
            units += static_cast<char16_t>(static_cast<unsigned char>(bytes[i]) |
                                           (static_cast<unsigned char>(bytes[i + 1]) << 8));
        if (!Utf16ToWide(units, text)) {
            // A lone surrogate: keep the rest readable.
            text.clear();
            for (char16_t u : units)
                text += (u >= 0xD800 && u <= 0xDFFF) ? L'\xFFFD' : static_cast<wchar_t>(u);
        }
        return text;
    }
    encoding = Encoding::Utf8;
    std::string_view body(bytes);
    if (body.size() >= 3 && body.substr(0, 3) == "\xEF\xBB\xBF") body.remove_prefix(3);
    // A file that is not UTF-8 is taken as Latin-1 rather than read as empty.
    if (!Utf8ToWide(body, text)) Latin1ToWide(body, text);
    return text;
}

IniText Parse(const std::string& bytes) {
    IniText ini;
    const std::wstring text = DecodeBytes(bytes, ini.encoding);
    const size_t firstLf = text.find(L'\n');
    if (firstLf != std::wstring::npos && firstLf > 0 && text[firstLf - 1] == L'\r') ini.newline = L"\r\n";
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find(L'\n', start);
        const bool last = end == std::wstring::npos;
        if (last) end = text.size();
        size_t stop = end;
        if (stop > start && text[stop - 1] == L'\r') --stop;
        ini.lines.emplace_back(text, start, stop - start);
        ini.endsWithNewline = !last;
        start = end + 1;
    }
    return ini;
}

std::string Serialize(const IniText& ini) {
    std::wstring text;
    for (size_t i = 0; i < ini.lines.size(); ++i) {
        text += ini.lines[i];
        if (i + 1 < ini.lines.size() || ini.endsWithNewline) text += ini.newline;
    }
    std::string bytes;
    if (ini.encoding == Encoding::Utf16Le) {
        std::u16string units = ToUtf16(text);
        bytes.reserve(2 + units.size() * 2);
        bytes += "\xFF\xFE";
        for (char16_t u : units) {
            bytes += static_cast<char>(u & 0xFF);
            bytes += static_cast<char>(u >> 8);
        }
    } else {
        bytes = ToUtf8(text);
    }
    return bytes;
}

// Settings files are small; anything larger (or a FIFO, a device) is refused rather than read.
constexpr size_t kMaxIniBytes = 4u << 20;

// One log line per file and kind of refusal, not one per key read.
struct Refusals {
    std::mutex lock;
    std::set<std::pair<std::string, FileRead>> reported;
    IniRefusalSink sink = nullptr;
};

Refusals& TheRefusals() {
    static Refusals* refusals = new Refusals();  // kept for the process's life: readers run at exit
    return *refusals;
}

std::string RefusalReason(FileRead result) {
    std::string reason = FileReadText(result);
    if (result == FileRead::TooLarge) reason += " (over " + std::to_string(kMaxIniBytes >> 10) + " KiB)";
    return reason;
}

void ReportRefused(const fs::path& file, FileRead result) {
    Refusals& refusals = TheRefusals();
    IniRefusalSink sink = nullptr;
    {
        std::lock_guard guard(refusals.lock);
        if (refusals.reported.size() > 256) refusals.reported.clear();
        if (!refusals.reported.emplace(file.string(), result).second) return;
        sink = refusals.sink;
    }
    const std::string reason = RefusalReason(result);
    ErrorPrintf("settings file %s is %s; it reads as empty", file.c_str(), reason.c_str());
    if (sink) sink(file, reason);
}

// nullopt when the file cannot be read (errno ENOENT when it is missing).
std::optional<std::string> ReadBytes(const fs::path& file, struct stat* info = nullptr) {
    std::string bytes;
    const FileRead result = ReadRegularFile(file, kMaxIniBytes, bytes, info);
    if (result == FileRead::Ok) return bytes;
    if (result == FileRead::Missing) {
        errno = ENOENT;
    } else {
        ReportRefused(file, result);
        errno = result == FileRead::Failed ? EIO : EINVAL;
    }
    return std::nullopt;
}

// Parsed files, so that reading many keys of one file parses it once per change. An entry is used
// while the file keeps its identity, size and change time; a file changed within the last moments is
// parsed again on every read, since a change within one tick of the file system's clock would not show.
class ParseCache {
  public:
    std::shared_ptr<const IniText> Load(const fs::path& file) {
        const std::string key = file.string();
        FileStamp current;
        if (ReadFileStamp(file, current)) {
            std::lock_guard guard(lock_);
            const auto it = entries_.find(key);
            if (it != entries_.end() && SameStamp(it->second.stamp, current)) return it->second.text;
        }
        struct stat st {};
        const auto bytes = ReadBytes(file, &st);
        auto text = std::make_shared<const IniText>(bytes ? Parse(*bytes) : IniText{});
        const FileStamp read = StampOf(st);
        if (bytes && IsSettled(read)) {
            std::lock_guard guard(lock_);
            if (entries_.size() >= 64) entries_.clear();
            entries_[key] = Entry{read, text};
        }
        return text;
    }

  private:
    struct Entry {
        FileStamp stamp;
        std::shared_ptr<const IniText> text;
    };
    std::mutex lock_;
    std::unordered_map<std::string, Entry> entries_;
};

std::shared_ptr<const IniText> Load(const fs::path& file) {
    static ParseCache* cache = new ParseCache();  // kept for the process's life: readers run at exit
    return cache->Load(file);
}

// Index of the first line of the named section's body (after its header), or nullopt.
std::optional<size_t> FindSection(const IniText& ini, std::wstring_view section) {
    for (size_t i = 0; i < ini.lines.size(); ++i) {
        const Line line = Classify(ini.lines[i]);
        if (line.kind == Line::Section && EqualsNoCase(line.name, section)) return i + 1;
    }
    return std::nullopt;
}

size_t SectionEnd(const IniText& ini, size_t body) {
    size_t i = body;
    while (i < ini.lines.size() && Classify(ini.lines[i]).kind != Line::Section) ++i;
    return i;
}

std::optional<std::wstring> Lookup(const IniText& ini, std::wstring_view section, std::wstring_view key) {
    const auto body = FindSection(ini, section);
    if (!body) return std::nullopt;
    const size_t end = SectionEnd(ini, *body);
    for (size_t i = *body; i < end; ++i) {
        const Line line = Classify(ini.lines[i]);
        if (line.kind == Line::Entry && EqualsNoCase(line.name, key)) return std::wstring(line.value);
    }
    return std::nullopt;
}

bool HasLineBreak(std::wstring_view s) {
    return s.find_first_of(L"\r\n") != std::wstring_view::npos || s.find(L'\0') != std::wstring_view::npos;
}

// Names and values that the line format cannot carry back unchanged are refused rather than written
// in a form that would read differently (or add lines of its own).
bool ValidSection(std::wstring_view s) {
    return !Trim(s).empty() && Trim(s) == s && !HasLineBreak(s) && s.find(L']') == std::wstring_view::npos;
}

bool ValidKey(std::wstring_view k) {
    return !Trim(k).empty() && Trim(k) == k && !HasLineBreak(k) && k.find(L'=') == std::wstring_view::npos &&
           k.front() != L'[' && k.front() != L';';
}

std::wstring EntryLine(std::wstring_view key, std::wstring_view value) {
    std::wstring line(key);
    line += L'=';
    // Blanks at either end, or quotes around the whole value, would be taken off by the reader:
    // quoting keeps them.
    const bool quote =
        !value.empty() && (IsBlank(value.front()) || IsBlank(value.back()) ||
                           (value.size() >= 2 && value.front() == L'"' && value.back() == L'"'));
    if (quote) line += L'"';
    line += value;
    if (quote) line += L'"';
    return line;
}

struct Change {
    int kind;  // 0 write, 1 delete key, 2 delete section
    std::wstring_view section, key, value;
};

// Applies the operations; true when the lines changed.
bool Apply(IniText& ini, const Change& op) {
    if (op.kind == 2) {
        bool changed = false;
        for (auto body = FindSection(ini, op.section); body; body = FindSection(ini, op.section)) {
            const size_t end = SectionEnd(ini, *body);
            ini.lines.erase(ini.lines.begin() + static_cast<std::ptrdiff_t>(*body - 1),
                            ini.lines.begin() + static_cast<std::ptrdiff_t>(end));
            changed = true;
        }
        return changed;
    }
    const auto body = FindSection(ini, op.section);
    if (op.kind == 1) {
        if (!body) return false;
        bool changed = false;
        size_t end = SectionEnd(ini, *body);
        for (size_t i = *body; i < end;) {
            const Line line = Classify(ini.lines[i]);
            if (line.kind == Line::Entry && EqualsNoCase(line.name, op.key)) {
                ini.lines.erase(ini.lines.begin() + static_cast<std::ptrdiff_t>(i));
                --end;
                changed = true;
            } else {
                ++i;
            }
        }
        return changed;
    }
    const std::wstring entry = EntryLine(op.key, op.value);
    if (!body) {
        ini.lines.push_back(L"[" + std::wstring(op.section) + L"]");
        ini.lines.push_back(entry);
        return true;
    }
    const size_t end = SectionEnd(ini, *body);
    size_t lastContent = *body;  // insert position: after the section's last non-blank line
    for (size_t i = *body; i < end; ++i) {
        const Line line = Classify(ini.lines[i]);
        if (line.kind == Line::Entry && EqualsNoCase(line.name, op.key)) {
            ini.lines[i] = entry;
            return true;
        }
        if (!Trim(ini.lines[i]).empty()) lastContent = i + 1;
    }
    ini.lines.insert(ini.lines.begin() + static_cast<std::ptrdiff_t>(lastContent), entry);
    return true;
}

// The settings writers' lock folders below the runtime root: the group's, and root's own.
constexpr char kGroupLockFolder[] = "locks";
constexpr char kRootLockFolder[] = "rootlocks";

// How long a writer waits for another process's hold on its lock file; a holder that keeps it past
// that makes the write fail (with a log line) instead of stalling the caller.
constexpr uint32_t kLockWaitMs = 2000;
// After a wait ran out, writes sharing that lock file wait only this long until one gets it again.
constexpr uint32_t kContendedLockWaitMs = 50;
std::atomic<bool> g_lockContended[256];

// FNV-1a of the absolute path picks the lock file; two files sharing one only wait for each other.
// Links on the way are resolved, so that a file named through a linked folder, or by two spellings,
// locks as one.
unsigned LockBucket(const fs::path& file) {
    std::error_code ec;
    fs::path resolved = fs::weakly_canonical(fs::absolute(file, ec), ec);
    if (ec) resolved = fs::absolute(file, ec).lexically_normal();
    const std::string key = resolved.string();
    uint32_t h = 2166136261u;
    for (unsigned char c : key) {
        h ^= c;
        h *= 16777619u;
    }
    return h & 0xffu;
}

std::atomic<bool> g_writeWaitWatched{false};
std::mutex g_writeWaitObserverLock;
IniWriteWaitObserver g_writeWaitObserver;

void NoteWriteWait(const fs::path& file) {
    if (!g_writeWaitWatched.load(std::memory_order_relaxed)) return;
    std::lock_guard<std::mutex> hold(g_writeWaitObserverLock);
    if (g_writeWaitObserver) g_writeWaitObserver(file);
}

// Holds the writers' lock of one file.
class WriterLock {
  public:
    explicit WriterLock(const fs::path& file) {
        const unsigned bucket = LockBucket(file);
        const std::string name = Format("ini-%02x.lock", bucket);
        // The folder is reached without following a link at any step. The group's lock files are shared
        // by the accounts of the installation that write settings files; root locks its own writes
        // where only root opens a lock, so that no member's hold ever stalls or fails them.
        const bool root = ::geteuid() == 0;
        const int folder = OpenRuntimeFolder(root ? kRootLockFolder : kGroupLockFolder);
        if (folder < 0) {
            ErrorPrintf("platform: settings file %s not written: no lock folder (%s)", file.c_str(),
                        std::strerror(errno));
            return;
        }
        fd_ = ::openat(folder, name.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW);
        if (fd_ < 0 && errno == ENOENT) {
            fd_ = ::openat(folder, name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
            if (fd_ >= 0) ApplyFileAccess(fd_, root ? Sharing::OwnerOnly : Sharing::Group);
            if (fd_ < 0 && errno == EEXIST)
                fd_ = ::openat(folder, name.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW);
        }
        ::close(folder);
        if (fd_ < 0) {
            ErrorPrintf("platform: settings file %s not written: lock file %s cannot be opened (%s)",
                        file.c_str(), name.c_str(), std::strerror(errno));
            return;
        }
        const uint32_t waitMs = g_lockContended[bucket] ? kContendedLockWaitMs : kLockWaitMs;
        if (!LockExclusiveWithin(fd_, waitMs, [&file] { NoteWriteWait(file); })) {
            const int err = errno;
            ::close(fd_);
            fd_ = -1;
            if (err == ETIMEDOUT) g_lockContended[bucket] = true;
            ErrorPrintf("platform: settings file %s not written: its lock %s is held by another process (%s)",
                        file.c_str(), name.c_str(), std::strerror(err));
            return;
        }
        g_lockContended[bucket] = false;
    }
    ~WriterLock() {
        if (fd_ >= 0) ::close(fd_);  // closing releases the lock
    }
    WriterLock(const WriterLock&) = delete;
    WriterLock& operator=(const WriterLock&) = delete;
    bool Held() const { return fd_ >= 0; }

  private:
    int fd_ = -1;
};

constexpr std::string_view kTemporaryMark = ".tmp.";

// The writer's process of a temporary file "<file>.tmp.<pid>.<n>", or 0 when the name is not one.
pid_t TemporaryOwner(const std::string& name) {
    const size_t mark = name.rfind(kTemporaryMark);
    if (mark == std::string::npos || mark == 0) return 0;
    const std::string rest = name.substr(mark + kTemporaryMark.size());
    const size_t dot = rest.find('.');
    if (dot == 0 || dot == std::string::npos || dot + 1 == rest.size() || dot > 9) return 0;
    for (size_t i = 0; i < rest.size(); ++i)
        if (i != dot && (rest[i] < '0' || rest[i] > '9')) return 0;
    return static_cast<pid_t>(std::stol(rest.substr(0, dot)));
}

thread_local unsigned t_failedWrites = 0;

// The file a write goes to: a symbolic link is followed, so that the rename replaces the file it names,
// not the link. A root process follows no link that another account may have put there (one in a
// folder that others may write): nothing when it finds one.
std::optional<fs::path> Target(const fs::path& file) {
    std::error_code ec;
    if (!fs::is_symlink(fs::symlink_status(file, ec))) return file;
    if (::geteuid() == 0) {
        const fs::path holder = file.has_parent_path() ? file.parent_path() : fs::path(".");
        struct stat st {};
        if (::stat(holder.c_str(), &st) != 0 || OthersMayWrite(st)) return std::nullopt;
    }
    fs::path resolved = fs::weakly_canonical(file, ec);
    if (!ec) return resolved;
    return file;
}

bool ModifyFile(const fs::path& requested, const std::vector<Change>& ops) {
    for (const Change& op : ops) {
        if (!ValidSection(op.section)) return false;
        if (op.kind != 2 && !ValidKey(op.key)) return false;
        if (op.kind == 0 && HasLineBreak(op.value)) return false;
    }
    if (ops.empty()) return true;
    const std::optional<fs::path> target = Target(requested);
    if (!target) {
        ErrorPrintf(
            "platform: settings file %s not written: it is a link in a folder that other accounts "
            "may write",
            requested.c_str());
        errno = ELOOP;
        return false;
    }
    const fs::path& file = *target;
    bool onlyDeletes = true;
    for (const Change& op : ops) onlyDeletes = onlyDeletes && op.kind != 0;
    std::error_code ec;
    // Deleting from a file that does not exist changes nothing and must not create it (nor its lock).
    if (onlyDeletes && !fs::exists(file, ec)) return true;
    WriterLock lock(file);
    if (!lock.Held()) return false;
    // The file is read and replaced in the folder opened once, never through a link put in its place
    // meanwhile.
    const fs::path holder = file.has_parent_path() ? file.parent_path() : fs::path(".");
    const int folder = ::open(holder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (folder < 0) return false;
    const std::string name = file.filename().string();
    std::string bytes;
    struct stat st {};
    const FileRead read = ReadRegularFileAt(folder, name, kMaxIniBytes, bytes, &st);
    if (read != FileRead::Ok && read != FileRead::Missing) {
        ReportRefused(file, read);
        ::close(folder);
        errno = read == FileRead::Failed ? EIO : EINVAL;
        return false;
    }
    IniText ini = read == FileRead::Ok ? Parse(bytes) : IniText{};
    bool changed = false;
    for (const Change& op : ops) changed = Apply(ini, op) || changed;
    bool ok = true;
    if (changed) {
        ini.endsWithNewline = true;
        // The new file takes the place of the old one: same group (when this account may give it) and
        // mode.
        std::optional<mode_t> mode;
        std::optional<gid_t> group;
        if (read == FileRead::Ok) {
            mode = st.st_mode & 07777;
            group = st.st_gid;
        }
        ok = ReplaceFileAt(folder, name, Serialize(ini), mode, group);
    }
    const int err = errno;
    ::close(folder);
    errno = err;
    return ok;
}

bool Modify(const fs::path& requested, const std::vector<Change>& ops) {
    const bool ok = ModifyFile(requested, ops);
    if (!ok) ++t_failedWrites;
    return ok;
}

}  // namespace

IniWriteFailureWatch::IniWriteFailureWatch() : start_(t_failedWrites) {}

bool IniWriteFailureWatch::Failed() const { return t_failedWrites != start_; }

void SetIniRefusalSink(IniRefusalSink sink) {
    Refusals& refusals = TheRefusals();
    std::set<std::pair<std::string, FileRead>> earlier;
    {
        std::lock_guard guard(refusals.lock);
        refusals.sink = sink;
        earlier = refusals.reported;
    }
    if (!sink) return;
    for (const auto& [file, result] : earlier) sink(file, RefusalReason(result));
}

int IniRemoveStaleTemporaries(const fs::path& folder) {
    int removed = 0;
    std::error_code ec;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        const pid_t owner = TemporaryOwner(it->path().filename().string());
        if (owner <= 0 || owner == ::getpid()) continue;
        std::error_code typeError;
        if (!fs::is_regular_file(it->symlink_status(typeError))) continue;
        // A process that still runs may be writing it (a process of another account answers EPERM).
        if (::kill(owner, 0) == 0 || errno != ESRCH) continue;
        std::error_code removeError;
        if (fs::remove(it->path(), removeError)) ++removed;
    }
    return removed;
}

std::string IniWriterLockName(const fs::path& file) { return Format("ini-%02x.lock", LockBucket(file)); }

namespace {

std::atomic<bool> g_readWatched{false};
std::mutex g_readObserverLock;
IniReadObserver g_readObserver;

void NoteRead(const fs::path& file, std::wstring_view section, std::wstring_view key,
              std::wstring_view fallback) {
    std::lock_guard<std::mutex> hold(g_readObserverLock);
    if (g_readObserver) g_readObserver(file, section, key, fallback);
}

int ReadIntOf(const IniText& ini, std::wstring_view section, std::wstring_view key, int fallback) {
    const auto value = Lookup(ini, section, key);
    if (!value) return fallback;
    const long long n = ParseLeadingInt(*value, fallback);
    if (n > INT32_MAX) return INT32_MAX;
    if (n < INT32_MIN) return INT32_MIN;
    return static_cast<int>(n);
}

std::wstring ReadStringOf(const IniText& ini, std::wstring_view section, std::wstring_view key,
                          std::wstring_view fallback, size_t maxChars) {
    const auto value = Lookup(ini, section, key);
    std::wstring out = value ? *value : std::wstring(fallback);
    if (out.size() > maxChars) out.resize(maxChars);
    return out;
}

std::vector<std::wstring> SectionNamesOf(const IniText& ini) {
    std::vector<std::wstring> names;
    for (const auto& raw : ini.lines) {
        const Line line = Classify(raw);
        if (line.kind == Line::Section) names.emplace_back(line.name);
    }
    return names;
}

}  // namespace

void SetIniReadObserverForTesting(IniReadObserver observer) {
    std::lock_guard<std::mutex> hold(g_readObserverLock);
    g_readObserver = std::move(observer);
    g_readWatched.store(static_cast<bool>(g_readObserver));
}

void SetIniWriteWaitObserverForTesting(IniWriteWaitObserver observer) {
    std::lock_guard<std::mutex> hold(g_writeWaitObserverLock);
    g_writeWaitObserver = std::move(observer);
    g_writeWaitWatched.store(static_cast<bool>(g_writeWaitObserver));
}

int IniReadInt(const fs::path& file, std::wstring_view section, std::wstring_view key, int fallback) {
    if (g_readWatched.load(std::memory_order_relaxed))
        NoteRead(file, section, key, std::to_wstring(fallback));
    return ReadIntOf(*Load(file), section, key, fallback);
}

std::wstring IniReadString(const fs::path& file, std::wstring_view section, std::wstring_view key,
                           std::wstring_view fallback, size_t maxChars) {
    if (g_readWatched.load(std::memory_order_relaxed)) NoteRead(file, section, key, fallback);
    return ReadStringOf(*Load(file), section, key, fallback, maxChars);
}

size_t IniReadString(const fs::path& file, std::wstring_view section, std::wstring_view key,
                     std::wstring_view fallback, wchar_t* buf, size_t size) {
    if (!buf || size == 0) return 0;
    return CopyBounded(buf, size, IniReadString(file, section, key, fallback, size - 1));
}

bool IniWriteString(const fs::path& file, std::wstring_view section, std::wstring_view key,
                    const wchar_t* value) {
    if (!value) return IniDeleteKey(file, section, key);
    return Modify(file, {Change{0, section, key, value}});
}

bool IniWriteInt(const fs::path& file, std::wstring_view section, std::wstring_view key, int value) {
    const std::wstring text = std::to_wstring(value);
    return IniWriteString(file, section, key, text.c_str());
}

bool IniDeleteKey(const fs::path& file, std::wstring_view section, std::wstring_view key) {
    return Modify(file, {Change{1, section, key, {}}});
}

bool IniDeleteSection(const fs::path& file, std::wstring_view section) {
    return Modify(file, {Change{2, section, {}, {}}});
}

std::vector<std::wstring> IniSectionNames(const fs::path& file) { return SectionNamesOf(*Load(file)); }

std::vector<std::wstring> IniKeyNames(const fs::path& file, std::wstring_view section) {
    std::vector<std::wstring> names;
    for (auto& entry : IniSection(file, section)) names.push_back(std::move(entry.first));
    return names;
}

std::vector<std::pair<std::wstring, std::wstring>> IniSection(const fs::path& file,
                                                              std::wstring_view section) {
    std::vector<std::pair<std::wstring, std::wstring>> entries;
    const auto parsed = Load(file);
    const IniText& ini = *parsed;
    const auto body = FindSection(ini, section);
    if (!body) return entries;
    const size_t end = SectionEnd(ini, *body);
    for (size_t i = *body; i < end; ++i) {
        const Line line = Classify(ini.lines[i]);
        if (line.kind == Line::Entry) entries.emplace_back(line.name, line.value);
    }
    return entries;
}

IniBatch::IniBatch(fs::path file) : file_(std::move(file)) {}

void IniBatch::Write(std::wstring_view section, std::wstring_view key, std::wstring_view value) {
    ops_.push_back({0, std::wstring(section), std::wstring(key), std::wstring(value)});
}

void IniBatch::Delete(std::wstring_view section, std::wstring_view key) {
    ops_.push_back({1, std::wstring(section), std::wstring(key), {}});
}

void IniBatch::DeleteSection(std::wstring_view section) {
    ops_.push_back({2, std::wstring(section), {}, {}});
}

bool IniBatch::Commit() {
    std::vector<Change> ops;
    ops.reserve(ops_.size());
    for (const auto& op : ops_) ops.push_back({op.kind, op.section, op.key, op.value});
    const bool ok = Modify(file_, ops);
    if (ok) ops_.clear();
    return ok;
}

struct IniDocument::Text {
    IniText ini;
};

IniDocument::IniDocument(const std::string& bytes) : text_(std::make_unique<Text>(Text{Parse(bytes)})) {}
IniDocument::~IniDocument() = default;
IniDocument::IniDocument(IniDocument&&) noexcept = default;
IniDocument& IniDocument::operator=(IniDocument&&) noexcept = default;

int IniDocument::ReadInt(std::wstring_view section, std::wstring_view key, int fallback) const {
    return ReadIntOf(text_->ini, section, key, fallback);
}

std::wstring IniDocument::ReadString(std::wstring_view section, std::wstring_view key,
                                     std::wstring_view fallback, size_t maxChars) const {
    return ReadStringOf(text_->ini, section, key, fallback, maxChars);
}

std::vector<std::wstring> IniDocument::SectionNames() const { return SectionNamesOf(text_->ini); }

bool IniDocument::Write(std::wstring_view section, std::wstring_view key, std::wstring_view value) {
    if (!ValidSection(section) || !ValidKey(key) || HasLineBreak(value)) return false;
    Apply(text_->ini, Change{0, section, key, value});
    return true;
}

bool IniDocument::DeleteSection(std::wstring_view section) {
    return ValidSection(section) && Apply(text_->ini, Change{2, section, {}, {}});
}

std::string IniDocument::Bytes() const {
    IniText copy = text_->ini;
    copy.endsWithNewline = true;
    return Serialize(copy);
}

}  // namespace platform
