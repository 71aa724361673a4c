// The frame codec alone: what one side encodes the other decodes exactly, malformed payloads are
// refused with a reason that names no value, and each process keys its field-name hash with its own key.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstddef>
#include <cstring>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>

#include "platform/ipc/socket.h"
#include "suite/ZnServer/zn_wire.h"

namespace {

// Round trip through Encode and Decode. Four Set calls leave three fields, because the second "a"
// overwrites the first and keeps its place at index 0.
TEST(ZnWireTest, EncodedMessageDecodesToTheSameFields) {
    znwire::Message m;
    m.name = "_IPCEventName_LOG_ON";
    m.Set(znwire::Field::Int("a", -1));
    m.Set(znwire::Field::Date("b", -0.0));
    m.Set(znwire::Field::Text("c", ""));
    m.Set(znwire::Field::Int("a", 5));  // staging a name again replaces its value in place
    const std::string frame = znwire::Encode(m);
    // Stops the test before HeadLength and substr work on a frame shorter than its head, such as
    // the empty string Encode returns for a message it refuses.
    ASSERT_GE(frame.size(), znwire::kHeadBytes);
    // The head counts only the payload that follows it, not its own kHeadBytes; Decode likewise
    // takes the payload without the head.
    EXPECT_EQ(znwire::HeadLength(reinterpret_cast<const unsigned char*>(frame.data())),
              frame.size() - znwire::kHeadBytes);
    auto back = znwire::Decode(std::string_view(frame).substr(znwire::kHeadBytes));
    ASSERT_TRUE(back);
    EXPECT_EQ(back->name, m.name);
    ASSERT_EQ(back->fields.size(), 3u);
    EXPECT_EQ(back->fields[0].intValue, 5);
    // -0.0 == 0.0 holds, so an equality check would miss a lost sign; only the sign bit shows it.
    EXPECT_TRUE(std::signbit(back->fields[1].dateValue));
    EXPECT_EQ(back->fields[2].type, znwire::FieldType::Text);
}

TEST(ZnWireTest, LargeMessagesFindEachFieldByName) {
    // Past a few dozen fields the look-up goes through an index: it must find what a scan finds,
    // the first of a repeated name, nothing for a missing one, and follow fields added later.
    znwire::Message m;
    // Appending to fields directly skips the replacement Set does, which is what lets the next
    // step store a name twice.
    for (int i = 0; i < 500; ++i)
        m.fields.push_back(znwire::Field::Int("_IPCField_Status" + std::to_string(i), i));
    // Lands at index 500, behind the original at index 7. The loop below must still get 7 for this
    // name, not -7.
    m.fields.push_back(znwire::Field::Int("_IPCField_Status7", -7));
    for (int i : {0, 7, 255, 499}) {
        ASSERT_NE(m.Find("_IPCField_Status" + std::to_string(i)), nullptr) << i;
        EXPECT_EQ(m.Find("_IPCField_Status" + std::to_string(i))->intValue, i);
    }
    EXPECT_EQ(m.Find("_IPCField_Status500"), nullptr);
    EXPECT_EQ(m.Find(""), nullptr);
    // Comes after several look-ups on purpose: whatever index they built has to take in a field
    // added since, or the next Find would still miss it.
    m.Set(znwire::Field::Text("_IPCField_Status500", "late"));
    ASSERT_NE(m.Find("_IPCField_Status500"), nullptr);
    EXPECT_EQ(m.Find("_IPCField_Status500")->text, "late");
}

TEST(ZnWireTest, ARepeatedNameInAFrameKeepsItsFirstPlaceWithTheLastValue) {
    znwire::Message sent;
    sent.name = "e";
    // Puts 100 fields under 40 names on the wire: n0 carries 0, 40 and 80, while n20 carries only
    // 20 and 60. Set would have merged them before encoding, leaving Decode nothing to do.
    for (int i = 0; i < 100; ++i) sent.fields.push_back(znwire::Field::Int("n" + std::to_string(i % 40), i));
    const std::string frame = znwire::Encode(sent);
    auto back = znwire::Decode(std::string_view(frame).substr(znwire::kHeadBytes));
    ASSERT_TRUE(back);
    ASSERT_EQ(back->fields.size(), 40u);
    for (int i = 0; i < 40; ++i) {
        EXPECT_EQ(back->fields[i].name, "n" + std::to_string(i));
        // The last value sent under each name: n0 to n19 appear three times and end at i + 80 (n19
        // at 99), n20 to n39 appear twice and end at i + 40 (n20 at 60).
        EXPECT_EQ(back->fields[i].intValue, i + 80 < 100 ? i + 80 : i + 40);
        // Compares addresses, so Find must return the element inside fields itself, not merely one
        // with an equal value.
        EXPECT_EQ(back->Find("n" + std::to_string(i)), &back->fields[i]);
    }
}

TEST(ZnWireTest, OversizedMessagesAreNotEncoded) {
    znwire::Message m;
    m.name = "big";
    // The text alone fills the whole frame limit, so the message name and the field's own header
    // bytes push it over.
    m.Set(znwire::Field::Text("t", std::string(znwire::kMaxFrameBytes, 'x')));
    EXPECT_TRUE(znwire::Encode(m).empty());
    m.fields.clear();
    // With the fields gone, only the name can cause the refusal: 70000 bytes do not fit its
    // two-byte length, which ends at 65535.
    m.name = std::string(70000, 'n');
    EXPECT_TRUE(znwire::Encode(m).empty());
}

TEST(ZnWireTest, MalformedPayloadsAreRefused) {
    // A payload is a kind byte (1 here), a two-byte little-endian name length, the name, a
    // four-byte field count, then for each field a name length, name, type byte and value.
    // Explicit sizes are needed because the bytes contain zeros. Literals are split before "ab"
    // and "f" because a hex escape would swallow those letters as further digits. In "count too
    // large" the count reads 268435455 with no field bytes behind it.
    const std::vector<std::pair<const char*, std::string>> cases = {
        {"empty", ""},
        {"kind", std::string("\x02\x00\x00\x00\x00\x00\x00", 7)},
        {"name cut", std::string("\x01\x05\x00"
                                 "ab",
                                 5)},
        {"count too large", std::string("\x01\x00\x00\xff\xff\xff\x0f", 7)},
        {"type", std::string("\x01\x00\x00\x01\x00\x00\x00\x01\x00"
                             "f\x09\x00\x00\x00\x00",
                             15)},
        {"int cut", std::string("\x01\x00\x00\x01\x00\x00\x00\x01\x00"
                                "f\x01\x00\x00",
                                13)},
        {"trailing", std::string("\x01\x00\x00\x00\x00\x00\x00\x00", 8)},
        {"bad UTF-8 text", std::string("\x01\x00\x00\x01\x00\x00\x00\x01\x00"
                                       "f\x03\x02\x00\x00\x00\xc3\x28",
                                       17)},
    };
    for (const auto& [what, payload] : cases) {
        std::string reason;
        EXPECT_FALSE(znwire::Decode(payload, &reason)) << what;
        EXPECT_FALSE(reason.empty()) << what;
    }
}

// The key of the field-name hash is the process's own: two runs of the probe have different keys, also
// when the kernel refuses them its random bytes (getrandom fails under a seccomp filter).
// The host's answer to a log-on says whether a client logged on: result 0 is a right password, 1 (a
// refused one) and 3 (a right password of a user or role not allowed, which lifts nothing) are refusals;
// anything else, another event or a malformed frame says nothing.
TEST(ZnWireTest, ALogOnAnswerTellsWhetherThePasswordWasRight) {
    using znwire::Field;
    using znwire::LogOnVerdict;
    // Builds a whole frame, head included, with the result between two other fields, so the
    // verdict can't depend on it being first or last. Passing nullopt leaves the result out.
    const auto frame = [](const std::string& name, std::optional<Field> result) {
        znwire::Message m;
        m.name = name;
        m.Set(Field::Text("_IPCField_GUID", "key"));
        if (result) m.Set(*result);
        m.Set(Field::Text("_IPCField_Role", "Core"));
        return znwire::Encode(m);
    };
    const std::string logOn = "_IPCEventName_LOG_ON";
    std::string cut = frame(logOn, Field::Int("_IPCField_Result", 0));
    // Takes two bytes off the final Role field. The result before it is still intact, yet the
    // frame is shorter than its head announces, so the verdict must be None rather than Right.
    cut.resize(cut.size() - 2);
    const struct {
        const char* what;
        std::string frame;
        LogOnVerdict verdict;
    } cases[] = {
        {"logged on", frame(logOn, Field::Int("_IPCField_Result", 0)), LogOnVerdict::Right},
        {"right password, not allowed", frame(logOn, Field::Int("_IPCField_Result", 3)),
         LogOnVerdict::Refused},
        {"refused", frame(logOn, Field::Int("_IPCField_Result", 1)), LogOnVerdict::Refused},
        {"a manager linked already", frame(logOn, Field::Int("_IPCField_Result", 2)), LogOnVerdict::None},
        {"no result", frame(logOn, std::nullopt), LogOnVerdict::None},
        {"the result as text", frame(logOn, Field::Text("_IPCField_Result", "0")), LogOnVerdict::None},
        {"another event", frame("_IPCEventName_ACK", Field::Int("_IPCField_Result", 0)), LogOnVerdict::None},
        {"a longer name", frame(logOn + "2", Field::Int("_IPCField_Result", 0)), LogOnVerdict::None},
        {"a cut frame", cut, LogOnVerdict::None},
        {"nothing", std::string(), LogOnVerdict::None},
    };
    for (const auto& c : cases) EXPECT_EQ(znwire::LogOnAnswerVerdict(c.frame), c.verdict) << c.what;
}

TEST(ZnWireTest, EachProcessHashesFieldNamesWithAKeyOfItsOwn) {
    struct Run {
        std::string key;
        int random = -1;
    };
    // Starts the probe as a fresh process and parses the line it prints. Failures in the pipe,
    // fork, filter or exec all come back as nullopt, since none of them yields a parsable line.
    const auto run = [](bool withoutRandomBytes) -> std::optional<Run> {
        int out[2];
        // Both ends close on exec; the copy dup2 makes on descriptor 1 does not inherit that flag,
        // so the probe keeps only its standard output.
        if (::pipe2(out, O_CLOEXEC) != 0) return std::nullopt;
        const char* argv[] = {ZNWIRE_KEY_PROBE, nullptr};
        // Loads the system call number; on getrandom it falls through to the ENOSYS return,
        // otherwise it skips one instruction to the allow.
        sock_filter filter[] = {
            BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
            BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_getrandom, 0, 1),
            BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | (ENOSYS & SECCOMP_RET_DATA)),
            BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
        };
        sock_fprog program{static_cast<unsigned short>(std::size(filter)), filter};
        const pid_t child = ::fork();
        if (child == 0) {
            ::dup2(out[1], 1);
            // An unprivileged process may install a filter only after setting no-new-privileges.
            // The filter stays in force across execv, so the probe itself runs under it.
            if (withoutRandomBytes && (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0 ||
                                       ::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) != 0))
                ::_exit(126);
            ::execv(argv[0], const_cast<char* const*>(argv));
            ::_exit(127);
        }
        ::close(out[1]);
        platform::UniqueFd reader(out[0]);
        std::string text;
        char buffer[128];
        // Reads until end of stream, which can come only because the parent closed its own write
        // end above. After a failed fork the loop is skipped and text stays empty.
        while (child > 0 && platform::WaitReadable(reader.Get(), 10000)) {
            const ssize_t n = ::read(reader.Get(), buffer, sizeof buffer);
            if (n <= 0) break;
            text.append(buffer, static_cast<size_t>(n));
        }
        int status = 0;
        // Reaps the child so no zombie is left; its status is not examined, as exits 126 and 127
        // already show as missing output.
        if (child > 0) ::waitpid(child, &status, 0);
        std::istringstream line(text);
        Run r;
        if (!(line >> r.key >> r.random)) return std::nullopt;
        return r;
    };
    for (const bool withoutRandomBytes : {false, true}) {
        const std::optional<Run> first = run(withoutRandomBytes);
        const std::optional<Run> second = run(withoutRandomBytes);
        // Guards the dereferences below, and separates a probe that did not run from one whose
        // keys are equal.
        ASSERT_TRUE(first && second) << withoutRandomBytes;
        // Proves the filter took effect, so the second round really compares keys made without the
        // kernel's random bytes.
        EXPECT_EQ(first->random, withoutRandomBytes ? 0 : 1);
        EXPECT_NE(first->key, second->key) << withoutRandomBytes;
    }
}

}  // namespace
