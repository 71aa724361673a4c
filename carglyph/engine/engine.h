// One complete classical plate reader for pictures of one frame size: the parameter record, the
// character model, every buffer the recognition stages work in and the results of the last picture.
// Everything is allocated once per engine (Allocate), so reading a picture allocates nothing. The
// stages of the reader work on the fields directly; one call at a time, under its slot's lock.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "carglyph/engine/blob_labeler.h"
#include "carglyph/engine/char_model.h"
#include "carglyph/engine/params.h"
#include "carglyph/engine/reading_loop.h"
#include "carglyph/engine/shape_measures.h"
#include "carglyph/engine/types.h"
#include "platform/base/resources.h"

namespace carglyph {

// The model resource every engine loads from its module.
inline constexpr const char* kModelResourceType = "Model";
inline constexpr int32_t kModelResourceId = 201;

struct PlateRect {  // top, bottom, left, right
    int32_t top = 0;
    int32_t bottom = 0;
    int32_t left = 0;
    int32_t right = 0;
};

struct ResultChar {
    int32_t top = 0;
    int32_t bottom = 0;
    int32_t left = 0;
    int32_t right = 0;
    int32_t rate = 0;
};

struct PlateResult {
    char Text[40] = {};
    PlateRect Box;
    int32_t CharCount = 0;
    int32_t CharRate[40] = {};
    PlateRect CharRect[40];
};

struct RegionList {
    struct Rect {  // left, top, right, bottom
        int32_t left = 0;
        int32_t top = 0;
        int32_t right = 0;
        int32_t bottom = 0;
    };
    int32_t count = 0;
    Rect rects[100];
};

class CarglyphEngine {
  public:
    static constexpr int32_t kImageCount = 11;
    static constexpr int32_t kWeightValues = 40 * 80 + 40 + 40 * 36 + 36;  // 4,716
    static constexpr int32_t kMaxComponentBoxes = 40;
    static constexpr int32_t kLabelMinimumSize = 20;
    static constexpr int32_t kMaxLabelSide = 32767;  // the labeller's 16-bit sizes

    CarglyphEngine();
    ~CarglyphEngine();
    CarglyphEngine(const CarglyphEngine&) = delete;
    CarglyphEngine& operator=(const CarglyphEngine&) = delete;

    // Loads this engine's copy of the module's character model, then Allocate.
    bool Initialize(int32_t frameWidth, int32_t frameHeight, const std::string& weightPath);
    // Sets up every buffer for W x H pictures and the parameter defaults. A second call only resets
    // five parameters. A side below 1, or beyond the labeller's 16-bit sizes once the width is padded
    // to 32, is refused with false and no buffers.
    bool Allocate(int32_t width, int32_t height, const std::string& weightPath);
    // Applies a parameter text (params.h).
    void ParseParams(const char* text);

    // 1 when loaded; 0 (model left null, one debug line naming the fault) for a missing resource or
    // one whose counts do not fit its size.
    static int32_t LoadModel(platform::ResourceData resource, CarglyphEngine& engine, CharModel** out);

    // Classifies `box` of the gray picture. `normalised` holds 16 x 32 bytes; `crop` holds
    // max(box area, 512) bytes (`cropSize`), since it is also the code grid. 0 or 1 record.
    const ClassResults* ClassifyChar(uint8_t* normalised, const uint8_t* grayImage, uint8_t* crop,
                                     size_t cropSize, int32_t imageWidth, int32_t imageHeight, CharBox box);
    // Classifies an already normalised patch; `codeBuffer` holds max(w x h, 512) bytes.
    static const ClassResults* ClassifyPatch(int32_t patchHeight, uint8_t* codeBuffer, CarglyphEngine& engine,
                                             uint8_t* normalisedPatch, int32_t patchWidth);
    // The class's score (lower is better) or REJECTED_SCORE.
    static int32_t EvaluateCascade(int32_t classIndex, const CharModel& model, const uint8_t* grid);
    int32_t SetClassLimitRatio(float ratio);
    // Disables every class whose label starts with text[0] (1 when any matched); a null text enables
    // every class (1).
    int32_t EnableClassesByLabel(const char* text);

    // Character-sized components of a 0/1 byte mask as boxes (at most 40) into `out`; the count goes
    // to *count. `work` holds the width padded to 32 x height bytes.
    void FindComponentBoxes(CharBox* out, const uint8_t* mask, uint8_t* work, int32_t width, int32_t height,
                            int32_t* count);

