// The remote-server control across real processes over loopback with real TLS: the hand-over daemon
// hands each connection of service 126 to the control in this process's window; clients connect
// through the client library or as znclient processes, with throwaway material made by znkey.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <openssl/ssl.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <future>
#include <sstream>
#include <thread>

#include "platform/base/sandbox.h"
#include "platform/base/text.h"
#include "platform/ipc/socket.h"
#include "platform/ipc/tls.h"
#include "platform/testing/wait_until.h"
#include "suite/ZnServer/tests/flood_fixture.h"
#include "suite/ZnServer/tests/owner_fixture.h"
#include "suite/ZnServer/zn_client.h"
#include "suite/ZnServer/zn_wire.h"

namespace zntest {
namespace {

using lanekeeper::remote::CZnServer;
using znclient::Client;
using znclient::Status;

const std::string kSecretText =
    "P\xC3\xA4ss-w\xC3\xB6rd \xE6\x9D\xB1\xE4\xBA\xAC \xF0\x9F\x98\x80";  // Pässwörd 東京 😀
constexpr int32_t kSecretInt = -2147483647 - 1;
// A date with every mantissa bit in use, so any rounding on the way shows.
const double kDate = [] {
    const uint64_t bits = 0x40E6A1F3C5A7B2D9ull;
    double d;
    std::memcpy(&d, &bits, sizeof d);
    return d;
}();

uint64_t Bits(double d) {
    uint64_t b;
    std::memcpy(&b, &d, sizeof b);
    return b;
}

// The owner echoes "echo" calls: each field read through the control and staged back, including
// three fields the call does not carry, which must read as 0, 0.0 and "".
void EchoFields(CZnServer& s, const std::wstring& name, int32_t id) {
    if (name != L"echo") return;
    s.SetFieldInt(L"i", s.GetFieldInt(L"i"));
    s.SetFieldDate(L"d", s.GetFieldDate(L"d"));
    s.SetFieldString(L"t", s.GetFieldString(L"t"));
    s.SetFieldInt(L"missingInt", s.GetFieldInt(L"nothing"));
    s.SetFieldDate(L"missingDate", s.GetFieldDate(L"nothing"));
    s.SetFieldString(L"missingText", s.GetFieldString(L"nothing"));
    s.SendEvent(L"echo", id);
}

class ZnServerTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        tls_ = new TlsFiles(MakeTlsFiles("tls"));
        daemon_ = new Daemon();
    }
    static void TearDownTestSuite() {
        delete daemon_;
        delete tls_;
    }

    std::unique_ptr<Owner> Start(const ControlSettings& settings = {}) {
        auto owner = std::make_unique<Owner>(*tls_, settings);
        EXPECT_TRUE(owner->Registered());
        owner->OnCall(EchoFields);
        return owner;
    }

    // A client that finished its handshake and whose ConnectionRequest the owner has seen; its id.
    int32_t Connect(Owner& owner, Client& client) {
        const size_t before = owner.Count(Event::Connection);
        EXPECT_EQ(client.Connect("127.0.0.1", daemon_->Port(), tls_->certificate), Status::Ok);
        EXPECT_TRUE(owner.WaitCount(Event::Connection, before + 1));
        return owner.Events().empty() ? 0 : LastOf(owner, Event::Connection);
    }

    static int32_t LastOf(const Owner& owner, Event::Kind kind) {
        int32_t id = 0;
        for (const Event& e : owner.Events())
            if (e.kind == kind) id = e.client;
        return id;
    }

    // True when the client's echo call comes back (the connection still works).
    static bool Echoes(Client& client) {
        client.SetInt("i", 7);
        if (client.Call("echo") != Status::Ok) return false;
        znwire::Message m;
        return client.WaitEvent("echo", m) == Status::Ok && m.Find("i") && m.Find("i")->intValue == 7;
    }

    // A later client gets a new, larger id and is served; no Close beyond `closes` was raised.
    void ExpectLaterClientServed(Owner& owner, int32_t lastId, size_t closes) {
        Client later;
        EXPECT_GT(Connect(owner, later), lastId);
        EXPECT_TRUE(Echoes(later));
        EXPECT_EQ(owner.Count(Event::Close), closes);
    }

    static TlsFiles* tls_;
    static Daemon* daemon_;
};

