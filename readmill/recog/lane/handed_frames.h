// The frames a lane handed to the OCR worker: the input time written into the slot with each frame and
// the trigger window it was handed in. The worker returns a frame's input time with its result, so a
// result can be told to be of a frame of the window open now or of one handed before it (still inside
// the worker when that earlier window ended). A time handed in more than one window, a time that is not
// valid, or one not among the hand-overs kept cannot tell which frame a result is of.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <mutex>

#include "platform/base/time.h"

namespace readmill {

class HandedFrames {
  public:
    // Hand-overs kept: far more than the worker holds of one slot (its frame waiting and those in its
    // engines), and more than a lane hands over in the time the worker's stall checks allow a result to
    // come late.
    static constexpr size_t kKept = 1024;

    enum class Whose {
        Window,   // every hand-over of that time was in the given window
        Earlier,  // every hand-over of that time was in an earlier window
        Untold,   // no valid time, none kept, or handed in the given window and in another one
    };

    // A frame went into the slot with `slotTime` (the day of week is not looked at) while `window` was
    // the lane's trigger window. A time that is not valid is not kept.
    void Handed(const platform::SystemTime& slotTime, uint32_t window);
    // Whose frame a result of `resultTime` is, for the trigger window `window`.
    Whose Of(const platform::SystemTime& resultTime, uint32_t window) const;

  private:
    struct Entry {
        uint64_t time = 0;
        uint32_t window = 0;
    };
    mutable std::mutex lock_;
    std::array<Entry, kKept> kept_{};
    size_t next_ = 0;
    size_t count_ = 0;
};

}  // namespace readmill
