// The one allocator of automation strings, exported with C linkage so that hosts written in C free
// what the libraries return, and every module frees what any other module allocated.
#include "platform/com/olestr.h"

#include <cstdlib>
#include <cstring>

namespace {

constexpr uint32_t kMaxUnits = (UINT32_MAX - sizeof(uint32_t) - sizeof(char16_t)) / sizeof(char16_t);

unsigned char* BlockOf(const char16_t* s) {
    return reinterpret_cast<unsigned char*>(const_cast<char16_t*>(s)) - sizeof(uint32_t);
}

}  // namespace

extern "C" {

char16_t* SysAllocStringLen(const char16_t* text, uint32_t length) {
    if (length > kMaxUnits) return nullptr;
    const uint32_t bytes = length * static_cast<uint32_t>(sizeof(char16_t));
    auto* block = static_cast<unsigned char*>(std::malloc(sizeof(uint32_t) + bytes + sizeof(char16_t)));
    if (!block) return nullptr;
    std::memcpy(block, &bytes, sizeof bytes);
    auto* chars = reinterpret_cast<char16_t*>(block + sizeof(uint32_t));
    if (text && bytes)
        std::memcpy(chars, text, bytes);
    else if (bytes)
        std::memset(chars, 0, bytes);
    chars[length] = u'\0';
    return chars;
}

char16_t* SysAllocString(const char16_t* text) {
    if (!text) return nullptr;
    size_t n = 0;
    while (text[n]) ++n;
    if (n > kMaxUnits) return nullptr;
    return SysAllocStringLen(text, static_cast<uint32_t>(n));
}

void SysFreeString(char16_t* s) {
    if (s) std::free(BlockOf(s));
}

uint32_t SysStringLen(const char16_t* s) {
    if (!s) return 0;
    uint32_t bytes;
    std::memcpy(&bytes, BlockOf(s), sizeof bytes);
    return bytes / sizeof(char16_t);
}

}  // extern "C"
