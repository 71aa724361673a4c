// The main job's verdict on what it saw: service runs looked at every 200 ms (each look with whether
// the run showed a sign of life), input pulses and the records whose frames they set off (a record's
// time is its frame's less 2 s, as the program stamps it), fed in the order the job sees them. A run is
// whole only when the program stayed up and kept reading, and each start showed signs of life until
// it read, within the longest a start may take; every pulse without a record is named per lane, and
// only those, and a slow start names the pulses it missed.
#include "tools/corerun/run_ledger.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace {

using corerun::RunLedger;

constexpr int64_t kBase = 1'800'000'000'000;  // a wall-clock millisecond

struct Span {
    int pid;
    int64_t from, to;  // seen from .. to (relative ms); gone after `to` unless it is the last look
};
struct PulseCase {
    int lane;
    int64_t at;
    int64_t frameAfter = -1;   // the record's frame time after the pulse; -1: no record
    int64_t arrivesAfter = 0;  // when the record reaches the job, after the frame
};
struct Case {
    const char* name;
    std::vector<Span> runs;
    std::vector<PulseCase> pulses;
    int64_t end;
    bool whole;
    std::vector<size_t> lost;         // per lane
    std::vector<std::string> faults;  // a fragment of each fault, in order
    // When given: the lost pulses' times per lane (relative ms), exactly.
    std::vector<std::vector<int64_t>> lostAt = {};
    // When the program was started as a user starts it, before its first service run; none: not said.
    std::optional<int64_t> started = std::nullopt;
    // How long after it was noted the job reads a pulse (it looks at the recorder's records now and
    // then; a record may come first).
    int64_t pulsesReadAfter = 0;
    // Stretches (relative ms, from .. to) in which no look shows a sign of life.
    std::vector<std::pair<int64_t, int64_t>> lifeless = {};
    // When given: a fragment of each start's line, in order (it names a slow start where the line does).
    std::vector<std::string> starts = {};
    // When given: what the starts count for the job's time at the end.
    std::optional<int64_t> credit = std::nullopt;
};

// A record's time as the program stamps it: its frame's time less 2 s.
constexpr int64_t kLead = 2000;

