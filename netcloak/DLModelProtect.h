// Public face of Netcloak: the model-file codec that the plate engine uses to read its protected
// network descriptions and character dictionaries, and that model preparation uses to write them.
// Byte strings are std::string used as byte containers; paths are narrow strings.
#pragma once

#include <string>

#define NETCLOAK_API __attribute__((visibility("default")))

enum ENCODE_METHOD {
    ENCODE_BIT_INVERSE = 0,
    ENCODE_MULTI_PRIME_INV = 1,
};

// A codec. Objects come from CreateDLModelProtect and go back through ReleaseDLModelProtect; the
// interface has no virtual destructor on purpose, so never delete one directly. Every operation
// takes its output first.
class NETCLOAK_API IDLModelProtect {
  public:
    virtual bool EncodeBuffer(std::string& out, const std::string& in) = 0;
    virtual bool DecodeBuffer(std::string& out, const std::string& in) = 0;
    // The file operations return false when the input cannot be read or the output cannot be
    // written completely; a failed output is removed again.
    virtual bool EncodeFile(const std::string& outPath, const std::string& inPath) = 0;
    virtual bool DecodeFile(const std::string& outPath, const std::string& inPath) = 0;
    virtual bool EncodeFileToString(std::string& out, const std::string& inPath) = 0;
    virtual bool DecodeFileToString(std::string& out, const std::string& inPath) = 0;

    // A new codec for the method, or null for an unknown one.
    static IDLModelProtect* CreateDLModelProtect(ENCODE_METHOD method);
    // Destroys a codec made by CreateDLModelProtect; null is accepted.
    static void ReleaseDLModelProtect(IDLModelProtect* codec);
};
