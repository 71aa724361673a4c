// The frames a lane handed to the OCR worker, by input time and trigger window.
#include "readmill/recog/lane/handed_frames.h"

#include <optional>

namespace readmill {
namespace {

// The time as one number (the day of week left out: the worker adds it to the time it returns); none
// for a time that is not valid.
std::optional<uint64_t> Key(const platform::SystemTime& t) {
    platform::FileTime key = 0;
    if (!platform::SystemTimeToFileTime(t, key)) return std::nullopt;
    return key;
}

}  // namespace

void HandedFrames::Handed(const platform::SystemTime& slotTime, uint32_t window) {
    const std::optional<uint64_t> key = Key(slotTime);
    if (!key) return;
    std::lock_guard guard(lock_);
    kept_[next_] = Entry{*key, window};
    next_ = (next_ + 1) % kKept;
    if (count_ < kKept) ++count_;
}

HandedFrames::Whose HandedFrames::Of(const platform::SystemTime& resultTime, uint32_t window) const {
    const std::optional<uint64_t> key = Key(resultTime);
    if (!key) return Whose::Untold;
    bool inWindow = false, elsewhere = false;
    {
        std::lock_guard guard(lock_);
        for (size_t i = 0; i < count_; ++i) {
            const Entry& e = kept_[i];
            if (e.time != *key) continue;
            if (e.window == window)
                inWindow = true;
            else
                elsewhere = true;
        }
    }
    if (inWindow && !elsewhere) return Whose::Window;
    if (elsewhere && !inWindow) return Whose::Earlier;
    return Whose::Untold;
}

}  // namespace readmill