    // --- stroke profiles (the model's work buffers; nothing is allocated) ---
    // Top profile over `scanRows` rows (the image holds scanRows + 1 rows); W at most 400.
    TopProfile MeasureTopProfile(int32_t width, int32_t height, const uint8_t* image, int32_t scanRows);
    // The arm profile of a transposed character (the image holds scanRows + 1 rows).
    KArmProfile MeasureKArms(int32_t width, const uint8_t* image, int32_t scanRows);
    // 1 when the left edge of a 32-row character barely moves above row 17 and below row 20.
    static int32_t IsLeftEdgeSteady(const uint8_t* image, int32_t width);
    // 1 when the middle of the character holds at least three inked rows between empty rows.
    static int32_t HasSolidMiddleBand(CarglyphEngine& engine, int32_t width, int32_t height,
                                      const uint8_t* image);

    // --- the 0/8/B/D re-check ---
    // Relabels every "0", "D", "8" and "B" box higher than 5 pixels from its left contour. `scratch`
    // holds a box's pixels and `working` its copy scaled to (width x 40 / height) x 40. False when
    // count is below 1.
    static bool RecheckRoundChars(CarglyphEngine& engine, uint8_t* scratch, uint8_t* working,
                                  const uint8_t* source, int32_t sourceRowLength, CharBox* boxes,
                                  int32_t count);
    // 1 when the left side of a W x 40 character is straight, 0 when it bulges; leaves it mirrored.
    static int32_t HasStraightLeftSide(uint8_t* working, uint8_t* scratch, int32_t width, const char* label);
    // 0, 1 (a straight left side) or 3 (judge again one column further left) for a rows x W gray
    // character, which is left binarised at 100 % and mirrored.
    static int32_t JudgeLeftSide(int32_t rows, int32_t width, CarglyphEngine& engine, uint8_t* image,
                                 uint8_t* scratch, const char* label);
    static int32_t MeasureLeftBulge(const uint8_t* image, int32_t width, CarglyphEngine& engine,
                                    int32_t rows);

    // --- shape tests of M, N, W, H and V (0/255 unless said) ---
    CharBox TestMShapeA(const uint8_t* image, int32_t width, int32_t height);
    CharBox TellHFromM(const uint8_t* image, int32_t width, int32_t height);
    // Binarises the image in place at 95 %.
    CharBox TestMShapeB(uint8_t* image, int32_t width, int32_t height);
    CharBox TellHFromW(const uint8_t* image, int32_t width, int32_t height);
    CharBox TellMFromWRZero(const uint8_t* image01, int32_t width, int32_t height);
    CharBox TellHMW(const uint8_t* image01, int32_t width, int32_t height);
    CharBox TestNShapeB(const uint8_t* image, int32_t width, int32_t height);
    // `setValue` is 255 or 1: the value of a set pixel.
    CharBox TestNShape(const uint8_t* image, int32_t width, int32_t height, int32_t setValue);
    CharBox TellMFromDoubleN(const uint8_t* image, int32_t width, int32_t height);
    CharBox TellNFromM(const uint8_t* image, int32_t width, int32_t height);
    CharBox TellVFromWMY(const uint8_t* image, int32_t width, int32_t height);

    // --- shape tests of 0, Q, D, C, G and 4 ---
    CharBox TellQFromD(const uint8_t* image, int32_t width, int32_t height);
    CharBox TellQFromZero(const uint8_t* image01, int32_t width, int32_t height, const char* label);
    CharBox TellCFromG(const uint8_t* image, int32_t width, int32_t height);
    CharBox TellFourFromZero(const uint8_t* image01, int32_t width, int32_t height, const char* label);
    CharBox TestZeroShape(const uint8_t* image01, int32_t width, int32_t height);

    // --- shape tests of 1, I, T, 7, Y, X, K and J ---
    CharBox TellYFromT1(const uint8_t* image, int32_t width, int32_t height);
    // Leaves the image mirrored upside down.
    CharBox TellXFromY(uint8_t* image, int32_t width, int32_t height);
    // Leaves the image transposed.
    CharBox TellKFromX(uint8_t* image, int32_t width, int32_t height);
    CharBox ScoreOne(const uint8_t* image, int32_t width, int32_t height);
    CharBox TellIT17(const uint8_t* image, int32_t width, int32_t height, const char* label);
    CharBox TestXShape(const uint8_t* image, int32_t width, int32_t height);
    CharBox TellJFromThreeNine(const uint8_t* image, int32_t width, int32_t height);