TlsFiles* ZnServerTest::tls_ = nullptr;
Daemon* ZnServerTest::daemon_ = nullptr;

TEST_F(ZnServerTest, FieldsTravelExactlyAndMissingOnesReadEmpty) {
    auto owner = Start();
    Client client;
    const int32_t id = Connect(*owner, client);
    EXPECT_GT(id, 0);
    client.SetInt("i", kSecretInt);
    client.SetDate("d", kDate);
    client.SetText("t", kSecretText);
    ASSERT_EQ(client.Call("echo"), Status::Ok);
    znwire::Message m;
    ASSERT_EQ(client.WaitEvent("echo", m), Status::Ok);
    ASSERT_TRUE(m.Find("i") && m.Find("d") && m.Find("t"));
    EXPECT_EQ(m.Find("i")->intValue, kSecretInt);
    EXPECT_EQ(Bits(m.Find("d")->dateValue), Bits(kDate));
    EXPECT_EQ(m.Find("t")->text, kSecretText);
    ASSERT_TRUE(m.Find("missingInt") && m.Find("missingDate") && m.Find("missingText"));
    EXPECT_EQ(m.Find("missingInt")->intValue, 0);
    EXPECT_EQ(Bits(m.Find("missingDate")->dateValue), Bits(0.0));
    EXPECT_EQ(m.Find("missingText")->text, "");
    EXPECT_EQ(owner->Count(Event::Connection), 1u);

    // The addresses of the client's connection are those of the loopback connection.
    std::wstring remote;
    int32_t remotePort = 0, localPort = 0;
    owner->Run([&](CZnServer& s) {
        remote = s.GetRemoteAddress(id);
        remotePort = s.GetRemotePort(id);
        localPort = s.GetLocalPort(id);
    });
    EXPECT_EQ(remote, L"127.0.0.1");
    EXPECT_GT(remotePort, 0);
    EXPECT_GT(localPort, 0);
}

TEST_F(ZnServerTest, CommandLineClientReadsBackWhatItSent) {
    auto owner = Start();
    const std::string script = platform::RuntimePath("cli/script"), out = platform::RuntimePath("cli/out");
    std::filesystem::create_directories(std::filesystem::path(script).parent_path());
    {
        std::ofstream s(script);
        s << "int i " << kSecretInt << "\ndate d 0x" << std::hex << Bits(kDate) << std::dec << "\ntext t "
          << kSecretText << "\ncall echo\nwait echo\nclose\n";
    }
    platform::SpawnOptions options;
    options.program = "/bin/sh";
    options.commandLine = platform::JoinCommandLine(
        {"sh", "-c", "exec \"$0\" --port \"$1\" --certificate \"$2\" <\"$3\" >\"$4\"", ZNCLIENT_TOOL,
         std::to_string(daemon_->Port()), tls_->certificate, script, out});
    platform::ChildProcess child = platform::SpawnProcess(options);
    ASSERT_EQ(child.Wait(30000).value_or(-1), 0);
    std::ifstream in(out);
    std::stringstream text;
    text << in.rdbuf();
    EXPECT_NE(text.str().find("field int i -2147483648\n"), std::string::npos) << text.str();
    EXPECT_NE(text.str().find("field date d 0x40e6a1f3c5a7b2d9\n"), std::string::npos) << text.str();
    EXPECT_NE(text.str().find("field text t " + kSecretText + "\n"), std::string::npos) << text.str();
    EXPECT_TRUE(owner->WaitCount(Event::Close, 1));
    EXPECT_EQ(owner->Count(Event::Connection), 1u);
}

