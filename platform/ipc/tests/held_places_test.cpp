// The rule of the bounded places: the address holding the most pays whatever its connections sent;
// of addresses holding as many, failed log-ons first, then the least progress by whole steps, the
// longest waiting of those (log-ons in line: the newest); a newcomer of an address below its share
// never goes; and the line of those waiting to be handed on, addresses in turn. Shown on the rule
// alone, and on real loopback connections from many 127.x.y.z addresses whose steps are looked at as a
// queue that never reads would look at them (trickled bytes are no step).
#include "platform/ipc/held_places.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>

#include <functional>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "platform/ipc/socket.h"
#include "platform/testing/wait_until.h"

namespace platform {
namespace {

using Step = HeldStep;

struct Held {
    HeldPlaces::Id id;
    std::string address;
    Step step;
};

// Adds the connections in order and names the one the rule ends.
HeldPlaces::Id Choice(const std::vector<Held>& held, const std::vector<std::string>& failed = {}) {
    HeldPlaces places;
    for (const std::string& a : failed) places.Failed(a);
    for (const Held& h : held) places.Add(h.id, h.address, h.step);
    return places.ToEnd();
}

TEST(HeldPlacesTest, TheBusiestAddressPaysThenFailedLogOnsThenTheLeastProgressLongestWaiting) {
    struct Case {
        const char* what;
        std::vector<Held> held;
        std::vector<std::string> failed;
        HeldPlaces::Id ends;
    };
    const Case cases[] = {
        {"one connection", {{1, "v", Step::None}}, {}, 1},
        {"a flood from one address pays whatever its connections sent, the least progress first",
         {{1, "v", Step::None}, {2, "f", Step::LogOn}, {3, "f", Step::Handshake}, {4, "f", Step::Hello}},
         {},
         4},
        {"a whole ClientHello is more than a trickle: the flood's silent one goes",
         {{1, "f", Step::Hello}, {2, "f", Step::None}, {3, "v", Step::None}},
         {},
         2},
        {"one each: the least progress goes, of those the longest waiting",
         {{1, "a", Step::Hello}, {2, "v", Step::Hello}, {3, "b", Step::None}, {4, "c", Step::None}},
         {},
         3},
        {"one each, all as far: the longest waiting",
         {{1, "a", Step::Handshake}, {2, "v", Step::Handshake}},
         {},
         1},
        {"log-ons in line, one each: the newest goes, one already in line stays",
         {{1, "v", Step::LogOn}, {2, "a", Step::LogOn}, {3, "b", Step::LogOn}},
         {},
         3},
        {"one each: an address with failed log-ons pays first, whatever its progress",
         {{1, "v", Step::None}, {2, "g", Step::LogOn}, {3, "h", Step::LogOn}},
         {"g", "h"},
         3},
        {"the count comes before failed log-ons",
         {{1, "g", Step::LogOn}, {2, "f", Step::LogOn}, {3, "f", Step::LogOn}},
         {"g"},
         3},
        {"a failed address holding nothing changes nothing",
         {{1, "a", Step::None}, {2, "b", Step::None}},
         {"g"},
         1},
    };
    for (const Case& c : cases) EXPECT_EQ(Choice(c.held, c.failed), c.ends) << c.what;
}

TEST(HeldPlacesTest, AStepRestartsTheWaitAndALookRaisesAStaleStep) {
    HeldPlaces places;
    places.Add(1, "a");
    places.Add(2, "b");
    places.Add(3, "c");
    EXPECT_EQ(places.ToEnd(), 1u);
    places.Stepped(1, Step::Hello);
    EXPECT_EQ(places.ToEnd(), 2u);
    places.Stepped(2, Step::Hello);
    places.Stepped(3, Step::Hello);
    EXPECT_EQ(places.ToEnd(), 1u);  // of equal steps, the one that made its step first
    places.Stepped(1, Step::None);  // steps never fall
    EXPECT_EQ(places.StepOf(1), Step::Hello);
    // What the owner has not seen yet: the one chosen has come further; the next one is really behind.
    std::vector<HeldPlaces::Id> looked;
    const HeldPlaces::Id ends = places.ToEnd([&](HeldPlaces::Id id) {
        looked.push_back(id);
        return id == 1 ? Step::Handshake : places.StepOf(id);
    });
    EXPECT_EQ(ends, 2u);
    EXPECT_EQ(looked, (std::vector<HeldPlaces::Id>{1, 2}));
    EXPECT_EQ(places.StepOf(1), Step::Handshake);
    places.Remove(2);
    places.Remove(3);
    places.Remove(1);
    EXPECT_EQ(places.Size(), 0u);
    EXPECT_EQ(places.ToEnd(), 0u);
}

// A round of a readiness loop serves what is not held first, then the connections of the addresses that
// hold the fewest, of each address the one longest since its last step (a log-on in line by when it
// came, though it is the newest that goes when one must end).
TEST(HeldPlacesTest, ARoundServesTheAddressesThatHoldTheFewestFirstTheLongestWaitingOfEach) {
    HeldPlaces places;
    places.Add(1, "crowd");
    places.Add(2, "crowd");
    places.Add(3, "client");
    places.Add(4, "crowd");
    places.Add(5, "other");
    places.Add(6, "other", Step::LogOn);
    places.Stepped(1, Step::Hello);  // its wait starts anew: it goes after the crowd's others
    std::vector<HeldPlaces::Id> ready{4, 1, 2, 99, 6, 3, 5};
    places.InServingOrder(ready, [](HeldPlaces::Id id) { return id; });
    EXPECT_EQ(ready, (std::vector<HeldPlaces::Id>{99, 3, 5, 6, 2, 4, 1}));
}

// Before the count of each address, a round serves the first tier (addresses that gave a right
// password lately, holding one connection as a client does) and then addresses without failed log-ons:
// a crowd of many addresses, each holding as few as the client, so never comes before a client that
// logged on lately. The mark is asked when a connection comes and when it is told anew, so one that
// lapsed counts no more.
TEST(HeldPlacesTest, ARoundServesAddressesThatLoggedOnLatelyThenThoseWithoutFailedLogOnsFirst) {
    HeldPlaces places;
    std::set<std::string> right = {"client"};
    places.SetFirstTier([&](const std::string& address) { return right.count(address) != 0; });
    places.Failed("f");
    const std::vector<std::pair<HeldPlaces::Id, std::string>> held = {
        {4, "a"}, {5, "f"}, {6, "b"}, {7, "b"}, {1, "client"}};
    for (const auto& [id, address] : held) places.Add(id, address);
    struct Case {
        const char* what;
        std::function<void()> change;
        std::vector<HeldPlaces::Id> order;
    };
    const std::vector<Case> cases = {
        {"the client's address logged on lately", [] {}, {1, 4, 6, 7, 5}},
        {"its mark lapsed, told anew",
         [&] {
             right.erase("client");
             places.Recheck("client");
         },
         {4, 1, 6, 7, 5}},
        {"a failed address's password was right just now",
         [&] {
             right.insert("f");
             places.Recheck("f");
         },
         {5, 4, 1, 6, 7}},
        {"a mark taken away is asked when a connection comes",
         [&] {
             right.erase("f");
             places.Remove(5);
             places.Add(8, "f");
         },
         {4, 1, 6, 7, 8}},
        {"a mark is asked when a connection comes",
         [&] {
             right.insert("f");
             places.Remove(8);
             places.Add(9, "f");
         },
         {9, 4, 1, 6, 7}},
        {"its connections gone, the address starts afresh",
         [&] {
             for (HeldPlaces::Id id : {6, 7}) places.Remove(id);
             right.insert("b");
             places.Add(10, "b");
         },
         {9, 10, 4, 1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        c.change();
        std::vector<HeldPlaces::Id> ready(c.order.rbegin(), c.order.rend());
        places.InServingOrder(ready, [](HeldPlaces::Id id) { return id; });
        EXPECT_EQ(ready, c.order);
    }
}

// A right password lifts as much of its address as one client holds, no more: an address that gave
// one and holds a crowd of connections (an attacker who knows a password) ranks by its count in a
// round and takes its turn in the line like every address, behind a newcomer of another address,
// while a client of a third address that logged on lately still goes first; with its crowd down to
// one connection, the address is lifted again. So for a user that may log on as for any other: the
// tier follows whatever the holder's checks call right.
TEST(HeldPlacesTest, ARightPasswordLiftsAsMuchAsAClientHoldsNeverACrowdOfItsAddress) {
    constexpr HeldPlaces::Id kCrowd = 100;
    const std::set<std::string> right = {"marked", "client"};
    const auto tier = [&](const std::string& address) { return right.count(address) != 0; };
    {
        SCOPED_TRACE("a round");
        HeldPlaces places;
        places.SetFirstTier(tier);
        for (HeldPlaces::Id id = 1; id <= kCrowd; ++id) places.Add(id, "marked", Step::Hello);
        places.Add(kCrowd + 1, "newcomer", Step::Hello);
        places.Add(kCrowd + 2, "client", Step::Hello);
        std::vector<HeldPlaces::Id> ready;
        for (HeldPlaces::Id id = 1; id <= kCrowd + 2; ++id) ready.push_back(id);
        places.InServingOrder(ready, [](HeldPlaces::Id id) { return id; });
        ASSERT_EQ(ready.size(), kCrowd + 2);
        EXPECT_EQ(ready[0], kCrowd + 2) << "the client that logged on lately";
        EXPECT_EQ(ready[1], kCrowd + 1) << "the newcomer, before the marked address's crowd";
        // Its crowd gone but for one connection, the marked address is lifted again.
        for (HeldPlaces::Id id = 2; id <= kCrowd; ++id) places.Remove(id);
        std::vector<HeldPlaces::Id> few = {kCrowd + 1, kCrowd + 2, 1};
        places.InServingOrder(few, [](HeldPlaces::Id id) { return id; });
        EXPECT_EQ(few, (std::vector<HeldPlaces::Id>{1, kCrowd + 2, kCrowd + 1}));
    }
    {
        SCOPED_TRACE("the line");
        HeldPlaces places;
        places.SetFirstTier(tier);
        places.SetHandOnPlaces(64);
        const auto wait = [&](HeldPlaces::Id id, const std::string& address) {
            places.Add(id, address, Step::LogOn);
            places.Wait(id);
        };
        for (HeldPlaces::Id id = 1; id <= kCrowd; ++id) wait(id, "marked");
        wait(kCrowd + 1, "newcomer");
        wait(kCrowd + 2, "client");
        std::vector<HeldPlaces::Id> order;
        for (HeldPlaces::Id next; order.size() < 4 && (next = places.NextToHandOn()) != 0;) {
            order.push_back(next);
            places.HandedOn(next);
        }
        // The client first; then the crowd's longest waiting and the newcomer, each holding none handed
        // on; then the crowd's next.
        EXPECT_EQ(order, (std::vector<HeldPlaces::Id>{kCrowd + 2, 1, kCrowd + 1, 2}));
    }
}

TEST(HeldPlacesTest, FailedLogOnsCountForAWhileAndForABoundedNumberOfAddresses) {
    HeldPlaces::Limits limits;
    limits.failedAddresses = 2;
    HeldPlaces places(limits);
    places.Add(1, "v", Step::LogOn);
    places.Add(2, "a", Step::LogOn);
    places.Add(3, "b", Step::LogOn);
    places.Failed("a");
    EXPECT_EQ(places.ToEnd(), 2u);
    places.Failed("b");
    places.Failed("c");  // a third mark: the oldest ("a") goes
    EXPECT_FALSE(places.HasFailed("a"));
    EXPECT_TRUE(places.HasFailed("b"));
    EXPECT_EQ(places.ToEnd(), 3u);

    limits.failedFor = std::chrono::seconds(0);  // marks that are due at once
    HeldPlaces brief(limits);
    brief.Add(1, "v", Step::LogOn);
    brief.Add(2, "a", Step::LogOn);
    brief.Failed("v");
    EXPECT_EQ(brief.ToEnd(), 2u);  // v's mark has run out: the newest goes
    EXPECT_FALSE(brief.HasFailed("v"));
}

// A bounded place that a crowd keeps full, every arrival a newcomer: whatever the crowd, the newcomer
// of an address that holds less than its share is never the one to go, and the address that goes
// holds the most.
TEST(HeldPlacesTest, ANewcomerBelowItsShareNeverGoes) {
    std::mt19937 random(98);
    for (int round = 0; round < 20; ++round) {
        const size_t bound = 1 + random() % 40;
        const int addresses = 1 + static_cast<int>(random() % 60);
        HeldPlaces places;
        std::map<HeldPlaces::Id, std::string> held;
        std::map<std::string, size_t> count;
        for (HeldPlaces::Id id = 1; id <= 400; ++id) {
            const std::string address = "a" + std::to_string(random() % addresses);
            if (random() % 5 == 0) places.Failed(address);
            places.Add(id, address, static_cast<Step>(random() % 4));
            held[id] = address;
            ++count[address];
            if (!held.empty() && random() % 3 == 0) places.Stepped(held.begin()->first, Step::LogOn);
            if (held.size() <= bound) continue;
            const HeldPlaces::Id ends = places.ToEnd();
            size_t most = 0;
            for (const auto& [a, n] : count) most = std::max(most, n);
            ASSERT_EQ(count[held[ends]], most) << "round " << round << ", arrival " << id;
            const double share = static_cast<double>(bound) / static_cast<double>(count.size());
            if (static_cast<double>(count[address]) < share) {
                ASSERT_NE(ends, id) << "round " << round;
            }
            places.Remove(ends);
            if (--count[held[ends]] == 0) count.erase(held[ends]);
            held.erase(ends);
        }
    }
}

// The line of those waiting to be handed on: of the addresses without failed log-ons if any wait, the
// one with the fewest handed on, its longest waiting; what is handed on counts for its address until it
// leaves, and one that leaves the place leaves the line.
TEST(HeldPlacesTest, TheLineHandsOnAddressesWithoutFailuresFirstThenTheFewestHandedOn) {
    HeldPlaces places;
    places.Failed("f");
    places.Add(1, "b", Step::LogOn);
    places.HandedOn(1);  // handed on as it came
    const std::vector<std::pair<HeldPlaces::Id, std::string>> waiting = {
        {2, "f"}, {3, "b"}, {4, "c"}, {5, "b"}, {6, "c"}, {7, "d"}, {8, "e"}};
    for (const auto& [id, address] : waiting) {
        places.Add(id, address, Step::LogOn);
        places.Wait(id);
    }
    EXPECT_EQ(places.Waiting(), waiting.size());
    places.Remove(8);  // ended while it waited
    std::vector<HeldPlaces::Id> order;
    for (HeldPlaces::Id next; (next = places.NextToHandOn()) != 0;) {
        order.push_back(next);
        places.HandedOn(next);
        if (next == 7) places.Remove(1);  // b's first is answered: b holds one handed on fewer
    }
    // c and d had none handed on (c waiting longer); then b, which holds none once its first is
    // answered, before c's second; b's second came before c's; the failed address last, though it
    // came first.
    EXPECT_EQ(order, (std::vector<HeldPlaces::Id>{4, 7, 3, 5, 6, 2}));
    EXPECT_EQ(places.Waiting(), 0u);
    // The rule of the place still looks at all it holds, handed on or not: of b and c, two each, the
    // newest log-on.
    EXPECT_EQ(places.Size(), 6u);
    EXPECT_EQ(places.ToEnd(), 6u);
}

// A crowd's log-ons in line are handed on while places are free, until the addresses that hold one
// hold half of them; the rest of the crowd waits. A log-on of an address that holds none, coming
// then, is handed on next, whatever tier the crowd's addresses are of; after it, nothing more until
// a place is given back.
TEST(HeldPlacesTest, ACrowdInLineTakesHalfThePlacesAndAnotherAddressIsNext) {
    const struct {
        const char* what;
        size_t places;
        std::vector<std::pair<std::string, size_t>> crowd;  // addresses with log-ons in line, in turn
        std::map<std::string, size_t> handedOn;             // what each holds when the line stops
    } cases[] = {
        {"one address", 64, {{"c", 100}}, {{"c", 32}}},
        {"one address whose password was right lately", 64, {{"r", 100}}, {{"r", 32}}},
        {"two addresses", 8, {{"c", 50}, {"d", 50}}, {{"c", 2}, {"d", 2}}},
        {"one with failed log-ons", 8, {{"f", 50}, {"d", 50}}, {{"d", 4}, {"f", 1}}},
        {"a single place", 1, {{"c", 10}}, {{"c", 1}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        HeldPlaces places;
        places.SetHandOnPlaces(c.places);
        places.SetFirstTier([](const std::string& address) { return address == "r"; });
        places.Failed("f");
        HeldPlaces::Id id = 0;
        std::map<HeldPlaces::Id, std::string> addressOf;
        for (const auto& [address, count] : c.crowd) {
            for (size_t i = 0; i < count; ++i) {
                addressOf[++id] = address;
                places.Add(id, address, Step::LogOn);
                places.Wait(id);
            }
        }
        std::map<std::string, size_t> handedOn;
        for (HeldPlaces::Id next; (next = places.NextToHandOn()) != 0;) {
            ++handedOn[addressOf.at(next)];
            places.HandedOn(next);
        }
        EXPECT_EQ(handedOn, c.handedOn);
        for (const auto& [address, count] : c.handedOn) {
            EXPECT_EQ(places.HandedOnBy(address), count);
            EXPECT_FALSE(places.MayHandOnTo(address));
        }
        EXPECT_TRUE(places.MayHandOnTo("v"));
        places.Add(++id, "v", Step::LogOn);
        places.Wait(id);
        EXPECT_EQ(places.NextToHandOn(), id);
        places.HandedOn(id);
        EXPECT_EQ(places.NextToHandOn(), 0u);
    }
}

// The line's first tier (addresses that gave a right password lately, as the holder's checks say, each
// holding one log-on as a client does) goes before all others, failed log-ons or not, in turn by the
// fewest handed on; a mark is asked again at the head of the line, so one that lapsed while its address
// waited counts no more, and one told anew (`Recheck`) counts at once.
TEST(HeldPlacesTest, TheLinesFirstTierGoesFirstAndItsMarkIsAskedAgainWhereItDecides) {
    HeldPlaces places;
    std::set<std::string> right = {"r", "s"};
    places.SetFirstTier([&](const std::string& address) { return right.count(address) != 0; });
    places.Failed("r");
    places.Failed("f");
    const std::vector<std::pair<HeldPlaces::Id, std::string>> waiting = {
        {1, "a"}, {2, "r"}, {3, "b"}, {4, "s"}, {5, "f"}};
    for (const auto& [id, address] : waiting) {
        places.Add(id, address, Step::LogOn);
        places.Wait(id);
    }
    std::vector<HeldPlaces::Id> order;
    for (HeldPlaces::Id next; (next = places.NextToHandOn()) != 0;) {
        order.push_back(next);
        places.HandedOn(next);
        if (next == 2) {
            right.erase("s");   // s's mark lapses while it waits
            right.insert("b");  // b's password was right just now
            places.Recheck("b");
        }
    }
    // r first (it came before s; failed log-ons or not), then b, told right, before s, whose mark has
    // lapsed; then a and s, without failed log-ons, the longest waiting first; the failed address last.
    EXPECT_EQ(order, (std::vector<HeldPlaces::Id>{2, 3, 1, 4, 5}));
}

// Real connections from many loopback addresses, each kind of flood (silent, the 5-byte head of a
// TLS record then nothing, a whole ClientHello then nothing) from one address and from many, held in a
// place that looks at what waits unread and never reads: a client of another address whose ClientHello
// is yet to come (as it is when the place looks just after its connect) is never the one that goes,
// however many come after it; its ClientHello then comes whole and is seen.
TEST(HeldPlacesTest, OverRealConnectionsAFloodOfAnyKindEndsItsOwnAndNeverTheClient) {
    // A ClientHello record: a handshake header and its body (the rule looks at the record's frame only).
    std::vector<unsigned char> hello = {0x16, 0x03, 0x01, 0x00, 0x40, 0x01, 0x00, 0x00, 0x3c, 0x03, 0x03};
    hello.resize(5 + 0x40, 0x2a);
    enum Kind { Silent, Head, Hello };
    struct Case {
        Kind kind;
        int addresses;
    };
    constexpr size_t kBound = 100;
    constexpr int kFlood = 400;
    for (const Case& c : {Case{Silent, 1}, Case{Silent, 40}, Case{Head, 1}, Case{Head, 40}, Case{Hello, 1},
                          Case{Hello, 40}}) {
        SCOPED_TRACE(std::to_string(c.kind) + " from " + std::to_string(c.addresses));
        UniqueFd listener = TcpListen("127.0.0.1", 0, 1024);
        ASSERT_TRUE(listener);
        const uint16_t port = LocalPort(listener.Get());
        HeldPlaces places;
        std::map<HeldPlaces::Id, UniqueFd> accepted;
        std::vector<UniqueFd> clients;
        HeldPlaces::Id valid = 0;
        HeldPlaces::Id arrivals = 0;
        const auto arrive = [&](const std::string& from, const unsigned char* bytes, size_t size) {
            clients.push_back(TcpConnect("127.0.0.1", port, 10000, from));
            ASSERT_TRUE(clients.back());
            if (size > 0) {
                ASSERT_EQ(SendAll(clients.back().Get(), bytes, size), IoStatus::Ok);
            }
            UniqueFd server = Accept(listener.Get());
            ASSERT_TRUE(server);
            // The bytes sent are waiting before the place looks (what a slower client sends later is
            // seen when the place looks again).
            if (size > 0) {
                std::vector<unsigned char> seen(size);
                ASSERT_TRUE(
                    testing::WaitUntil([&] { return PeekInput(server.Get(), seen.data(), size) == size; }));
            }
            const HeldPlaces::Id id = ++arrivals;
            places.Add(id, RemoteAddress(server.Get()));
            accepted[id] = std::move(server);
            if (from == "127.0.0.2") valid = id;
            if (places.Size() <= kBound) return;
            const HeldPlaces::Id ends = places.ToEnd([&](HeldPlaces::Id look) {
                return TlsHelloWaiting(accepted[look].Get()) ? Step::Hello : Step::None;
            });
            ASSERT_NE(ends, valid) << "the client went after " << clients.size() << " connections";
            places.Remove(ends);
            accepted.erase(ends);
        };
        for (int i = 0; i < kFlood; ++i) {
            if (i == kFlood / 2) arrive("127.0.0.2", hello.data(), 0);
            const std::string from = c.addresses == 1 ? "127.0.0.3"
                                                      : "127.1." + std::to_string(i % c.addresses / 250) +
                                                            "." + std::to_string(i % c.addresses % 250 + 1);
            arrive(from, hello.data(), c.kind == Silent ? 0 : c.kind == Head ? 5 : hello.size());
            // The flood's connections stay open on its side; only the place ends them.
            if (clients.size() > 300) clients.erase(clients.begin());
        }
        ASSERT_TRUE(places.Holds(valid));
        EXPECT_EQ(places.Size(), kBound);
        UniqueFd& client = clients[clients.size() - 1 - (kFlood - kFlood / 2)];
        ASSERT_EQ(SendAll(client.Get(), hello.data(), hello.size()), IoStatus::Ok);
        ASSERT_TRUE(testing::WaitUntil([&] { return TlsHelloWaiting(accepted[valid].Get()); }));
    }
}

TEST(HeldPlacesTest, TrickledBytesWakeNoReaderAndAreNoWholeClientHello) {
    UniqueFd listener = TcpListen("127.0.0.1", 0);
    ASSERT_TRUE(listener);
    UniqueFd client = TcpConnect("127.0.0.1", LocalPort(listener.Get()));
    UniqueFd server = Accept(listener.Get());
    ASSERT_TRUE(client && server);
    ASSERT_TRUE(SetReceiveLowWater(server.Get(), 5));
    const unsigned char record[] = {0x16, 0x03, 0x01, 0x00, 0x03, 0x01, 0x00, 0x00};
    ASSERT_EQ(SendAll(client.Get(), record, 3), IoStatus::Ok);
    unsigned char seen[8];
    ASSERT_TRUE(testing::WaitUntil([&] { return PeekInput(server.Get(), seen, sizeof seen) == 3; }));
    // Three bytes wait, fewer than the low-water mark: a poll for reading does not wake.
    pollfd p{server.Get(), POLLIN, 0};
    EXPECT_EQ(::poll(&p, 1, 0), 0);
    EXPECT_FALSE(TlsHelloWaiting(server.Get()));
    ASSERT_EQ(SendAll(client.Get(), record + 3, 2), IoStatus::Ok);
    ASSERT_TRUE(WaitReadable(server.Get(), 10000));
    EXPECT_EQ(TlsHelloRecordBytes(record, 5), 8u);
    EXPECT_FALSE(TlsHelloWaiting(server.Get()));  // the head, not the whole record
    ASSERT_EQ(SendAll(client.Get(), record + 5, 3), IoStatus::Ok);
    ASSERT_TRUE(testing::WaitUntil([&] { return PeekInput(server.Get(), seen, sizeof seen) == 8; }));
    EXPECT_TRUE(TlsHelloWaiting(server.Get()));
    // Bytes that cannot begin a client's first record.
    const unsigned char plain[] = {'G', 'E', 'T', ' ', '/'};
    EXPECT_EQ(TlsHelloRecordBytes(plain, sizeof plain), 0u);
    const unsigned char huge[] = {0x16, 0x03, 0x01, 0x48, 0x01};
    EXPECT_EQ(TlsHelloRecordBytes(huge, sizeof huge), 0u);
}

// A client's last flight waits whole only once its Finished has come: a protected record (TLS 1.3, with
// or without the change of ciphers before it), or a handshake record after the change of ciphers (TLS
// 1.2); a part of a record, or a flight cut before its Finished, is no step.
TEST(HeldPlacesTest, AClientsLastFlightWaitsOnlyOnceItsFinishedIsWhole) {
    using Bytes = std::vector<unsigned char>;
    const auto record = [](unsigned char type, size_t length) {
        Bytes r = {type, 0x03, 0x03, static_cast<unsigned char>(length >> 8),
                   static_cast<unsigned char>(length)};
        r.resize(5 + length, 0x2a);
        return r;
    };
    const auto join = [](std::initializer_list<Bytes> parts) {
        Bytes all;
        for (const Bytes& p : parts) all.insert(all.end(), p.begin(), p.end());
        return all;
    };
    const auto cut = [](Bytes b, size_t less) {
        b.resize(b.size() - less);
        return b;
    };
    const Bytes change = record(0x14, 1), finished13 = record(0x17, 53), keys = record(0x16, 70),
                finished12 = record(0x16, 40);
    const struct {
        const char* what;
        Bytes bytes;
        bool waits;
    } cases[] = {
        {"the change of ciphers alone", change, false},
        {"1.3: the Finished not whole", join({change, cut(finished13, 1)}), false},
        {"1.3: the change of ciphers and the Finished", join({change, finished13}), true},
        {"1.3: the Finished alone", finished13, true},
        {"the head of a record", cut(finished13, 53), false},
        {"1.2: the key exchange alone", keys, false},
        {"1.2: the key exchange and the change of ciphers", join({keys, change}), false},
        {"1.2: the Finished not whole", join({keys, change, cut(finished12, 1)}), false},
        {"1.2: the whole flight", join({keys, change, finished12}), true},
        {"an alert", Bytes{0x15, 0x03, 0x03, 0x00, 0x02, 0x02, 0x28}, false},
        {"no record", Bytes{'G', 'E', 'T', ' ', '/', ' ', 'H'}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        int ends[2];
        ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends), 0);
        const UniqueFd client(ends[0]), server(ends[1]);
        ASSERT_EQ(SendAll(client.Get(), c.bytes.data(), c.bytes.size()), IoStatus::Ok);
        EXPECT_EQ(TlsClientFlightWaiting(server.Get()), c.waits);
        unsigned char first = 0;
        EXPECT_EQ(PeekInput(server.Get(), &first, 1), 1u);  // looked at, nothing taken
    }
}

}  // namespace
}  // namespace platform