    // --- shape tests of 2, 5, S, Z, 6, 7, B, R and F ---
    CharBox TellFiveFromS(const uint8_t* image, int32_t width, int32_t height);
    CharBox TestSixShape(const uint8_t* image, int32_t width, int32_t height);
    CharBox TellBFromR(const uint8_t* image, int32_t width, int32_t height);
    CharBox TestTwoShapeA(const uint8_t* image, int32_t width, int32_t height);
    CharBox TestTwoShapeB(const uint8_t* image, int32_t width, int32_t height);
    // Reads a profile image (set 255) above row min(H - 2, rowLimit).
    CharBox TellZFromTwo(const uint8_t* image, int32_t width, int32_t height, int32_t rowLimit);
    CharBox TellSevenFromTwo(const uint8_t* image, int32_t width, int32_t height);
    CharBox TestZShape(const uint8_t* image, int32_t width, int32_t height);
    CharBox TestZShapeB(const uint8_t* image, int32_t width, int32_t height);
    CharBox TestFShape(const uint8_t* image, int32_t width, int32_t height);

    // --- look-alike resolution ---
    static constexpr size_t kDisambiguateMinBuffer = 40 * 40;
    // Measures every read record of one candidate again on its own pixels and confirms, replaces, trims
    // or discards it (the count never changes; a discarded record reads '*'). `crop`, `glyph` and
    // `scratch` hold `bufferBytes` each: at least 40 x 40 and the crop of a box grown to 2w x 3h/2; a
    // test whose cut does not fit is skipped. Returns true.
    bool DisambiguateChars(CharBoxList& list, const uint8_t* gray, uint8_t* crop, uint8_t* glyph,
                           uint8_t* scratch, size_t bufferBytes, int32_t imageWidth, int32_t imageHeight);
    // The T-or-7 test on a character crop binarised at 90 % (ink 255): label "*", "T" or "7".
    CharBox ClassifyTShape(const uint8_t* image, int32_t width, int32_t height);

    // --- the reading loop of one plate candidate ---
    // Reads the characters of `plate` (a box of the width x height gray `picture`) into `list`, left
    // to right: 0 when read (the list may be empty), 2 when the box is refused before segmentation,
    // 6 when 25 or more boxes were found; both leave the list empty. The five buffers hold width x
    // height bytes each; `wholePicture` is 1 when the caller reads its whole picture as one plate.
    int32_t ReadPlate(CharBoxList& list, int32_t width, int32_t height, const uint8_t* picture, uint8_t* mask,
                      uint8_t* crop, uint8_t* crop2, uint8_t* classifierBuffer, uint8_t* savedMask,
                      CharBox plate, uint8_t wholePicture);
    // The reading's post-processing: re-reads, shape tests and removals on the list in place.
    static void PostProcessReading(const uint8_t* gray, uint8_t* scratchCrop, CarglyphEngine& engine,
                                   CharBoxList& list, uint8_t* workImage, uint8_t* classifierCrop,
                                   uint8_t* normalised, int32_t imageWidth, int32_t imageHeight);
    // The final checks of a reading (frame strokes, broken strokes, umlaut dots, Irish dashes, the
    // height floor); compacts the list at the end and sets IrelandDashCount on Irish plates.
    void ApplyFinalChecks(PlateReadState& state);

    // --- repairs of unread boxes between the segmentations and the post-processing (box_repairs.cpp)
    // The repairs up to the two-row search, the re-binarisation passes (false when 25 or more boxes
    // are left: the list is then emptied) and the clean-up with the late repairs.
    void RepairUnreadBoxes(PlateReadState& state);
    bool RebinarizeAndCut(PlateReadState& state);
    void FinishRepairs(PlateReadState& state);