TEST_F(ZnServerTest, StagedFieldsReachOnlyTheAddressedClientAndNeverLinger) {
    auto owner = Start();
    Client a, b;
    const int32_t idA = Connect(*owner, a);
    const int32_t idB = Connect(*owner, b);
    ASSERT_NE(idA, idB);
    bool sentToUnknown = true;
    owner->Run([&](CZnServer& s) {
        s.SetFieldInt(L"forA", 1);
        s.SendEvent(L"toA", idA);
        s.SetFieldString(L"forAll", L"x");
        s.BroadcastEvent(L"toAll");
        s.SendEvent(L"bare", idB);
        s.SetFieldInt(L"lost", 5);
        sentToUnknown = s.SendEvent(L"nobody", 999999);
        s.SendEvent(L"afterUnknown", idB);
    });
    EXPECT_FALSE(sentToUnknown);
    znwire::Message m;
    ASSERT_EQ(a.NextEvent(m), Status::Ok);
    EXPECT_EQ(m.name, "toA");
    ASSERT_EQ(m.fields.size(), 1u);
    EXPECT_EQ(m.fields[0].name, "forA");
    ASSERT_EQ(a.NextEvent(m), Status::Ok);
    EXPECT_EQ(m.name, "toAll");
    ASSERT_EQ(m.fields.size(), 1u);
    EXPECT_EQ(m.fields[0].name, "forAll");

    ASSERT_EQ(b.NextEvent(m), Status::Ok);  // b never sees a's event
    EXPECT_EQ(m.name, "toAll");
    EXPECT_EQ(m.fields.size(), 1u);
    ASSERT_EQ(b.NextEvent(m), Status::Ok);
    EXPECT_EQ(m.name, "bare");
    EXPECT_TRUE(m.fields.empty());
    ASSERT_EQ(b.NextEvent(m), Status::Ok);  // a failed send empties the staging too
    EXPECT_EQ(m.name, "afterUnknown");
    EXPECT_TRUE(m.fields.empty());
}

TEST_F(ZnServerTest, CloseClientRaisesOneCloseAndRepeatsAnswerFalse) {
    auto owner = Start();
    Client a;
    const int32_t id = Connect(*owner, a);
    bool first = false, unknown = true;
    owner->Run([&](CZnServer& s) {
        first = s.CloseClient(id);
        unknown = s.CloseClient(id + 1000);
    });
    EXPECT_TRUE(first);
    EXPECT_FALSE(unknown);
    EXPECT_TRUE(a.WaitClosed());
    ASSERT_TRUE(owner->WaitCount(Event::Close, 1, id));
    bool again = true;
    owner->Run([&](CZnServer& s) { again = s.CloseClient(id); });
    EXPECT_FALSE(again);
    EXPECT_EQ(owner->CloseInsideClose(), std::vector<bool>{false});

    ExpectLaterClientServed(*owner, id, 1);
}

TEST_F(ZnServerTest, DroppedClientsRaiseOneCloseEach) {
    auto owner = Start();
    // A client process that is killed, and one of this process that goes without a closing alert.
    const std::string script = platform::RuntimePath("cli/wait");
    std::filesystem::create_directories(std::filesystem::path(script).parent_path());
    std::ofstream(script) << "closed 60000\n";
    platform::SpawnOptions options;
    options.program = "/bin/sh";
    options.commandLine = platform::JoinCommandLine(
        {"sh", "-c", "exec \"$0\" --port \"$1\" --certificate \"$2\" <\"$3\"", ZNCLIENT_TOOL,
         std::to_string(daemon_->Port()), tls_->certificate, script});
    platform::ChildProcess child = platform::SpawnProcess(options);
    ASSERT_TRUE(owner->WaitCount(Event::Connection, 1));
    const int32_t killed = LastOf(*owner, Event::Connection);
    child.Terminate();
    child.Wait(10000);
    EXPECT_TRUE(owner->WaitCount(Event::Close, 1, killed));

    Client dropped;
    const int32_t id = Connect(*owner, dropped);
    dropped.Drop();
    EXPECT_TRUE(owner->WaitCount(Event::Close, 1, id));

    Client witness;  // everything raised for the dropped ones is in by the time this one is through
    Connect(*owner, witness);
    EXPECT_TRUE(Echoes(witness));
    EXPECT_EQ(owner->Count(Event::Close, killed), 1u);
    EXPECT_EQ(owner->Count(Event::Close, id), 1u);
}

TEST_F(ZnServerTest, UnregisteringClosesEveryClientOnceAndRegisteringServesAgain) {
    auto owner = Start();
    Client a, b;
    const int32_t idA = Connect(*owner, a);
    const int32_t idB = Connect(*owner, b);
    bool unregistered = false, closeAfter = true, registered = false;
    owner->Run([&](CZnServer& s) {
        unregistered = s.UnregisterService();
        closeAfter = s.CloseClient(idA);
    });
    EXPECT_TRUE(unregistered);
    EXPECT_FALSE(closeAfter);
    EXPECT_TRUE(a.WaitClosed());
    EXPECT_TRUE(b.WaitClosed());
    EXPECT_TRUE(owner->WaitCount(Event::Close, 1, idA));
    EXPECT_TRUE(owner->WaitCount(Event::Close, 1, idB));
    owner->Run([&](CZnServer& s) { registered = s.RegisterService(126); });
    ASSERT_TRUE(registered);
    ExpectLaterClientServed(*owner, idB, 2);
}

