// Registry values kept in private-profile files, persistent and volatile per hive (see registry.h).
// Values carry their type as a prefix ("sz:" or "dword:"), so a string is never read as a number or the
// other way round; a key that has no values yet holds the marker entry "%%", which no encoded name
// can produce.
#include "platform/registry/registry.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>
#include <filesystem>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "platform/base/access.h"
#include "platform/base/debug.h"
#include "platform/base/ini.h"
#include "platform/base/sandbox.h"
#include "platform/base/text.h"

namespace platform::registry {
namespace {

namespace fs = std::filesystem;

// Maps registry keys and values onto ini files: a key is a section, and a value is an entry with
// an encoded name and typed data. The public calls strip the key's outer backslashes, and those
// that change something first ask MayWrite. Calls about a single key work on the one file
// FileOfKey picks, while EnumSubkeys and DeleteKeyTree go through both files of the hive. A hive
// is checked for damage before its sections are looked up, and damaged ones are collected in a
// list shared under a lock until TakeDamagedHives empties it.
constexpr std::wstring_view kString = L"sz:";
constexpr std::wstring_view kDword = L"dword:";
constexpr std::wstring_view kKeyMarker = L"%%";

// ---- value names ----

bool IsBlankChar(wchar_t c) { return c == L' ' || c == L'\t'; }

// Characters with a meaning in ini syntax, and blanks at either edge, become "%" and two hex
// digits: "a=b" is stored as "a%3Db" and " x y" as "%20x y". DecodeName must stay the exact
// inverse.
std::wstring EncodeName(std::wstring_view name) {
    // The unnamed value needs an entry name that is not empty. A lone "%" is free for it, since a
    // literal percent sign is stored as "%25".
    if (name.empty()) return L"%";
    std::wstring out;
    for (size_t i = 0; i < name.size(); ++i) {
        const wchar_t c = name[i];
        const bool edge = (i == 0 || i + 1 == name.size()) && IsBlankChar(c);
        if (c == L'%' || c == L'=' || c == L'[' || c == L']' || c == L';' || c == L'\r' || c == L'\n' ||
            edge) {
            // Each character escaped here has a code below 0x80, so two digits are enough, and
            // DecodeName reads exactly two.
            out += FormatW(L"%%%02X", static_cast<unsigned>(c));
        } else {
            out += c;
        }
    }
    return out;
}

int HexDigit(wchar_t c) {
    if (c >= L'0' && c <= L'9') return c - L'0';
    if (c >= L'A' && c <= L'F') return c - L'A' + 10;
    if (c >= L'a' && c <= L'f') return c - L'a' + 10;
    return -1;
}

std::wstring DecodeName(std::wstring_view stored) {
    if (stored == L"%") return {};
    std::wstring out;
    for (size_t i = 0; i < stored.size(); ++i) {
        // A "%" without two hex digits after it is kept as it stands, so a hand-written "50%"
        // reads back unchanged.
        if (stored[i] == L'%' && i + 2 < stored.size() && HexDigit(stored[i + 1]) >= 0 &&
            HexDigit(stored[i + 2]) >= 0) {
            out += static_cast<wchar_t>(HexDigit(stored[i + 1]) * 16 + HexDigit(stored[i + 2]));
            // Passes the two digits; the loop's own step passes the "%".
            i += 2;
        } else {
            out += stored[i];
        }
    }
    return out;
}

// "Software\\A\\B" and "\\Software\\A\\B\\" name the same key.
std::wstring KeySection(std::wstring_view key) {
    while (!key.empty() && key.front() == L'\\') key.remove_prefix(1);
    while (!key.empty() && key.back() == L'\\') key.remove_suffix(1);
    // A key of backslashes alone ends up empty. Store, CreateKey and DeleteKeyTree refuse that
    // with EINVAL, while EnumSubkeys takes it as the top of the hive.
    return std::wstring(key);
}

// ---- hive files ----

// The folder of a hive below a root's "registry" folder: made by its owner with a fixed mode, and used
// only while it is still the owner's and nobody else may write it.
fs::path HiveFolder(const std::string& registryFolder, Hive hive) {
    if (registryFolder.empty()) return {};
    const bool machine = hive == Hive::LocalMachine;
    // The machine hive's folder must belong to root whoever is asking; a user hive is kept per
    // effective uid, as in "user-1000".
    const uid_t owner = machine ? 0 : ::geteuid();
    const fs::path folder =
        fs::path(registryFolder) / (machine ? std::string("machine") : "user-" + std::to_string(owner));
    if (!EnsureOwnedFolder(folder, owner)) {
        if (errno == EACCES)
            DebugPrintf("registry: hive folder %s refused (not its owner's, or writable by others)",
                        folder.c_str());
        return {};
    }
    return folder;
}

// The lifetime picks only the root folder; the file names below it are the same for both. An empty
// path means the hive has no usable folder, and callers have to test for it.
fs::path HiveFile(Hive hive, KeyLifetime lifetime) {
    const std::string registryFolder =
        lifetime == KeyLifetime::Volatile ? RuntimePath("registry/") : StatePath("registry/");
    const fs::path folder = HiveFolder(registryFolder, hive);
    if (folder.empty()) return {};
    return folder / (hive == Hive::LocalMachine ? "HKLM.ini" : "HKCU.ini");
}

// A hive the settings reader would misread: not text, or a line that is neither a section, an entry,
// a comment nor blank.
bool LooksDamaged(const std::string& bytes) {
    // FF FE is the UTF-16 little-endian byte order mark. This test has to precede the search for
    // zero bytes, because plain letters in UTF-16 contain them.
    if (bytes.size() >= 2 && static_cast<unsigned char>(bytes[0]) == 0xFF &&
        static_cast<unsigned char>(bytes[1]) == 0xFE)
        return false;  // UTF-16 text is the reader's to judge
    if (bytes.find('\0') != std::string::npos) return true;
    std::wstring text;
    if (!Utf8ToWide(bytes, text)) return true;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find(L'\n', start);
        if (end == std::wstring::npos) end = text.size();
        std::wstring_view line(text.data() + start, end - start);
        // A byte order mark decodes to U+FEFF and would hide the "[" of the first line, so it is
        // stripped along with blanks.
        while (!line.empty() &&
               (IsBlankChar(line.front()) || line.front() == L'\r' || line.front() == 0xFEFF))
            line.remove_prefix(1);
        while (!line.empty() && (IsBlankChar(line.back()) || line.back() == L'\r')) line.remove_suffix(1);
        // The empty test comes first because front() and back() need a character. "[A]" and "x=1"
        // pass, while a bare "x" condemns the whole file.
        const bool fine = line.empty() || line.front() == L';' ||
                          (line.front() == L'[' && line.back() == L']') || line.find(L'=') != line.npos;
        if (!fine) return true;
        start = end + 1;
    }
    return false;
}

std::mutex g_damagedLock;
std::vector<std::string> g_damaged;  // what TakeDamagedHives hands out

// Sets a damaged hive aside, so the registry goes on with an empty one and the old file is kept.
void CheckHive(const fs::path& file) {
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    // A hive that has not been written yet does not exist, which is no damage.
    if (fd < 0) return;
    std::string bytes;
    char buf[65536];
    for (;;) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        bytes.append(buf, static_cast<size_t>(n));
    }
    ::close(fd);
    if (!LooksDamaged(bytes)) return;
    fs::path aside = file;
    aside += ".damaged-" + std::to_string(static_cast<long long>(std::time(nullptr)));
    const bool moved = ::rename(file.c_str(), aside.c_str()) == 0;
    if (moved) {
        DebugPrintf("registry: hive %s is damaged; kept as %s, going on with an empty hive", file.c_str(),
                    aside.c_str());
    } else {
        DebugPrintf("registry: hive %s is damaged and could not be set aside", file.c_str());
    }
    std::lock_guard<std::mutex> hold(g_damagedLock);
    // Records where the damaged bytes can now be found: under the new name after a rename, else
    // still under the old one.
    g_damaged.push_back(moved ? aside.string() : file.string());
}