    // --- refinements of the box list (box_refinements.cpp); boxes they add are unread ---
    // Segments the strips left of the first and right of the last box; true when the right one was.
    bool SegmentEdgeStrips(PlateReadState& state);
    // Segments the strips left and right of `box` at its own rows; true when the right one was.
    bool SegmentBesideBox(PlateReadState& state, CharBox box);
    // Segments every gap between neighbours wider than a tenth of the left box's height.
    bool SegmentGaps(PlateReadState& state);
    // Fits wide boxes to their largest ink blob; ink left of the blob becomes a box of its own.
    bool FitBoxesToBlob(PlateReadState& state);
    // Cuts wide unread boxes at thin columns and to the width of the best-read character.
    bool SplitWideBoxes(PlateReadState& state);
    // Moves `part`'s width to the thinnest column near it on `record`'s crop; that column's ink.
    int32_t FindCutColumn(PlateReadState& state, const CharBox& record, CharBox& part);
    // Reads the left half of unread boxes of aspect 101 to 149.
    bool ReadLeftHalves(PlateReadState& state);
    // Fits unread boxes of aspect above 70 to their largest blob when it is nearly as tall as a
    // read character.
    bool FitWideBoxesToBlob(PlateReadState& state);
    // Fits unread boxes of aspect 45 to 80 to their largest blob (Norwegian plates).
    bool FitNorwayBoxesToBlob(PlateReadState& state);

    // --- per-country plate rules (each runs only for its Country; see country_rules.cpp) ---
    // Pattern rules and replace-all switches on ResultText / ResultLength, with ResultChars as boxes.
    void ApplyStringRules();
    // The Irish year, county and serial repairs on ResultText (IrelandDashCount separators seen).
    void ApplyRuleIreland();
    // Letter and digit forms by row or gap on the first `count` records ("HK", "Brazil").
    void ApplyRuleHK(CharBox* records, int32_t& count);
    void ApplyRuleBrazil(CharBox* records, int32_t& count);
    // "Belgium": glyph tests, frame parts at the ends and the formats of 5 to 8 characters on the first
    // `count` records of a candidate (count may fall). `glyph` holds 32 x 32 bytes; `crop` holds the
    // clipped area of a box twice as wide and one and a half times as high.
    void ApplyRuleBelgium(uint8_t* glyph, uint8_t* crop, const uint8_t* gray, int32_t imageWidth,
                          int32_t imageHeight, CharBox* records, int32_t& count);
    // "Slovakia": the national band at the left and the 7- and 8-character formats, with the slanted
    // 0-or-D test. `glyph` holds 2 x 32 x 32 bytes; `work` holds 2 x (width + 1) x height of a box.
    void ApplyRuleSlovakia(uint8_t* glyph, uint8_t* work, const uint8_t* gray, int32_t imageWidth,
                           int32_t imageHeight, CharBox* records, int32_t& count);
    // The shear (-6 .. 6, in steps of 0.05 per row) under which the box's vertical strokes are sharpest.
    int32_t ShearScoreBest(const uint8_t* gray, int32_t imageWidth, int32_t imageHeight, const CharBox& box,
                           uint8_t* work);
    // "Norway": an R whose left stroke slants is an A. `glyph` holds (40 x width / height) x 40 bytes.
    void ApplyRuleNorway(uint8_t* glyph, uint8_t* crop, const uint8_t* gray, int32_t imageWidth,
                         int32_t imageHeight, CharBox* records, int32_t& count);
    // "Malaysia": letter prefix (with the deskewed 0/D/Q test) and digits after it, on frame boxes.
    // `glyph` holds 32 x (32 x width / height) bytes.
    void ApplyRuleMalaysia(int32_t frameWidth, int32_t frameHeight, const uint8_t* gray, uint8_t* glyph,
                           CharBox* records, int32_t& count);
    // "New Zealand": deskewed tests of 8, L, J, R and Q, the six-character format and a leading bar.
    // `glyph` holds 32 x 32 bytes.
    void ApplyRuleNewZealand(int32_t frameWidth, int32_t frameHeight, const uint8_t* gray, uint8_t* glyph,
                             CharBox* records, int32_t& count);
    // "SouthAfrica": deskewed tests of most readings, stray marks at the ends and the letter and digit
    // groups (count may fall). `glyph` holds 32 x 32 bytes.
    void ApplyRuleSouthAfrica(int32_t frameWidth, int32_t frameHeight, const uint8_t* gray, uint8_t* glyph,
                              CharBox* records, int32_t& count);
    // The box cut from the frame with CurrentSlope and CurrentSlant into 32 x 32, binarised at `percent`
    // (ink 255), in the inverse sense while Inverted is set.
    void DeskewedGlyph(const uint8_t* gray, int32_t frameWidth, int32_t frameHeight, const CharBox& box,
                       uint8_t* glyph, int32_t percent);

