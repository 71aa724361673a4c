// The host lists of the access-control clients (the remote client "RADizevo" and the center client
// "FKCenter") in their binary files, and the web-server ports of the remote hosts in the registry.
// A file is read in full and checked before the caller's list is touched: a count that the rest of the
// file cannot hold, or a file that ends inside a record, is refused.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <new>
#include <optional>
#include <string>
#include <vector>

#include "hostaid/guarded.h"
#include "hostaid/hostaid.h"
#include "hostaid/settings_key.h"
#include "platform/base/access.h"
#include "platform/base/fileio.h"
#include "platform/base/paths.h"
#include "platform/base/text.h"
#include "platform/com/bstr.h"

namespace hostaid {
namespace {

// Converts host lists between the caller's C array with OLE strings and a little-endian binary
// file, and packs two ports per host into one settings value. Loading runs from Load through
// LoadFile and Parse into private records, which are copied to the caller's list only at the end.
// Save writes the same fields in the same order, so Parse and Save must change together. Both lock
// the file without waiting, so a load and a save that overlap do not mix: the later one returns 0.
constexpr int64_t kCurrentVersion = 6000;
constexpr size_t kHeaderBytes = 16;
// This makes 24 bytes: an empty text still takes its two-byte terminator.
constexpr size_t kSmallestRecord = 8 + 4 * 2 + 8;  // id, four empty texts, number

// An open file that is closed when dropped.
class File {
  public:
    explicit File(int fd) : fd_(fd) {}
    ~File() {
        if (fd_ >= 0) ::close(fd_);
    }
    // Two copies would close the same descriptor twice.
    File(const File&) = delete;
    File& operator=(const File&) = delete;
    int Get() const { return fd_; }
    bool IsOpen() const { return fd_ >= 0; }
    // Closes now; false when the close reports a failed write.
    bool Close() {
        const int fd = fd_;
        // Cleared before closing, so the destructor cannot close the number again after it may
        // have been reused.
        fd_ = -1;
        return fd < 0 || ::close(fd) == 0;
    }

  private:
    int fd_;
};

// The client's folder: its "BaseDirectory" setting, else the program's folder.
std::string ClientFolder(const wchar_t* product) {
    const std::wstring setting = SettingsKey(kCompany, product).GetProfileString(L"BaseDirectory");
    // The setting is returned as it stands, while Load and Save append the file name directly; the
    // folder therefore has to end with '/'.
    if (!setting.empty()) return platform::ToUtf8(setting);
    return platform::ExecutableFolder().string() + "/";
}

// ---- reading ----

class Reader {
  public:
    explicit Reader(const std::string& bytes) : bytes_(bytes) {}
    // The subtraction cannot wrap, because at_ moves only after a check that enough bytes are
    // left.
    size_t Left() const { return bytes_.size() - at_; }
    bool Int64(int64_t& value) {
        if (Left() < 8) return false;
        uint64_t v = 0;
        // Starts at the last byte because the lowest comes first in the file: 70 17 followed by
        // six zero bytes gives 0x1770, which is 6000.
        for (int i = 7; i >= 0; --i)
            v = (v << 8) | static_cast<uint8_t>(bytes_[at_ + static_cast<size_t>(i)]);
        at_ += 8;
        value = static_cast<int64_t>(v);
        return true;
    }
    // UTF-16LE up to its NUL; false when the file ends first.
    bool Text(std::u16string& text) {
        text.clear();
        for (;;) {
            // A single leftover byte also counts as the end of the file, so a text without its
            // terminator is refused.
            if (Left() < 2) return false;
            const char16_t unit = static_cast<char16_t>(static_cast<uint8_t>(bytes_[at_]) |
                                                        (static_cast<uint8_t>(bytes_[at_ + 1]) << 8));
            at_ += 2;
            if (unit == 0) return true;
            text.push_back(unit);
        }
    }