TEST_F(ZnServerTest, RefusedConnectionIsClosedWithoutClose) {
    auto owner = Start();
    owner->RefuseConnections(true);
    Client refused;
    const int32_t id = Connect(*owner, refused);
    refused.Call("echo");
    EXPECT_TRUE(refused.WaitClosed());
    owner->RefuseConnections(false);
    Client witness;
    Connect(*owner, witness);
    EXPECT_TRUE(Echoes(witness));
    EXPECT_EQ(owner->Count(Event::Close, id), 0u);
    EXPECT_EQ(owner->Count(Event::Call, id), 0u);
}

// Peers that never complete a handshake of ours: each is closed, and the owner hears of none.
enum class BadPeer { Plaintext, Tls11, Silent };

bool RunBadPeer(BadPeer kind, uint16_t port) {
    platform::UniqueFd fd = platform::TcpConnect("127.0.0.1", port);
    if (!fd) return false;
    if (kind == BadPeer::Plaintext) {
        const std::string hello = "_IPCEventName_LOG_ON\r\n";
        platform::SendAll(fd.Get(), hello.data(), hello.size());
    } else if (kind == BadPeer::Tls11) {
        SSL_CTX* ctx = SSL_CTX_new(TLS_client_method());
        SSL_CTX_set_security_level(ctx, 0);
        SSL_CTX_set_min_proto_version(ctx, TLS1_1_VERSION);
        SSL_CTX_set_max_proto_version(ctx, TLS1_1_VERSION);
        SSL* ssl = SSL_new(ctx);
        SSL_set_fd(ssl, fd.Get());
        const bool done = SSL_connect(ssl) == 1;
        SSL_free(ssl);
        SSL_CTX_free(ctx);
        if (done) return false;  // a TLS 1.1 handshake must never succeed
    }
    // The control ends the connection (at once, or at the handshake deadline).
    char buffer[512];
    for (;;) {
        size_t got = 0;
        const platform::IoStatus st = platform::ReceiveExact(fd.Get(), buffer, 1, 20000, &got);
        if (st == platform::IoStatus::Closed || st == platform::IoStatus::Error) return true;
        if (st == platform::IoStatus::Timeout) return false;
    }
}

TEST_F(ZnServerTest, PeersWithoutOurHandshakeRaiseNothing) {
    ControlSettings settings;
    settings.handshakeTimeoutMs = 500;
    auto owner = Start(settings);
    for (BadPeer kind : {BadPeer::Plaintext, BadPeer::Tls11, BadPeer::Silent})
        EXPECT_TRUE(RunBadPeer(kind, daemon_->Port())) << static_cast<int>(kind);
    Client witness;
    Connect(*owner, witness);
    EXPECT_TRUE(Echoes(witness));
    EXPECT_EQ(owner->Count(Event::Connection), 1u);
    EXPECT_EQ(owner->Count(Event::Close), 0u);
}

std::string Head(uint32_t length) {
    std::string h(4, '\0');
    for (int i = 0; i < 4; ++i) h[i] = static_cast<char>((length >> (8 * i)) & 0xFF);
    return h;
}