    // --- plate localisation on the half-size edge plane (localise.cpp) ---
    // The most likely plate area of a frame whose hw x hh edge plane is `edges`, searched with a
    // window of ww x wh frame pixels; on success the candidate is in frame pixels. Sets PlateCentre,
    // and lowers EdgeFactor to 0.2 after a too narrow area.
    bool LocatePlate(const uint8_t* edges, int32_t hw, int32_t hh, int32_t ww, int32_t wh,
                     CharBox& candidate);
    // Erases a tried candidate and the window around PlateCentre from the edge plane.
    void BlankCandidateArea(int32_t hw, int32_t hh, uint8_t* edges, CharBox candidate, int32_t ww,
                            int32_t wh);

    // --- the frame pipeline (process_frame.cpp, process_candidate.cpp) ---
    // Reads up to MaxPlateNo plates of one W x H picture into PlateResults: 1 when one was stored.
    // `mode`: 0 8-bit grey bottom-up, 1 24-bit colour bottom-up, 2 24-bit colour top-down; `field`
    // nonzero when the buffer holds every second line only (W x H/2 pixels).
    uint8_t ProcessFrame(const uint8_t* pixels, int32_t mode, int32_t field);
    // Cuts `candidate` out of the grey plane (rotated by the plate's slope), finds, scales, checks and
    // deslants its character area and reads it into `out`, in the cut image's coordinates; `cut` gets
    // the box the image was cut from. `crop` and `reading` are the cut and the read image (buffers of
    // a frame each). The half planes are not used. Returns 0.
    int32_t ProcessCandidate(CharBoxList& out, CharBox candidate, int32_t frameWidth, int32_t frameHeight,
                             const uint8_t* gray, ImageRef& crop, ImageRef& reading, int32_t halfWidth,
                             int32_t halfHeight, const uint8_t* edges, CharBox& cut, const CharBox* region,
                             int32_t verify, int32_t reread);
    // After a first read of CandidateChars from PlateBox: when at least 4 characters' bottoms climb by
    // a tenth of the last one's height over more than 10 pixels, one re-read of their frame bounds cut
    // at that climb's slope. The first reading (its order, box, slope and slant) stays when the re-read
    // reads fewer characters at a climb below a fifth of the height; otherwise the re-read and its cut
    // replace it. PlateChars receives the first reading in reverse order. True when it re-read.
    bool RereadAlongTilt(ImageRef& crop, ImageRef& reading);
    // Maps `count` records of a cut image (sheared by CurrentSlant, rotated by CurrentSlope) to frame
    // pixels into `list`, whose count becomes `count`; `records` may be the list's own.
    void MapCharsToFrame(CharBoxList& list, CharBox cut, const CharBox* records, int32_t count);
    // The frame box of the read records of a cut image whose origin is (cutX, cutY).
    CharBox RotatedCharsBounds(int32_t cutX, int32_t cutY, const CharBox* records, int32_t count);
    // Clears the area of CurrentPlateBox, with a margin, from the half-size edge plane.
    void BlankPlateArea();

    // The engine's frame images: the frame planes, the cut and read candidate, the scaled work image and
    // the five scratch images of a reading.
    enum FrameImage : int32_t {
        kGrayPlane = 0,
        kHalfPlane = 1,
        kEdgePlane = 2,
        kCropImage = 3,
        kReadImage = 4,
        kWorkImage = 5,
        kScratchImage = 6,  // 6 .. 10
    };
    uint8_t* Image(int32_t index) const { return Images[index].get(); }

