// The viewer pipes between real sockets: frames as the server reads them, the limits, one writer at a
// time, the peer check against another account, and the message texts parsed back as JSON.
#include <grp.h>
#include <gtest/gtest.h>
#include <json/json.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <future>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "lanekeeper/remote/viewerpipe/ViewerPipe.h"
#include "platform/base/locks.h"
#include "platform/base/sandbox.h"
#include "platform/ipc/pipe.h"
#include "platform/ipc/socket.h"
#include "platform/testing/forked_run.h"
#include "platform/testing/test_account.h"
#include "platform/testing/wait_until.h"

using namespace lanekeeper::remote;

namespace {

const std::wstring kPipe = L"\\\\.\\pipe\\ViewerPipeTestPipe";

struct Received {
    bool hasText = false;
    std::string text;
    std::vector<unsigned char> payload;
    bool payloadNull = true;
};

// A text on which the collector throws, as a receiver that fails.
const std::string kThrow = "{\"throw\": 1}";

// Collects every frame the server hands over.
class Collector : public LPRViewIPCParam {
  public:
    void OnPipeMessage(const char* text, const unsigned char* payload, int payloadLength) override {
        if (text && std::string(text) == kThrow) throw std::runtime_error("the receiver gives up");
        Received r;
        r.hasText = text != nullptr;
        if (text) r.text = text;
        r.payloadNull = payload == nullptr;
        if (payload) r.payload.assign(payload, payload + payloadLength);
        std::lock_guard<std::mutex> lock(mutex_);
        got_.push_back(std::move(r));
        cv_.notify_all();
    }
    // Waits (bounded) until `count` frames arrived; the frames so far.
    std::vector<Received> WaitFor(size_t count) {
        std::unique_lock<std::mutex> lock(mutex_);
        cv_.wait_for(lock, std::chrono::seconds(10), [&] { return got_.size() >= count; });
        return got_;
    }

    void Clear() {
        std::lock_guard<std::mutex> lock(mutex_);
        got_.clear();
    }

  private:
    std::mutex mutex_;
    std::condition_variable cv_;
    std::vector<Received> got_;
};

std::string Frame(const std::string& marker, uint32_t textLength, uint32_t payloadLength,
                  const std::string& body) {
    unsigned char raw[kViewerPipeHeaderSize];
    EncodeViewerPipeHeader({textLength, payloadLength}, raw);
    std::string out(reinterpret_cast<char*>(raw), sizeof raw);
    out.replace(0, 16, marker);
    return out + body;
}

std::string Frame(uint32_t textLength, uint32_t payloadLength, const std::string& body) {
    return Frame(kViewerPipeMarker, textLength, payloadLength, body);
}

// The text of a frame that ends each case, so the test knows everything before it was read.
const std::string kLast = "{\"method\": \"last\"}";

// A writer that skips the sender's rules: connects straight to the pipe's socket.
platform::UniqueFd RawConnect() { return platform::LocalConnect(platform::PipePath(kPipe)); }

class ViewerPipeTest : public ::testing::Test {
  protected:
    void SetUp() override {
        StartPipeServer(server_, kPipe, &collector_);
        // The server is up once its socket answers.
        for (int i = 0; i < 2000 && !RawConnect(); ++i) ::usleep(1000);
    }
    void TearDown() override { StopPipeServer(server_); }

    // Everything that arrived before the closing frame.
    std::vector<Received> SendRawAndCollect(const std::string& bytes) {
        platform::UniqueFd conn = RawConnect();
        EXPECT_TRUE(conn);
        EXPECT_EQ(platform::SendAll(conn.Get(), bytes.data(), bytes.size()), platform::IoStatus::Ok);
        conn.Reset();
        EXPECT_TRUE(SendToPipe(kPipe, kLast.c_str(), 200));
        std::vector<Received> got;
        for (size_t n = 1;; ++n) {
            got = collector_.WaitFor(n);
            if (got.size() < n || got.back().text == kLast) break;
        }
        EXPECT_FALSE(got.empty());
        if (!got.empty() && got.back().text == kLast) got.pop_back();
        return got;
    }

