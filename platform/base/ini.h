// Private-profile (INI) files, with the behaviour the system's settings rely on:
// - section and key names are compared case-insensitively;
// - a missing file, section or key reads as the default;
// - integer reads take optional white space, an optional sign and the leading digits, else the default;
// - string reads are cut to the caller's size (size - 1 characters);
// - a write creates the file, the section and the key; writing no value (nullptr) deletes the key,
//   and deleting a section removes it with its keys;
// - every write replaces the file atomically (temporary file + rename) under an exclusive lock, so two
//   processes writing the same file never lose each other's keys, whatever path names the file; writers
//   that wait take the lock in turn, so one that writes many keys in a row never shuts out another.
// The writers' lock files live below the runtime root (sandbox.h), never beside the INI file. The
// group's accounts share theirs ("locks", access.h); root's writers lock in root's own folder
// ("rootlocks"), which no other account may open, so a member can neither stall nor fail a root write.
// A file that root and a member both write is replaced whole by each (never torn), but their
// read-modify-write cycles are not serialised with each other.
// Files are written as UTF-8 without BOM; UTF-16LE files with a BOM (and UTF-8 with a BOM) are read too,
// and a UTF-16LE file keeps that encoding when it is rewritten.
#pragma once

#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace platform {

int IniReadInt(const std::filesystem::path& file, std::wstring_view section, std::wstring_view key,
               int fallback);
// The value, or `fallback` when missing, cut to maxChars characters.
std::wstring IniReadString(const std::filesystem::path& file, std::wstring_view section,
                           std::wstring_view key, std::wstring_view fallback, size_t maxChars = 65535);
// Into a caller's buffer of `size` characters (terminator included); returns the characters copied.
size_t IniReadString(const std::filesystem::path& file, std::wstring_view section, std::wstring_view key,
                     std::wstring_view fallback, wchar_t* buf, size_t size);
bool IniWriteString(const std::filesystem::path& file, std::wstring_view section, std::wstring_view key,
                    const wchar_t* value);
bool IniWriteInt(const std::filesystem::path& file, std::wstring_view section, std::wstring_view key,
                 int value);
bool IniDeleteKey(const std::filesystem::path& file, std::wstring_view section, std::wstring_view key);
bool IniDeleteSection(const std::filesystem::path& file, std::wstring_view section);

// Tests: `observer` is told of every read of a key (the file, the section, the key and the text a missing
// key reads as), on the reading thread, until another replaces it; an empty one ends the watch. It must
// not read settings itself.
using IniReadObserver = std::function<void(const std::filesystem::path& file, std::wstring_view section,
                                           std::wstring_view key, std::wstring_view fallback)>;
void SetIniReadObserverForTesting(IniReadObserver observer);

// Tests: `observer` is told, on the writing thread, when a write of `file` finds another writer ahead
// of it and begins to wait (once per write), until another replaces it; an empty one ends the watch.
// It must not write settings itself.
using IniWriteWaitObserver = std::function<void(const std::filesystem::path& file)>;
void SetIniWriteWaitObserverForTesting(IniWriteWaitObserver observer);

// Counts the writes of this thread (single writes and batches) that failed while it lives: an operation
// made of many writes answers for all of them (a full disk must not pass for success).
class IniWriteFailureWatch {
  public:
    IniWriteFailureWatch();
    bool Failed() const;

  private:
    unsigned start_;
};

// A settings file that is refused (too large, not a regular file, unreadable) reads as empty. Each
// refusal is reported once per file and kind on the error output and to the sink set here, so that a
// program names it in its own log; setting a sink hands it the refusals reported before as well.
using IniRefusalSink = void (*)(const std::filesystem::path& file, const std::string& reason);
void SetIniRefusalSink(IniRefusalSink sink);

// Removes what writes that were killed midway left in `folder` (not below it): the temporary files of
// processes that no longer run. Temporaries of a running process (a write in progress) are kept.
// Returns how many were removed.
int IniRemoveStaleTemporaries(const std::filesystem::path& folder);

// The name of the lock file (in the runtime root's "locks" folder, root's "rootlocks") that writers of
// `file` take, by the file's path with its links resolved. A writer waits at most a few seconds for the
// writers ahead of it; past that the write fails.
std::string IniWriterLockName(const std::filesystem::path& file);

// Names in file order; empty when the file or section is missing.
std::vector<std::wstring> IniSectionNames(const std::filesystem::path& file);
std::vector<std::wstring> IniKeyNames(const std::filesystem::path& file, std::wstring_view section);
std::vector<std::pair<std::wstring, std::wstring>> IniSection(const std::filesystem::path& file,
                                                              std::wstring_view section);

// Several writes to one file in one replacement (the same locking as single writes).
class IniBatch {
  public:
    explicit IniBatch(std::filesystem::path file);
    void Write(std::wstring_view section, std::wstring_view key, std::wstring_view value);
    void Delete(std::wstring_view section, std::wstring_view key);
    void DeleteSection(std::wstring_view section);
    bool Commit();

  private:
    struct Op {
        int kind;  // 0 write, 1 delete key, 2 delete section
        std::wstring section, key, value;
    };
    std::filesystem::path file_;
    std::vector<Op> ops_;
};

// An INI text held in memory, read and changed by the same rules as the files but without a file or a
// lock: for the bytes of a file that other accounts write, read once and then worked on privately.
class IniDocument {
  public:
    explicit IniDocument(const std::string& bytes = {});
    ~IniDocument();
    IniDocument(IniDocument&&) noexcept;
    IniDocument& operator=(IniDocument&&) noexcept;

    int ReadInt(std::wstring_view section, std::wstring_view key, int fallback) const;
    std::wstring ReadString(std::wstring_view section, std::wstring_view key, std::wstring_view fallback,
                            size_t maxChars = 65535) const;
    std::vector<std::wstring> SectionNames() const;
    // False, with nothing changed, for a name or value that the line format cannot carry.
    bool Write(std::wstring_view section, std::wstring_view key, std::wstring_view value);
    // True when the section was there.
    bool DeleteSection(std::wstring_view section);
    // The text in its file encoding, ending with a line break.
    std::string Bytes() const;

  private:
    struct Text;
    std::unique_ptr<Text> text_;
};

}  // namespace platform
