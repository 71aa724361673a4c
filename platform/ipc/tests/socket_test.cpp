// Socket helpers: bound ports, exact receives across pieces, closed peers without SIGPIPE, the mode
// and replacement of local sockets, the peer check, and descriptor passing with its malformed cases
// (wrong size, cut control message, extra descriptors) leaving no descriptor open.
#include "platform/ipc/socket.h"

#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <thread>
#include <vector>

#include "platform/base/sandbox.h"
#include "platform/testing/test_account.h"

namespace platform {
namespace {

// The iterator holds a descriptor of its own on the directory while it counts, so the result is
// one higher than the number open before the call. Both counts of a comparison carry the same
// surplus, so only the difference between two calls means anything.
size_t OpenDescriptorCount() {
    size_t n = 0;
    for ([[maybe_unused]] auto& e : std::filesystem::directory_iterator("/proc/self/fd")) ++n;
    return n;
}

struct TcpPair {
    UniqueFd client, server;
};

// Port 0 lets the kernel choose a free port, which is read back for the client. One thread can
// connect first and accept afterwards because the kernel completes the connection in the
// listener's queue. The listener closes on return; the accepted connection does not depend on it.
TcpPair ConnectedPair() {
    UniqueFd listener = TcpListen("127.0.0.1", 0);
    EXPECT_TRUE(listener);
    uint16_t port = LocalPort(listener.Get());
    EXPECT_NE(port, 0);
    TcpPair pair;
    pair.client = TcpConnect("127.0.0.1", port);
    pair.server = Accept(listener.Get());
    EXPECT_TRUE(pair.client && pair.server);
    return pair;
}

TEST(SocketTest, TcpListenerReportsBoundAddressAndPort) {
    UniqueFd any = TcpListen("0.0.0.0", 0);
    UniqueFd loop = TcpListen("127.0.0.1", 0);
    ASSERT_TRUE(any && loop);
    EXPECT_EQ(LocalAddress(any.Get()), "0.0.0.0");
    EXPECT_EQ(LocalAddress(loop.Get()), "127.0.0.1");
    EXPECT_NE(LocalPort(loop.Get()), 0);
    // Text that is no address yields an empty descriptor, so callers test the result as a bool.
    EXPECT_FALSE(TcpListen("not-an-address", 0));
}

TEST(SocketTest, ReceiveExactGathersPiecesAndReportsHowItEnded) {
    TcpPair p = ConnectedPair();
    std::thread writer([&] {
        // Only the first two bytes of "abcd" go out, so 2 + 4 bytes make exactly the six awaited.
        // Had the length been ignored, "cd" would arrive twice and the comparison below would
        // fail.
        ASSERT_EQ(SendAll(p.client.Get(), "abcd", 2), IoStatus::Ok);
        ASSERT_EQ(SendAll(p.client.Get(), "cdef", 4), IoStatus::Ok);
    });
    char buf[6] = {};
    EXPECT_EQ(ReceiveExact(p.server.Get(), buf, 6), IoStatus::Ok);
    writer.join();
    EXPECT_EQ(std::string(buf, 6), "abcdef");

    // Nothing more comes within the wait.
    size_t got = 99;
    // The count is preset to 99, so reading 0 afterwards shows that it is written even when no
    // byte arrived.
    EXPECT_EQ(ReceiveExact(p.server.Get(), buf, 1, 20, &got), IoStatus::Timeout);
    EXPECT_EQ(got, 0u);

    // The peer ends after part of what was wanted.
    ASSERT_EQ(SendAll(p.client.Get(), "xy", 2), IoStatus::Ok);
    // Closing the client does not discard the two bytes already sent: the receiver gets them first
    // and then meets the end of the stream, 2 of the 4 it wanted.
    p.client.Reset();
    EXPECT_EQ(ReceiveExact(p.server.Get(), buf, 4, 5000, &got), IoStatus::Closed);
    EXPECT_EQ(got, 2u);
}

TEST(SocketTest, SendingToAClosedPeerIsAnOutcomeNotASignal) {
    TcpPair p = ConnectedPair();
    ShutdownAndClose(p.server);
    std::vector<char> big(1 << 20, 'x');
    IoStatus status = IoStatus::Ok;
    // The first send may still be taken by the kernel; a later one meets the reset connection.
    for (int i = 0; i < 50 && status == IoStatus::Ok; ++i)
        status = SendAll(p.client.Get(), big.data(), big.size());
    // If the send raised SIGPIPE with its default action, the process would end before reaching
    // this check.
    EXPECT_EQ(status, IoStatus::Closed);
}

TEST(SocketTest, LocalListenerHasItsModeAndReplacesAStaleSocket) {
    const std::string path = LocalSocketPath("ipc-test/listener");
    {
        // Closing a bound local socket does not remove its path, so leaving this scope produces
        // the stale file that the second listen has to replace. The second one is also of another
        // kind, SeqPacket.
        UniqueFd first = LocalListen(path, 0600);
        ASSERT_TRUE(first);
    }  // the file stays behind, as after a crash
    UniqueFd listener = LocalListen(path, 0600, LocalKind::SeqPacket);
    ASSERT_TRUE(listener);
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_TRUE(S_ISSOCK(st.st_mode));
    // The mask 07777 takes in the set-id and sticky bits as well, so a stray special bit would
    // fail the comparison too.
    EXPECT_EQ(st.st_mode & 07777, 0600u);

    // The kind must match the listener's; the kernel refuses to connect local sockets of different
    // types.
    UniqueFd client = LocalConnect(path, LocalKind::SeqPacket);
    ASSERT_TRUE(client);
    UniqueFd server = Accept(listener.Get());
    ASSERT_TRUE(server);
    auto peer = PeerOf(server.Get());
    ASSERT_TRUE(peer);
    // Both ends belong to this process, so the peer's credentials must be its own.
    EXPECT_EQ(peer->pid, ::getpid());
    EXPECT_EQ(peer->uid, ::geteuid());
    EXPECT_TRUE(PeerAllowed(server.Get()));

    // A local socket address holds a path of about a hundred bytes, so a name of 200 characters
    // cannot fit and the listen must fail.
    EXPECT_FALSE(LocalListen(LocalSocketPath(std::string(200, 'n')), 0600));
}

TEST(SocketTest, PeerOfAnotherUserPassesOnlyThroughTheGroup) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to connect as another user";
    auto account = platform::testing::OtherUserAccount();
    if (!account) GTEST_SKIP() << "cannot create the test account";
    const uid_t uid = account->uid;
    const gid_t gid = account->gid;

