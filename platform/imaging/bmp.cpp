// Bitmap files (see bmp.h): a 14-byte file header, a 40-byte information header (larger ones are read
// for their first 40 bytes), the palette, then the pixel rows, all little-endian.
#include "platform/imaging/bmp.h"

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <fstream>
#include <iterator>

namespace platform::imaging {
namespace {

// Converts between a BmpImage in memory and the bytes of a bitmap file, with thin wrappers that
// move those bytes to and from disk. Encoding checks the whole picture before it touches the
// output, then appends headers, palette and rows in file order. Decoding reads the header fields
// at fixed offsets, checks them against each other and the buffer size, and fills the picture only
// once nothing can fail. The plain header parser is a separate path that applies none of those
// value checks. Refusals go through one helper that stores the reason.
constexpr size_t kFileHeader = 14, kInfoHeader = 40;
// At this limit a 24-bit picture has 98304 x 32768 = 3221225472 bytes of rows, so the size fields
// written by EncodeBmp still fit 32 bits.
constexpr int kMaxSide = 32768;

// Bytes are combined one at a time because header fields sit at offsets such as 10 and 14 that
// need not be aligned. Each is widened first: a promoted int shifted by 24 could reach the sign
// bit.
uint32_t U32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
           static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}
uint16_t U16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }
void Put32(std::vector<uint8_t>& o, uint32_t v) {
    for (int i = 0; i < 4; ++i) o.push_back(static_cast<uint8_t>(v >> (8 * i)));
}
void Put16(std::vector<uint8_t>& o, uint16_t v) {
    o.push_back(static_cast<uint8_t>(v));
    o.push_back(static_cast<uint8_t>(v >> 8));
}
// The result is false in every case, so a check can refuse with a single return; a null error just
// drops the reason.
bool Fail(std::string* error, const std::string& reason) {
    if (error) *error = reason;
    return false;
}

}  // namespace

BmpImage BmpImage::Make(int width, int height, int bitCount, bool bottomUp) {
    BmpImage b;
    b.width = width, b.height = height, b.bitCount = bitCount, b.bottomUp = bottomUp;
    if (bitCount == 8)
        for (int i = 0; i < 256; ++i)
            b.palette.insert(b.palette.end(), {uint8_t(i), uint8_t(i), uint8_t(i), 0});
    // A negative height would turn into a huge size_t, so it is raised to 0 and gives an empty row
    // buffer.
    b.rows.assign(b.Stride() * static_cast<size_t>(std::max(height, 0)), 0);
    return b;
}

bool EncodeBmp(const BmpImage& image, std::vector<uint8_t>& out, std::string* error) {
    if (image.bitCount != 8 && image.bitCount != 24)
        return Fail(error, std::to_string(image.bitCount) + "-bit pictures are not supported (8 or 24 only)");
    if (image.width < 1 || image.width > kMaxSide || image.height < 1 || image.height > kMaxSide)
        return Fail(error, "picture size outside 1..32768");
    // The rows are copied out with their padding, so the size must match exactly: 5 x 3 at 24 bits
    // means a 15-byte row padded to 16, 48 bytes in all.
    if (image.rows.size() != image.Stride() * static_cast<size_t>(image.height))
        return Fail(error, "pixel rows do not match the picture size");
    const size_t entries = image.palette.size() / 4;
    // Only 8-bit pictures have their palette checked and written; one attached to a 24-bit picture
    // is ignored.
    if (image.bitCount == 8 && (image.palette.size() % 4 != 0 || entries < 1 || entries > 256))
        return Fail(error, "an 8-bit picture needs a palette of 1 to 256 entries");
    const size_t paletteBytes = image.bitCount == 8 ? image.palette.size() : 0;
    const size_t offset = kFileHeader + kInfoHeader + paletteBytes;
    // Cleared only after the last check, so a refused picture leaves the caller's buffer as it
    // was.
    out.clear();
    out.push_back('B');
    out.push_back('M');
    Put32(out, static_cast<uint32_t>(offset + image.rows.size()));
    Put32(out, 0);
    Put32(out, static_cast<uint32_t>(offset));
    Put32(out, kInfoHeader);
    Put32(out, static_cast<uint32_t>(image.width));
    // The sign carries the row order: a top-down picture of height 2 is stored as -2, bytes FE FF
    // FF FF, and DecodeBmp turns it back into bottomUp = false.
    Put32(out, static_cast<uint32_t>(image.bottomUp ? image.height : -image.height));
    Put16(out, 1);
    Put16(out, static_cast<uint16_t>(image.bitCount));
    Put32(out, 0);  // no compression
    Put32(out, static_cast<uint32_t>(image.rows.size()));
    Put32(out, 2835);  // 72 dots per inch
    Put32(out, 2835);
    Put32(out, image.bitCount == 8 ? static_cast<uint32_t>(entries) : 0);
    Put32(out, 0);
    if (paletteBytes) out.insert(out.end(), image.palette.begin(), image.palette.end());
    out.insert(out.end(), image.rows.begin(), image.rows.end());
    return true;
}