    Collector collector_;
    ViewerPipeServerParams server_;
};

TEST_F(ViewerPipeTest, FramesAreDeliveredAsTheServerReadsThem) {
    struct Case {
        const char* name;
        std::string bytes;
        std::vector<std::string> texts;  // "<null>" for a frame without text
    };
    const Case cases[] = {
        {"text of only the NUL", Frame(1, 0, std::string(1, '\0')), {""}},
        {"both lengths 0", Frame(0, 0, ""), {}},
        {"wrong marker skipped in header steps",
         Frame("xoxoxoxoxoxoxoxo", 5, 0, "") + std::string(24, 'z') + Frame(2, 0, std::string("A\0", 2)),
         {"A"}},
        {"two frames in order",
         Frame(2, 0, std::string("1\0", 2)) + Frame(2, 0, std::string("2\0", 2)),
         {"1", "2"}},
        {"text without NUL", Frame(3, 0, "abc"), {"abc"}},
        {"payload without text", Frame(0, 3, "xyz"), {"<null>"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<Received> got = SendRawAndCollect(c.bytes);
        std::vector<std::string> texts;
        for (const Received& r : got) texts.push_back(r.hasText ? r.text : "<null>");
        EXPECT_EQ(texts, c.texts);
        // Received frames are not counted twice by the next case.
        collector_.Clear();
    }
}

TEST_F(ViewerPipeTest, PayloadArrivesWithItsLength) {
    const std::string pixels = "\x01\x02\0\x04";
    ASSERT_TRUE(SendToPipe(kPipe, "{}", pixels.data(), static_cast<uint32_t>(pixels.size()), 200));
    auto got = collector_.WaitFor(1);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].text, "{}");
    EXPECT_EQ(std::string(got[0].payload.begin(), got[0].payload.end()), pixels);
}

TEST_F(ViewerPipeTest, OversizedFrameClosesItsConnectionAndTheNextWriterIsServed) {
    const std::pair<uint32_t, uint32_t> sizes[] = {{kViewerPipeMaxText + 1, 0},
                                                   {1, kViewerPipeMaxPayload + 1}};
    for (auto [text, payload] : sizes) {
        SCOPED_TRACE(text);
        platform::UniqueFd conn = RawConnect();
        ASSERT_TRUE(conn);
        std::string header = Frame(text, payload, "");
        ASSERT_EQ(platform::SendAll(conn.Get(), header.data(), header.size()), platform::IoStatus::Ok);
        char c;
        // The server closes the connection instead of waiting for the claimed bytes.
        EXPECT_EQ(platform::ReceiveExact(conn.Get(), &c, 1, 10000), platform::IoStatus::Closed);
    }
    std::vector<Received> got = SendRawAndCollect("");
    EXPECT_TRUE(got.empty());
}

TEST_F(ViewerPipeTest, BusyPipeFailsAtOnceWithoutWaitAndIsWaitedForOtherwise) {
    platform::PipeOpenStatus status;
    auto holder = std::make_unique<platform::PipeClient>(platform::PipeClient::Open(kPipe, 0, status));
    ASSERT_EQ(status, platform::PipeOpenStatus::Ok);
    EXPECT_FALSE(SendToPipe(kPipe, "{\"x\": 0}", 0));

    std::promise<void> tried;
    auto waiting = std::async(std::launch::async, [&] {
        platform::PipeOpenStatus first;
        platform::PipeClient::Open(kPipe, 0, first);
        tried.set_value();
        return SendToPipe(kPipe, "{\"x\": 1}", 2000);
    });
    tried.get_future().wait();
    holder.reset();
    EXPECT_TRUE(waiting.get());
    auto got = collector_.WaitFor(1);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].text, "{\"x\": 1}");
}

// A receiver that fails drops its frame and that connection; the server goes on with the next writer.
TEST_F(ViewerPipeTest, AFailingReceiverDropsTheFrameAndTheServerGoesOn) {
    const std::string bytes = Frame(static_cast<uint32_t>(kThrow.size() + 1), 0, kThrow + '\0') +
                              Frame(2, 0, std::string("A\0", 2));
    EXPECT_TRUE(SendRawAndCollect(bytes).empty());
    EXPECT_TRUE(SendToPipe(kPipe, "{\"x\": 2}", 200));
    auto got = collector_.WaitFor(2);
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[1].text, "{\"x\": 2}");
}