    // --- candidate checks (candidate_checks.cpp); scratch images hold a frame each ---
    // The plate's slope in radians, from the edge rows around the candidate `cut` (in: the candidate;
    // out: the box to cut, widened). Sets BestSlopeShift.
    float EstimateSlope(int32_t frameWidth, int32_t frameHeight, const uint8_t* gray, uint8_t* scratchA,
                        uint8_t* scratchB, CharBox region, int32_t minShift, int32_t maxShift, int32_t fast,
                        CharBox& cut);
    // The character area of a cut candidate: the densest edge window grown to its rows and columns.
    bool FindCharArea(const ImageRef& image, uint8_t* scratchA, uint8_t* scratchB, CharBox& subBox,
                      int32_t reread);
    bool FindEdgeDenseArea(uint8_t* edgeOutput, const uint8_t* source, int32_t width, int32_t height,
                           int32_t windowWidth, int32_t windowHeight, CharBox& out);
    // True when the work image holds a plate-like text band in `subBox`; `out` gets the band.
    bool VerifyCandidate(const ImageRef& image, uint8_t* scratchA, uint8_t* scratchB, uint8_t* scratchC,
                         CharBox subBox, CharBox& out, int32_t reread);
    // Trims the sub-box of a re-read to the rows that look like text.
    static bool TrimPlateRows(const ImageRef& image, uint8_t* scratchA, uint8_t* scratchB, uint8_t* scratchC,
                              CharBox& subBox);
    // The characters' slant (x shift per pixel of y) into `slant`; 1 when it is 0 for lack of evidence.
    int32_t EstimateSlant(const ImageRef& image, uint8_t* scratchA, uint8_t* scratchB, uint8_t* scratchC,
                          CharBox subBox, int32_t minShift, int32_t maxShift, float& slant);
    int32_t BestSlopeShift = 0;  // of the last slope estimate

    // The model's work buffers (null without a model).
    uint8_t* LargeScratch(int32_t index) const;
    int32_t* RowScratch(int32_t index) const;

    bool HasBuffers() const { return FrameCopy != nullptr; }

    // --- parameters and model ---
    CarglyphEngineParams Params;
    int32_t W = 0;
    int32_t H = 0;
    CharModel* Model = nullptr;

    // --- buffers (sizes in bytes or entries for W x H) ---
    std::unique_ptr<uint8_t[]> FrameCopy;            // W x H x 3
    std::unique_ptr<uint8_t[]> Images[kImageCount];  // W x H each
    std::unique_ptr<int32_t[]> Integral[2];          // (W + 2) x (H + 2) each
    std::unique_ptr<uint8_t[]> ColumnArrays[2];      // W entries of 16 bytes each
    CharBoxList CandidateChars;
    CharBoxList PlateChars;
    CharBoxList SplitBoxes;
    CharBoxList SubBoxes;
    std::unique_ptr<CharBox[]> ListStorage[4];  // 80 records per list
    int64_t FrameCopyBytes = 0;
    int64_t ImageBytes = 0;
    int64_t IntegralEntries = 0;

    // --- component labelling ---
    std::unique_ptr<BlobHandle> Labeler;
    std::unique_ptr<uint8_t[]> LabelBuffer;
    int64_t LabelBufferSize = 0;
    std::unique_ptr<uint32_t[]> LabelMask;  // W x H / 32 words
    int64_t LabelMaskWords = 0;
    BlobInfo Component;  // the component last read
    std::unique_ptr<ComponentScratch> Components;

    // --- geometry of the candidate being read ---
    CharBox PlateBox;
    float CurrentSlope = 0.0f;  // radians
    float CurrentSlant = 0.0f;  // x shift per pixel of y
    uint8_t Inverted = 0;
    struct {
        int32_t row = 0;
        int32_t column = 0;
    } PlateCentre;
    float EdgeFactor = 0.0f;
    struct {
        int32_t width = 0;
        int32_t height = 0;
    } SearchWindow;

    // --- the plate being assembled and the results ---
    char ResultText[40] = {};
    int32_t ResultLength = 0;
    ResultChar ResultChars[40];
    int32_t ResultRates[40] = {};
    PlateRect CurrentPlateBox;
    PlateResult PlateResults[8];
    int32_t PlateResultCount = 0;
    RegionList Regions;

    // --- constants the stages read ---
    int32_t MinPlateWidth = 0;      // 40
    int32_t EdgeFloor = 0;          // 40
    int32_t EdgeCeiling = 0;        // 255
    int32_t PatchWidth = 0;         // 16
    int32_t PatchHeight = 0;        // 32
    int32_t LocalWindowWidth = 0;   // 16
    int32_t LocalWindowHeight = 0;  // 16
    int32_t LocalPercent = 0;       // 98
    int32_t IrelandDashCount = 0;

    // The weight-file values (read when present; no stage uses them).
    float Weights[kWeightValues] = {};
    int32_t WeightValuesRead = 0;

  private:
    ClassResults empty_;
};

}  // namespace carglyph
