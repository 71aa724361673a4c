// The plate index of the registered vehicles: 100,000 slots, one per registration id, each holding the
// plate text as UTF-8 (at most 39 bytes, cut at a character boundary) with a 32-bit hash. SearchPlate
// finds the registered plate with the fewest byte differences from a read plate, within a tolerance.
//
// A key that begins with a byte of 0x80 or above and has at least three bytes has a prefix of its
// first three bytes (a region character); the matching compares prefixes apart from the rest.
//
// Lock order: the registered-vehicle list's lock before this index's lock, never the reverse.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/locks.h"

namespace lanekeeper {

inline constexpr int kRegPlateSlots = 100000;
inline constexpr size_t kRegPlateKeyBytes = 40;  // 39 bytes of text and the terminator

// One key: the text, zero-terminated and zero-filled behind it.
struct RegPlateKey {
    char text[kRegPlateKeyBytes];
};
static_assert(sizeof(RegPlateKey) == kRegPlateKeyBytes);

// What the fuzzy scan needs of a slot without reading its key: whether it is in use, the length of the
// key's rest and a mask of the byte values (by value modulo 64) in the rest, and the prefix. It lets the
// scan skip every slot whose difference cannot be within reach.
struct RegPlateSlotInfo {
    uint64_t restMask;
    uint32_t prefix;  // the three prefix bytes, 0 when there is none
    uint8_t inUse;
    uint8_t restLen;
    uint8_t hasPrefix;
    uint8_t reserved;
};
static_assert(sizeof(RegPlateSlotInfo) == 16);

// Fills the scan information of one key (and marks it in use).
void DescribeRegPlateKey(const RegPlateKey& key, RegPlateSlotInfo& info);

// The key of a text: its UTF-8 form cut at a character boundary to 39 bytes. False when the text cannot
// be converted.
bool MakeRegPlateKey(std::wstring_view text, RegPlateKey& key);

// Number of byte differences between A and B; 0 exactly when they are equal.
int CountPlateDiff(const char* a, int lenA, const char* b, int lenB);
// ELF-style hash of a zero-terminated text, its bytes taken as signed values.
uint32_t HashPlateText(const char* text);
// 3 when the text begins with a byte of 0x80 or above followed by at least two more bytes, else 0.
int IsMultiByteLead(const char* text);

// Finds the best slot for a zero-terminated query among `count` slots. Returns 2 for an absent
// argument or an empty query, else 0 with outSlot -1 when nothing is within the tolerance. A tolerance
// above 0 searches fuzzily (fewest differences; among equals the highest slot, except that the first
// exact match ends the scan), 0 or below only exactly. outKey, when given, receives the matched key.
int FindBestRegPlateMatch(const char* query, const RegPlateKey* keys, const uint32_t* hashes,
                          const RegPlateSlotInfo* infos, int count, int tolerance, int* outSlot, int* outDiff,
                          RegPlateKey* outKey);

class CRegPlateIndex {
  public:
    CRegPlateIndex();
    ~CRegPlateIndex();
    CRegPlateIndex(const CRegPlateIndex&) = delete;
    CRegPlateIndex& operator=(const CRegPlateIndex&) = delete;

    // 1 when stored; 0 for a slot outside 0..99,999 or a text that cannot be converted (the slot keeps
    // its old contents).
    int SetEntry(int slot, std::wstring_view plate);
    // 1 when cleared; 0 for a slot outside 0..99,999.
    int ClearEntry(int slot);
    void ClearAllEntries();
    // 0 with the differences and the registered text when a plate within the tolerance was found;
    // 4 (differences 0, text empty) when not.
    int SearchPlate(std::wstring_view plate, int tolerance, int& diffCount, std::wstring& matchedPlate);

  private:
    // Lists the slots in use and their class bits again.
    void RebuildIndex();
    // FindBestRegPlateMatch's answer over all slots, looking only at the listed slots the class bits
    // leave.
    int IndexedSearch(const char* query, int tolerance, int* outSlot, int* outDiff) const;

    platform::CriticalSection lock_;
    std::unique_ptr<RegPlateKey[]> keys_;
    std::unique_ptr<uint32_t[]> hashes_;
    std::unique_ptr<RegPlateSlotInfo[]> infos_;
    // The slots in use in slot order, and [class][word] bits of the listed slots whose rest holds a
    // byte of the class; made again at the first search after a change.
    std::vector<int> denseSlots_;
    std::vector<uint64_t> classWords_;
    size_t denseWords_ = 0;
    bool indexStale_ = false;
};

}  // namespace lanekeeper