TEST_F(ZnServerTest, BadFramesCloseOnlyTheirClient) {
    struct Case {
        const char* what;
        std::string bytes;
    };
    std::string cut = znwire::Encode([] {
        znwire::Message m;
        m.name = "echo";
        m.fields.push_back(znwire::Field::Text("t", "abcdef"));
        return m;
    }());
    cut[cut.size() - 8] = 60;  // the text's length now runs past the frame's end
    const std::vector<Case> cases = {
        {"oversized", Head(znwire::kMaxFrameBytes + 1)},
        {"empty", Head(0)},
        {"cut", cut},
        {"unknown kind", Head(3) + std::string("\x07\x00\x00", 3)},
        {"not UTF-8", Head(7) + std::string("\x01\x02\x00\xff\xfe\x00\x00", 7)},
    };
    auto owner = Start();
    Client witness;
    Connect(*owner, witness);
    for (const Case& c : cases) {
        Client bad;
        const int32_t id = Connect(*owner, bad);
        ASSERT_EQ(bad.SendRaw(c.bytes), Status::Ok) << c.what;
        EXPECT_TRUE(bad.WaitClosed()) << c.what;
        EXPECT_TRUE(owner->WaitCount(Event::Close, 1, id)) << c.what;
        EXPECT_TRUE(Echoes(witness)) << c.what;
        EXPECT_EQ(owner->Count(Event::Close, id), 1u) << c.what;
        EXPECT_EQ(owner->Count(Event::Call, id), 0u) << c.what;
    }
}

// A many-field frame of a client the owner has not answered yet (its log-on) is refused at its
// head; once answered, the client may send frames up to the full cap, decoded in time linear in
// their fields.
TEST_F(ZnServerTest, BeforeItsFirstAnswerAClientMaySendOnlyALogOnSizedFrame) {
    auto owner = Start();
    znwire::Message many;
    many.name = "bulk";
    for (int i = 0; i < 200000; ++i) many.fields.push_back(znwire::Field::Int("f" + std::to_string(i), i));
    const std::string big = znwire::Encode(many);
    ASSERT_FALSE(big.empty());

    Client early;
    const int32_t earlyId = Connect(*owner, early);
    early.SendRaw(big);  // the control may close it while it is still sending
    EXPECT_TRUE(early.WaitClosed());
    EXPECT_TRUE(owner->WaitCount(Event::Close, 1, earlyId));
    EXPECT_EQ(owner->Count(Event::Call, earlyId), 0u);

    Client answered;
    const int32_t id = Connect(*owner, answered);
    EXPECT_TRUE(Echoes(answered));
    ASSERT_EQ(answered.SendRaw(big), Status::Ok);
    EXPECT_TRUE(owner->WaitCount(Event::Call, 2, id, 60000));
    EXPECT_TRUE(Echoes(answered));
}

// Connections that never finish their handshake, or finish it and never log on, are kept only up to
// the limit: one more ends the oldest of the address holding the most of them. So a flood from one
// address ends its own oldest connections at once (long before their handshake time), while a client
// of another address that waits for its log-on answer (the oldest connection of all) is served.
TEST_F(ZnServerTest, ConnectionsWaitingForTheirLogOnAreBoundedAndAFloodEndsOnlyItsOwn) {
    ControlSettings settings;
    settings.maxWaitingForLogOn = 8;
    settings.handshakeTimeoutMs = 120000;
    auto owner = Start(settings);
    Client waiting;
    ASSERT_EQ(waiting.Connect("127.0.0.1", daemon_->Port(), tls_->certificate, 10000, "127.0.0.2"),
              Status::Ok);
    ASSERT_TRUE(owner->WaitCount(Event::Connection, 1));
    std::vector<platform::UniqueFd> silent;
    for (int i = 0; i < 40; ++i) {
        silent.push_back(platform::TcpConnect("127.0.0.1", daemon_->Port()));
        ASSERT_TRUE(silent.back());
    }
    std::vector<std::unique_ptr<Client>> idle;
    for (int i = 0; i < 4; ++i) {
        idle.push_back(std::make_unique<Client>());
        Connect(*owner, *idle.back());
    }
    // This one came after every silent connection, so all of them were taken before it is served.
    Client later;
    Connect(*owner, later);
    EXPECT_TRUE(Echoes(later));
    // The oldest silent connections were ended for the later ones (the client sees the end of the
    // stream), all within one short wait; the client of the other address is still served.
    size_t open = 0;
    EXPECT_TRUE(platform::testing::WaitUntil(
        [&] {
            open = 0;
            for (size_t i = 0; i + 8 < silent.size(); ++i)
                open += platform::PeerEnded(silent[i].Get()) ? 0 : 1;
            return open == 0;
        },
        5000))
        << open << " of the oldest silent connections still open";
    EXPECT_TRUE(Echoes(waiting));
    silent.clear();
    idle.clear();
    Client after;
    Connect(*owner, after);
    EXPECT_TRUE(Echoes(after));
    EXPECT_TRUE(Echoes(later));
}