// A writer that keeps feeding a frame a byte at a time, never stalling long enough for a read's wait,
// loses the pipe at its time limit; a sender queued behind it is then served.
TEST_F(ViewerPipeTest, AWriterThatTricklesLosesThePipeAndTheNextSenderIsServed) {
    platform::UniqueFd slow = RawConnect();
    ASSERT_TRUE(slow);
    const std::string header = Frame(60000, 0, "");
    ASSERT_EQ(platform::SendAll(slow.Get(), header.data(), header.size()), platform::IoStatus::Ok);
    std::atomic<bool> stop{false};
    std::atomic<bool> cut{false};
    std::thread trickle([&] {
        while (!stop.load()) {
            if (platform::SendAll(slow.Get(), "[", 1, 1000) != platform::IoStatus::Ok) {
                cut = true;
                return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));  // the attack's pace
        }
    });
    // The sender finds the pipe free (the trickler never took its lock); its frame waits in line.
    EXPECT_TRUE(SendToPipe(kPipe, "{\"x\": 3}", 200));
    auto got = collector_.WaitFor(1);
    // The trickler finds its connection closed.
    EXPECT_TRUE(platform::testing::WaitUntil([&] { return cut.load(); }));
    stop = true;
    trickle.join();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].text, "{\"x\": 3}");
}

TEST(ViewerPipeSenderTest, MissingPipeFails) {
    EXPECT_FALSE(SendToPipe(L"\\\\.\\pipe\\NobodyServes", "{}", 200));
}

TEST(ViewerPipeTextTest, TextsKeepTheirFormatAndParseBackUnchanged) {
    EXPECT_EQ(BuildGetLPRDataText(1, 0, 4),
              "{\"method\": \"GetLPRData\", \"enable\": 1, \"start\": 0, \"limit\": 4}");
    EXPECT_EQ(BuildTriggerRecognitionText(15), "{\"method\": \"TriggerRecognition\", \"lane_id\": 15}");
    EXPECT_EQ(BuildLiveImageText(2, 3), "{\"method\": \"LiveImage\", \"lane_id\": 2, \"cam_id\": 3}");
    EXPECT_EQ(BuildRecogImageText(1, 2, 3, 4, 5, 6),
              "{\"method\": \"RecogImage\", \"cam_id\": 1, \"lane_id\": 2, \"img_left\": 3, \"img_top\": 4, "
              "\"img_right\": 5, \"img_bottom\": 6}");
    EXPECT_EQ(BuildLiveLogShortText(0, 1, "", -1, "", 0),
              "{\"method\": \"LiveLog\", \"cam_id\": 0, \"lane_id\": 1, \"recog_plate\": \"\", "
              "\"plate_height\": -1, "
              "\"time_utc\": \"\", \"time_utc_millisec\": 0}");

    const std::string plate = "AB\"1\\2\xE4\xB8\xAD";
    const std::string card = "C\"\\\n\x01";
    const std::string text = BuildLiveLogText(3, 1, plate, 40, card, "\\", 7, "2026-01-02 03:04:05", 9);
    Json::Value value;
    Json::CharReaderBuilder builder;
    std::string errors;
    std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    ASSERT_TRUE(reader->parse(text.data(), text.data() + text.size(), &value, &errors)) << errors;
    EXPECT_EQ(value["recog_plate"].asString(), plate);
    EXPECT_EQ(value["cardno"].asString(), card);
    EXPECT_EQ(value["cardno_intcode"].asString(), "\\");
    EXPECT_EQ(value["plate_height"].asInt(), 40);
    EXPECT_EQ(value["time_utc"].asString(), "2026-01-02 03:04:05");
}

