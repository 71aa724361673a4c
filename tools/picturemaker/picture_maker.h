// Frames for trial runs and tests of the recognition road: a black picture with licence plates drawn
// where the tiny networks of the model-folder maker find them, spelt in the grey levels that their
// recogniser reads as the given texts. Frames come out as packed YUV 4:2:2 (what a recorder hands the
// recognition library) or as 24-bit BGR (what the OCR worker finds in its slot), up to 1920 x 1080.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace picturemaker {

inline constexpr int kMaxWidth = 1920;
inline constexpr int kMaxHeight = 1080;
// Below this size a plate's text box is too small for the networks' fixed geometry.
inline constexpr int kMinWidth = 64;
inline constexpr int kMinHeight = 64;

// Texts a plate can spell: one to four characters of the recogniser's alphabet make a one-line
// plate; five to eight make a two-line plate (the first four on the upper line), which only the
// two-line reading strategy reads whole.
inline constexpr std::size_t kMaxLineChars = 4;
bool IsDrawable(std::string_view text);
// The recogniser's alphabet as one string ("1234567").
std::string Alphabet();

// One plate: its text and the quarter of the frame it sits in (0 upper left, 1 upper right, 2 lower
// left, 3 lower right); the plate detector finds at most one plate per quarter.
struct Plate {
    std::string text;
    int quarter = 0;
};

// The box (left, top, right, bottom) that the plate detector reports for a plate in that quarter.
struct Box {
    int left = 0, top = 0, right = 0, bottom = 0;
};
Box PlateBox(int quarter, int width, int height);

// Yuv422 and Bgr24 carry the network plates of MakeFrame; Gray8 (one byte a pixel) and Raw16 (two
// bytes a pixel, the grey picture in the first half) carry the classical reader's plate frames
// (plate_frames.h).
enum class Format { Yuv422, Bgr24, Gray8, Raw16 };

// Bytes a frame of that format and size takes (1, 2 or 3 a pixel, rows without padding).
std::size_t FrameBytes(Format format, int width, int height);

// Draws the plates into a frame. BGR rows go top-down unless bottomUp (the order of a bottom-up
// device-independent bitmap). False, with a reason, for a size outside kMin..kMax, a text that
// IsDrawable refuses, a quarter outside 0..3, two plates in one quarter, or a format other than
// Yuv422 and Bgr24.
bool MakeFrame(Format format, int width, int height, const std::vector<Plate>& plates,
               std::vector<uint8_t>& out, std::string* error = nullptr, bool bottomUp = false);

}  // namespace picturemaker