bool HasSection(const fs::path& file, std::wstring_view section) {
    if (file.empty()) return false;
    for (const std::wstring& s : IniSectionNames(file))
        if (EqualsNoCase(s, section)) return true;
    return false;
}

// The hive file that holds the key: the volatile one while it has the key, else the persistent one.
fs::path FileOfKey(Hive hive, const std::wstring& section) {
    // Each file is checked before it is searched, so a damaged one is moved away first. A key
    // found in neither file gets the persistent one, which is why a value written to a new key
    // outlives the volatile hive.
    const fs::path volatileFile = HiveFile(hive, KeyLifetime::Volatile);
    if (!volatileFile.empty()) {
        CheckHive(volatileFile);
        if (HasSection(volatileFile, section)) return volatileFile;
    }
    const fs::path file = HiveFile(hive, KeyLifetime::Persistent);
    if (!file.empty()) CheckHive(file);
    return file;
}

bool MayWrite(Hive hive) {
    if (hive == Hive::LocalMachine && ::geteuid() != 0) {
        errno = EACCES;
        return false;
    }
    return true;
}

// Keeps the hive file's mode whatever the writer's umask: the machine hive readable by the group.
void FixMode(Hive hive, const fs::path& file) {
    ::chmod(file.c_str(), hive == Hive::LocalMachine ? 0640 : 0600);
}