// Runs `body` in a child process of the test's other account; its exit status.
template <typename Body>
int AsOtherUser(const platform::testing::Account& account, Body body) {
    pid_t child = ::fork();
    if (child == 0) {
        if (::setgroups(0, nullptr) != 0 || ::setgid(account.gid) != 0 || ::setuid(account.uid) != 0)
            ::_exit(90);
        ::_exit(body());
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128;
}

// Lets another account reach the pipe folder's files, so that only the peer check stands in its way.
void OpenPipeFolderToOthers() {
    namespace fs = std::filesystem;
    const fs::path folder = fs::path(platform::PipePath(kPipe)).parent_path();
    fs::permissions(folder, fs::perms::all);
    for (fs::path p = folder.parent_path(); p.string().size() >= platform::RuntimeRoot().size();
         p = p.parent_path())
        fs::permissions(p, fs::perms::others_exec, fs::perm_options::add);
    for (const auto& entry : fs::directory_iterator(folder))
        fs::permissions(entry.path(), fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                                          fs::perms::group_write | fs::perms::others_read |
                                          fs::perms::others_write);
}

TEST_F(ViewerPipeTest, AnotherAccountOutsideTheGroupIsRefusedByServerAndSender) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to run as another user";
    auto account = platform::testing::OtherUserAccount();
    if (!account) GTEST_SKIP() << "cannot create the test account";
    // The lock file exists once a writer has been there.
    ASSERT_TRUE(SendToPipe(kPipe, "{\"before\": 1}", 200));
    ASSERT_EQ(collector_.WaitFor(1).size(), 1u);
    OpenPipeFolderToOthers();
    const std::string path = platform::PipePath(kPipe);

    // The stranger's frame reaches the socket but never the receiver.
    EXPECT_EQ(AsOtherUser(*account,
                          [&] {
                              platform::UniqueFd conn = platform::LocalConnect(path);
                              if (!conn) return 1;
                              // The server may close before all of it is written: refused either way.
                              std::string f = Frame(3, 0, std::string("{}\0", 3));
                              platform::SendAll(conn.Get(), f.data(), f.size());
                              return 0;
                          }),
              0);
    std::vector<Received> got = SendRawAndCollect("");
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].text, "{\"before\": 1}");

    // A pipe that the stranger serves first is not written to.
    const std::wstring strangers = L"\\\\.\\pipe\\ViewerPipeTestStranger";
    const std::string strangerPath = platform::PipePath(strangers);
    int ready[2], done[2];
    ASSERT_EQ(::pipe(ready), 0);
    ASSERT_EQ(::pipe(done), 0);
    pid_t child = ::fork();
    if (child == 0) {
        if (::setgroups(0, nullptr) != 0 || ::setgid(account->gid) != 0 || ::setuid(account->uid) != 0)
            ::_exit(90);
        platform::UniqueFd listener = platform::LocalListen(strangerPath, 0666);
        char c = listener ? 'y' : 'n';
        (void)!::write(ready[1], &c, 1);
        // Stays until the test closes its end.
        (void)!::read(done[0], &c, 1);
        ::_exit(0);
    }
    char c = 0;
    ASSERT_EQ(::read(ready[0], &c, 1), 1);
    EXPECT_EQ(c, 'y');
    EXPECT_FALSE(SendToPipe(strangers, "{}", 0));
    (void)!::write(done[1], &c, 1);
    for (int fd : {ready[0], ready[1], done[0], done[1]}) ::close(fd);
    ::waitpid(child, nullptr, 0);
}

// A receiver held in a call that never returns holds the server's stop no longer than the limit its
// owner gives: the stop leaves the thread running and says so, and the process ends with its status
// without its teardown, before the receiver and the server's parameters that the thread uses go. In a
// process of its own, which a stop that waited for the thread for good would never end.
TEST(ViewerPipeServerStop, AReceiverThatNeverReturnsHoldsTheStopNoLongerThanItsLimit) {
    constexpr int kEnded = 7;
    const std::optional<int> status = platform::testing::RunForked([] {
        struct Held : LPRViewIPCParam {
            std::promise<void> in;
            void OnPipeMessage(const char*, const unsigned char*, int) override {
                in.set_value();
                for (;;) ::pause();
            }
        };
        static Held held;
        static ViewerPipeServerParams server;
        const std::wstring pipe = L"\\\\.\\pipe\\ViewerPipeTestHeld";
        StartPipeServer(server, pipe, &held);
        if (!platform::testing::WaitUntil([&] { return SendToPipe(pipe, "{}", 200); })) return 1;
        if (held.in.get_future().wait_for(std::chrono::seconds(60)) != std::future_status::ready) return 2;
        if (StopPipeServer(server, 200)) return 3;  // the thread cannot have ended
        platform::EndNowIfThreadsLeftRunning(kEnded);
        return 4;
    });
    EXPECT_EQ(status, std::optional<int>(kEnded)) << "no status: the stop waited for the held thread";
}

}  // namespace
