// The fixed version record of a module file: a block that the module carries in its read-only data
// (declared with LPR_MODULE_VERSION), found again in the file on disk by its key. The block holds the
// key "VS_VERSION_INFO" as UTF-16LE, the length of its fixed part (52 bytes, or 0 when it has none)
// and the fixed part: the signature 0xFEEF04BD, the record's own version and the file's version as
// two 32-bit words (major << 16 | minor, build << 16 | revision), then the product version and flags.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>

namespace platform {

inline constexpr uint32_t kFixedVersionSignature = 0xFEEF04BDu;

struct FixedFileVersion {
    uint32_t signature = kFixedVersionSignature;
    uint32_t structVersion = 0x00010000u;
    uint32_t fileVersionMS = 0;
    uint32_t fileVersionLS = 0;
    uint32_t productVersionMS = 0;
    uint32_t productVersionLS = 0;
    uint32_t flagsMask = 0x3Fu;
    uint32_t flags = 0;
    uint32_t os = 0x40004u;
    uint32_t fileType = 2;  // a library
    uint32_t fileSubtype = 0;
    uint32_t dateMS = 0;
    uint32_t dateLS = 0;
};
static_assert(sizeof(FixedFileVersion) == 52);
static_assert(offsetof(FixedFileVersion, fileVersionMS) == 8);
static_assert(offsetof(FixedFileVersion, fileVersionLS) == 12);

inline constexpr size_t kVersionKeyUnits = 16;  // "VS_VERSION_INFO" and its terminator

struct VersionBlock {
    char16_t key[kVersionKeyUnits] = {};
    uint16_t valueLength = 0;  // 52: the fixed part follows; 0: none
    uint16_t reserved = 0;
    FixedFileVersion fixed;
};
static_assert(sizeof(VersionBlock) == 88);
static_assert(offsetof(VersionBlock, valueLength) == 32);
static_assert(offsetof(VersionBlock, fixed) == 36);

// The block of version major.minor.build.revision. The key is written unit by unit, so that no other
// copy of it lands in a module's data.
constexpr VersionBlock MakeVersionBlock(uint16_t major, uint16_t minor, uint16_t build, uint16_t revision) {
    VersionBlock block;
    const char* key = "VS_VERSION_INFO";
    for (size_t i = 0; key[i] != '\0'; ++i) block.key[i] = static_cast<char16_t>(key[i]);
    block.valueLength = sizeof(FixedFileVersion);
    block.fixed.fileVersionMS = static_cast<uint32_t>(major) << 16 | minor;
    block.fixed.fileVersionLS = static_cast<uint32_t>(build) << 16 | revision;
    block.fixed.productVersionMS = block.fixed.fileVersionMS;
    block.fixed.productVersionLS = block.fixed.fileVersionLS;
    return block;
}

// Places the module's version block in its file (kept by the linker although nothing reads it).
#define LPR_MODULE_VERSION(major, minor, build, revision)                                               \
    [[gnu::used, gnu::retain]] alignas(4) static const ::platform::VersionBlock lprModuleVersionBlock = \
        ::platform::MakeVersionBlock(major, minor, build, revision)

struct ModuleVersion {
    uint16_t major = 0;
    uint16_t minor = 0;
    uint16_t build = 0;
    uint16_t revision = 0;
};

enum class VersionRead {
    NoBlock,      // the file cannot be read or carries no version block
    NoFixedPart,  // the block is there, its fixed part is missing or lacks the signature
    Read,
};

// Byte offset of the first version block in `data`, or `size` when there is none.
size_t FindVersionBlock(const uint8_t* data, size_t size);
// The fixed version of a module file.
VersionRead ReadFileVersion(const std::filesystem::path& file, ModuleVersion& out);
// The four parts written one after the other as decimal numbers and read back as one ("%d%d%d%d":
// 6.0.1.2 gives 6012, 3.10.0.5 gives 31005); a text beyond 32 bits reads as INT32_MAX.
int32_t VersionNumber(const ModuleVersion& version);

}  // namespace platform