// Feeds a case to a ledger in time order and judges it; `credit` gets what the starts count at the end.
RunLedger::Verdict Replay(const Case& c, int64_t* credit = nullptr) {
    RunLedger ledger(2, RunLedger::Limits{});
    std::vector<std::pair<int64_t, std::function<void()>>> events;
    if (c.started) events.emplace_back(*c.started, [&ledger, t = *c.started] { ledger.Started(kBase + t); });
    const auto alive = [&c](int64_t t) {
        for (const auto& [from, to] : c.lifeless)
            if (t >= from && t <= to) return false;
        return true;
    };
    for (const Span& run : c.runs) {
        for (int64_t t = run.from; t <= run.to; t += 200)
            events.emplace_back(t, [&ledger, pid = run.pid, t, life = alive(t)] {
                ledger.Seen(pid, kBase + t);
                ledger.Life(pid, kBase + t, life);
            });
        if (run.to + 200 < c.end)
            events.emplace_back(run.to + 100, [&ledger, t = run.to + 100] { ledger.Seen(0, kBase + t); });
    }
    for (const PulseCase& p : c.pulses) {
        events.emplace_back(p.at + c.pulsesReadAfter, [&ledger, p] { ledger.Pulse(p.lane, kBase + p.at); });
        if (p.frameAfter >= 0) {
            const int64_t frame = p.at + p.frameAfter;
            events.emplace_back(frame + p.arrivesAfter, [&ledger, p, frame] {
                ledger.Record(p.lane, kBase + frame - kLead, kBase + frame + p.arrivesAfter);
            });
        }
    }
    std::stable_sort(events.begin(), events.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    for (auto& [at, apply] : events) apply();
    if (credit) *credit = ledger.StartCredit(kBase + c.end);
    return ledger.Judge(kBase + c.end);
}

// Pulses of both lanes every 4 s from `first` to `last`, lane 1 two seconds after lane 0, each read
// 300 ms after it and shown 500 ms later unless `unread` says otherwise.
std::vector<PulseCase> Pulses(int64_t first, int64_t last,
                              const std::function<bool(int, int64_t)>& unread = {}) {
    std::vector<PulseCase> out;
    for (int64_t t = first; t <= last; t += 4000)
        for (int lane : {0, 1}) {
            const int64_t at = t + lane * 2000;
            const bool read = !unread || !unread(lane, at);
            out.push_back({lane, at, read ? 300 : -1, 500});
        }
    return out;
}

TEST(RunLedger, WholeOnlyWhenTheProgramStayedUpAndKeptReading) {
    const Case cases[] = {
        {"steady", {{100, 0, 60000}}, Pulses(3000, 55000), 60000, true, {0, 0}, {}},
        // Records that reach the job late still answer the pulse that set their frame off.
        {"late records",
         {{100, 0, 30000}},
         [] {
             auto p = Pulses(3000, 23000);
             for (PulseCase& x : p) x.arrivesAfter = 6000;
             return p;
         }(),
         30000,
         true,
         {0, 0},
         {}},
        // Killed and back within the allowance, reading again: the pulses of the gap and of the new
        // run's start are lost and counted, not held against it. Each start says how long it took; the
        // restart names the pulses it missed while it started (not those of the gap), and both count for
        // the job's time, the gap not.
        {"killed and back",
         {{100, 0, 20000}, {101, 23000, 50000}},
         Pulses(3000, 45000, [](int, int64_t at) { return at > 19000 && at < 29000; }),
         50000,
         true,
         {2, 2},
         {},
         {},
         std::nullopt,
         0,
         {},
         {"(process 100) took 3.8 s from its start to its first record",
          "(process 101) took 6.8 s from its start to its first record, a slow start: it missed 3 input "
          "pulse(s) while starting (lane 0 at 08:00:23.000, 08:00:27.000; lane 1 at 08:00:25.000 UTC)"},
         10600},
        // The outage of the issue: every start fails within seconds and the watchdog starts it again.
        {"restart loop",
         {{100, 0, 1500}, {101, 2500, 4000}, {102, 5000, 6500}, {103, 7500, 12000}},
         Pulses(3000, 7000, [](int, int64_t) { return true; }),
         12000,
         false,
         {2, 1},
         {"(process 100) read nothing", "(process 101) read nothing", "(process 102) read nothing",
          "(process 103) read nothing"}},
        // Killed, and the first start after it gives way at once to the next one, which reads: no
        // longer out than a restart.
        {"a start that gave way",
         {{100, 0, 20000}, {101, 20600, 20600}, {102, 21700, 50000}},
         Pulses(3000, 45000, [](int, int64_t at) { return at > 19000 && at < 25000; }),
         50000,
         true,
         {1, 1},
         {}},
        // Starts that fail for 16 s before one reads: those more than a restart's time before it are
        // named.
        {"restart loop, then reading",
         {{100, 0, 10000},
          {101, 10500, 11500},
          {102, 12500, 13500},
          {103, 14500, 15500},
          {104, 16500, 17500},
          {105, 18500, 19500},
          {106, 20500, 21500},
          {107, 22500, 23500},
          {108, 24500, 25500},
          {109, 26500, 50000}},
         Pulses(3000, 45000, [](int, int64_t at) { return at > 9000 && at < 27000; }),
         50000,
         false,
         {4, 4},
         {"(process 101) read nothing", "(process 102) read nothing", "(process 103) read nothing"}},
        {"stopped reading",
         {{100, 0, 40000}},
         Pulses(3000, 35000, [](int lane, int64_t at) { return lane == 1 && at > 20000; }),
         40000,
         false,
         {0, 4},
         {"lane 1: the input pulse at ", "lane 1: ", "lane 1: ", "lane 1: "}},
        {"gone too long",
         {{100, 0, 10000}, {101, 25000, 40000}},
         Pulses(3000, 35000, [](int, int64_t at) { return at > 9000 && at < 26000; }),
         40000,
         false,
         {4, 4},
         {"gone for 15.0 s before Lanekeeper (process 101)"}},
        {"gone at the end",
         {{100, 0, 20000}},
         Pulses(3000, 15000),
         35000,
         false,
         {0, 0},
         {"(process 100) went and nothing came in its place for 15.0 s"}},
        // One vehicle lost in a steady run: that pulse is named, not the one before it, and the record
        // of the next pulse answers that next pulse.
        {"one lost",
         {{100, 0, 40000}},
         Pulses(3000, 35000, [](int lane, int64_t at) { return lane == 0 && at == 15000; }),
         40000,
         false,
         {1, 0},
         {"lane 0: the input pulse at "},
         {{15000}, {}}},
        // A program stopped for 15 s and going on: the pulses of the pause are named, each of them.
        {"stopped for 15 s",
         {{100, 0, 50000}},
         Pulses(3000, 43000, [](int, int64_t at) { return at > 14000 && at < 29000; }),
         50000,
         false,
         {4, 3},
         {"lane 0: ", "lane 0: ", "lane 0: ", "lane 0: ", "lane 1: ", "lane 1: ", "lane 1: "},
         {{15000, 19000, 23000, 27000}, {17000, 21000, 25000}}},
        // The program started as a user starts it before its service run was seen: the pulses between
        // are counted, and lost right after the start they are named (not held against a run that had
        // not read yet).
        {"lost at the start",
         {{100, 2000, 30000}},
         Pulses(1000, 25000, [](int, int64_t at) { return at < 6000; }),
         30000,
         true,
         {2, 1},
         {},
         {{1000, 5000}, {3000}},
         -500},
        // A program stopped for 23.4 s before its first record: it showed no sign of life for longer than
        // a start may, an outage; the pulses it missed are named, and it gets nothing for its start.
        {"frozen before its first record",
         {{100, 0, 50000}},
         Pulses(3000, 43000, [](int, int64_t at) { return at < 26000; }),
         50000,
         false,
         {6, 6},
         {"(process 100) showed no sign of life for 23.4 s from 08:00:01.800 UTC while it started"},
         {{3000, 7000, 11000, 15000, 19000, 23000}, {5000, 9000, 13000, 17000, 21000, 25000}},
         std::nullopt,
         0,
         {{2000, 25000}},
         {"(process 100) took 27.8 s from its start to its first record, a slow start: it missed 12 input "
          "pulse(s) while starting (lane 0 at 08:00:03.000, 08:00:07.000, 08:00:11.000, 08:00:15.000, "
          "08:00:19.000, 08:00:23.000; lane 1 at 08:00:05.000, "},
         0},
        // Without a sign of life for a little less than a start may show none: no outage.
        {"still for 9 s while starting",
         {{100, 0, 40000}},
         Pulses(3000, 35000, [](int, int64_t at) { return at < 14000; }),
         40000,
         true,
         {3, 3},
         {},
         {},
         std::nullopt,
         0,
         {{2000, 10800}},
         {"took 15.8 s from its start to its first record, a slow start: it missed 6 input pulse(s)"},
         15800},
        // A slow start that shows signs of life is whole however long a busy machine makes it, up to the
        // longest a start may take; what it missed is named with it, and its time is not counted.
        {"slow start",
         {{100, 0, 100000}},
         Pulses(3000, 95000, [](int, int64_t at) { return at < 62000; }),
         100000,
         true,
         {15, 15},
         {},
         {},
         std::nullopt,
         0,
         {},
         {"(process 100) took 63.8 s from its start to its first record, a slow start: it missed 30 input "
          "pulse(s) while starting (lane 0 at "},
         63800},
        // A start that reads nothing for longer than a start may take is an outage, signs of life or not.
        {"a start too long",
         {{100, 0, 160000}},
         Pulses(3000, 155000, [](int, int64_t at) { return at < 126000; }),
         160000,
         false,
         {31, 31},
         {"(process 100) took 127.8 s to its first record (a start may take 120.0 s)"},
         {},
         std::nullopt,
         0,
         {},
         {"took 127.8 s from its start to its first record, a slow start"},
         120000},
        // Records that reach the job before it read their pulses still answer them.
        {"pulses read late",
         {{100, 0, 30000}},
         Pulses(3000, 23000),
         30000,
         true,
         {0, 0},
         {},
         {{}, {}},
         std::nullopt,
         1500},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        int64_t credit = -1;
        const RunLedger::Verdict v = Replay(c, &credit);
        EXPECT_EQ(v.whole, c.whole);
        ASSERT_EQ(v.lanes.size(), 2u);
        for (size_t lane = 0; lane < 2; ++lane) {
            EXPECT_EQ(v.lanes[lane].lost.size(), c.lost[lane]) << lane;
            if (c.lostAt.empty()) continue;
            std::vector<int64_t> at;
            for (int64_t ms : v.lanes[lane].lost) at.push_back(ms - kBase);
            EXPECT_EQ(at, c.lostAt[lane]) << lane;
        }
        ASSERT_EQ(v.faults.size(), c.faults.size()) << ::testing::PrintToString(v.faults);
        for (size_t i = 0; i < c.faults.size(); ++i)
            EXPECT_NE(v.faults[i].find(c.faults[i]), std::string::npos) << v.faults[i];
        if (!c.starts.empty()) {
            ASSERT_EQ(v.starts.size(), c.starts.size()) << ::testing::PrintToString(v.starts);
            for (size_t i = 0; i < c.starts.size(); ++i) {
                EXPECT_NE(v.starts[i].find(c.starts[i]), std::string::npos) << v.starts[i];
                // A start is named slow only where the case says so.
                EXPECT_EQ(v.starts[i].find("slow start") != std::string::npos,
                          c.starts[i].find("slow start") != std::string::npos)
                    << v.starts[i];
            }
        }
        if (c.credit) {
            EXPECT_EQ(credit, *c.credit);
        }
    }
}

}  // namespace