  private:
    // Held by reference, so the string must outlive the reader.
    const std::string& bytes_;
    size_t at_ = 0;
};

struct ParsedRecord {
    int32_t id = 0;
    std::u16string text1, text4, text5, text2;
    int32_t number = 0;
};

struct ParsedFile {
    int64_t version = 0;
    std::vector<ParsedRecord> records;
};

std::optional<ParsedFile> Parse(const std::string& bytes) {
    Reader in(bytes);
    ParsedFile file;
    int64_t count64 = 0;
    if (!in.Int64(file.version) || !in.Int64(count64)) return std::nullopt;
    const int32_t count = static_cast<int32_t>(static_cast<uint32_t>(count64));  // the low half, signed
    // Zero or a negative count is a valid empty list, not damage: a low half of FFFFFFFF reads as
    // -1 and ends here.
    if (count < 1) return file;
    // Checked before the resize, so a damaged count cannot cause a huge allocation. With 100 bytes
    // left, 100 / 24 allows 4 records and a count of 5 is refused. Dividing also avoids an
    // overflow that multiplying the count could bring.
    if (in.Left() / kSmallestRecord < static_cast<size_t>(count)) return std::nullopt;
    file.records.resize(static_cast<size_t>(count));
    for (ParsedRecord& r : file.records) {
        int64_t id = 0, number = 0;
        // The file order is text1, text4, text5, text2, which differs from the order of the fields
        // in HostRecord.
        if (!in.Int64(id) || !in.Text(r.text1) || !in.Text(r.text4) || !in.Text(r.text5) ||
            !in.Text(r.text2) || !in.Int64(number))
            return std::nullopt;
        // Numbers take eight bytes in the file but only the low 32 bits are kept, which restores
        // negative values that Save sign-extended.
        r.id = static_cast<int32_t>(id);
        r.number = static_cast<int32_t>(number);
    }
    return file;
}

char16_t* NewText(const std::u16string& text) {
    return text.empty() ? nullptr : platform::com::AllocBstr(text);
}

// Opens the file for reading, sharing reading only, and reads it in full.
enum class LoadResult { NoFile, Damaged, Ok };

LoadResult LoadFile(const std::string& path, std::optional<ParsedFile>& parsed) {
    File file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    // A file locked by a save in progress is reported like a missing one. The shared lock lasts
    // until the descriptor closes on return, so it covers both the size query and the read.
    if (!file.IsOpen() || !platform::LockSharedNoWait(file.Get())) return LoadResult::NoFile;
    struct stat info {};
    // Only a regular file has a size that can be used for the buffer below.
    if (::fstat(file.Get(), &info) != 0 || !S_ISREG(info.st_mode)) return LoadResult::NoFile;
    std::string bytes(static_cast<size_t>(info.st_size), '\0');
    if (!platform::ReadPaddedAt(file.Get(), bytes.data(), bytes.size(), 0)) return LoadResult::Damaged;
    parsed = Parse(bytes);
    return parsed ? LoadResult::Ok : LoadResult::Damaged;
}

int32_t Load(HostList* list, int32_t* oldFormat, bool remote) {
    if (!list) return 0;
    const std::string folder = ClientFolder(remote ? L"RADizevo" : L"FKCenter");
    if (oldFormat) *oldFormat = 0;
    std::string path = folder + (remote ? "RADizevoHosts" : "FKCenterHosts");
    // Only the remote client falls back to the older file name, and only when the current file
    // does not exist; a current file that is damaged is not replaced by the old one.
    if (remote && ::access(path.c_str(), F_OK) != 0) {
        path = folder + "FKClientHosts";
        if (oldFormat) *oldFormat = 1;
    }
    std::optional<ParsedFile> parsed;
    if (LoadFile(path, parsed) != LoadResult::Ok) return 0;
    // Version 5999 sets the flag and 6000 leaves it, so a file under the current name can still be
    // reported as old.
    if (remote && oldFormat && parsed->version < kCurrentVersion) *oldFormat = 1;
    if (parsed->records.empty()) {
        list->count = 0;
        list->records = nullptr;
        return 1;
    }
    const size_t count = parsed->records.size();
    // Must stay an array allocation, because Delete releases it with delete[].
    HostRecord* records = new (std::nothrow) HostRecord[count]();
    if (!records) return 0;
    for (size_t i = 0; i < count; ++i) {
        const ParsedRecord& r = parsed->records[i];
        records[i].id = r.id;
        records[i].number = r.number;
        records[i].text1 = NewText(r.text1);
        records[i].text4 = NewText(r.text4);
        records[i].text5 = NewText(r.text5);
        records[i].text2 = NewText(r.text2);
    }
    list->count = static_cast<int32_t>(count);
    list->records = records;
    return 1;
}

// ---- writing ----

void PutInt64(std::string& out, int64_t value) {
    // Converted to unsigned so the shifts work on plain bits; -1 becomes eight FF bytes.
    const uint64_t v = static_cast<uint64_t>(value);
    for (int i = 0; i < 8; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

void PutText(std::string& out, const char16_t* text) {
    // The length comes from the string itself, not from a search for its end; null gives 0 and
    // leaves just the terminator.
    const uint32_t length = text ? platform::com::BstrLength(text) : 0;
    for (uint32_t i = 0; i < length; ++i) {
        out.push_back(static_cast<char>(text[i] & 0xFF));
        out.push_back(static_cast<char>(text[i] >> 8));
    }
    out.append(2, '\0');
}

int32_t Save(HostList* list, bool remote) {
    if (!list) return 0;
    const std::string path =
        ClientFolder(remote ? L"RADizevo" : L"FKCenter") + (remote ? "RADizevoHosts" : "FKCenterHosts");
    std::string out;
    // The whole image is built in memory before the file is opened, so an exception while building
    // it leaves the old file untouched.
    PutInt64(out, kCurrentVersion);
    PutInt64(out, list->count);
    if (list->records) {
        for (int32_t i = 0; i < list->count; ++i) {
            const HostRecord& r = list->records[i];
            PutInt64(out, r.id);
            PutText(out, r.text1);
            PutText(out, r.text4);
            PutText(out, r.text5);
            PutText(out, r.text2);
            PutInt64(out, r.number);
        }
    }
    // Created without sharing: the exclusive lock is taken before the old contents go.
    File file(::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC,
                     platform::FileModeFor(platform::Sharing::OwnerOnly)));
    if (!file.IsOpen() || !platform::LockExclusiveNoWait(file.Get())) return 0;
    // Needed because the open does not truncate: a shorter list would otherwise leave the tail of
    // the old one behind it.
    if (::ftruncate(file.Get(), 0) != 0) return 0;
    if (!platform::WriteFully(file.Get(), out.data(), out.size())) return 0;
    // Closed explicitly because the destructor would discard an error that is reported only at
    // close.
    return file.Close() ? 1 : 0;
}

void Delete(HostList* list) {
    if (!list) return;
    // The texts are freed first, since their pointers live in the array released below; a null
    // array skips the loop whatever the count says.
    for (int32_t i = 0; list->records && i < list->count; ++i) {
        HostRecord& r = list->records[i];
        for (char16_t* text : {r.text1, r.text2, r.text4, r.text5}) platform::com::FreeBstr(text);
    }
    delete[] list->records;
    // With the list reset, deleting it again finds nothing to free.
    list->count = 0;
    list->records = nullptr;
}

// ---- ports ----

// The host's value ("%d" of its id); 0 when missing.
uint32_t HostPortValue(int32_t hostId) {
    return SettingsKey(kCompany, L"RADizevo").GetDword(L"HostVyrWebServerPort", std::to_wstring(hostId), 0);
}

}  // namespace
}  // namespace hostaid

using namespace hostaid;

extern "C" {

int32_t RADizevo_LoadHostData(HostList* list, int32_t* oldFormat) {
    return Guarded([&] { return Load(list, oldFormat, true); }, 0);
}

int32_t RADizevo_SaveHostData(HostList* list) {
    return Guarded([&] { return Save(list, true); }, 0);
}

void RADizevo_DeleteHostData(HostList* list) { Delete(list); }

int32_t FKCenter_LoadHostData(HostList* list) {
    return Guarded([&] { return Load(list, nullptr, false); }, 0);
}

int32_t FKCenter_SaveHostData(HostList* list) {
    return Guarded([&] { return Save(list, false); }, 0);
}

void FKCenter_DeleteHostData(HostList* list) { Delete(list); }

uint32_t RADizevo_GetVyrWebServerHttpPort() {
    return Guarded(
        [] { return SettingsKey(kCompany, L"VyrWebServer_Local").GetDword(L"General", L"Port", 0); }, 0u);
}

uint32_t FKCenter_GetVyrWebServerHttpsPort() {
    // 443 is the answer both when the value is missing and when reading it throws.
    return Guarded(
        [] { return SettingsKey(kCompany, L"VyrWebServer_FKCenter").GetDword(L"General", L"Port_SSL", 443); },
        443u);
}

uint16_t RADizevo_GetHostVyrWebServerHttpPort(int32_t hostId) {
    // The low half holds the HTTP port: 0x20FB1F90 gives 0x1F90, which is 8080. A missing value
    // gives 0.
    return Guarded([&] { return static_cast<uint16_t>(HostPortValue(hostId) & 0xFFFF); }, uint16_t{0});
}

uint16_t RADizevo_GetHostVyrWebServerHttpsPort(int32_t hostId) {
    // The high half holds the HTTPS port: 0x20FB1F90 gives 0x20FB, which is 8443.
    return Guarded([&] { return static_cast<uint16_t>(HostPortValue(hostId) >> 16); }, uint16_t{0});
}

void RADizevo_SetHostVyrWebServerPort(int32_t hostId, int32_t httpPort, int32_t httpsPort) {
    if (hostId <= 0) return;
    Guarded(
        [&] {
            // Ports 8080 and 8443 pack into 0x20FB1F90. The mask keeps a negative or oversized
            // HTTP port out of the HTTPS half, and the shift drops the upper bits of the HTTPS
            // port.
            const uint32_t value =
                (static_cast<uint32_t>(httpsPort) << 16) | (static_cast<uint32_t>(httpPort) & 0xFFFF);
            return SettingsKey(kCompany, L"RADizevo").WriteProfileInt(std::to_wstring(hostId), value);
        },
        false);
}

}  // extern "C"
