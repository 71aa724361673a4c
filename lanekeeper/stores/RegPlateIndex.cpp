// Plate index and fuzzy plate matching. The index keeps, next to each key, a compact description (rest
// length, byte-value mask, prefix) from which a lower bound of the key's difference follows. The slots
// in use are listed in slot order, and for each of the 64 byte classes a bit per listed slot says
// whether its rest holds the class; the list is made again at the first search after a change. A
// search counts, 64 listed slots at a time, how many of the query's classes a slot lacks, and looks
// only at slots that lack no more than the tolerance allows, in slot order, so it finds exactly what a
// scan of every slot finds at a cost that follows the number of plates, not of slots.
#include "lanekeeper/stores/RegPlateIndex.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <mutex>

#include "lanekeeper/stores/StoreHelpers.h"
#include "platform/base/text.h"

namespace lanekeeper {
namespace {

struct SplitKey {
    bool hasPrefix = false;
    uint32_t prefix = 0;  // three zero bytes when there is none
    const char* rest = nullptr;
    int restLen = 0;
};

SplitKey Split(const char* text) {
    SplitKey k;
    int len = int(std::strlen(text));
    if (IsMultiByteLead(text) == 3) {
        k.hasPrefix = true;
        k.prefix =
            uint32_t(uint8_t(text[0])) | uint32_t(uint8_t(text[1])) << 8 | uint32_t(uint8_t(text[2])) << 16;
        k.rest = text + 3;
        k.restLen = len - 3;
    } else {
        k.rest = text;
        k.restLen = len;
    }
    return k;
}

uint64_t ByteMask(const char* s, int len) {
    uint64_t mask = 0;
    for (int i = 0; i < len; ++i) mask |= uint64_t(1) << (static_cast<uint8_t>(s[i]) & 63);
    return mask;
}

// One slot of the fuzzy scan. A slot whose difference would exceed the best so far or the tolerance
// can never be reported, so it is compared byte by byte only when its lower bound is within that limit.
// True when the slot is an exact match, which ends the scan.
struct FuzzyQuery {
    SplitKey q;
    uint64_t mask = 0;
    int tolerance = 0;
    int limit = 0;
};

inline bool FuzzyVisit(FuzzyQuery& f, const RegPlateKey* keys, const RegPlateSlotInfo& e, int i,
                       int& bestSlot, int& bestDiff) {
    const int qLen = f.q.restLen;
    int penalty = int(e.prefix != f.q.prefix) & int(e.hasPrefix);
    int eLen = e.restLen;
    int onlyE = std::popcount(e.restMask & ~f.mask);  // at least one byte of E per class missing from Q
    int onlyQ = std::popcount(f.mask & ~e.restMask);
    int matchable = std::min(eLen - onlyE, qLen - onlyQ);
    if (std::max(eLen, qLen) - matchable + penalty > f.limit) return false;
    const char* rest = keys[i].text + (e.hasPrefix ? 3 : 0);
    int d = CountPlateDiff(f.q.rest, qLen, rest, eLen) + penalty;
    if (d <= bestDiff) {
        bestDiff = d;
        bestSlot = i;
        if (d == 0) return true;
        f.limit = std::min(bestDiff, f.tolerance);
    }
    return false;
}

#if defined(__x86_64__)
__attribute__((target_clones("popcnt", "default")))
#endif
void FuzzyScan(const SplitKey& q, const RegPlateKey* keys, const RegPlateSlotInfo* infos, int count, int tolerance,
               int& bestSlot, int& bestDiff) {
    FuzzyQuery f{q, ByteMask(q.rest, q.restLen), tolerance, std::min(bestDiff, tolerance)};
    for (int i = 0; i < count; ++i) {
        if (infos[i].inUse && FuzzyVisit(f, keys, infos[i], i, bestSlot, bestDiff)) break;
    }
}

// The slots, 64 to a word, whose rest lacks at most `tolerance` of the query's byte classes: a lower
// bound of every slot's difference is the number of the query's classes missing from it, so no other
// slot can be reported. The misses are counted for 64 slots at once in bit planes.
uint64_t CandidateWord(const uint64_t* const* classWords, int classCount, int planes, int tolerance,
                       uint64_t inUse, size_t w) {
    uint64_t count[7] = {};
    uint64_t overflow = 0;
    for (int c = 0; c < classCount; ++c) {
        uint64_t carry = ~classWords[c][w];
        for (int p = 0; p < planes; ++p) {
            uint64_t t = count[p] & carry;
            count[p] ^= carry;
            carry = t;
        }
        overflow |= carry;
    }
    uint64_t above = 0, equal = ~uint64_t(0);
    for (int p = planes - 1; p >= 0; --p) {
        if ((tolerance >> p) & 1) {
            equal &= count[p];
        } else {
            above |= equal & count[p];
            equal &= ~count[p];
        }
    }
    return inUse & ~overflow & ~above;
}

}  // namespace

void CRegPlateIndex::RebuildIndex() {
    denseSlots_.clear();
    for (int i = 0; i < kRegPlateSlots; ++i)
        if (infos_[i].inUse) denseSlots_.push_back(i);
    denseWords_ = (denseSlots_.size() + 63) / 64;
    classWords_.assign(64 * denseWords_, 0);
    for (size_t p = 0; p < denseSlots_.size(); ++p) {
        const uint64_t bit = uint64_t(1) << (p % 64);
        for (uint64_t m = infos_[denseSlots_[p]].restMask; m; m &= m - 1)
            classWords_[size_t(std::countr_zero(m)) * denseWords_ + p / 64] |= bit;
    }
    indexStale_ = false;
}

int CRegPlateIndex::IndexedSearch(const char* query, int tolerance, int* outSlot, int* outDiff) const {
    *outSlot = -1;
    *outDiff = 0;
    if (query[0] == 0) return 2;
    const SplitKey q = Split(query);
    const uint64_t qMask = ByteMask(q.rest, q.restLen);
    const uint64_t* classWords[64];
    int classCount = 0;
    for (uint64_t m = qMask; m; m &= m - 1)
        classWords[classCount++] = classWords_.data() + size_t(std::countr_zero(m)) * denseWords_;
    // An exact match has every class of the query; a fuzzy one lacks at most `tolerance` of them.
    const int reach = std::max(tolerance, 0);
    const bool everyone = reach >= classCount;
    const int planes = everyone ? 0 : std::bit_width(unsigned(reach));
    const uint32_t h = HashPlateText(query);
    const size_t qLen = std::strlen(query);
    FuzzyQuery f{q, qMask, tolerance, tolerance};
    int bestSlot = -1, bestDiff = 10000;
    for (size_t w = 0; w < denseWords_; ++w) {
        const size_t left = denseSlots_.size() - w * 64;
        const uint64_t inUse = left >= 64 ? ~uint64_t(0) : (uint64_t(1) << left) - 1;
        uint64_t candidates =
            everyone ? inUse : CandidateWord(classWords, classCount, planes, reach, inUse, w);
        for (; candidates; candidates &= candidates - 1) {
            const int i = denseSlots_[w * 64 + size_t(std::countr_zero(candidates))];
            if (tolerance > 0) {
                if (FuzzyVisit(f, keys_.get(), infos_[i], i, bestSlot, bestDiff)) goto done;
            } else if (hashes_[i] == h && std::strncmp(keys_[i].text, query, kRegPlateKeyBytes) == 0 &&
                       qLen < kRegPlateKeyBytes) {
                bestSlot = i;
                bestDiff = 0;
                goto done;
            }
        }
    }
done:
    if (bestSlot < 0 || bestDiff > tolerance) return 0;
    *outDiff = bestDiff;
    *outSlot = bestSlot;
    return 0;
}

bool MakeRegPlateKey(std::wstring_view text, RegPlateKey& key) {
    std::string utf8;
    if (!CProcStringConvert::UnicodeToUtf8(utf8, text)) return false;
    std::string_view cut = platform::Utf8Prefix(utf8, kRegPlateKeyBytes - 1);
    std::memset(key.text, 0, sizeof(key.text));
    std::memcpy(key.text, cut.data(), cut.size());
    return true;
}

void DescribeRegPlateKey(const RegPlateKey& key, RegPlateSlotInfo& info) {
    SplitKey k = Split(key.text);
    info.restMask = ByteMask(k.rest, k.restLen);
    info.inUse = 1;
    info.restLen = static_cast<uint8_t>(k.restLen);
    info.hasPrefix = k.hasPrefix ? 1 : 0;
    info.prefix = k.prefix;
    info.reserved = 0;
}

int CountPlateDiff(const char* a, int lenA, const char* b, int lenB) {
    auto inOrder = [](const char* x, int lx, const char* y, int ly) {
        int count = 0, j = 0;
        for (int i = 0; i < ly; ++i) {
            for (int k = j; k < lx; ++k) {
                if (x[k] == y[i]) {
                    ++count;
                    j = k + 1;
                    break;
                }
            }
        }
        return count;
    };
    int s = std::max(inOrder(a, lenA, b, lenB), inOrder(b, lenB, a, lenA));
    int d = lenA + lenB - 2 * s;
    if (d > 4) return d;
    int p = 0;
    for (int k = 0; k < std::min(lenA, lenB); ++k)
        if (a[k] == b[k]) ++p;
    return std::min(d, std::max(lenA, lenB) - p);
}

uint32_t HashPlateText(const char* text) {
    uint32_t h = 0;
    for (const char* p = text; *p; ++p) {
        int32_t c = static_cast<int8_t>(*p);
        h = (h << 4) + static_cast<uint32_t>(c);
        uint32_t g = h & 0xF0000000u;
        if (g) h ^= g >> 24;
        h &= ~g;
    }
    return h;
}

int IsMultiByteLead(const char* text) {
    if (!text || static_cast<uint8_t>(text[0]) < 0x80) return 0;
    // Only a text with three bytes before its terminator has a three-byte prefix.
    return (text[1] != 0 && text[2] != 0) ? 3 : 0;
}

int FindBestRegPlateMatch(const char* query, const RegPlateKey* keys, const uint32_t* hashes,
                          const RegPlateSlotInfo* infos, int count, int tolerance, int* outSlot, int* outDiff,
                          RegPlateKey* outKey) {
    if (!query || !keys || !hashes || !infos || !outSlot || !outDiff) return 2;
    uint32_t h = HashPlateText(query);
    *outSlot = -1;
    *outDiff = 0;
    if (query[0] == 0) return 2;
    SplitKey q = Split(query);

    int bestSlot = -1, bestDiff = 10000;
    if (tolerance > 0) {
        FuzzyScan(q, keys, infos, count, tolerance, bestSlot, bestDiff);
    } else {
        size_t qLen = std::strlen(query);
        for (int i = 0; i < count; ++i) {
            if (!infos[i].inUse || hashes[i] != h) continue;
            if (std::strncmp(keys[i].text, query, kRegPlateKeyBytes) == 0 && qLen < kRegPlateKeyBytes) {
                bestSlot = i;
                bestDiff = 0;
                break;
            }
        }
    }
    // A negative tolerance therefore never reports a match.
    if (bestSlot < 0 || bestDiff > tolerance) return 0;
    *outDiff = bestDiff;
    *outSlot = bestSlot;
    if (outKey) *outKey = keys[bestSlot];
    return 0;
}

CRegPlateIndex::CRegPlateIndex()
    : keys_(new RegPlateKey[kRegPlateSlots]()),
      hashes_(new uint32_t[kRegPlateSlots]()),
      infos_(new RegPlateSlotInfo[kRegPlateSlots]()) {}

CRegPlateIndex::~CRegPlateIndex() = default;

int CRegPlateIndex::SetEntry(int slot, std::wstring_view plate) {
    if (slot < 0 || slot >= kRegPlateSlots) return 0;
    std::lock_guard<platform::CriticalSection> guard(lock_);
    RegPlateKey key;
    if (!MakeRegPlateKey(plate, key)) return 0;
    indexStale_ = true;
    keys_[slot] = key;
    hashes_[slot] = HashPlateText(key.text);
    RegPlateSlotInfo info{};
    // An empty text leaves the slot empty, as no plate can match it.
    if (key.text[0] != 0) DescribeRegPlateKey(key, info);
    infos_[slot] = info;
    return 1;
}

int CRegPlateIndex::ClearEntry(int slot) {
    if (slot < 0 || slot >= kRegPlateSlots) return 0;
    std::lock_guard<platform::CriticalSection> guard(lock_);
    indexStale_ = true;
    keys_[slot] = RegPlateKey{};
    hashes_[slot] = 0;
    infos_[slot] = RegPlateSlotInfo{};
    return 1;
}

void CRegPlateIndex::ClearAllEntries() {
    std::lock_guard<platform::CriticalSection> guard(lock_);
    std::memset(keys_.get(), 0, sizeof(RegPlateKey) * kRegPlateSlots);
    std::memset(hashes_.get(), 0, sizeof(uint32_t) * kRegPlateSlots);
    std::memset(static_cast<void*>(infos_.get()), 0, sizeof(RegPlateSlotInfo) * kRegPlateSlots);
    indexStale_ = true;
}

int CRegPlateIndex::SearchPlate(std::wstring_view plate, int tolerance, int& diffCount,
                                std::wstring& matchedPlate) {
    RegPlateKey query;
    if (!MakeRegPlateKey(plate, query)) return 4;
    std::lock_guard<platform::CriticalSection> guard(lock_);
    int slot = -1, diff = 0;
    if (indexStale_) RebuildIndex();
    int result = IndexedSearch(query.text, tolerance, &slot, &diff);
    std::wstring text;
    if (slot >= 0 && CProcStringConvert::Utf8ToUnicode(keys_[slot].text, text)) {
        diffCount = diff;
        matchedPlate = text;
        return result;
    }
    diffCount = 0;
    matchedPlate.clear();
    return 4;
}

}  // namespace lanekeeper
