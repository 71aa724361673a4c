// FreeType rendering of plate characters (see glyphs.h). Faces are opened once; rendering is
// serialised on one lock because a FreeType face is not safe to use from two threads.
#include "tools/picturemaker/glyphs.h"

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_OUTLINE_H

#include <algorithm>
#include <cmath>
#include <mutex>

namespace picturemaker {
namespace {

// Both roots end in a slash because TT and OT simply join the strings.
constexpr const char* kTrueType = "/usr/share/fonts/truetype/";
constexpr const char* kOpenType = "/usr/share/fonts/opentype/";

std::string TT(const char* rest) { return std::string(kTrueType) + rest; }
std::string OT(const char* rest) { return std::string(kOpenType) + rest; }

// Face indices of PlateFaces().
enum FaceIndex {
    // These values index the list in PlateFaces(), so both must keep the same order and length; a
    // face inserted in one place alone would shift the faces of the classes in ModelClasses().
    kDejaVuBold,
    kLiberationBold,
    kNimbusBold,
    kFreeSansBold,
    kDejaVuEmboldened,
    kDejaVuCondensedBold,
    kNimbusNarrowBold,
    kLiberationCondensed,
    kGothicDemi,
    kDejaVuMonoBold,
    kLiberationMonoBold,
    kNimbusMonoBold,
    kFreeMonoBold,
};

}  // namespace

const std::vector<FaceSpec>& PlateFaces() {
    // The optional third value is the emboldening and the fourth the horizontal scale, both
    // applied in RenderAt. One font file can thus serve as two faces, as Liberation Sans Bold does
    // at full and at 0.8 width.
    static const std::vector<FaceSpec> faces = {
        {"DejaVu Sans Bold", TT("dejavu/DejaVuSans-Bold.ttf")},
        {"Liberation Sans Bold", TT("liberation2/LiberationSans-Bold.ttf")},
        {"Nimbus Sans Bold", OT("urw-base35/NimbusSans-Bold.otf")},
        {"FreeSans Bold", TT("freefont/FreeSansBold.ttf")},
        {"DejaVu Sans emboldened", TT("dejavu/DejaVuSans.ttf"), 6},
        {"DejaVu Sans Condensed Bold", TT("dejavu/DejaVuSansCondensed-Bold.ttf")},
        {"Nimbus Sans Narrow Bold", OT("urw-base35/NimbusSansNarrow-Bold.otf")},
        {"Liberation Sans Bold condensed", TT("liberation2/LiberationSans-Bold.ttf"), 0, 0.8},
        {"URW Gothic Demi", OT("urw-base35/URWGothic-Demi.otf")},
        {"DejaVu Sans Mono Bold", TT("dejavu/DejaVuSansMono-Bold.ttf")},
        {"Liberation Mono Bold", TT("liberation2/LiberationMono-Bold.ttf")},
        {"Nimbus Mono PS Bold", OT("urw-base35/NimbusMonoPS-Bold.otf"), 4},
        {"FreeMono Bold", TT("freefont/FreeMonoBold.ttf"), 6},
    };
    return faces;
}

// Built once on first use. The order of the labels below is the order of the returned classes.
const std::vector<GlyphClass>& ModelClasses() {
    static const std::vector<GlyphClass> classes = [] {
        const std::vector<int> plain = {kDejaVuBold, kLiberationBold, kNimbusBold, kFreeSansBold,
                                        kDejaVuEmboldened};
        const std::vector<int> narrow = {kDejaVuCondensedBold, kNimbusNarrowBold, kLiberationCondensed};
        const std::vector<int> other = {kGothicDemi, kDejaVuMonoBold, kLiberationMonoBold, kNimbusMonoBold,
                                        kFreeMonoBold};
        const char* order[] = {"0",     "0_UK", "1",     "2",     "2_HK",  "2_UK", "3", "3_Ita", "3_UK",
                               "4",     "4_HK", "4_IRE", "4_Ita", "4_UK",  "5",    "6", "7",     "7_FR",
                               "8",     "9",    "9_Bul", "A",     "A_cuz", "B",    "C", "D",     "E",
                               "F",     "G",    "H",     "H_UK",  "I",     "J",    "K", "L",     "M",
                               "M_HK",  "N",    "P",     "R",     "R_UK",  "S",    "T", "U",     "V",
                               "V_Bul", "W",    "W_Pol", "W_UK",  "X",     "Y",    "Z"};
        // The spaces at both ends matter: labels are looked up with a space on either side, so
        // that "H" matches as a whole word and not inside "H_UK".
        const std::string w250 = " 0_UK 2_UK 3_UK 4_UK 4_IRE 7_FR A_cuz B G H H_UK I R_UK W W_UK ";
        const std::string w270 = " 2_HK 3_Ita 4_HK 4_Ita 9_Bul M_HK V_Bul W_Pol ";
        std::vector<GlyphClass> out;
        for (const char* label : order) {
            GlyphClass c;
            c.label = label;
            // The first letter of the label is what gets drawn; the suffix affects the faces, the
            // count and the stroke.
            c.character = label[0];
            const std::string key = " " + c.label + " ";
            c.weakCount = w270.find(key) != std::string::npos   ? 270
                          : w250.find(key) != std::string::npos ? 250
                                                                : 200;
            const bool variant = c.label.size() > 1;
            const bool uk = variant && c.label.ends_with("_UK");
            // Plain labels such as "A" take the bold faces, "_UK" variants the narrow ones, and
            // other variants such as "4_HK" the remaining ones, so variants of a character differ
            // in shape from its plain class.
            c.faces = !variant ? plain : uk ? narrow : other;
            if (c.label == "7_FR") c.stroke = Stroke::CrossBar;
            out.push_back(std::move(c));
        }
        return out;
    }();
    return classes;
}

struct GlyphRenderer::Impl {
    FT_Library library = nullptr;
    std::vector<FT_Face> faces;
    // Mutable because Render is const but still has to take the lock.
    mutable std::mutex lock;
    ~Impl() {
        // Faces go before the library: FT_Done_FreeType also frees the faces still open, and
        // closing them afterwards would touch freed memory.
        for (FT_Face f : faces) FT_Done_Face(f);
        if (library) FT_Done_FreeType(library);
    }
};

// Defined here because Impl is an incomplete type outside this file.
GlyphRenderer::~GlyphRenderer() = default;

// All or nothing: the first face that fails ends the call with null, and destroying the half-built
// renderer closes the faces opened so far.
std::unique_ptr<GlyphRenderer> GlyphRenderer::Open(const std::vector<FaceSpec>& faces, std::string* error) {
    std::unique_ptr<GlyphRenderer> r(new GlyphRenderer);
    r->impl_ = std::make_unique<Impl>();
    if (FT_Init_FreeType(&r->impl_->library) != 0) {
        if (error) *error = "the font library cannot be initialised";
        return nullptr;
    }
    for (const FaceSpec& setup : faces) {
        FT_Face face = nullptr;
        if (FT_New_Face(r->impl_->library, setup.file.c_str(), 0, &face) != 0) {
            if (error) *error = "face \"" + setup.name + "\" is missing or unreadable (" + setup.file + ")";
            return nullptr;
        }
        r->impl_->faces.push_back(face);
    }
    // Kept parallel to impl_->faces, so one index finds both the open face and its settings.
    r->faces_ = faces;
    return r;
}

std::unique_ptr<GlyphRenderer> GlyphRenderer::OpenPlateFaces(std::string* error) {
    return Open(PlateFaces(), error);
}

namespace {

// Renders at `pixelSize`; the bitmap cut to its ink.
bool RenderAt(FT_Face face, const FaceSpec& setup, char c, int pixelSize, Glyph& out) {
    if (FT_Set_Pixel_Sizes(face, 0, static_cast<FT_UInt>(pixelSize)) != 0) return false;
    // The matrix is in 16.16 fixed point: 0x10000 is 1, and a scale of 0.8 becomes 52429. The
    // transform stays on the face until replaced and takes effect when a glyph is loaded, so it is
    // set beforehand.
    FT_Matrix m{static_cast<FT_Fixed>(std::lround(setup.xScale * 65536.0)), 0, 0, 0x10000};
    FT_Set_Transform(face, &m, nullptr);
    const FT_UInt index = FT_Get_Char_Index(face, static_cast<FT_ULong>(static_cast<unsigned char>(c)));
    // Index 0 is the font's "missing character" glyph, which would otherwise be drawn as if it
    // were the letter.
    if (index == 0) return false;
    if (FT_Load_Glyph(face, index, FT_LOAD_NO_BITMAP | FT_LOAD_NO_HINTING) != 0) return false;
    if (face->glyph->format != FT_GLYPH_FORMAT_OUTLINE) return false;
    // The strength is in 1/64 pixel and grows with the size, so the weight looks alike at all
    // sizes: 6 at 40 pixels gives 30, just under half a pixel.
    if (setup.embolden > 0) FT_Outline_Embolden(&face->glyph->outline, setup.embolden * pixelSize / 8);
    if (FT_Render_Glyph(face->glyph, FT_RENDER_MODE_NORMAL) != 0) return false;
    const FT_Bitmap& b = face->glyph->bitmap;
    // The box starts inverted so that the first ink pixel sets all four sides; bottom stays -1 if
    // no pixel reaches 128, as for a space.
    int top = static_cast<int>(b.rows), bottom = -1, left = static_cast<int>(b.width), right = -1;
    for (int y = 0; y < static_cast<int>(b.rows); ++y)
        for (int x = 0; x < static_cast<int>(b.width); ++x)
            if (b.buffer[y * b.pitch + x] >= 128) {
                top = std::min(top, y), bottom = std::max(bottom, y);
                left = std::min(left, x), right = std::max(right, x);
            }
    if (bottom < 0) return false;
    out.width = right - left + 1;
    out.height = bottom - top + 1;
    out.pixels.assign(static_cast<size_t>(out.width) * out.height, 0);
    // Source rows are b.pitch bytes apart, which may exceed the width; the copy is packed without
    // gaps. Fainter edge pixels inside the box are kept.
    for (int y = 0; y < out.height; ++y)
        for (int x = 0; x < out.width; ++x)
            out.pixels[y * out.width + x] = b.buffer[(y + top) * b.pitch + x + left];
    return true;
}

// A bar across the middle of the glyph as thick as its strokes, as a continental seven carries.
void AddCrossBar(Glyph& g) {
    int stroke = 0;  // the thickest run of ink in the top rows: the seven's top bar
    for (int x = 0; x < g.width; ++x) {
        int run = 0;
        // Counts ink from the top row downwards and stops at the first gap. Where the bar meets
        // the leg the run can be much longer than the bar is thick, hence the limit below.
        for (int y = 0; y < g.height && g.pixels[y * g.width + x] >= 128; ++y) ++run;
        stroke = std::max(stroke, run);
    }
    // The inner max keeps the upper bound from falling below 2, since std::clamp needs ordered
    // bounds. A glyph 60 high gets a bar of 2 to 10 rows.
    stroke = std::clamp(stroke, 2, std::max(2, g.height / 6));
    const int y0 = g.height / 2 - stroke / 2;
    for (int y = y0; y < y0 + stroke; ++y)
        for (int x = g.width / 6; x < g.width * 5 / 6; ++x) g.pixels[y * g.width + x] = 255;
}

}  // namespace

bool GlyphRenderer::Render(int face, char c, int inkHeight, Stroke stroke, Glyph& out) const {
    if (face < 0 || face >= FaceCount() || inkHeight < 4) return false;
    // Held over both renderings, because the size, transform and glyph bitmap belong to the shared
    // face.
    std::lock_guard<std::mutex> guard(impl_->lock);
    FT_Face f = impl_->faces[face];
    const FaceSpec& setup = faces_[face];
    // A first guess that takes capitals as about 3/4 of the font size: ink of 30 asks for size 40.
    int size = inkHeight * 4 / 3;
    if (!RenderAt(f, setup, c, size, out)) return false;
    // One correction brings the ink to the asked height (faces differ in their cap heights).
    const int corrected =
        std::max(4, static_cast<int>(std::lround(size * static_cast<double>(inkHeight) / out.height)));
    // If size 40 gave ink 28 high, the second try uses 40 x 30 / 28, rounded to 43. Rounding can
    // still leave the height slightly off, so callers should read out.height.
    if (corrected != size && !RenderAt(f, setup, c, corrected, out)) return false;
    // The bar comes last, since a second rendering would overwrite it.
    if (stroke == Stroke::CrossBar) AddCrossBar(out);
    return true;
}

}  // namespace picturemaker
