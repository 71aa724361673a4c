// Parameter strings exchanged with the host: a global block "[L_(001:999)...]" and lane blocks
// "[2_(101:5)(103:10)...]". The reader falls back to the defaults; the editor sets one value in a copy
// and adds a missing lane block or item, failing rather than cutting when the result does not fit.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "platform/base/locks.h"

namespace readmill {

constexpr size_t kParamValueChars = 260;  // value buffer of the reader, terminator included
constexpr size_t kMaxItemChars = 63;      // marker, value and ")" written by the editor

// Reads parameter `number` for `country` (-1: the default country) out of `text` into `value`
// (kParamValueChars characters), or its default when the text does not hold it.
bool GetParamValue(int number, wchar_t* value, const wchar_t* text, int country);

// Copies `source` into `output` (capacity characters, terminator included) with parameter `number` of
// `lane` (-1: the global block) set to `newValue`; a null value keeps an existing item and fills a missing
// one from Readmill.ini. False, with `output` untouched, when anything is refused or would not fit.
bool SetParamValue(int lane, int& country, int number, wchar_t* output, size_t capacity,
                   const wchar_t* newValue, const wchar_t* source);

// Reads the integer after the first `marker` up to the next ")", e.g. "(Lane:" in "(Lane:3)".
bool GetIntItem(const wchar_t* text, const wchar_t* marker, int& result);
// Copies the text after the first `marker` up to the next ")" into `output` of `count` characters.
bool GetStrItem(const wchar_t* text, const wchar_t* marker, wchar_t* output, size_t count);

// The reusable buffer through which the parameter exports hand out their texts. Lock never waits: it
// gives null while the buffer is held, by any thread including the caller.
class ParamTextBuffer {
  public:
    // size: in, the characters needed; out, the buffer's capacity (terminator not counted).
    wchar_t* Lock(uint32_t& size);
    void Unlock();

  private:
    platform::StrictLock lock_;
    std::unique_ptr<wchar_t[]> text_;
    uint32_t capacity_ = 0;
};

}  // namespace readmill
