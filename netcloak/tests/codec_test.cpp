// Codec tests: both methods round-trip buffers and files byte for byte, the encoded form differs from
// the plain one, and file operations report every failed input or output.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <string>

#include "netcloak/DLModelProtect.h"

namespace {

namespace fs = std::filesystem;

struct CodecDeleter {
    void operator()(IDLModelProtect* c) const { IDLModelProtect::ReleaseDLModelProtect(c); }
};
using Codec = std::unique_ptr<IDLModelProtect, CodecDeleter>;

Codec Make(ENCODE_METHOD m) { return Codec(IDLModelProtect::CreateDLModelProtect(m)); }

std::string RandomBytes(std::size_t n, unsigned seed) {
    std::mt19937 gen(seed);
    std::string s(n, '\0');
    for (auto& c : s) c = static_cast<char>(gen() & 0xFF);
    return s;
}

void WriteFile(const fs::path& p, const std::string& bytes) {
    std::ofstream(p, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::string ReadFile(const fs::path& p) {
    std::ifstream f(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), {});
}

class CodecFiles : public ::testing::TestWithParam<ENCODE_METHOD> {
  protected:
    void SetUp() override {
        dir_ = fs::path(std::getenv("LPR_SANDBOX_ROOT")) / "codec";
        fs::create_directories(dir_);
    }
    fs::path dir_;
};

TEST_P(CodecFiles, RoundTripsFilesOfSeveralSizes) {
    Codec codec = Make(GetParam());
    ASSERT_TRUE(codec);
    // Sizes around the smallest step, a byte, the 64 KiB read chunk and a larger model file.
    for (std::size_t size : {0u, 1u, 7u, 8u, 1000u, 65536u, 65537u, 300001u}) {
        SCOPED_TRACE(size);
        const std::string plain = RandomBytes(size, static_cast<unsigned>(size));
        WriteFile(dir_ / "plain", plain);
        ASSERT_TRUE(codec->EncodeFile((dir_ / "enc").string(), (dir_ / "plain").string()));
        const std::string encoded = ReadFile(dir_ / "enc");
        EXPECT_EQ(encoded.size(), plain.size());
        if (size > 0) {
            EXPECT_NE(encoded, plain);
        }
        ASSERT_TRUE(codec->DecodeFile((dir_ / "dec").string(), (dir_ / "enc").string()));
        EXPECT_EQ(ReadFile(dir_ / "dec"), plain);

        std::string viaString;
        ASSERT_TRUE(codec->DecodeFileToString(viaString, (dir_ / "enc").string()));
        EXPECT_EQ(viaString, plain);

        // Output and input may name the same file.
        ASSERT_TRUE(codec->DecodeFile((dir_ / "enc").string(), (dir_ / "enc").string()));
        EXPECT_EQ(ReadFile(dir_ / "enc"), plain);
    }
}

TEST_P(CodecFiles, ReportsUnreadableInputAndUnwritableOutput) {
    Codec codec = Make(GetParam());
    const std::string out = (dir_ / "out").string();
    EXPECT_FALSE(codec->DecodeFile(out, (dir_ / "missing").string()));
    EXPECT_FALSE(fs::exists(out));
    std::string kept = "kept";
    EXPECT_FALSE(codec->DecodeFileToString(kept, (dir_ / "missing").string()));
    EXPECT_EQ(kept, "kept");

    WriteFile(dir_ / "empty", "");
    EXPECT_TRUE(codec->DecodeFile(out, (dir_ / "empty").string()));
    EXPECT_TRUE(fs::exists(out));
    EXPECT_EQ(fs::file_size(out), 0u);

    WriteFile(dir_ / "some", "some bytes");
    EXPECT_FALSE(codec->DecodeFile((dir_ / "no-such-folder" / "out").string(), (dir_ / "some").string()));
    // A device that refuses every write: false, and the device is of course left in place.
    if (fs::exists("/dev/full")) {
        EXPECT_FALSE(codec->EncodeFile("/dev/full", (dir_ / "some").string()));
        EXPECT_TRUE(fs::is_character_file("/dev/full"));
    }
}

INSTANTIATE_TEST_SUITE_P(Methods, CodecFiles, ::testing::Values(ENCODE_BIT_INVERSE, ENCODE_MULTI_PRIME_INV));

TEST(Codec, UnknownMethodsGiveNoCodec) {
    EXPECT_EQ(IDLModelProtect::CreateDLModelProtect(static_cast<ENCODE_METHOD>(2)), nullptr);
    EXPECT_EQ(IDLModelProtect::CreateDLModelProtect(static_cast<ENCODE_METHOD>(-1)), nullptr);
    IDLModelProtect::ReleaseDLModelProtect(nullptr);
}

TEST(Codec, BitInverseFlipsEveryBit) {
    Codec codec = Make(ENCODE_BIT_INVERSE);
    std::string out, back;
    EXPECT_TRUE(codec->EncodeBuffer(out, std::string("\x00\x5A", 2)));
    EXPECT_EQ(out, std::string("\xFF\xA5", 2));
    EXPECT_TRUE(codec->EncodeBuffer(back, out));
    EXPECT_EQ(back, std::string("\x00\x5A", 2));
}

TEST(Codec, MultiPrimeIsItsOwnInverseAndWorksInPlace) {
    Codec codec = Make(ENCODE_MULTI_PRIME_INV);
    std::string out;
    EXPECT_TRUE(codec->EncodeBuffer(out, ""));
    EXPECT_TRUE(out.empty());
    // Pins the shipped step lengths: in one zero byte, bits 3 and 6 (step 3) and 7 (step 7) flip.
    EXPECT_TRUE(codec->EncodeBuffer(out, std::string(1, '\0')));
    EXPECT_EQ(out, std::string(1, '\x64'));

    const std::string plain = RandomBytes(5000, 7);
    std::string enc, dec;
    codec->EncodeBuffer(enc, plain);
    codec->DecodeBuffer(dec, plain);
    EXPECT_EQ(enc, dec);
    EXPECT_NE(enc, plain);
    std::string inPlace = plain;
    codec->EncodeBuffer(inPlace, inPlace);
    EXPECT_EQ(inPlace, enc);
    codec->DecodeBuffer(inPlace, inPlace);
    EXPECT_EQ(inPlace, plain);
}

// A write cut short by the file-size limit must fail and leave no partial file behind. The limit is
// set in a child process so it cannot touch anything else of the test run.
TEST(Codec, FailedWriteReportsFalseAndRemovesPartialOutput) {
    const fs::path dir = fs::path(std::getenv("LPR_SANDBOX_ROOT")) / "partial";
    fs::create_directories(dir);
    WriteFile(dir / "big", RandomBytes(200000, 3));
    const std::string out = (dir / "out").string();
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        std::signal(SIGXFSZ, SIG_IGN);
        rlimit limit{4096, 4096};
        setrlimit(RLIMIT_FSIZE, &limit);
        IDLModelProtect* codec = IDLModelProtect::CreateDLModelProtect(ENCODE_MULTI_PRIME_INV);
        const bool ok = codec->EncodeFile(out, (dir / "big").string());
        IDLModelProtect::ReleaseDLModelProtect(codec);
        _exit(ok ? 1 : 0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "EncodeFile reported success after a failed write";
    EXPECT_FALSE(fs::exists(out));
}

}  // namespace
