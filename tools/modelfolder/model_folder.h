// Model folders for the plate engine, made from tiny networks whose answers are known in advance:
// a plate detector that finds a plate in each bright quarter of the frame, a corner detector that
// marks a corner in each quarter of a plate crop holding a red dot, a recogniser that reads one
// character per quarter of the line from its grey level, and a two-line checker that calls a plate
// two-line when the lower half of its character area is brighter than the upper half. The folder is
// laid out as the engine expects it below a program's folder ("Model/OpenVINO/<country>/"), the
// descriptions and dictionaries encoded with the model-file codec. Pictures that these networks read
// come from DrawFrame.
#pragma once

#include <array>
#include <filesystem>
#include <opencv2/core.hpp>
#include <string>
#include <vector>

#include "platform/inference/testgen/ir_builder.h"

namespace modelfolder {

namespace testgen = platform::inference::testgen;

struct Options {
    // Side of the plate detector's square input; a multiple of 32.
    int plateInput = 32;
    // Adds to the plate detector a branch of real convolutions whose contribution is multiplied by
    // zero: the answers stay the same, the cost is that of a small real detector (for benchmarks).
    bool heavy = false;
};

// Network names (the scripted backend of the runtime keys its scripts by them).
inline constexpr const char* kPlateNetwork = "lpd";
inline constexpr const char* kCornerNetwork = "td";
inline constexpr const char* kRecogNetwork = "lpr";
inline constexpr const char* kTwoLineNetwork = "tlc";

// Input sizes (width x height) of the networks other than the plate detector.
inline constexpr int kCornerInput = 32;
inline constexpr int kRecogWidth = 64, kRecogHeight = 16, kRecogSteps = 4;
inline constexpr int kTwoLineInput = 224;

testgen::IrBuilder PlateDetectorNetwork(const Options& options = {});
testgen::IrBuilder CornerDetectorNetwork();
testgen::IrBuilder RecogniserNetwork();
testgen::IrBuilder TwoLineCheckerNetwork();

// The recogniser's characters in class order (the blank is the class after them), and the grey
// level that reads as each of them.
const std::vector<std::string>& Characters();
int CharacterGrey(std::size_t index);
inline constexpr int kBlankGrey = 240;

// The JSON texts of the two dictionary files.
std::string CharDictJson();
std::string OrdMapJson();

// Writes (or rewrites) <programFolder>/Model/OpenVINO/<country>/. Every file goes to a temporary
// name first and is renamed into place, so processes writing the same folder at once never expose a
// partial file. The two-line checker is written for "Malaysia" only. False with a reason on failure.
bool WriteCountryFolder(const std::filesystem::path& programFolder, const std::string& country,
                        const Options& options = {}, std::string* error = nullptr);

// One plate to draw. Quarter: 0 upper left, 1 upper right, 2 lower left, 3 lower right of the frame.
// A one-line plate has an empty top line. Lines hold up to four characters of Characters(); a space
// leaves its step blank. Brightness is the plate's background grey.
struct PlateSpec {
    int quarter = 0;
    std::string top;
    std::string bottom;
    int brightness = 255;
    std::array<bool, 4> corners = {true, true, true,
                                   true};  // upper left, lower left, lower right, upper right
};

// The box the plate detector gives for a plate in that quarter of a frame of this size.
cv::Rect2f PlateBox(int quarter, cv::Size frame, const Options& options = {});
// The crop the engine cuts for that box (whole pixels, clamped as the engine clamps).
cv::Rect PlateCrop(int quarter, cv::Size frame, const Options& options = {});
// Corner points in frame pixels, in corner order (upper left, lower left, lower right, upper right).
std::array<cv::Point2f, 4> CornerPoints(int quarter, cv::Size frame, const Options& options = {});

// A black RGB frame with the plates drawn where the detector will find them.
cv::Mat DrawFrame(cv::Size size, const std::vector<PlateSpec>& plates, const Options& options = {});

}  // namespace modelfolder
