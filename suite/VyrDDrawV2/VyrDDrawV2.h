// The recorder suite's colour-conversion library: a converter object for one frame format, created and
// released by format code. Format 0x83001 is the recorder's 16-bit frame (packed YUV 4:2:2, Y0 U Y1 V,
// BT.601 video levels; rows of width x 2 bytes); pictures on the other side are 24-bit BGR.
// Callers reach the converter only through this header; the library exports the two C functions.
#pragma once

#include <cstdint>

#if defined(VYRDDRAWV2_BUILD)
#define VYRDDRAWV2_API extern "C" __attribute__((visibility("default")))
#else
#define VYRDDRAWV2_API extern "C"
#endif

// Format code of the recorder's 16-bit frames.
constexpr uint32_t kZNColorFormatYuv422 = 0x83001;

// Operations in their fixed order. Conversions return non-zero on success and 0 for a bad argument.
class IZN_Color {
  public:
    // 1: the format code the converter was created for.
    virtual uint32_t FormatCode() const = 0;
    // 2: frame (width x 2 bytes a row) into a tightly packed BGR picture (width x 3 bytes a row).
    virtual int ToBgr24(const void* src, void* dst, int width, int height) = 0;
    // 3: tightly packed BGR picture into a frame.
    virtual int FromBgr24(const void* src, void* dst, int width, int height) = 0;
    // 4: bytes a pixel of the frame format.
    virtual int BytesPerPixel() const = 0;
    // 5: bytes of a whole frame without row padding; 0 for a side below 1.
    virtual int64_t FrameBytes(int width, int height) const = 0;
    // 6: converts with explicit row lengths (pitches in bytes). Mode 1: frame into a BGR picture whose
    // first row is the top row.
    virtual int Translation(int mode, const void* src, int srcPitch, void* dst, int dstPitch, int width,
                            int height) = 0;

  protected:
    // Released through ZNColor_Release only.
    ~IZN_Color() = default;
};

// A converter for `formatCode`, or null for a code the library does not know.
VYRDDRAWV2_API IZN_Color* ZNColor_Create(uint32_t formatCode);
// Frees a converter; the code must be the one it was created with (a mismatch or null does nothing).
VYRDDRAWV2_API void ZNColor_Release(IZN_Color* converter, uint32_t formatCode);