bool DecodeBmp(const uint8_t* data, size_t size, BmpImage& image, std::string* error) {
    // Every fixed offset read below ends within these 54 bytes, so this test must stay ahead of
    // the first access to data.
    if (size < kFileHeader + kInfoHeader)
        return Fail(error, "truncated: " + std::to_string(size) + " bytes hold no headers");
    if (data[0] != 'B' || data[1] != 'M') return Fail(error, "not a bitmap file (no \"BM\")");
    const uint32_t offset = U32(data + 10), infoSize = U32(data + 14);
    // The upper bound keeps the palette position small: paletteAt is at most 14 + 1024, so the
    // sums below cannot overflow.
    if (infoSize < kInfoHeader || infoSize > 1024)
        return Fail(error, "unknown information header of " + std::to_string(infoSize) + " bytes");
    const int32_t width = static_cast<int32_t>(U32(data + 18)),
                  rawHeight = static_cast<int32_t>(U32(data + 22));
    const uint16_t planes = U16(data + 26), bits = U16(data + 28);
    const uint32_t compression = U32(data + 30), used = U32(data + 46);
    if (bits != 8 && bits != 24)
        return Fail(error, std::to_string(bits) + "-bit pictures are not supported (8 or 24 only)");
    if (planes != 1) return Fail(error, "plane count " + std::to_string(planes) + " is not 1");
    if (compression != 0) return Fail(error, "compressed pictures are not supported");
    // INT32_MIN is ruled out first because std::abs cannot represent its positive value.
    if (rawHeight == INT32_MIN || width < 1 || width > kMaxSide || rawHeight == 0 ||
        std::abs(rawHeight) > kMaxSide)
        return Fail(error, "picture size outside 1..32768");
    const int height = std::abs(rawHeight);
    size_t entries = 0;
    if (bits == 8) {
        // A count of 0 stands for the full 256 entries. For 24-bit files entries stays 0, and a
        // palette they may carry is skipped by way of the pixel offset.
        entries = used == 0 ? 256 : used;
        if (entries > 256)
            return Fail(error, "palette of " + std::to_string(entries) + " entries (at most 256)");
    }
    const size_t paletteAt = kFileHeader + infoSize;
    if (size < paletteAt + 4 * entries) return Fail(error, "truncated: the palette is cut");
    if (offset < paletteAt + 4 * entries)
        return Fail(error, "pixel offset " + std::to_string(offset) + " lies inside the headers");
    const size_t stride = BmpImage::StrideFor(width, bits), rowBytes = stride * static_cast<size_t>(height);
    // The offset is compared first so that size - offset cannot wrap. Bytes after the last row are
    // accepted and ignored.
    if (offset > size || size - offset < rowBytes)
        return Fail(error, "truncated: pixel rows need " + std::to_string(rowBytes) + " bytes, " +
                               std::to_string(offset > size ? 0 : size - offset) + " present");
    // First write to the caller's picture; any refusal above leaves it unchanged.
    image.width = width, image.height = height, image.bitCount = bits, image.bottomUp = rawHeight > 0;
    image.palette.assign(data + paletteAt, data + paletteAt + 4 * entries);
    image.rows.assign(data + offset, data + offset + rowBytes);
    return true;
}

bool ParseBmpHeaders(const uint8_t* data, size_t size, BmpHeaders& headers) {
    if (!data || size < BmpHeaders::kBytes) return false;
    headers.type = U16(data);
    headers.fileSize = U32(data + 2);
    headers.reserved1 = U16(data + 6);
    headers.reserved2 = U16(data + 8);
    headers.pixelOffset = U32(data + 10);
    BitmapInfoHeader& info = headers.info;
    info.size = U32(data + 14);
    info.width = static_cast<int32_t>(U32(data + 18));
    // Kept signed as stored, so a top-down file shows a negative height here, unlike in BmpImage.
    info.height = static_cast<int32_t>(U32(data + 22));
    info.planes = U16(data + 26);
    info.bitCount = U16(data + 28);
    info.compression = U32(data + 30);
    info.sizeImage = U32(data + 34);
    info.xPelsPerMeter = static_cast<int32_t>(U32(data + 38));
    info.yPelsPerMeter = static_cast<int32_t>(U32(data + 42));
    info.clrUsed = U32(data + 46);
    info.clrImportant = U32(data + 50);
    return true;
}

bool SaveBmp(const std::filesystem::path& path, const BmpImage& image, std::string* error) {
    std::vector<uint8_t> bytes;
    // Encoding comes before the open, which truncates: a picture that is refused does not cost the
    // existing file.
    if (!EncodeBmp(image, bytes, error)) return false;
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    // Stream errors stick, so a failed open or write is also caught by this one test after the
    // flush.
    if (!out.flush()) return Fail(error, "cannot write " + path.string());
    return true;
}

bool LoadBmp(const std::filesystem::path& path, BmpImage& image, std::string* error) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return Fail(error, "cannot open " + path.string());
    // The extra parentheses around the first iterator keep this from being parsed as a function
    // declaration.
    const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    return DecodeBmp(bytes.data(), bytes.size(), image, error);
}

}  // namespace platform::imaging
