// Plate index and fuzzy plate matching. The scan keeps, next to each key, a compact description (rest
// length, byte-value mask, prefix) from which a lower bound of the key's difference follows; only keys
// whose bound is within reach are compared byte by byte, so the scan of 100,000 slots costs about as
// much as reading that description once.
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
    uint8_t prefix[3] = {0, 0, 0};  // three zero bytes when there is none
    const char* rest = nullptr;
    int restLen = 0;
};

SplitKey Split(const char* text) {
    SplitKey k;
    int len = int(std::strlen(text));
    if (IsMultiByteLead(text) == 3) {
        k.hasPrefix = true;
        std::memcpy(k.prefix, text, 3);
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

// Lower bound of CountPlateDiff(A, B) from lengths and byte-value masks: at most m bytes of either text
// can be matched, where m is bounded by the bytes whose value (class) occurs in the other text, and the
// difference is never below max(a, b) - m.
inline int DiffLowerBound(int lenA, uint64_t maskA, int lenB, uint64_t maskB) {
    int onlyA = std::popcount(maskA & ~maskB);  // at least one byte of A per class missing from B
    int onlyB = std::popcount(maskB & ~maskA);
    int matchable = std::min(lenA - onlyA, lenB - onlyB);
    return std::max(lenA, lenB) - matchable;
}

}  // namespace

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
    std::memcpy(info.prefix, k.prefix, 3);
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
        uint64_t qMask = ByteMask(q.rest, q.restLen);
        for (int i = 0; i < count; ++i) {
            const RegPlateSlotInfo& e = infos[i];
            if (!e.inUse) continue;
            int penalty = (e.hasPrefix && std::memcmp(e.prefix, q.prefix, 3) != 0) ? 1 : 0;
            // A slot whose difference exceeds the best so far or the tolerance can never be reported.
            int limit = std::min(bestDiff, tolerance) - penalty;
            if (std::abs(int(e.restLen) - q.restLen) > limit) continue;
            if (DiffLowerBound(e.restLen, e.restMask, q.restLen, qMask) > limit) continue;
            const char* entry = keys[i].text;
            const char* rest = e.hasPrefix ? entry + 3 : entry;
            int d = CountPlateDiff(q.rest, q.restLen, rest, e.restLen) + penalty;
            if (d <= bestDiff) {
                bestDiff = d;
                bestSlot = i;
                if (d == 0) break;
            }
        }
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
}

int CRegPlateIndex::SearchPlate(std::wstring_view plate, int tolerance, int& diffCount,
                                std::wstring& matchedPlate) {
    RegPlateKey query;
    if (!MakeRegPlateKey(plate, query)) return 4;
    std::lock_guard<platform::CriticalSection> guard(lock_);
    int slot = -1, diff = 0;
    RegPlateKey matched{};
    int result = FindBestRegPlateMatch(query.text, keys_.get(), hashes_.get(), infos_.get(), kRegPlateSlots,
                                       tolerance, &slot, &diff, &matched);
    std::wstring text;
    if (slot >= 0 && CProcStringConvert::Utf8ToUnicode(matched.text, text)) {
        diffCount = diff;
        matchedPlate = text;
        return result;
    }
    diffCount = 0;
    matchedPlate.clear();
    return 4;
}

}  // namespace lanekeeper
