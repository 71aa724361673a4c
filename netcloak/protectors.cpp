// The codec: buffer and file operations shared by both methods, the two byte transforms, and the two
// exported factory functions.
#include "netcloak/protectors.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <memory>

#include "netcloak/step_lengths.h"
#include "platform/base/debug.h"
#include "platform/base/fileio.h"

namespace netcloak {

// The largest file the codec reads: far above any model description or dictionary.
constexpr std::size_t kMaxModelFileBytes = std::size_t(512) << 20;

bool DLModelProtector::EncodeBuffer(std::string& out, const std::string& in) {
    DoEncode(out, in);
    return true;
}

bool DLModelProtector::DecodeBuffer(std::string& out, const std::string& in) {
    DoDecode(out, in);
    return true;
}

bool DLModelProtector::EncodeFileToString(std::string& out, const std::string& inPath) {
    std::string bytes;
    if (!ReadWholeFile(inPath, bytes)) return false;
    return EncodeBuffer(out, bytes);
}

bool DLModelProtector::DecodeFileToString(std::string& out, const std::string& inPath) {
    std::string bytes;
    if (!ReadWholeFile(inPath, bytes)) return false;
    DoDecode(out, bytes);
    return true;
}

bool DLModelProtector::EncodeFile(const std::string& outPath, const std::string& inPath) {
    // The input is read completely before the output is opened, so both may name the same file.
    std::string bytes;
    if (!EncodeFileToString(bytes, inPath)) return false;
    return WriteWholeFile(outPath, bytes);
}

bool DLModelProtector::DecodeFile(const std::string& outPath, const std::string& inPath) {
    std::string bytes;
    if (!DecodeFileToString(bytes, inPath)) return false;
    return WriteWholeFile(outPath, bytes);
}

bool BitInverseProtector::DoEncode(std::string& out, const std::string& in) {
    out.clear();
    out.reserve(in.size());
    for (char c : in) out.push_back(static_cast<char>(~static_cast<unsigned char>(c)));
    return true;
}

bool BitInverseProtector::DoDecode(std::string& out, const std::string& in) { return DoEncode(out, in); }

namespace {

template <typename Steps>
void FlipStepBits(std::string& out, const std::string& in, const Steps& steps) {
    if (&out != &in) out = in;
    const std::uint64_t bits = static_cast<std::uint64_t>(out.size()) * 8;
    for (std::uint64_t step : steps) {
        if (step == 0) continue;
        for (std::uint64_t k = step; k <= bits; k += step) {
            const std::uint64_t bit = k - 1;
            out[bit / 8] = static_cast<char>(static_cast<unsigned char>(out[bit / 8]) ^ (1u << (bit % 8)));
        }
    }
}

}  // namespace

bool MultiPrimeInvProtector::DoEncode(std::string& out, const std::string& in) {
    FlipStepBits(out, in, kMultiPrimeSteps);
    return true;
}

bool MultiPrimeInvProtector::DoDecode(std::string& out, const std::string& in) {
    // Every flip is an exclusive-or, so walking the steps backwards undoes the encoding.
    const std::array<std::uint64_t, kMultiPrimeSteps.size()> reversed = [] {
        std::array<std::uint64_t, kMultiPrimeSteps.size()> r{};
        for (std::size_t i = 0; i < r.size(); ++i) r[i] = kMultiPrimeSteps[r.size() - 1 - i];
        return r;
    }();
    FlipStepBits(out, in, reversed);
    return true;
}

bool ReadWholeFile(const std::string& path, std::string& bytes) {
    // Only a regular file within the bound: a FIFO or a device in a model folder would hang the reader
    // or never end.
    bytes.clear();
    const platform::FileRead read = platform::ReadRegularFile(path, kMaxModelFileBytes, bytes);
    if (read == platform::FileRead::Ok) return true;
    platform::ErrorPrintf("Netcloak: model file %s cannot be read: %s", path.c_str(),
                          platform::FileReadText(read));
    return false;
}

bool WriteWholeFile(const std::string& path, const std::string& bytes) {
    FILE* file = std::fopen(path.c_str(), "wb");
    if (!file) return false;
    struct stat st {};
    const bool regular = fstat(fileno(file), &st) == 0 && S_ISREG(st.st_mode);
    bool ok = std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
    ok = std::fflush(file) == 0 && ok;
    ok = std::fclose(file) == 0 && ok;
    // Only a regular file is removed: a device or pipe named as output is never unlinked.
    if (!ok && regular) ::unlink(path.c_str());
    return ok;
}

}  // namespace netcloak

IDLModelProtect* IDLModelProtect::CreateDLModelProtect(ENCODE_METHOD method) {
    switch (static_cast<int>(method)) {
        case ENCODE_BIT_INVERSE:
            return new netcloak::BitInverseProtector();
        case ENCODE_MULTI_PRIME_INV:
            return new netcloak::MultiPrimeInvProtector();
        default:
            return nullptr;
    }
}

void IDLModelProtect::ReleaseDLModelProtect(IDLModelProtect* codec) {
    delete static_cast<netcloak::DLModelProtector*>(codec);
}
