// Per-country strategies: model loading through the model-file codec, the forwarding operations the
// engine drives, and plate reading (one line, or for Malaysia one or two lines after the two-line
// checker's decision).
#include "inferplate/recog_strategy.h"

#include <cmath>
#include <opencv2/imgproc.hpp>
#include <stdexcept>

#include "inferplate/plate_image.h"
#include "inferplate/plate_reading.h"
#include "inferplate/private_temp.h"
#include "netcloak/DLModelProtect.h"
#include "platform/base/paths.h"

namespace Quillon::inline inferplate_impl {

namespace {

// Builds the networks of one country and reads plates with them. The constructor decodes the model
// descriptions and dictionaries into temporary files, creates the detectors, the recogniser and,
// for Malaysia, the two-line checker, and then lets the temporary files go. After that the engine
// submits and fetches detections through the forwarding methods and passes a crop with its corners
// to RecognizePlates, which rectifies it and runs the recogniser. The factory at the end turns a
// country number into the matching strategy object.
constexpr const char* kModelFolderSuffix = "/Model/OpenVINO/";
constexpr const char* kPlateModel = "LPDModelFP16.bin";
constexpr const char* kPlateWeights = "LPDParamFP16.bin";
constexpr const char* kTextModel = "TDModelFP16.bin";
constexpr const char* kTextWeights = "TDParamFP16.bin";
constexpr const char* kTwoLineModel = "TLCModelFP16.bin";
constexpr const char* kTwoLineWeights = "TLCParamFP16.bin";
constexpr const char* kRecogModel = "LPRModelFP16.bin";
constexpr const char* kRecogWeights = "LPRParamFP16.bin";
constexpr const char* kCharDict = "char_dict/char_dict.bin";
constexpr const char* kOrdMap = "char_dict/ord_map.bin";

// Nine anchor boxes of the plate detector, (width, height) in network-input pixels.
const std::vector<float> kPlateAnchors = {10, 13, 16,  30,  33, 23,  30,  61,  62,
                                          45, 59, 119, 116, 90, 156, 198, 373, 326};
// Three anchor boxes of the corner detector.
const std::vector<float> kTextAnchors = {22, 22, 22, 22, 22, 22};

// NaN fails both comparisons and so counts as outside.
bool InUnitRange(float value) { return value >= 0.0f && value <= 1.0f; }

// Owns a codec for the time of the decoding.
struct Codec {
    // The created codec may be null; Decode then reports failure, so callers need no check of
    // their own. Copying is forbidden because two owners would release the same codec twice.
    Codec() : codec(IDLModelProtect::CreateDLModelProtect(ENCODE_MULTI_PRIME_INV)) {}
    ~Codec() { IDLModelProtect::ReleaseDLModelProtect(codec); }
    Codec(const Codec&) = delete;
    Codec& operator=(const Codec&) = delete;
    bool Decode(const std::string& out, const std::string& in) { return codec && codec->DecodeFile(out, in); }
    IDLModelProtect* codec;
};

}  // namespace

// The position in the table is the country number and has to agree with the switch in
// CreateRecogStrategy: 8 is Taiwan_Large in both. Numbers from 19 on give nullptr.
const char* CountryFolderName(uint32_t country) {
    static const char* const kNames[] = {"Taiwan",        "Myanmar",     "YRK",           "France",
                                         "German",        "California",  "Vietnam",       "UK",
                                         "Taiwan_Large",  "Georgia",     "Israel",        "Italy",
                                         "Malaysia",      "Romania",     "German_Border", "Columbia",
                                         "Massachusetts", "Philippines", "Indonesia"};
    return country < sizeof(kNames) / sizeof(kNames[0]) ? kNames[country] : nullptr;
}

// The result ends in a slash, so file names can be appended directly: "Taiwan" gives
// Model/OpenVINO/Taiwan/ below the folder of the executable.
std::string CountryModelFolder(const std::string& countryFolder) {
    return platform::ExecutableFolder().string() + kModelFolderSuffix + countryFolder + "/";
}

// Only the descriptions and the dictionaries are decoded; the weights are passed to the networks
// by their path in the model folder. The object is either complete or not built at all: a failure
// on the way ends in an exception, and the forwarding methods rely on that when they use the
// detectors without a null check.
RecogStrategy::RecogStrategy(const std::string& countryFolder, const std::string& device,
                             float plateThreshold, float textThreshold, uint32_t plateRequests,
                             uint32_t textRequests) {
    // The folder name alone switches on two-line reading; the flag decides whether the checker's
    // model is decoded and its network built.
    twoLine_ = countryFolder == "Malaysia";
    // A threshold outside [0, 1] would let every anchor through (NaN) or nothing; use the defaults.
    if (!InUnitRange(plateThreshold)) plateThreshold = kDefaultPlateThreshold;
    if (!InUnitRange(textThreshold)) textThreshold = kDefaultTextThreshold;
    try {
        // The decoded files live in a private folder that goes away with this object, on every path.
        PrivateTempFiles temp;
        // Slots 1 to 6 hold the plate, text, two-line and recogniser models, then the character
        // dictionary and the order map; slot 0 stays unused. The numbers are repeated in the
        // decoding steps and the network constructors below, so a change has to be made in all
        // three places.
        std::string tempName[7];
        for (int i = 1; i <= 6; ++i) tempName[i] = temp.NewFile();

        const std::string folder = CountryModelFolder(countryFolder);
        bool decoded = true;
        {
            // The inner block releases the codec before the networks are built.
            Codec codec;
            if (twoLine_) decoded = codec.Decode(tempName[3], folder + kTwoLineModel);
            const std::pair<int, const char*> steps[] = {
                {1, kPlateModel}, {2, kTextModel}, {4, kRecogModel}, {5, kCharDict}, {6, kOrdMap}};
            // The first failure ends the loop. An earlier failure of the two-line model stays
            // recorded, because the loop only ever sets decoded to false.
            for (const auto& [index, file] : steps) {
                if (!codec.Decode(tempName[index], folder + file)) {
                    decoded = false;
                    break;
                }
            }
        }
        if (!decoded) throw std::runtime_error(kStrategyBuildFailed);

        // The networks have to finish reading their decoded files while they are being
        // constructed: temp deletes them when the try block ends.
        plateDetector_ =
            std::make_unique<YoloDetector>(tempName[1], folder + kPlateWeights, plateThreshold,
                                           kOverlapThreshold, device, plateRequests, kPlateAnchors);
        // On the HDDL accelerator only the plate detector runs there.
        const std::string otherDevice = device == "HDDL" ? "GPU" : device;
        textDetector_ =
            std::make_unique<YoloDetector>(tempName[2], folder + kTextWeights, textThreshold,
                                           kOverlapThreshold, otherDevice, textRequests, kTextAnchors);
        recogniser_ = std::make_unique<TextRecoger>(tempName[4], folder + kRecogWeights, tempName[5],
                                                    tempName[6], otherDevice);
        if (twoLine_)
            twoLineChecker_ =
                std::make_unique<TwoLineChecker>(tempName[3], folder + kTwoLineWeights, otherDevice);
        if (!plateDetector_ || !textDetector_ || !recogniser_ || (twoLine_ && !twoLineChecker_))
            throw std::runtime_error(kStrategyBuildFailed);
    } catch (const std::exception&) {
        // Leaving the try block has already removed the temporary files. The destructor does not
        // run for an object whose constructor throws, so the networks built so far are released
        // here. The standard exception's own text is replaced by the one fixed message.
        ReleaseNetworks();
        throw std::runtime_error(kStrategyBuildFailed);
    } catch (...) {
        ReleaseNetworks();
        throw;
    }
}

RecogStrategy::~RecogStrategy() { ReleaseNetworks(); }

// Resetting an empty pointer does nothing, so this also serves a build that stopped halfway.
void RecogStrategy::ReleaseNetworks() {
    plateDetector_.reset();
    textDetector_.reset();
    recogniser_.reset();
    twoLineChecker_.reset();
}

// Networks that do not exist are skipped, and the answer is true even then.
bool RecogStrategy::SetSyncInfer(bool on) {
    if (plateDetector_) plateDetector_->Network().SetSyncInfer(on);
    if (textDetector_) textDetector_->Network().SetSyncInfer(on);
    if (recogniser_) recogniser_->Network().SetSyncInfer(on);
    if (twoLine_ && twoLineChecker_) twoLineChecker_->Network().SetSyncInfer(on);
    return true;
}

bool RecogStrategy::SetSearchAlgo(bool candidateSearch) {
    if (!recogniser_) return false;
    recogniser_->SetDecodingMode(candidateSearch);
    return true;
}

// Available means that the network's pool has an idle request to submit to, pending that a started
// one is waiting to be fetched. Neither call waits, so a caller can use them to decide what to do
// next.
bool RecogStrategy::IsLPDetectAvailable() { return plateDetector_->Network().IsAvailable(); }
bool RecogStrategy::IsTextDetectAvailable() { return textDetector_->Network().IsAvailable(); }
bool RecogStrategy::IsLPDetectPending() { return plateDetector_->Network().IsPending(); }
bool RecogStrategy::IsTextDetectPending() { return textDetector_->Network().IsPending(); }
uint32_t RecogStrategy::SubmitLPDetect(const cv::Mat& frame) { return plateDetector_->Submit(frame); }
uint32_t RecogStrategy::SubmitTextDetect(const cv::Mat& crop) { return textDetector_->Submit(crop); }
uint32_t RecogStrategy::FetchLPDetect(std::vector<DetectionBox>& boxes) {
    return plateDetector_->Fetch(boxes);
}
uint32_t RecogStrategy::FetchTextDetect(std::vector<DetectionBox>& boxes) {
    return textDetector_->Fetch(boxes);
}

// A value outside [0, 1] is refused and the old threshold stays in force, whereas the constructor
// puts the default in its place.
bool RecogStrategy::SetLPDThreshold(float threshold) {
    if (!InUnitRange(threshold)) return false;
    plateDetector_->SetConfidenceThreshold(threshold);
    return true;
}

bool RecogStrategy::SetTextDetectThreshold(float threshold) {
    if (!InUnitRange(threshold)) return false;
    textDetector_->SetConfidenceThreshold(threshold);
    return true;
}

// Every negative time becomes -1, so -500 and -1 have the same effect; 0 and above are passed on
// unchanged, in milliseconds.
bool RecogStrategy::SetInferWaitTimeout(int64_t milliseconds) {
    if (milliseconds < 0) milliseconds = -1;
    plateDetector_->Network().SetInferWaitTimeout(milliseconds);
    textDetector_->Network().SetInferWaitTimeout(milliseconds);
    recogniser_->Network().SetInferWaitTimeout(milliseconds);
    if (twoLine_ && twoLineChecker_) twoLineChecker_->Network().SetInferWaitTimeout(milliseconds);
    return true;
}

// The dimensions come as N, C, H, W, so an input of {1, 3, 24, 94} gives width 94 and height 24.
// Anything but four dimensions is refused before the indexing, and width and height are written on
// success only.
bool RecogStrategy::RecogniserInputSize(int& width, int& height) const {
    const auto& input = recogniser_->Network().GetInputInfo();
    if (!input) return false;
    const auto dims = input->GetTensorDesc().dims;
    if (dims.size() != 4) return false;
    width = static_cast<int>(dims[3]);
    height = static_cast<int>(dims[2]);
    return true;
}

// Reads the plate as a single line. The text goes into bottom, and top stays empty. Both lists are
// cleared before anything can fail, so an early return leaves no results of the previous plate
// behind.
uint32_t RecogStrategy::RecognizePlates(cv::Mat& crop, const std::vector<DetectionBox>& corners,
                                        cv::Mat& plateImage, std::vector<LicensePlateID>& top,
                                        std::vector<LicensePlateID>& bottom) {
    top.clear();
    bottom.clear();
    int width = 0, height = 0;
    if (!RecogniserInputSize(width, height)) return E_RECOG_FAIL;
    if (!RectifyPlateByCorners(crop, corners,
                               cv::Size2f(static_cast<float>(width), static_cast<float>(height)), plateImage))
        return E_RECOG_FAIL;
    // When the submission fails its status is returned at once, without waiting for a result that
    // was not requested.
    const uint32_t status = recogniser_->Submit(plateImage);
    if (status != S_SUCCESS) return status;
    return recogniser_->Fetch(bottom);
}

// Rectifies the plate to a strip 224 wide in its own proportions, pads it to a square and asks the
// checker. Corners 100 apart across and 50 down give a strip of 112 rows with 56 black rows above
// and below. Whatever prevents a decision makes the answer false, so the plate is read as one
// line.
bool RecogStrategy::IsTwoLinePlate(cv::Mat& crop, const std::vector<DetectionBox>& corners) {
    // The colour swap needs three channels; anything else is read as one line.
    if (!twoLineChecker_ || !IsUsablePlateImage(crop) || crop.channels() != 3 || crop.depth() != CV_8U)
        return false;
    // The swap is done in the caller's crop and is not undone, even when a later step returns
    // false. The rectification in RecogStrategyMalaysia::RecognizePlates therefore works on the
    // swapped channels, and a second call with the same crop would swap them back.
    cv::cvtColor(crop, crop, cv::COLOR_BGR2RGB);
    std::vector<cv::Point2f> centres;
    if (!GetCornerCenters(crop, corners, centres)) return false;
    // Coincident corners leave no width (or no finite ratio): such a plate is one line.
    int stripHeight = 0;
    if (!TwoLineStripHeight(centres, stripHeight)) return false;
    cv::Mat strip, padded;
    if (!RectifyPlateByCorners(
            crop, corners, cv::Size2f(static_cast<float>(kTwoLineInputSize), static_cast<float>(stripHeight)),
            strip))
        return false;
    // RectifyPlateByCorners does not pass on the result of the warp, so a strip that was not
    // written shows up only as an empty image.
    if (strip.empty()) return false;
    PadToTwoLineInput(strip, padded);
    if (!padded.empty()) (void)twoLineChecker_->Network().InferAsync(padded);
    // Starting from undecided means that only a definite two-line verdict written by Check counts
    // as two lines.
    int32_t result = TwoLineChecker::kUndecided;
    (void)twoLineChecker_->Check(result);
    return result == TwoLineChecker::kTwoLines;
}

// The literal has to equal the name the base constructor compares with, as it selects both the
// model folder and the two-line checker.
RecogStrategyMalaysia::RecogStrategyMalaysia(const std::string& device, float plateThreshold,
                                             float textThreshold, uint32_t plateRequests,
                                             uint32_t textRequests)
    : RecogStrategy("Malaysia", device, plateThreshold, textThreshold, plateRequests, textRequests) {}

// Reads one or two lines with the same recogniser. A two-line plate is rectified to twice the
// input height and cut in the middle: for an input of 94 x 24 that is 94 x 48, with rows 0 to 23
// as the top line and 24 to 47 as the bottom line. A one-line plate fills only bottom, as in the
// base class.
uint32_t RecogStrategyMalaysia::RecognizePlates(cv::Mat& crop, const std::vector<DetectionBox>& corners,
                                                cv::Mat& plateImage, std::vector<LicensePlateID>& top,
                                                std::vector<LicensePlateID>& bottom) {
    top.clear();
    bottom.clear();
    int width = 0, height = 0;
    if (!RecogniserInputSize(width, height)) return E_RECOG_FAIL;
    const float w = static_cast<float>(width), h = static_cast<float>(height);
    OpenVinoCtrl& network = Recogniser()->Network();
    cv::Mat bottomLine;
    // The check has to come before the rectification, because it may swap the colour channels of
    // crop.
    if (IsTwoLinePlate(crop, corners)) {
        if (!RectifyPlateByCorners(crop, corners, cv::Size2f(w, 2 * h), plateImage)) return E_RECOG_FAIL;
        // Both cuts below need the full size; cv::Mat raises an exception for a rectangle that
        // reaches outside the image.
        if (plateImage.cols < width || plateImage.rows < 2 * height) return E_INVALID_IMAGE;
        // The clone gives the half its own continuous pixels, while the cut alone would be a view
        // into plateImage with that image's row step.
        const cv::Mat topLine = plateImage(cv::Rect(0, 0, width, height)).clone();
        if (topLine.empty()) return E_INVALID_IMAGE;
        // The top line is started and fetched before the bottom line is submitted, so the two
        // results cannot change places. The status of that fetch is not looked at: reading goes on
        // with the bottom line, whose status becomes the result of the call.
        const uint32_t status = network.InferAsync(topLine);
        if (status != S_SUCCESS) return status;
        (void)Recogniser()->Fetch(top);
        bottomLine = plateImage(cv::Rect(0, height, width, height)).clone();
    } else {
        if (!RectifyPlateByCorners(crop, corners, cv::Size2f(w, h), plateImage)) return E_RECOG_FAIL;
        // This assignment shares the pixels with plateImage and copies nothing.
        bottomLine = plateImage;
    }
    if (bottomLine.empty()) return E_INVALID_IMAGE;
    const uint32_t status = network.InferAsync(bottomLine);
    if (status != S_SUCCESS) return status;
    return Recogniser()->Fetch(bottom);
}

namespace {

// The other eighteen countries differ only in their folder.
template <const char* Folder>
class CountryStrategy final : public RecogStrategy {
  public:
    CountryStrategy(const std::string& device, float plateThreshold, float textThreshold,
                    uint32_t plateRequests, uint32_t textRequests)
        : RecogStrategy(Folder, device, plateThreshold, textThreshold, plateRequests, textRequests) {}
};

}  // namespace

// A string literal cannot be a template argument, so the macro makes a named array for each
// country. LPR_COUNTRY_STRATEGY(Taiwan) defines kTaiwanFolder as "Taiwan" and the alias
// RecogStrategyTaiwan. The argument is thus also the folder name and has to be spelt as in
// CountryFolderName.
#define LPR_COUNTRY_STRATEGY(Name)            \
    namespace {                               \
    constexpr char k##Name##Folder[] = #Name; \
    }                                         \
    using RecogStrategy##Name = CountryStrategy<k##Name##Folder>;
// Malaysia is absent from the list because it has a class of its own above.
LPR_COUNTRY_STRATEGY(Taiwan)
LPR_COUNTRY_STRATEGY(Myanmar)
LPR_COUNTRY_STRATEGY(YRK)
LPR_COUNTRY_STRATEGY(France)
LPR_COUNTRY_STRATEGY(German)
LPR_COUNTRY_STRATEGY(California)
LPR_COUNTRY_STRATEGY(Vietnam)
LPR_COUNTRY_STRATEGY(UK)
LPR_COUNTRY_STRATEGY(Taiwan_Large)
LPR_COUNTRY_STRATEGY(Georgia)
LPR_COUNTRY_STRATEGY(Israel)
LPR_COUNTRY_STRATEGY(Italy)
LPR_COUNTRY_STRATEGY(Romania)
LPR_COUNTRY_STRATEGY(German_Border)
LPR_COUNTRY_STRATEGY(Columbia)
LPR_COUNTRY_STRATEGY(Massachusetts)
LPR_COUNTRY_STRATEGY(Philippines)
LPR_COUNTRY_STRATEGY(Indonesia)
#undef LPR_COUNTRY_STRATEGY

IRecogStrategy* CreateRecogStrategy(ILPREngineWithOpenVINO::COUNTRY country, const std::string& device,
                                    float plateThreshold, float textThreshold, uint32_t plateRequests,
                                    uint32_t textRequests) {
    // The null pointer passed in carries only a type and is never dereferenced; decltype picks the
    // class to create from it. The object comes from new and belongs to the caller. A failed build
    // leaves here as the constructor's exception, not as a null result.
    const auto make = [&](auto* tag) -> IRecogStrategy* {
        using Strategy = std::remove_pointer_t<decltype(tag)>;
        return new Strategy(device, plateThreshold, textThreshold, plateRequests, textRequests);
    };
    // The cast to unsigned sends negative values to the default branch too.
    switch (static_cast<uint32_t>(country)) {
        case 0:
            return make(static_cast<RecogStrategyTaiwan*>(nullptr));
        case 1:
            return make(static_cast<RecogStrategyMyanmar*>(nullptr));
        case 2:
            return make(static_cast<RecogStrategyYRK*>(nullptr));
        case 3:
            return make(static_cast<RecogStrategyFrance*>(nullptr));
        case 4:
            return make(static_cast<RecogStrategyGerman*>(nullptr));
        case 5:
            return make(static_cast<RecogStrategyCalifornia*>(nullptr));
        case 6:
            return make(static_cast<RecogStrategyVietnam*>(nullptr));
        case 7:
            return make(static_cast<RecogStrategyUK*>(nullptr));
        case 8:
            return make(static_cast<RecogStrategyTaiwan_Large*>(nullptr));
        case 9:
            return make(static_cast<RecogStrategyGeorgia*>(nullptr));
        case 10:
            return make(static_cast<RecogStrategyIsrael*>(nullptr));
        case 11:
            return make(static_cast<RecogStrategyItaly*>(nullptr));
        case 12:
            return make(static_cast<RecogStrategyMalaysia*>(nullptr));
        case 13:
            return make(static_cast<RecogStrategyRomania*>(nullptr));
        case 14:
            return make(static_cast<RecogStrategyGerman_Border*>(nullptr));
        case 15:
            return make(static_cast<RecogStrategyColumbia*>(nullptr));
        case 16:
            return make(static_cast<RecogStrategyMassachusetts*>(nullptr));
        case 17:
            return make(static_cast<RecogStrategyPhilippines*>(nullptr));
        case 18:
            return make(static_cast<RecogStrategyIndonesia*>(nullptr));
        // An unknown number, such as 19, gives nullptr without an exception, so callers have to
        // handle both this and a throwing constructor.
        default:
            return nullptr;
    }
}

}  // namespace Quillon::inline inferplate_impl