// A client whose log-on waits for its answer keeps its place however many connections without a
// frame come, also from more addresses than there are places, each holding as many as the client:
// those go, the stalest first, and the client is answered in the end.
TEST_F(ZnServerTest, AClientWhoseLogOnWaitsKeepsItsPlaceBesideAFloodFromManyAddresses) {
    ControlSettings settings;
    settings.maxWaitingForLogOn = 8;
    settings.handshakeTimeoutMs = 120000;
    auto owner = Start(settings);
    Client waiting;
    ASSERT_EQ(waiting.Connect("127.0.0.1", daemon_->Port(), tls_->certificate, 10000, "127.0.0.2"),
              Status::Ok);
    ASSERT_TRUE(owner->WaitCount(Event::Connection, 1));
    // Its log-on: a call the owner does not answer yet.
    ASSERT_EQ(waiting.Call("log-on"), Status::Ok);
    ASSERT_TRUE(owner->WaitCount(Event::Call, 1));
    std::vector<platform::UniqueFd> silent;
    for (int i = 0; i < 40; ++i) {
        silent.push_back(
            platform::TcpConnect("127.0.0.1", daemon_->Port(), 10000, "127.3.0." + std::to_string(i + 1)));
        ASSERT_TRUE(silent.back()) << i;
        // Each one past the places ends the stalest. Waited for before the next comes: connections
        // that came faster than the control's thread takes them would wait in the place before it,
        // which ends the stalest of its own, and the older ones taken already would stay.
        if (i >= 8) {
            ASSERT_TRUE(platform::testing::WaitUntil([&] { return platform::PeerEnded(silent[i - 8].Get()); },
                                                     60000))
                << "silent connection " << i - 8 << " still open after connection " << i << " came";
        }
    }
    // A client that came after all of them: every silent one was taken before it.
    Client later;
    ASSERT_EQ(later.Connect("127.0.0.1", daemon_->Port(), tls_->certificate, 10000, "127.0.0.4"), Status::Ok);
    EXPECT_TRUE(Echoes(later));
    size_t open = 0;
    EXPECT_TRUE(platform::testing::WaitUntil(
        [&] {
            open = 0;
            for (size_t i = 0; i + 8 < silent.size(); ++i)
                open += platform::PeerEnded(silent[i].Get()) ? 0 : 1;
            return open == 0;
        },
        5000))
        << open << " of the stalest silent connections still open";
    EXPECT_TRUE(Echoes(waiting));
    EXPECT_EQ(owner->Count(Event::Close), 0u);
}

// Floods of every kind, from one address and from twenty (fewer addresses than half the places), keep
// the control's places full many times over. A client of another address that connected among them and
// whose first record is yet to come (as a client's is when the control looks) is never the one that
// goes: every flood connection beyond the places is ended, the client's TLS handshake then finishes and
// it is served.
TEST_F(ZnServerTest, AFloodOfAnyKindEndsItsOwnAndNeverAClientWhoseFirstRecordIsStillToCome) {
    constexpr size_t kPlaces = 64;
    // The wait for a flood's handshakes to be answered and ended, which a heavily loaded machine can
    // take minutes over.
    constexpr int kFloodEndsWithinMs = 300000;
    ControlSettings settings;
    settings.maxWaitingForLogOn = static_cast<int>(kPlaces);
    // The client stays silent until the flood is dealt with: its handshake time must outlast that wait,
    // or the client's own deadline, not the flood, ends it.
    settings.handshakeTimeoutMs = 2 * kFloodEndsWithinMs;
    auto owner = Start(settings);
    const platform::TlsContext context = platform::TlsContext::Client(tls_->certificate);
    ASSERT_TRUE(context.IsValid());
    for (Stall stall : {Stall::Silent, Stall::Head, Stall::Hello, Stall::Handshake}) {
        for (int addresses : {1, 20}) {
            SCOPED_TRACE("flood " + std::to_string(static_cast<int>(stall)) + " from " +
                         std::to_string(addresses) + " addresses");
            std::vector<FloodConnection> flood;
            const auto more = [&](size_t count) {
                for (size_t i = 0; i < count; ++i)
                    flood.push_back(Stalled(stall, "127.5.0." + std::to_string(flood.size() % addresses + 1),
                                            daemon_->Port(), tls_->certificate, context));
            };
            more(kPlaces);
            platform::UniqueFd valid = platform::TcpConnect("127.0.0.1", daemon_->Port(), 10000, "127.0.0.2");
            ASSERT_TRUE(valid);
            more(3 * kPlaces);
            // The places hold the client and kPlaces - 1 of the flood (kPlaces of a flood done with its
            // handshake: those wait in a place apart); every other flood connection ended.
            const size_t kept = stall == Stall::Handshake ? kPlaces : kPlaces - 1;
            size_t ended = 0;
            EXPECT_TRUE(platform::testing::WaitUntil(
                [&] {
                    ended = 0;
                    for (FloodConnection& c : flood) ended += c.Ended() ? 1 : 0;
                    return ended >= flood.size() - kept;
                },
                kFloodEndsWithinMs))
                << ended << " of " << flood.size() << " flood connections ended";
            ASSERT_FALSE(platform::PeerEnded(valid.Get())) << "the client was ended for the flood";
            Client client;
            ASSERT_EQ(client.Handshake(std::move(valid), tls_->certificate, 30000), Status::Ok)
                << client.ConnectError();
            EXPECT_TRUE(Echoes(client));
        }
    }
}

