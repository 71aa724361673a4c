// The decisions of a run's records: the backup log's message ids and the recorder's gate pulses.
#include "tools/corerun/record_decisions.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <thread>

#include "lanekeeper/stores/BKRecogLog.h"
#include "platform/base/text.h"
#include "platform/base/time.h"
#include "suite/recsim/records.h"

namespace corerun {

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Ids of records the program may have kept without the viewer seeing them, looked past when searching.
constexpr int kSearchAhead = 64;
// Both waits of Decide check the deadline before they pause, so a call can end later than its
// deadline by about one pause and one more look.
constexpr auto kPoll = std::chrono::milliseconds(50);

// The message ids that open the lane's gate.
bool OpensGate(int messageId) { return messageId == 1 || messageId == 21; }

// The record's time as the backup log keys it: "2026-12-15 12.22.25.040".
std::string BackupTimeKey(const LiveRecord& record) {
    // The record writes its time with colons and the log with dots. Only those characters differ,
    // so "12:22:25" becomes "12.22.25" and the rest stays as it is.
    std::string key = record.timeUtc;
    for (char& c : key)
        if (c == ':') c = '.';
    char ms[8];
    // The remainder keeps the number to three digits, so the text fits the buffer; 40 is padded to
    // ".040".
    std::snprintf(ms, sizeof ms, ".%03d", record.millisecond % 1000);
    return key + ms;
}

}  // namespace

// These texts are for the reader only. Decide sorts the ids into its counters by number, so a new
// id that needs its own count has to be added there as well.
std::string MessageMeaning(int messageId) {
    switch (messageId) {
        case 1:
            return "registered, allowed by its schedule";
        case 2:
            return "registered, refused by schedule (or its registration is off)";
        case 3:
            return "plate and card of different vehicles";
        case 21:
            return "not registered, allowed by the lane's schedule";
        case 22:
            return "not registered, refused by schedule";
        case 60:
            return "parking lane, not handed to the access-control manager";
        case 99:
            return "no matching card in time";
        case 100:
            return "nothing recognised";
        case -100:
            return "no schedule store";
        case -200:
            return "no gate output";
        case -1:
            return "not decided";
        default:
            return "answer of the access-control manager";
    }
}

// A negative lane count gives no counters at all; Decide then ends every line with "gate=none" and
// Summary returns no lines.
RecordDecisions::RecordDecisions(fs::path installation, int lanes)
    : backupLog_(installation / "LPR" / "LDatabase" / "LPRRecogLogEx.ini"),
      lanes_(static_cast<size_t>(lanes > 0 ? lanes : 0)) {}

