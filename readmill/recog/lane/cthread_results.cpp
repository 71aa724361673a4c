// The lane client's two result threads: the result thread reads each result cycle of the worker,
// filters and corrects the plates, groups agreeing readings and reports a group when enough readings
// agree or the trigger window ends; the region-cover thread reports, in motion mode, the groups that
// waited 1500 ms. Repeated texts and boxes that cover a recent report are suppressed.
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstring>

#include "platform/base/debug.h"
#include "platform/base/text.h"
#include "readmill/contracts/OcrShareBlock.h"
#include "readmill/contracts/VehicleDetectionBlocks.h"
#include "readmill/params/global_objects.h"
#include "readmill/recog/lane/cthread.h"
#include "readmill/recog/lane/frame_convert.h"
#include "readmill/recog/lane/lane_groups.h"
#include "readmill/recog/lane/slot_access.h"
#include "suite/VyrDDrawV2/VyrDDrawV2.h"

namespace readmill {
namespace {

// Box passed with the empty text when a trigger window ends without a plate to report, so the
// callback still gets a valid rectangle.
constexpr Rect kEmptyTriggerBox{0, 0, 400, 160};
// With both sides clamped to 4000, the largest overlap is 4000 * 4000 = 16,000,000, which fits the
// int that CoverArea returns.
constexpr int kCoverLimit = 4000;
// The longest the result thread waits on the worker before it looks at its running flag again.
constexpr uint32_t kResultWaitMs = 500;

// Vehicle-detection return block of one camera.
using contracts::PvdReturnBlock;
// VehicleDetectionPath writes the return block as raw bytes through these offsets, so they are
// taken from the contract struct and follow its layout.
constexpr size_t kPvdTime = offsetof(PvdReturnBlock, time);
constexpr size_t kPvdWidth = offsetof(PvdReturnBlock, width);
constexpr size_t kPvdHeight = offsetof(PvdReturnBlock, height);
constexpr size_t kPvdPicture = offsetof(PvdReturnBlock, picture);
constexpr size_t kPvdCount = offsetof(PvdReturnBlock, count);
constexpr size_t kPvdBoxes = offsetof(PvdReturnBlock, boxes);
constexpr size_t kPvdTexts = offsetof(PvdReturnBlock, texts);
constexpr size_t kPvdTextBytes = contracts::kPvdTextBytes;
// The boxes are copied in one by one with a stride of sizeof(Rect), so both types must have the
// same size or each box after the first would land in the wrong place.
static_assert(sizeof(contracts::PvdBox) == sizeof(Rect));
static_assert(size_t(CThread::kMaxPictureBytes) == contracts::kPvdPictureBytes);
// ReadCycle stops at kMaxAccepted plates, and this makes sure that such a cycle fits the box and
// text arrays of the return block, which are filled without another bounds check.
static_assert(CThread::kMaxAccepted <= contracts::kPvdMaxPlates);

// Distance between two tick counts in either direction, correct across the 32-bit wrap: for a = 5
// and b = 4294967290 the difference wraps to 11. A stamp slightly newer than the reference also
// gives a small number (100 against 130 gives 30) instead of a huge one. The negation is done in
// 64 bits because the lowest int32_t has no positive counterpart.
uint32_t TickDistance(uint32_t a, uint32_t b) {
    const int32_t d = static_cast<int32_t>(a - b);
    return d < 0 ? uint32_t(-int64_t(d)) : uint32_t(d);
}

// Length of one side of a plate quad in whole pixels, fraction cut off. An end whose x is -1 is a
// missing corner and makes the side 0, so the caller's max() falls back on the opposite side.
int EdgeLength(int x0, int y0, int x1, int y1) {
    if (x0 == -1 || x1 == -1) return 0;
    const double dx = double(x1) - x0, dy = double(y1) - y0;
    return static_cast<int>(std::sqrt(dx * dx + dy * dy));
}

// The product is widened to 64 bits before multiplying. A box turned inside out in one direction
// gives a negative area, which ReportGroup treats like zero.
int64_t Area(const Rect& r) { return int64_t(r.right - r.left) * (r.bottom - r.top); }

}  // namespace

// The plates one result cycle yielded. ReadCycle copies them out of the shared slot while its
// mutex is held, so grouping and callbacks can run after the slot has been given back.
struct CThread::ResultCycle {
    std::vector<AcceptedPlate> plates;
};

// Rough distance between two readings: the smallest of the mismatches when aligned at the front,
// the mismatches when aligned at the end, and the length difference if one text contains the
// other. "ABC123" against "BC123" gives 6, 1 and 1, so 1. It is not an edit distance: a character
// lost in the middle shifts the rest, and "AB123" against "ABC123" gives 4, 3 and 6, so 3.
int CThread::CompareCStr(std::wstring_view a, std::wstring_view b) {
    const size_t la = a.size(), lb = b.size();
    const size_t longer = std::max(la, lb), shorter = std::min(la, lb);
    int front = 0, back = 0;
    for (size_t k = 0; k < longer; ++k) {
        // The test against the shorter length must come first: it counts the surplus characters as
        // mismatches and keeps both index expressions inside the shorter text.
        if (k >= shorter || a[k] != b[k]) ++front;
        if (k >= shorter || a[la - 1 - k] != b[lb - 1 - k]) ++back;
    }
    const std::wstring_view small = la <= lb ? a : b, large = la <= lb ? b : a;
    const int sub =
        static_cast<int>(large.find(small) != std::wstring_view::npos ? longer - shorter : longer);
    return std::min({front, back, sub});
}

// Picks the group's text again by majority over all its readings. On equal counts the longer text
// wins, and on equal length the one read first stays. After "AB1" and "AB12" both count 1, so the
// text becomes "AB12"; a second "AB1" turns it back and raises maxcount to 2. maxcount therefore
// counts identical readings, not the size of the group.
bool CThread::ChangeGroup(GroupEntry& group) {
    int bestFreq = 0;
    const std::wstring* best = nullptr;
    for (const auto& reading : group.readings) {
        const int freq = static_cast<int>(std::count(group.readings.begin(), group.readings.end(), reading));
        if (freq > bestFreq || (freq == bestFreq && best && reading.size() > best->size())) {
            bestFreq = freq;
            best = &reading;
        }
    }
    bool changed = false;
    if (bestFreq > group.maxcount) {
        group.maxcount = bestFreq;
        changed = true;
    }
    if (best && *best != group.text) {
        group.text = *best;
        changed = true;
    }
    return changed;
}

// Overlap of two boxes in pixels, 0 if they do not meet. For {0,0,100,50} and {50,25,150,75} it is
// 25 rows * 50 columns = 1250.
int CThread::CoverArea(const Rect& a, const Rect& b) {
    // Boxes come from another process (-1 marks a missing corner): clamp to the 0..4000 range the
    // overlap is defined on instead of trusting them.
    auto c = [](int32_t v) { return std::clamp(v, 0, kCoverLimit); };
    const int rows = std::max(0, std::min(c(a.bottom), c(b.bottom)) - std::max(c(a.top), c(b.top)));
    if (rows == 0) return 0;
    const int cols = std::max(0, std::min(c(a.right), c(b.right)) - std::max(c(a.left), c(b.left)));
    return rows * cols;
}

// Takes laneLock_ although ReportGroup and EndTriggerWindow run with it already held by the same
// thread, so the lock has to allow re-entry. The groups behind the index move down by one:
// references to groups_[index] then name another group, and a loop over the groups must look at
// the same index again.
void CThread::RemoveGroup(int index) {
    std::lock_guard lane(laneLock_);
    if (index < 0 || index >= groupCount_) return;
    // Moving the entry to the end keeps its picture buffer for reuse.
    std::rotate(groups_ + index, groups_ + index + 1, groups_ + groupCount_);
    groupCount_ = std::max(0, groupCount_ - 1);
}

bool CThread::CorrectPlateText(std::wstring& text, int lane) const {
    LanePlateLimits limits = env_.PlateLimits(lane);
    limits.rules.lane = lane;
    limits.rules.debug = env_.DlSettings().debug;
    return readmill::CorrectPlateText(text, limits.rules);
}

// Turns the worker's output for this camera into accepted plates. Must run with the slot mutex
// held, since it reads the shared block directly. Each plate passes the filters in order: number,
// quality, region, text length, height, then text correction; the first one that fails drops it
// and the loop goes on with the next.
void CThread::ReadCycle(const uint8_t* block, const DeepLearningSettings& s, ResultCycle& cycle) {
    const auto* b = reinterpret_cast<const neuroread::OcrShareBlock*>(block);
    const int n = m_CamIndex;
    LanePlateLimits limits = env_.PlateLimits(n);
    limits.rules.lane = n;
    limits.rules.debug = s.debug;
    const bool hasRects = RecogRectCount() > 0;
    // The worker promises at most 50; the slot has room for no more.
    const int count = std::clamp(b->OutputCount[n], 0, neuroread::kMaxPlates);
    if (s.debug) {
        if (count > 0)
            platform::DebugPrintf("Morvel getdata m_CamIndex:%d OutputCount:%d", n, count);
        else
            platform::DebugPrintf("Morvel getdata m_CamIndex:%d notfind", n);
    }
    for (int i = 0; i < count; ++i) {
        const int accepted = static_cast<int>(cycle.plates.size());
        // Only plates that passed all filters are counted here. With maxPlateNo 1, a first plate
        // that fails on height still leaves room for the second.
        if (accepted >= limits.maxPlateNo) {
            if (s.debug)
                platform::DebugPrintf(
                    "Morvel getdata m_CamIndex:%d MultiPlateNo fail dvlMultiPlateNo:%d, i:%d", n,
                    limits.maxPlateNo, i);
            continue;
        }
        const float quality = b->PlateQuality[n][i];
        // The quality threshold applies only to search algorithm 1; with other values the plate
        // goes on whatever its quality.
        if (s.searchAlgo == 1 && quality < s.quality) {
            if (s.debug)
                platform::DebugPrintf("Morvel getdata m_CamIndex:%d, dvlQuality:%.5f, Output_Quality:%.5f", n,
                                      double(s.quality), double(quality));
            continue;
        }
        // Height and region are judged on the quad in PlateIDBox, while the box that is reported
        // further down comes from PlateBox.
        const neuroread::OcrQuadRecord& q = b->PlateIDBox[n][i];
        // The longer of the left and right sides counts, so a tilted quad or one missing corner
        // does not make the plate look too low: a left side of 30 and a missing right corner still
        // give 30.
        const int height = std::max(EdgeLength(q.upperLeftX, q.upperLeftY, q.lowerLeftX, q.lowerLeftY),
                                    EdgeLength(q.lowerRightX, q.lowerRightY, q.upperRightX, q.upperRightY));
        // Starts inside out so that the first usable corner sets all the limits. Negative
        // coordinates mark missing corners and are skipped; if all are missing, the box stays
        // inside out.
        Rect textBox{999999, 999999, 0, 0};
        const int32_t xs[4] = {q.upperLeftX, q.lowerRightX, q.upperRightX, q.lowerLeftX};
        const int32_t ys[4] = {q.upperLeftY, q.lowerRightY, q.upperRightY, q.lowerLeftY};
        for (int k = 0; k < 4; ++k) {
            if (xs[k] >= 0) {
                textBox.left = std::min(textBox.left, xs[k]);
                textBox.right = std::max(textBox.right, xs[k]);
            }
            if (ys[k] >= 0) {
                textBox.top = std::min(textBox.top, ys[k]);
                textBox.bottom = std::max(textBox.bottom, ys[k]);
            }
        }
        if (hasRects && !IsInRecogRegion(textBox.left, textBox.top, textBox.right, textBox.bottom)) {
            if (s.debug)
                platform::DebugPrintf("Morvel over rect m_CamIndex:%d left:%d, top:%d, right:%d, bottom:%d ",
                                      n, textBox.left, textBox.top, textBox.right, textBox.bottom);
            continue;
        }
        // The text is read within its 128-byte field, whatever the worker left in it.
        std::wstring text;
        if (!platform::Utf8ToWide(platform::FixedFieldText(b->PlateText[n][i], neuroread::kPlateTextBytes),
                                  text))
            text.clear();
        // Cut before the length check, so an overlong text is judged by its cut length. The check
        // counts wide characters, not UTF-8 bytes, and sees the text as it was before correction.
        if (text.size() > kMaxPlateChars) text.resize(kMaxPlateChars);
        const int length = static_cast<int>(text.size());
        if (length < limits.minCharNo || length > limits.maxCharNo) {
            if (s.debug) platform::DebugPrintf("Morvel getdata m_CamIndex:%d strNo fail num :%d", n, length);
            continue;
        }
        if (height < limits.minHeight || height > limits.maxHeight) {
            if (s.debug)
                platform::DebugPrintf("Morvel getdata m_CamIndex:%d strHeight fail Height:%d", n, height);
            continue;
        }
        if (accepted >= kMaxAccepted) continue;
        // Comes last because it may rewrite the text as well as reject it; what is grouped and
        // reported is the corrected text.
        if (!readmill::CorrectPlateText(text, limits.rules)) continue;
        const neuroread::OcrQuadRecord& p = b->PlateBox[n][i];
        AcceptedPlate plate;
        plate.text = std::move(text);
        plate.box = Rect{p.upperLeftX, p.upperLeftY, p.lowerRightX, p.lowerRightY};
        // Turns the score into whole hundredths, fraction cut off: 0.987 becomes 98.
        plate.score = static_cast<int32_t>(b->PlateScore[n][i] * 100.0f);
        plate.height = height;
        cycle.plates.push_back(std::move(plate));
    }
}

// Sorts the cycle's plates into the open groups, or opens a new group for each one that fits none.
// Must run with laneLock_ held, as the region-cover thread removes groups from the same array.
void CThread::GroupPlates(const ResultCycle& cycle) {
    const bool debug = env_.DlSettings().debug;
    const int width = m_Width, height = m_Height;
    const size_t pictureBytes =
        (width > 0 && height > 0) ? std::min<size_t>(size_t(width) * height * 2, kMaxPictureBytes) : 0;
    // The cycle's picture goes to the first group it opens by exchanging buffers (no copy); a second
    // group opened by the same cycle copies it from there.
    const uint8_t* cyclePicture = nullptr;
    for (size_t i = 0; i < cycle.plates.size(); ++i) {
        const AcceptedPlate& plate = cycle.plates[i];
        if (debug) {
            if (groupCount_ == 0)
                platform::DebugPrintf("Morvel LockMutex L_Group=0 m_CamIndex:%d", m_CamIndex);
            else
                platform::DebugPrintf("Morvel LockMutex L_Group>0 m_CamIndex:%d, L_Group.size() :%d ",
                                      m_CamIndex, groupCount_);
        }
        bool joined = false;
        for (int g = 0; g < groupCount_ && !joined; ++g) {
            // A distance of up to 1 joins, so one misread character does not split a plate into
            // two groups. The first group that fits takes the reading, even if a later one is
            // closer, and this can be a group opened by an earlier plate of the same cycle.
            if (CompareCStr(groups_[g].text, plate.text) > 1) continue;
            groups_[g].readings.push_back(plate.text);
            if (debug)
                platform::DebugPrintf("Morvel LockMutex ChangeGroup start m_CamIndex:%d i:%d, nowstr:%s",
                                      m_CamIndex, int(i), platform::ToUtf8(plate.text).c_str());
            ChangeGroup(groups_[g]);
            joined = true;
        }
        if (joined) continue;
        if (groupCount_ >= kMaxGroups) {
            if (debug) platform::DebugPrintf("Morvel LockMutex m_CamIndex:%d i_group>=10", m_CamIndex);
            continue;
        }
        GroupEntry& g = groups_[groupCount_++];
        // The age test of the region-cover thread counts from here; later readings do not renew
        // it. Box, time, score, height and picture also stay those of the first reading, while
        // ChangeGroup may still change the text.
        g.created = platform::TickCount();
        g.text = plate.text;
        g.readings.assign(1, plate.text);
        g.maxcount = 1;
        g.box = plate.box;
        g.time = resultTime_;
        g.score = plate.score;
        g.height = plate.height;
        // After the exchange resultPicture_ holds the group's former buffer, no longer this
        // cycle's picture, so further groups must copy from cyclePicture. The pointer stays good
        // because no group is removed during this loop.
        if (cyclePicture) {
            std::memcpy(g.picture.get(), cyclePicture, pictureBytes);
        } else {
            g.picture.swap(resultPicture_);
            cyclePicture = g.picture.get();
        }
    }
}

// Hands one result to the registered callback on the calling thread. The text, picture, time and
// box pointers refer to storage of this call or its caller. For a group, laneLock_ is held
// meanwhile, so a slow callback delays both result threads. Without a callback the result is
// dropped, yet the callers still mark it as sent.
void CThread::CallResult(const std::wstring& text, const uint8_t* picture, int32_t plateHeight,
                         const platform::SystemTime& time, const Rect& box, int32_t score,
                         int32_t resultValue) {
    // There is no score per character, so each character slot is given the score of the whole
    // plate.
    std::fill(std::begin(charValues_), std::end(charValues_), score);
    const LPRResultCallback callback = env_.ResultCallback();
    if (!callback) return;
    const std::u16string text16 = platform::ToUtf16(text);
    callback(m_CamIndex, text16.c_str(), picture, m_Width, m_Height, nullptr, 0, plateHeight, 1, &time, &box,
             charValues_, static_cast<int32_t>(text16.size()), 0, TriggerUserParam, resultValue);
}

// Reports a group or suppresses it; must run with laneLock_ held. True means the group is gone
// from the array, reported or not, and the index now names its successor. False means it was left
// in place because another result already answered the shared trigger, and the caller must step
// past it.
bool CThread::ReportGroup(int gi, const DeepLearningSettings& s, bool fromCoverThread) {
    const uint32_t now = platform::TickCount();
    GroupEntry& g = groups_[gi];
    const int n = m_CamIndex;
    const std::string text8 = platform::ToUtf8(g.text);

    // The last two boxes are kept and replaced in turn. A group whose box covers one of them by
    // regionCoverValue or more is dropped without a callback. The share is taken of the smaller
    // box: a 100x40 box inside a 200x80 one covers 4000 of 4000, so 1.0, although it is only a
    // quarter of the larger. A right edge of 0 marks a free place.
    if (s.regionCover) {
        if (coverBoxes_[0].right == 0 && coverNext_ == 0) {
            coverBoxes_[0] = g.box;
            coverNext_ = 1;
        } else {
            for (const Rect& kept : coverBoxes_) {
                if (kept.right == 0) continue;
                const int64_t smaller = std::min(Area(g.box), Area(kept));
                const int cover = CoverArea(g.box, kept);
                const double ratio = smaller > 0 ? double(cover) / double(smaller) : 0.0;
                if (s.debug)
                    platform::DebugPrintf(
                        "Morvel getdata Region cover 0 m_CamIndex:%d, number:%s, fscale:%.08f, nCover:%d, "
                        "oldwidth:%d, oldhigh:%d, newwidth:%d, newhigh:%d",
                        n, text8.c_str(), ratio, cover, kept.right - kept.left, kept.bottom - kept.top,
                        g.box.right - g.box.left, g.box.bottom - g.box.top);
                if (ratio >= s.regionCoverValue) {
                    RemoveGroup(gi);
                    return true;
                }
            }
            coverBoxes_[coverNext_] = g.box;
            coverNext_ = coverNext_ == 0 ? 1 : 0;
        }
    }

    const int shared = FindSharedLaneGroup(n);
    // Lanes of a shared group keep one common list of reported texts, so a plate reported by one
    // lane is suppressed on the others too. Looking up, testing and setting the flag happen under
    // one lock, otherwise two lanes could both answer the same trigger. The lock ends with this
    // branch, before the callback runs.
    if (shared >= 0) {
        auto& reported = LaneGroups().reported[shared];
        std::lock_guard lock(reported.lock);
        auto it = reported.texts.find(g.text);
        if (it != reported.texts.end() && !g.text.empty()) {
            // The same text is suppressed until keepTimeMs_ has passed since it was reported; a
            // suppressed repeat does not renew that time. Empty texts are exempt.
            if (TickDistance(now, it->second) < keepTimeMs_) {
                RemoveGroup(gi);
                return true;
            }
            reported.texts.erase(it);
        }
        if (LaneGroups().triggerFind[shared] && !motionMode) return false;
        LaneGroups().triggerFind[shared] = true;
        reported.texts[g.text] = now;
        platform::DebugPrintf(fromCoverThread ? "GroupLane_Trigger out2 m_CamIndex:%d, ngroup:%d, mstr: %s"
                                              : "GroupLane_Trigger out1 m_CamIndex:%d, ngroup:%d, mstr: %s",
                              n, shared, text8.c_str());
    } else {
        auto it = reportedTexts_.find(g.text);
        if (it != reportedTexts_.end() && !g.text.empty()) {
            if (TickDistance(now, it->second) < keepTimeMs_) {
                if (s.debug)
                    platform::DebugPrintf(fromCoverThread
                                              ? "Morvel dwTick > 1500 bexist m_CamIndex:%d,  number:%s"
                                              : "Morvel getdata bexist m_CamIndex:%d,  number:%s",
                                          n, text8.c_str());
                RemoveGroup(gi);
                return true;
            }
            if (s.debug)
                platform::DebugPrintf(fromCoverThread
                                          ? "Morvel dwTick > 1500 bexist remove m_CamIndex:%d,  number:%s"
                                          : "Morvel getdata bexist remove m_CamIndex:%d,  number:%s",
                                      n, text8.c_str());
            reportedTexts_.erase(it);
        }
        platform::DebugPrintf(fromCoverThread
                                  ? "GroupLane_Trigger lane out2 m_CamIndex:%d, ngroup:%d, mstr: %s"
                                  : "GroupLane_Trigger lane out1 m_CamIndex:%d, ngroup:%d, mstr: %s",
                              n, FindLaneGroup(n), text8.c_str());
    }

    CallResult(g.text, g.picture.get(), g.height, g.time, g.box, g.score, 0);
    // Tells EndTriggerWindow that a lane without a shared group has already answered, so it does
    // not send a second result for the window.
    resultSent_ = true;
    // Must come before RemoveGroup, which moves another group into the place g refers to. In a
    // shared group the text was already entered in the common list above.
    if (!g.text.empty() && shared < 0) reportedTexts_[g.text] = now;
    RemoveGroup(gi);
    return true;
}

void CThread::ScanGroups(const DeepLearningSettings& s) {
    for (int g = 0; g < groupCount_;) {
        // Five identical readings are enough to report without waiting for the window to end.
        // After a removal the next group has moved to this index, so g advances only if the group
        // stayed.
        if (groups_[g].maxcount >= 5 && ReportGroup(g, s, false)) continue;
        ++g;
    }
}

// Ends an open window when no result cycle will do it, using the current time instead of a frame
// time. The user parameter is copied under the lock so that it belongs to the window being closed.
// With no window open it returns None and leaves userParam untouched.
CThread::WindowEnd CThread::EndTriggerWindowUnread(int32_t* userParam) {
    const DeepLearningSettings s = env_.DlSettings();
    std::lock_guard lane(laneLock_);
    if (!triggerPending) return WindowEnd::None;
    if (userParam) *userParam = TriggerUserParam;
    return EndTriggerWindow(s, platform::NowUtc(), true);
}

// Closes the trigger window with at most one further result; must run with laneLock_ held. If
// nothing was sent yet, the best group is reported even below five readings. Without a group, an
// empty result goes out with a blank picture (unread) or with the live frame if ExportAllResults
// is set. Answered means that nothing was sent from here.
CThread::WindowEnd CThread::EndTriggerWindow(const DeepLearningSettings& s,
                                             const platform::SystemTime& cycleTime, bool unread) {
    WindowEnd end = WindowEnd::Answered;
    const int n = m_CamIndex;
    const uint32_t now = platform::TickCount();
    bool sent = resultSent_;
    const int shared = FindSharedLaneGroup(n);
    if (shared >= 0) {
        std::lock_guard lock(LaneGroups().reported[shared].lock);
        platform::DebugPrintf("GroupLane_Trigger bTFind m_CamIndex:%d, ngroup:%d, GroupLane_Triggerfind: %d",
                              n, shared, LaneGroups().triggerFind[shared] ? 1 : 0);
        // Reading the flag and setting it under one lock lets only the first lane of the shared
        // group answer; the others find it set and send nothing.
        sent = LaneGroups().triggerFind[shared];
        LaneGroups().triggerFind[shared] = true;
    }
    if (groupCount_ > 0 && !sent) {
        int best = 0;
        // The strict comparison lets the group opened first win when several have the same count.
        for (int g = 1; g < groupCount_; ++g)
            if (groups_[g].maxcount > groups_[best].maxcount) best = g;
        GroupEntry& g = groups_[best];
        if (shared >= 0) {
            auto& reported = LaneGroups().reported[shared];
            std::lock_guard lock(reported.lock);
            reported.texts[g.text] = now;
        }
        CallResult(g.text, g.picture.get(), g.height, g.time, g.box, g.score, 0);
        resultSent_ = true;
        end = WindowEnd::Group;
        if (motionMode) {
            if (!g.text.empty() && shared < 0) reportedTexts_[g.text] = now;
            RemoveGroup(best);
        } else {
            // Only the count is reset, so the entries keep their picture buffers for the next
            // window.
            groupCount_ = 0;
        }
    } else if (unread && !sent) {
        // The slot's frame went with the worker that was to read it, and the result thread may be
        // converting a cycle into the result picture meanwhile: a blank picture of its own stands in.
        const int width = m_Width, height = m_Height;
        // The product is formed in 64 bits for the limit check, so large sizes cannot overflow it.
        // With an unusable size the picture is empty, but the empty result is still sent.
        const size_t bytes = (width > 0 && height > 0 && int64_t(width) * height <= kMaxMaskCells)
                                 ? size_t(width) * height * 2
                                 : 0;
        std::vector<uint8_t> blank(bytes, 0);
        for (size_t i = 1; i < bytes; i += 2) blank[i] = 0x80;  // black in the 4:2:2 frame format
        CallResult(std::wstring(), blank.data(), 0, cycleTime, kEmptyTriggerBox, 0, 0);
        end = WindowEnd::Empty;
    } else if (ExportAllResults && !sent) {
        ShareBlockRef block = OpenShareBlock(kBlockAttempts);
        bool converted = false;
        if (!block) {
            if (s.debug) platform::DebugPrintf("Morvel Trigger RunThreadLive OpenShareDataBlock fail");
        } else {
            if (s.debug) platform::DebugPrintf("Morvel Trigger RunThreadLive OpenShareDataBlock ok");
            {
                // The frame must be converted while the slot is held, or a new frame could be
                // written into it halfway. The callback runs only after the slot and the block
                // have been released.
                SlotLock lock(events_->mutex, frameTakeTimeoutMs_);
                if (!lock.Owned() && s.debug)
                    platform::DebugPrintf(
                        "Morvel Trigger RunThreadLive slot mutex not obtained m_CamIndex:%d", n);
                const int width = m_Width, height = m_Height;
                if (lock.Owned() && converter_ && width > 0 && height > 0 &&
                    int64_t(width) * height <= kMaxMaskCells) {
                    ConvertBgrToFrame(converter_, BlockOf(block)->FrameData[n], resultPicture_.get(), width,
                                      height);
                    converted = true;
                }
            }
            block.Close();
        }
        if (converted) {
            CallResult(std::wstring(), resultPicture_.get(), 0, cycleTime, kEmptyTriggerBox, 0, 0);
            end = WindowEnd::Empty;
        }
    }
    nTriggerFrameNo = 0;
    // From here on CountsForWindow rejects late cycles, until a new window is pending.
    triggerPending = false;
    resultSent_ = false;
    return end;
}

// Takes the place of grouping in vehicle-detection mode: each plate of the cycle goes to the
// callback at once, without comparing readings or suppressing repeats, and the cycle is written to
// the camera's return block.
void CThread::VehicleDetectionPath(const ResultCycle& cycle) {
    const int camera = vehicleDetectionCamera;
    const int n = m_CamIndex;
    platform::NamedMutex mutex =
        OpenGlobalMutex(platform::Format("%s_%d", contracts::kPvdReturnMutex, camera));
    platform::NamedEvent done = OpenGlobalEvent(platform::Format("%s_%d", contracts::kPvdReturnEvent, camera),
                                                platform::EventReset::Manual);
    const int32_t resultValue = env_.VehicleInfoValue(n).value_or(107);
    uint8_t* block = env_.VehicleReturnBlock(camera);
    // Without a block there is nothing to hand over, and the event is not signaled.
    if (!block) return;
    {
        // A vehicle-detection process stopped while it holds its block must not hold this thread.
        SlotLock lock(mutex, kOutsideMutexWaitMs);
        if (!lock.Owned() && env_.DlSettings().debug)
            platform::DebugPrintf("Morvel PVD_RunLPR cam:%d, return mutex not obtained", camera);
        if (lock.Owned()) {
            const int width = m_Width, height = m_Height;
            const size_t bytes = (width > 0 && height > 0)
                                     ? std::min<size_t>(size_t(width) * height * 2, kMaxPictureBytes)
                                     : 0;
            const int32_t count = static_cast<int32_t>(cycle.plates.size());
            std::memcpy(block + kPvdTime, &resultTime_, sizeof resultTime_);
            std::memcpy(block + kPvdWidth, &width, 4);
            std::memcpy(block + kPvdHeight, &height, 4);
            std::memcpy(block + kPvdPicture, resultPicture_.get(), bytes);
            std::memcpy(block + kPvdCount, &count, 4);
            for (int k = 0; k < count; ++k) {
                const AcceptedPlate& plate = cycle.plates[k];
                CallResult(plate.text, resultPicture_.get(), plate.height, resultTime_, plate.box,
                           plate.score, resultValue);
                std::memcpy(block + kPvdBoxes + sizeof(Rect) * size_t(k), &plate.box, sizeof(Rect));
                char* text = reinterpret_cast<char*>(block + kPvdTexts + kPvdTextBytes * size_t(k));
                // The field is cleared and at most kPvdTextBytes - 1 bytes are copied, so the text
                // is always zero-terminated and nothing of a longer earlier text remains.
                std::memset(text, 0, kPvdTextBytes);
                // The prefix views the converted text, so the text must outlive the copy.
                const std::string converted = platform::ToUtf8(plate.text);
                const std::string_view utf8 = platform::Utf8Prefix(converted, kPvdTextBytes - 1);
                std::memcpy(text, utf8.data(), utf8.size());
            }
        }
    }
    if (env_.DlSettings().debug) platform::DebugPrintf("Morvel PVD_RunLPR cam:%d, SetEvent", camera);
    // Set after the mutex is released, so that a woken reader can take it at once. It is also set
    // when the mutex was not obtained and the block still holds its earlier content.
    done.Set();
}

// Gives the window a new number, by which CountsForWindow tells its frames from those of earlier
// windows. A window still pending keeps its number unless the groups were cleared. It takes no
// lock, although groupCount_ is shared with the result threads, so the caller has to hold
// laneLock_.
void CThread::OpenTriggerWindow(bool groupsCleared) {
    if (triggerPending && !groupsCleared) return;
    openWindow_ = ++window_;
    if (!motionMode) groupCount_ = 0;
}

// In trigger mode frames are handed over only inside a trigger window, and a result counts only for the
// window its frame was handed in: one that comes back after that window closed (its frame was still
// inside the worker) belongs to a trigger answered already, whether or not a new window is open by then.
// The frame is told by the input time the worker returns. A result whose frame cannot be told (no valid
// time, or a time handed in this window and an earlier one) counts as one of the window's cycles, so that
// the window still ends, but none of its plates is read for it.
bool CThread::CountsForWindow(ResultCycle& cycle, const DeepLearningSettings& s) {
    if (!triggerPending) return false;
    const platform::SystemTime& t = resultTime_;
    switch (handed_.Of(t, openWindow_)) {
        case HandedFrames::Whose::Window:
            return true;
        case HandedFrames::Whose::Earlier:
            if (s.debug)
                platform::DebugPrintf(
                    "Morvel getdata m_CamIndex:%d result of a frame handed before the trigger dropped, time "
                    "%04d-%02d-%02d %02d:%02d:%02d.%03d",
                    m_CamIndex, t.wYear, t.wMonth, t.wDay, t.wHour, t.wMinute, t.wSecond, t.wMilliseconds);
            return false;
        case HandedFrames::Whose::Untold:
            break;
    }
    if (s.debug)
        platform::DebugPrintf(
            "Morvel getdata m_CamIndex:%d result whose frame cannot be told by its time, %d plates not "
            "counted, "
            "time %04d-%02d-%02d %02d:%02d:%02d.%03d",
            m_CamIndex, int(cycle.plates.size()), t.wYear, t.wMonth, t.wDay, t.wHour, t.wMinute, t.wSecond,
            t.wMilliseconds);
    cycle.plates.clear();
    return true;
}

// Main loop of the result thread. Once returnData has been taken and the thread is still running,
// each path sets returnEnd, also when the block cannot be opened or the cycle is dropped; a path
// that forgot it would leave the worker's handover unanswered.
uint32_t CThread::ResultThreadProc(CThread* self) {
    CThread& t = *self;
    Events& e = *t.events_;
    while (t.running_) {
        // Bounded, so that the running flag is looked at again whatever others did to the events.
        const platform::WaitResult r = platform::WaitAny({&e.returnData, &e.close}, kResultWaitMs);
        if (r.IsTimeout()) continue;
        if (!r.IsSignaled()) {
            // A failed wait returns at once, so the pause keeps the loop from spinning.
            platform::Sleep(10);
            continue;
        }
        if (r.index() == 1) {
            // The close event is only acknowledged here; the loop itself ends through running_.
            e.setInfoClose.Set();
            continue;
        }
        // Reset before the slot is read, so that a signal set during the processing is kept for
        // the next round.
        e.returnData.Reset();
        if (!t.running_) continue;
        const DeepLearningSettings s = t.env_.DlSettings();
        ShareBlockRef block = OpenShareBlock(kBlockAttempts);
        if (!block) {
            e.returnEnd.Set();
            continue;
        }
        ResultCycle cycle;
        // Read once: the picture is converted for the path this cycle then takes.
        const bool vehicleDetection = t.vehicleDetectionMode;
        {
            // A worker stopped while it holds the slot must not hold this thread (and the lane's close).
            SlotLock lock(e.mutex, t.frameTakeTimeoutMs_);
            if (lock.Owned()) {
                const auto* b = BlockOf(block);
                t.ReadCycle(static_cast<const uint8_t*>(block.Data()), s, cycle);
                const int width = t.m_Width, height = t.m_Height;
                // Only a cycle with plates (a group it opens keeps the picture) and the vehicle-detection
                // block (which takes every cycle's picture) need the picture in the frame format.
                const bool pictureWanted = !cycle.plates.empty() || vehicleDetection;
                if (pictureWanted && t.converter_ && width > 0 && height > 0 &&
                    int64_t(width) * height <= kMaxMaskCells)
                    ConvertBgrToFrame(t.converter_, b->ResultImage[t.m_CamIndex], t.resultPicture_.get(),
                                      width, height);
                t.resultTime_ = b->ResultTime[t.m_CamIndex];
            }
        }
        // Slot and block are given back before grouping, so a slow callback or a wait for
        // laneLock_ does not hold them.
        block.Close();

        if (vehicleDetection) {
            t.VehicleDetectionPath(cycle);
            e.returnEnd.Set();
            continue;
        }
        {
            std::lock_guard lane(t.laneLock_);
            if (!t.motionMode && !t.CountsForWindow(cycle, s)) {
                e.returnEnd.Set();
                continue;
            }
            if (t.triggerPending) ++t.nTriggerFrameNo;
            t.GroupPlates(cycle);
            t.ScanGroups(s);
            // Checked after ScanGroups, so a group that reaches five readings in the last cycle is
            // reported the normal way first. With RecogFrameNo 8, the eighth counted cycle ends
            // the window, even if the best group has only two equal readings.
            if (t.triggerPending && t.nTriggerFrameNo >= t.RecogFrameNo) t.EndTriggerWindow(s, t.resultTime_);
        }
        e.returnEnd.Set();
        if (s.debug) platform::DebugPrintf("Morvel get m_hReturn_Data end m_CamIndex:%d", t.m_CamIndex);
    }
    // Set after the loop has been left, as the sign that this thread no longer touches the lane.
    e.closeReturn.Set();
    return 0;
}

// Every 200 ms in motion mode, reports groups that reached kGroupAgeMs without five equal
// readings, so a plate seen only briefly still comes out. It shares the groups with the result
// thread, hence laneLock_ around the whole scan.
uint32_t CThread::RegionCoverThreadProc(CThread* self) {
    CThread& t = *self;
    while (t.running_) {
        const uint32_t now = platform::TickCount();
        if (t.motionMode) {
            const DeepLearningSettings s = t.env_.DlSettings();
            std::lock_guard lane(t.laneLock_);
            for (int g = 0; g < t.groupCount_;) {
                // now was read before the lock was taken, so a group may have been created after
                // it; TickDistance then gives a small age, where a plain unsigned difference would
                // be huge and report the group at once.
                if (TickDistance(now, t.groups_[g].created) >= kGroupAgeMs && t.ReportGroup(g, s, true))
                    continue;
                ++g;
            }
        }
        platform::Sleep(200);
    }
    return 0;
}

}  // namespace readmill