TEST_F(ZnServerTest, ClientThatStopsReadingIsClosedAlone) {
    ControlSettings settings;
    settings.sendQueueBytes = 1024 * 1024;
    auto owner = Start(settings);
    Client reader, stalled;
    Connect(*owner, reader);
    const int32_t id = Connect(*owner, stalled);
    const std::wstring chunk(256 * 1024, L'x');
    // Sends go on until the stalled client is closed; the owner's calls never wait for it.
    for (int round = 0; round < 2000 && owner->Count(Event::Close, id) == 0; ++round) {
        owner->Run([&](CZnServer& s) {
            s.SetFieldString(L"chunk", chunk);
            s.SendEvent(L"bulk", id);
        });
    }
    EXPECT_TRUE(owner->WaitCount(Event::Close, 1, id));
    EXPECT_TRUE(Echoes(reader));
}

// The control keeps its own copy of the debug sink, so its lines are caught where they go: stderr,
// switched on before the library is first loaded.
const bool kDebugToStderr = setenv("LPR_DEBUG_OUTPUT", "stderr", 1) == 0;

// Standard error of this process goes to a file while it lives.
class StderrCapture {
  public:
    explicit StderrCapture(const std::string& path) : path_(path) {
        std::fflush(stderr);
        saved_ = ::dup(2);
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        ::dup2(fd, 2);
        ::close(fd);
    }
    ~StderrCapture() { Restore(); }
    std::vector<std::string> Lines() {
        Restore();
        std::ifstream in(path_);
        std::vector<std::string> lines;
        for (std::string line; std::getline(in, line);) lines.push_back(line);
        return lines;
    }

  private:
    void Restore() {
        if (saved_ < 0) return;
        std::fflush(stderr);
        ::dup2(saved_, 2);
        ::close(saved_);
        saved_ = -1;
    }
    std::string path_;
    int saved_ = -1;
};

TEST_F(ZnServerTest, DebugOutputHoldsNoFieldValue) {
    ASSERT_TRUE(kDebugToStderr);
    auto owner = Start();
    StderrCapture capture(platform::RuntimePath("debug.txt"));
    Client good, bad;
    Connect(*owner, good);
    good.SetText("_IPCField_Password", kSecretText);
    good.SetInt("i", 7);
    ASSERT_EQ(good.Call("echo"), Status::Ok);
    znwire::Message m;
    ASSERT_EQ(good.WaitEvent("echo", m), Status::Ok);
    const int32_t id = Connect(*owner, bad);
    std::string frame = znwire::Encode([] {
        znwire::Message msg;
        msg.name = "echo";
        msg.fields.push_back(znwire::Field::Text("_IPCField_Password", kSecretText));
        return msg;
    }());
    frame += Head(2) + "\x05\x05";
    bad.SendRaw(frame);
    EXPECT_TRUE(owner->WaitCount(Event::Close, 1, id));
    // Unregistering reloads nothing, but the next owner loads the key again with its pass phrase.
    owner.reset();
    owner = Start();
    const std::vector<std::string> lines = capture.Lines();
    std::ifstream pass(tls_->passFile);
    std::string phrase;
    std::getline(pass, phrase);
    ASSERT_FALSE(phrase.empty());
    bool reasonLogged = false;
    for (const std::string& line : lines) {
        EXPECT_EQ(line.find("w\xC3\xB6rd"), std::string::npos) << line;
        EXPECT_EQ(line.find(phrase), std::string::npos) << line;
        if (line.find("malformed") != std::string::npos) reasonLogged = true;
    }
    EXPECT_TRUE(reasonLogged);
}