bool Store(Hive hive, std::wstring_view key, std::wstring_view name, const std::wstring& stored) {
    if (!MayWrite(hive)) return false;
    const std::wstring section = KeySection(key);
    const fs::path file = FileOfKey(hive, section);
    // Without a usable folder the error is EACCES, even when the key is empty as well.
    if (file.empty() || section.empty()) {
        errno = file.empty() ? EACCES : EINVAL;
        return false;
    }
    if (!IniWriteString(file, section, EncodeName(name), stored.c_str())) return false;
    // Runs after the write, since the file may not exist before it.
    FixMode(hive, file);
    return true;
}

std::optional<std::wstring> Raw(Hive hive, std::wstring_view key, std::wstring_view name) {
    const std::wstring section = KeySection(key);
    const fs::path file = FileOfKey(hive, section);
    if (file.empty()) return std::nullopt;
    static const std::wstring kMissing(1, L'\x1');  // no stored value can hold this character
    std::wstring value = IniReadString(file, section, EncodeName(name), kMissing);
    // Getting the default back tells a missing entry from one that is stored empty.
    if (value == kMissing) return std::nullopt;
    return value;
}

}  // namespace

std::optional<std::wstring> ReadString(Hive hive, std::wstring_view key, std::wstring_view name) {
    std::optional<std::wstring> raw = Raw(hive, key, name);
    // rfind with position 0 tests only the start of the text. A value of the other type therefore
    // reads as missing: "dword:5" gives nothing here.
    if (!raw || raw->rfind(kString, 0) != 0) return std::nullopt;
    return raw->substr(kString.size());
}

std::optional<uint32_t> ReadDword(Hive hive, std::wstring_view key, std::wstring_view name) {
    std::optional<std::wstring> raw = Raw(hive, key, name);
    if (!raw || raw->rfind(kDword, 0) != 0) return std::nullopt;
    const long long v = ParseLeadingInt(std::wstring_view(*raw).substr(kDword.size()), -1);
    // 4294967295 is the largest value accepted. 4294967296 would become 0 in the cast, so it is
    // refused.
    if (v < 0 || v > 0xffffffffll) return std::nullopt;
    return static_cast<uint32_t>(v);
}

bool WriteString(Hive hive, std::wstring_view key, std::wstring_view name, std::wstring_view value) {
    // The prefix is written even for an empty value, which is stored as "sz:" and so stays
    // distinct from a missing one.
    return Store(hive, key, name, std::wstring(kString) + std::wstring(value));
}

bool WriteDword(Hive hive, std::wstring_view key, std::wstring_view name, uint32_t value) {
    return Store(hive, key, name, std::wstring(kDword) + std::to_wstring(value));
}

bool DeleteValue(Hive hive, std::wstring_view key, std::wstring_view name) {
    if (!MayWrite(hive)) return false;
    const std::wstring section = KeySection(key);
    // Only the picked file is changed: while the volatile hive has the key, a value of the same
    // name in the persistent one stays.
    const fs::path file = FileOfKey(hive, section);
    if (file.empty()) return false;
    return IniDeleteKey(file, section, EncodeName(name));
}

bool CreateKey(Hive hive, std::wstring_view key, KeyLifetime lifetime) {
    if (!MayWrite(hive)) return false;
    const std::wstring section = KeySection(key);
    if (section.empty()) {
        errno = EINVAL;
        return false;
    }
    const fs::path existing = FileOfKey(hive, section);
    // An existing key keeps its lifetime. Asking for a persistent key where a volatile one exists
    // succeeds and changes nothing.
    if (HasSection(existing, section)) return true;
    const fs::path file = HiveFile(hive, lifetime);
    if (file.empty()) return false;
    if (!IniWriteString(file, section, kKeyMarker, L"")) return false;
    FixMode(hive, file);
    return true;
}

