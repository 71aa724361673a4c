// The codec classes behind IDLModelProtect: one base that implements the buffer and file operations
// for every method, and one class per method that supplies the byte transform.
#pragma once

#include "netcloak/DLModelProtect.h"

namespace netcloak {

class DLModelProtector : public IDLModelProtect {
  public:
    bool EncodeBuffer(std::string& out, const std::string& in) override;
    bool DecodeBuffer(std::string& out, const std::string& in) override;
    bool EncodeFile(const std::string& outPath, const std::string& inPath) override;
    bool DecodeFile(const std::string& outPath, const std::string& inPath) override;
    bool EncodeFileToString(std::string& out, const std::string& inPath) override;
    bool DecodeFileToString(std::string& out, const std::string& inPath) override;
    virtual ~DLModelProtector() = default;

  private:
    virtual bool DoEncode(std::string& out, const std::string& in) = 0;
    virtual bool DoDecode(std::string& out, const std::string& in) = 0;
};

// Method 0: every bit inverted; its own inverse.
class BitInverseProtector final : public DLModelProtector {
  private:
    bool DoEncode(std::string& out, const std::string& in) override;
    bool DoDecode(std::string& out, const std::string& in) override;
};

// Method 1: flips every bit whose 1-based position is a multiple of one of the step lengths
// (step_lengths.h); its own inverse, and safe with the same string as output and input.
class MultiPrimeInvProtector final : public DLModelProtector {
  private:
    bool DoEncode(std::string& out, const std::string& in) override;
    bool DoDecode(std::string& out, const std::string& in) override;
};

// Reads a whole file in binary mode; false when it cannot be opened. A read that ends early keeps the
// bytes read so far.
bool ReadWholeFile(const std::string& path, std::string& bytes);

// Creates or truncates the file and writes the bytes; false when opening, writing, flushing or closing
// fails, in which case a regular file left behind is removed.
bool WriteWholeFile(const std::string& path, const std::string& bytes);

}  // namespace netcloak