TEST_F(ZnServerTest, ClientRefusesAServerWithAnotherCertificate) {
    auto owner = Start();
    const TlsFiles other = MakeTlsFiles("tls-other");
    Client client;
    EXPECT_EQ(client.Connect("127.0.0.1", daemon_->Port(), other.certificate), Status::Refused);
    Client witness;
    Connect(*owner, witness);
    EXPECT_TRUE(Echoes(witness));
    EXPECT_EQ(owner->Count(Event::Connection), 1u);
}

// A handshake that never finishes is not a certificate the client refused: a server that stays silent
// past the client's limit is a timeout, one that ends the connection is closed.
TEST_F(ZnServerTest, ClientTellsAStalledOrEndedHandshakeFromAnotherCertificate) {
    platform::UniqueFd listener = platform::TcpListen("127.0.0.1", 0);
    ASSERT_TRUE(listener);
    const uint16_t port = platform::LocalPort(listener.Get());
    const struct {
        bool holds;
        Status status;
    } cases[] = {{true, Status::Timeout}, {false, Status::Closed}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.holds);
        std::promise<void> release;
        std::thread server([&] {
            platform::UniqueFd fd = platform::Accept(listener.Get());
            if (c.holds) release.get_future().wait();
        });
        Client client;
        EXPECT_EQ(client.Connect("127.0.0.1", port, tls_->certificate, c.holds ? 300 : 30000), c.status);
        EXPECT_FALSE(client.IsConnected());
        release.set_value();
        server.join();
    }
}

// A server that stops halfway through a record (after a header that announces more, or after
// records that carry no data) never holds a client's read past its limit.
TEST_F(ZnServerTest, ClientReadEndsWithinItsLimitWhenTheServerStallsInARecord) {
    std::string phrase;
    std::getline(std::ifstream(tls_->passFile), phrase);
    const platform::TlsContext context =
        platform::TlsContext::Server({tls_->certificate, tls_->key, phrase, false});
    ASSERT_TRUE(context.IsValid());
    platform::UniqueFd listener = platform::TcpListen("127.0.0.1", 0);
    ASSERT_TRUE(listener);
    const uint16_t port = platform::LocalPort(listener.Get());

    const std::string stalls[] = {std::string(), std::string("\x17\x03\x03\x00\x40", 5)};
    for (const std::string& tail : stalls) {
        SCOPED_TRACE(tail.size());
        std::promise<void> release;
        std::thread server([&] {
            platform::UniqueFd fd = platform::Accept(listener.Get());
            platform::TlsConnection tls(context, std::move(fd), true);
            if (tls.HandshakeWithin(10000) && !tail.empty())
                platform::SendAll(tls.Fd(), tail.data(), tail.size());
            release.get_future().wait();
        });
        Client client;
        ASSERT_EQ(client.Connect("127.0.0.1", port, tls_->certificate), Status::Ok);
        znwire::Message m;
        const auto began = std::chrono::steady_clock::now();
        EXPECT_EQ(client.NextEvent(m, 300), Status::Timeout);
        EXPECT_LT(std::chrono::steady_clock::now() - began,
                  std::chrono::seconds(20));  // the limit ended the read
        release.set_value();
        server.join();
    }
}

TEST_F(ZnServerTest, WrongPassPhraseLeavesTheServiceUnregistered) {
    const std::string wrong = platform::RuntimePath("tls-wrong.pass");
    std::ofstream(wrong) << "not the phrase\n";
    ControlSettings settings;
    settings.passFileOverride = wrong;
    Owner owner(*tls_, settings);
    EXPECT_FALSE(owner.Registered());
}

}  // namespace
}  // namespace zntest