    const std::string path = LocalSocketPath("ipc-test/peer");
    // Mode 0666 lets any user connect as far as the file is concerned, so the refusal tested below
    // comes from PeerAllowed and not from the kernel.
    UniqueFd listener = LocalListen(path, 0666);
    ASSERT_TRUE(listener);
    // Reaching the socket needs search permission on each directory above it. The walk starts at
    // the socket's parent and ends once the path is shorter than the runtime root, so the root
    // itself is included.
    for (auto p = std::filesystem::path(path).parent_path(); p.string().size() >= RuntimeRoot().size();
         p = p.parent_path())
        std::filesystem::permissions(p, std::filesystem::perms::others_exec,
                                     std::filesystem::perm_options::add);
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // The order matters: groups and gid can only be changed while still root, so setuid comes
        // last. The child leaves through _exit, which skips the exit handlers and buffered output
        // inherited from the test process; 90 marks a failed change of user, 91 a failed
        // connection.
        if (::setgroups(0, nullptr) != 0 || ::setgid(gid) != 0 || ::setuid(uid) != 0) ::_exit(90);
        UniqueFd conn = LocalConnect(path);
        char c;
        // Stays connected until the test has looked at it.
        ::_exit(conn && ::read(conn.Get(), &c, 1) >= 0 ? 0 : 91);
    }
    UniqueFd server = Accept(listener.Get());
    ASSERT_TRUE(server);
    auto peer = PeerOf(server.Get());
    ASSERT_TRUE(peer);
    EXPECT_EQ(peer->uid, uid);
    // The same peer is asked about three times: without a group it is refused, with its own gid it
    // passes, and with gid + 1 it is refused again, so the group has to match.
    EXPECT_FALSE(PeerAllowed(server.Get()));
    EXPECT_TRUE(PeerAllowed(server.Get(), gid));
    EXPECT_FALSE(PeerAllowed(server.Get(), gid + 1));
    // This ends the child's read with 0. It must precede waitpid, or parent and child would wait
    // for each other.
    server.Reset();
    int status = 0;
    ::waitpid(child, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

// a_ sends and b_ receives. A SEQPACKET pair keeps message boundaries, so a header of the wrong
// size reaches the receiver as such instead of merging with the next one.
class DescriptorPassingTest : public ::testing::Test {
  protected:
    void SetUp() override {
        int sv[2];
        ASSERT_EQ(::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, sv), 0);
        a_.Reset(sv[0]);
        b_.Reset(sv[1]);
    }
    // Sends `size` header bytes with `count` copies of stdin's descriptor attached.
    void SendRaw(size_t size, int count) {
        std::vector<char> data(size, 'h');
        iovec iov{data.data(), data.size()};
        // CMSG_SPACE counts the padding after the data, CMSG_LEN does not: with 64-bit Linux
        // sizes, three descriptors take 16 + 12 = 28 bytes of length in 32 bytes of space.
        std::vector<char> control(CMSG_SPACE(sizeof(int) * count));
        msghdr msg{};
        msg.msg_iov = &iov;
        msg.msg_iovlen = 1;
        if (count > 0) {
            msg.msg_control = control.data();
            msg.msg_controllen = control.size();
            cmsghdr* c = CMSG_FIRSTHDR(&msg);
            c->cmsg_level = SOL_SOCKET;
            c->cmsg_type = SCM_RIGHTS;
            c->cmsg_len = CMSG_LEN(sizeof(int) * count);
            for (int i = 0; i < count; ++i) {
                int fd = 0;
                // Copied bytewise because CMSG_DATA need not be aligned for an int. The kernel
                // gives the receiver a new descriptor for each entry, even though all name
                // descriptor 0.
                std::memcpy(CMSG_DATA(c) + i * sizeof(int), &fd, sizeof fd);
            }
        }
        ASSERT_EQ(::sendmsg(a_.Get(), &msg, MSG_NOSIGNAL), static_cast<ssize_t>(size));
    }
    UniqueFd a_, b_;
};

TEST_F(DescriptorPassingTest, DescriptorArrivesWithItsHeaderAndWorks) {
    int pipefd[2];
    ASSERT_EQ(::pipe2(pipefd, O_CLOEXEC), 0);
    UniqueFd readEnd(pipefd[0]), writeEnd(pipefd[1]);
    const char header[8] = {'h', 'e', 'a', 'd', 'e', 'r', '0', '1'};
    ASSERT_EQ(SendDescriptor(a_.Get(), header, sizeof header, writeEnd.Get()), IoStatus::Ok);
    // With the local copy closed, the write below can reach the pipe only through the descriptor
    // that was passed.
    writeEnd.Reset();

    char got[8] = {};
    UniqueFd passed;
    ASSERT_EQ(ReceiveDescriptor(b_.Get(), got, sizeof got, passed, 1000), IoStatus::Ok);
    EXPECT_EQ(std::memcmp(got, header, 8), 0);
    ASSERT_TRUE(passed);
    ASSERT_EQ(::write(passed.Get(), "z", 1), 1);
    char c = 0;
    ASSERT_EQ(::read(readEnd.Get(), &c, 1), 1);
    EXPECT_EQ(c, 'z');
}

TEST_F(DescriptorPassingTest, MalformedMessagesLeaveNoDescriptorBehind) {
    struct Case {
        const char* what;
        size_t size;
        int descriptors;
        IoStatus expected;
        bool keepsOne;
    };
    // The receiver wants 8 header bytes. Three descriptors still arrive whole and one is kept;
    // forty carry 160 bytes of descriptor data and are expected to overflow the receiver's control
    // space, which makes the whole message an error.
    const Case cases[] = {
        {"plain header without descriptor", 8, 0, IoStatus::Ok, false},
        {"extra descriptors are closed", 8, 3, IoStatus::Ok, true},
        {"short message", 5, 1, IoStatus::Error, false},
        {"oversized message", 4096, 1, IoStatus::Error, false},
        {"cut control message", 8, 40, IoStatus::Error, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        size_t before = OpenDescriptorCount();
        SendRaw(c.size, c.descriptors);
        char header[8];
        UniqueFd passed;
        EXPECT_EQ(ReceiveDescriptor(b_.Get(), header, sizeof header, passed, 1000), c.expected);
        EXPECT_EQ(passed.IsValid(), c.keepsOne);
        // The descriptor that was kept has to go before counting; whatever is still open beyond
        // the earlier count was then left by ReceiveDescriptor.
        passed.Reset();
        EXPECT_EQ(OpenDescriptorCount(), before);
    }
    // The peer going away reads as Closed.
    a_.Reset();
    char header[8];
    UniqueFd passed;
    EXPECT_EQ(ReceiveDescriptor(b_.Get(), header, sizeof header, passed, 1000), IoStatus::Closed);
}

}  // namespace
}  // namespace platform
