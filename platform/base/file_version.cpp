// Reading a module's version block back from its file (see file_version.h).
#include "platform/base/file_version.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <vector>

namespace platform {

// Finds a module's version record by scanning the raw bytes of its file, without parsing the
// executable format. ReadFileVersion loads the whole file, takes the block's offset from
// FindVersionBlock, checks that the record fits and carries the signature, then splits two 32-bit
// words into four parts. VersionNumber works on those parts alone and opens no file.
size_t FindVersionBlock(const uint8_t* data, size_t size) {
    // The needle is built here from the 8-bit key, so a module that links this reader carries no
    // second UTF-16 copy of it.
    const char* key = "VS_VERSION_INFO";
    // Zero filling supplies the high byte of each UTF-16LE unit and the two terminator bytes; the
    // loop below writes only the even positions, so 'V' becomes 56 00.
    uint8_t needle[kVersionKeyUnits * 2] = {};
    for (size_t i = 0; key[i] != '\0'; ++i) needle[i * 2] = static_cast<uint8_t>(key[i]);
    if (!data || size < sizeof(needle)) return size;
    const uint8_t* end = data + size;
    const uint8_t* hit = std::search(data, end, needle, needle + sizeof(needle));
    return hit == end ? size : static_cast<size_t>(hit - data);
}

VersionRead ReadFileVersion(const std::filesystem::path& file, ModuleVersion& out) {
    out = ModuleVersion{};
    std::ifstream in(file, std::ios::binary);
    if (!in) return VersionRead::NoBlock;
    const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const size_t at = FindVersionBlock(bytes.data(), bytes.size());
    if (at == bytes.size()) return VersionRead::NoBlock;
    if (bytes.size() - at < sizeof(VersionBlock)) return VersionRead::NoFixedPart;
    VersionBlock block;
    // The key can match at any byte offset, so the record is copied out rather than read through a
    // possibly misaligned pointer.
    std::memcpy(&block, bytes.data() + at, sizeof block);
    if (block.valueLength < sizeof(FixedFileVersion) || block.fixed.signature != kFixedVersionSignature)
        return VersionRead::NoFixedPart;
    out.major = static_cast<uint16_t>(block.fixed.fileVersionMS >> 16);
    out.minor = static_cast<uint16_t>(block.fixed.fileVersionMS & 0xFFFFu);
    out.build = static_cast<uint16_t>(block.fixed.fileVersionLS >> 16);
    out.revision = static_cast<uint16_t>(block.fixed.fileVersionLS & 0xFFFFu);
    return VersionRead::Read;
}

int32_t VersionNumber(const ModuleVersion& version) {
    char text[32];
    // Four 16-bit parts print at most 20 digits, which fits the buffer.
    std::snprintf(text, sizeof text, "%d%d%d%d", version.major, version.minor, version.build,
                  version.revision);
    errno = 0;
    const long long value = std::strtoll(text, nullptr, 10);
    return value > INT32_MAX || errno == ERANGE ? INT32_MAX : static_cast<int32_t>(value);
}

}  // namespace platform