// Moves nextId_ without taking the lock, so the caller has to hold it, as Decide does. `messageId`
// is written only on a match. The file is opened anew on each call, and a file that cannot be
// opened counts as not found, so Decide simply tries again.
bool RecordDecisions::FindMessage(const LiveRecord& record, int& messageId) {
    const int fd = ::open(backupLog_.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    const std::string key = BackupTimeKey(record);
    bool found = false;
    for (int id = nextId_; id < nextId_ + kSearchAhead && !found; ++id) {
        lanekeeper::BKRecogLogEntry entry;
        // The log is a ring: an id lives in the slot of its remainder, so id kSlotCount + 3 is
        // read from slot 3. The entry stands at the start of its block.
        const off_t at = static_cast<off_t>(id % lanekeeper::CBKRecogLogBAcc::kSlotCount) *
                         static_cast<off_t>(lanekeeper::CBKRecogLogBAcc::kBlockSize);
        // A short read means that the file ends before this slot, so the search stops and the
        // descriptor is still closed below.
        if (::pread(fd, &entry, sizeof entry, at) != static_cast<ssize_t>(sizeof entry)) break;
        std::string plate;
        platform::Utf16ToUtf8(platform::FixedFieldText(entry.RecogPlateID, std::size(entry.RecogPlateID)),
                              plate);
        // A slot can still hold an older record of the ring, so the stored id must be the one
        // searched for. Lane, plate and time to the millisecond must then agree too, which tells
        // apart records of the same plate.
        if (entry.ValidLog != 1 || entry.RecogID != id || entry.LaneID != record.lane ||
            plate != record.plate ||
            platform::FixedFieldText(entry.RecogEventUTCTime, sizeof entry.RecogEventUTCTime) != key)
            continue;
        messageId = entry.MessageID;
        // The next search starts behind the match, so ids passed over are not looked at again and
        // records have to come in the order of their ids. With nextId_ at 5 and a match at 8, the
        // next search covers 9 to 72.
        nextId_ = id + 1;
        found = true;
    }
    ::close(fd);
    return found;
}

// Reads the recorder's records afresh and returns a running total, not what is new since the last
// call. Decide sets this total against pulsesClaimed to see whether a pulse is left for its
// record.
int RecordDecisions::GatePulses(int lane) const {
    int pulses = 0;
    for (const Json::Value& r : recsim::ReadRecords())
        pulses += r["record"].asString() == "output_pin" && r["module"].asInt() == 0 &&
                  r["pin"].asInt() == lane && r["action"].asInt() == 0;
    return pulses;
}

// The lock is held through both waits, so records are decided one at a time and Summary waits for
// a running call. The two waits share one deadline: time spent on finding the message is missing
// for the gate.
std::string RecordDecisions::Decide(const LiveRecord& record, Clock::time_point deadline) {
    std::lock_guard hold(lock_);
    // The program keeps the record in its backup log before it shows it; the wait covers a log read that
    // meets the write under way.
    int messageId = -1;
    // The first look comes before the deadline is checked, so a deadline already past still gets
    // one search.
    bool found = FindMessage(record, messageId);
    while (!found && Clock::now() < deadline) {
        std::this_thread::sleep_for(kPoll);
        found = FindMessage(record, messageId);
    }
    std::string line = record.Line();
    line += found ? " message=" + std::to_string(messageId) + " (" + MessageMeaning(messageId) + ")"
                  : std::string(" message=? (not in the backup log)");
    // A lane without a counter still gets its message in the line, but it is neither counted nor
    // looked up at the recorder.
    if (record.lane < 0 || record.lane >= static_cast<int>(lanes_.size())) return line + " gate=none";

    LaneCount& lane = lanes_[static_cast<size_t>(record.lane)];
    // Each record counted here lands in exactly one of the five decision counters below, while
    // noPlate counts on top of them. A record found with id -1 goes to `other`; `undecided` is
    // kept for those not found in the log.
    ++lane.records;
    if (record.plate.empty()) ++lane.noPlate;
    if (!found)
        ++lane.undecided;
    else if (messageId == 1)
        ++lane.registered;
    else if (messageId == 21)
        ++lane.notRegistered;
    else if (messageId == 2 || messageId == 22)
        ++lane.refused;
    else
        ++lane.other;
    // The gate is switched before the record is shown; the recorder notes it as it arrives.
    int pulses = GatePulses(record.lane);
    // A record that does not open the gate gets the single look above, since waiting for a pulse
    // that is not due would use up the whole deadline.
    while (found && OpensGate(messageId) && pulses <= lane.pulsesClaimed && Clock::now() < deadline) {
        std::this_thread::sleep_for(kPoll);
        pulses = GatePulses(record.lane);
    }
    // Each record claims at most one pulse. With three pulses and two claimed, this record takes
    // the third, and the next one on the lane needs a fourth.
    if (pulses > lane.pulsesClaimed) {
        ++lane.pulsesClaimed;
        return line + " gate=pulsed (IO module 0, output " + std::to_string(record.lane) + ")";
    }
    return line + " gate=not pulsed";
}

// Needs no lock, because it uses only the log's path, which stays as the constructor set it. Slot
// order is not time order once the ring has wrapped. A log that cannot be opened gives an empty
// list.
std::vector<RecordDecisions::Kept> RecordDecisions::KeptRecords() const {
    std::vector<Kept> kept;
    const int fd = ::open(backupLog_.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return kept;
    for (int slot = 0; slot < lanekeeper::CBKRecogLogBAcc::kSlotCount; ++slot) {
        lanekeeper::BKRecogLogEntry entry;
        const off_t at =
            static_cast<off_t>(slot) * static_cast<off_t>(lanekeeper::CBKRecogLogBAcc::kBlockSize);
        if (::pread(fd, &entry, sizeof entry, at) != static_cast<ssize_t>(sizeof entry)) break;
        if (entry.ValidLog != 1) continue;
        // "2026-12-15 12.22.25.040"
        const std::string text(
            platform::FixedFieldText(entry.RecogEventUTCTime, sizeof entry.RecogEventUTCTime));
        // All seven numbers must be read or the entry is left out. The digits are taken as
        // decimal, so "040" gives 40.
        int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0, millisecond = 0;
        if (std::sscanf(text.c_str(), "%4d-%2d-%2d %2d.%2d.%2d.%3d", &year, &month, &day, &hour, &minute,
                        &second, &millisecond) != 7)
            continue;
        platform::SystemTime t;
        t.wYear = static_cast<uint16_t>(year);
        t.wMonth = static_cast<uint16_t>(month);
        t.wDay = static_cast<uint16_t>(day);
        t.wHour = static_cast<uint16_t>(hour);
        t.wMinute = static_cast<uint16_t>(minute);
        t.wSecond = static_cast<uint16_t>(second);
        int64_t seconds = 0;
        if (!platform::SystemTimeToUnix(t, seconds)) continue;
        // Milliseconds on the same scale as LiveRecord::EventMs, so the two can be compared: a
        // time ending in .040 adds 40 to its whole seconds.
        kept.push_back({entry.LaneID, seconds * 1000 + millisecond});
    }
    ::close(fd);
    return kept;
}

// The pulses are counted afresh here rather than taken from pulsesClaimed, so pulses that no
// record claimed show up in the total.
std::vector<std::string> RecordDecisions::Summary() const {
    std::lock_guard hold(lock_);
    std::vector<std::string> lines;
    for (size_t n = 0; n < lanes_.size(); ++n) {
        const LaneCount& c = lanes_[n];
        std::string line = "lane " + std::to_string(n) + ": " + std::to_string(c.records) + " records (" +
                           std::to_string(c.registered) + " registered, " + std::to_string(c.notRegistered) +
                           " not registered, " + std::to_string(c.refused) + " refused by schedule";
        if (c.other) line += ", " + std::to_string(c.other) + " other";
        if (c.undecided) line += ", " + std::to_string(c.undecided) + " not in the backup log";
        line += "), " + std::to_string(GatePulses(static_cast<int>(n))) + " gate pulses, " +
                std::to_string(c.noPlate) + " frames without a plate";
        lines.push_back(line);
    }
    return lines;
}

}  // namespace corerun