EnumeratedValue EnumValue(Hive hive, std::wstring_view key, uint32_t index, uint32_t nameLimit,
                          uint32_t dataLimit) {
    EnumeratedValue out;
    const std::wstring section = KeySection(key);
    const fs::path file = FileOfKey(hive, section);
    if (!HasSection(file, section)) return out;
    uint32_t seen = 0;
    for (const auto& [storedName, raw] : IniSection(file, section)) {
        if (storedName == kKeyMarker) continue;
        const bool isString = raw.rfind(kString, 0) == 0;
        // Entries without a known type prefix are passed over before counting, so indexes have no
        // gaps: the second typed entry is index 1 whatever lies between.
        if (!isString && raw.rfind(kDword, 0) != 0) continue;
        if (seen++ != index) continue;
        const std::wstring name = DecodeName(storedName);
        // Sizes count UTF-16 units, not wchar_t, which has 32 bits on Linux: a character above
        // U+FFFF counts as two. The terminator is left out, so a name of 4 units needs a nameLimit
        // of at least 5.
        out.nameChars = static_cast<uint32_t>(Utf16Length(name));
        if (isString) {
            out.type = ValueType::String;
            const std::wstring text = raw.substr(kString.size());
            // Two bytes for each unit, terminator included: "abc" takes (3 + 1) * 2 = 8 bytes.
            // That is why the data test allows equality and the name test does not.
            out.dataBytes = static_cast<uint32_t>((Utf16Length(text) + 1) * 2);
            if (out.nameChars < nameLimit && out.dataBytes <= dataLimit) out.text = text;
        } else {
            out.type = ValueType::Dword;
            out.dataBytes = 4;
            const long long v = ParseLeadingInt(std::wstring_view(raw).substr(kDword.size()), 0);
            if (out.nameChars < nameLimit && out.dataBytes <= dataLimit) out.dword = static_cast<uint32_t>(v);
        }
        // Type and sizes are already filled in, but name and data are not, so the caller can ask
        // for the same index again with larger limits.
        if (out.nameChars >= nameLimit || out.dataBytes > dataLimit) {
            out.status = EnumStatus::MoreData;
            return out;
        }
        out.name = name;
        out.status = EnumStatus::Ok;
        return out;
    }
    out.status = EnumStatus::NoMoreItems;
    return out;
}

namespace {

// "A\\B\\C" lies below "a\\b": the part after the key and its separator, else nothing.
std::optional<std::wstring> BelowKey(const std::wstring& section, const std::wstring& key) {
    // The length test keeps the index in range and demands at least one character after the
    // separator. The separator test tells a child from a longer name: for key "A\B", "A\BC" has
    // "C" at index 3 and is refused.
    if (section.size() <= key.size() + 1 || section[key.size()] != L'\\') return std::nullopt;
    if (!EqualsNoCase(std::wstring_view(section).substr(0, key.size()), key)) return std::nullopt;
    return section.substr(key.size() + 1);
}

// Volatile comes first, the order FileOfKey uses. Hives without a usable folder are left out, so
// the list may be empty.
std::vector<fs::path> HiveFiles(Hive hive) {
    std::vector<fs::path> files;
    for (KeyLifetime lifetime : {KeyLifetime::Volatile, KeyLifetime::Persistent}) {
        const fs::path file = HiveFile(hive, lifetime);
        if (file.empty()) continue;
        CheckHive(file);
        files.push_back(file);
    }
    return files;
}

}  // namespace

std::vector<std::wstring> EnumSubkeys(Hive hive, std::wstring_view key) {
    const std::wstring parent = KeySection(key);
    std::vector<std::wstring> names;
    for (const fs::path& file : HiveFiles(hive)) {
        for (const std::wstring& section : IniSectionNames(file)) {
            std::optional<std::wstring> rest =
                parent.empty() ? std::optional<std::wstring>(section) : BelowKey(section, parent);
            if (!rest || rest->empty()) continue;
            // Only the next path component counts: a section "A\B\C" makes "B" a subkey of "A"
            // even when no section "A\B" exists.
            const std::wstring name = rest->substr(0, rest->find(L'\\'));
            bool known = false;
            // The same subkey can turn up through several sections or in both files. Names are
            // compared without case, and the spelling met first is kept.
            for (const std::wstring& n : names) known = known || EqualsNoCase(n, name);
            if (!known && !name.empty()) names.push_back(name);
        }
    }
    return names;
}

bool DeleteKeyTree(Hive hive, std::wstring_view key) {
    if (!MayWrite(hive)) return false;
    const std::wstring target = KeySection(key);
    if (target.empty()) {
        errno = EINVAL;
        return false;
    }
    bool found = false;
    for (const fs::path& file : HiveFiles(hive)) {
        for (const std::wstring& section : IniSectionNames(file)) {
            // Takes the key itself and everything below it. BelowKey alone would miss the key, as
            // it wants something after the separator.
            if (!EqualsNoCase(section, target) && !BelowKey(section, target)) continue;
            found = true;
            // Stops at the first failure; sections deleted before it stay deleted.
            if (!IniDeleteSection(file, section)) return false;
        }
    }
    if (!found) errno = ENOENT;
    return found;
}

std::vector<std::string> TakeDamagedHives() {
    std::lock_guard<std::mutex> hold(g_damagedLock);
    // Handing out the list and emptying it happen under one lock, so an entry added by another
    // thread is neither lost nor reported twice.
    return std::exchange(g_damaged, {});
}

}  // namespace platform::registry
