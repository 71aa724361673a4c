// The control object: construction, window life, drawing, persistence and the methods of its
// dispatch interface (see carglyph_ctrl.h). Every slot access holds that slot's lock for its whole
// length, and no method holds two slot locks at once.
#include "carglyph/control/carglyph_ctrl.h"

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstring>
#include <new>

#include "carglyph/control/type_library.h"
#include "platform/base/file_version.h"
#include "platform/base/paths.h"
#include "platform/base/text.h"
#include "platform/com/bstr.h"
#include "platform/ui/platform_dialogs.h"

namespace carglyph {
namespace {

using namespace platform::com;
using SlotLock = platform::ScopedLock<platform::CriticalSection>;

// Cmd values of SetInfoByEngine.
constexpr int32_t kSetRegions = 12;
// SetInfoByEngine looks at neither value for this command.
constexpr int32_t kClearRegions = 13;

// A null text gives an empty string, so the handlers can pass on an argument as it comes.
// Otherwise the text is read up to its first zero unit.
std::string Utf8Of(const char16_t* text) {
    std::string out;
    if (text) platform::Utf16ToUtf8(std::u16string_view(text), out);
    return out;
}

VARIANT TextResult(const std::string& text) {
    std::wstring wide;
    platform::Utf8ToWide(text, wide);
    return MakeBstr(wide);  // throws std::bad_alloc, which the caller sees as out of memory
}

// The folder of the module that holds this code.
std::filesystem::path OwnFolder() {
    // The address of a static of this code lies inside this module, so the lookup finds the
    // module's folder and not that of the program that hosts the control.
    static const int anchor = 0;
    return platform::ModuleFolderOf(&anchor);
}

// The order is top, bottom, left, right, unlike the region rectangles of SetInfoByEngine, which
// start with left. A box with top 10, bottom 30, left 5 and right 95 gives "10,30,5,95". Four
// numbers of at most 11 characters, three commas and the end mark need 48 bytes, so 64 are enough.
std::string Rect4(const PlateRect& r) {
    char text[64];
    std::snprintf(text, sizeof text, "%d,%d,%d,%d", r.top, r.bottom, r.left, r.right);
    return text;
}

// Plate 0 of a slot, or null when the slot holds none.
const PlateResult* PlateZero(const EngineSlot& slot) {
    // The pointer returned leads into the engine's own results, so the caller must hold the slot's
    // lock from before this call until it has finished reading.
    if (!slot.engine || slot.engine->PlateResultCount <= 0) return nullptr;
    return &slot.engine->PlateResults[0];
}

// The 16-bit boolean of a VARIANT argument as the command methods read it (its type unchecked).
bool BoolOf(const VARIANT* v) { return v && v->boolVal != VARIANT_FALSE; }

}  // namespace

// Fills the dispatch table only. The folder, the version and the empty slots are set up in
// OnCreate, and the engine of slot 0 in VyrLPRInitialize.
CCarglyphCtrl::CCarglyphCtrl() : OleControl(CarglyphDispatchDesc()) { RegisterMethods(); }

CCarglyphCtrl::~CCarglyphCtrl() = default;

// ---------------------------------------------------------------------------------------------------
// Window life, drawing, persistence

int CCarglyphCtrl::OnCreate() {
    if (OleControl::OnCreate() == -1) return -1;
    // Cleared before the slots are closed, so a window created again needs VyrLPRInitialize once
    // more before the methods that test this flag do any work.
    initialised_ = 0;
    for (int32_t i = 0; i < kSlots; ++i) {
        SlotLock guard(slotLocks_[i]);
        CloseSlot(slots_[i]);
        slots_[i].recognitionTime = 0;
    }
    folder_ = OwnFolder();
    if (folder_.empty()) {
        MessageBox(L"Marquill CCarglyphCtrl::OnCreate(): Get app path failed!", platform::ui::MB_OK);
        folder_.clear();
        return -1;
    }
    versionNumber_ = 0;
    // The folder is handed over with version 0 first, so config_ has it even if the version cannot
    // be read and the function returns early. The second call below replaces the 0 with the number
    // read.
    config_.SetControl(folder_, versionNumber_);
    platform::ModuleVersion version;
    const platform::VersionRead read = platform::ReadFileVersion(ControlFile(), version);
    if (read != platform::VersionRead::Read) {
        MessageBox(L"Marquill CCarglyphCtrl::OnCreate(): Unable to get engine version!", platform::ui::MB_OK);
        // A file without a version block gives -1, any other read failure 102. In both cases
        // folder_ stays set and versionNumber_ stays 0.
        return read == platform::VersionRead::NoBlock ? -1 : 102;
    }
    versionNumber_ = platform::VersionNumber(version);
    config_.SetControl(folder_, versionNumber_);
    return 0;
}

void CCarglyphCtrl::OnDestroy() {
    for (int32_t i = 0; i < kSlots; ++i) {
        // Recognition runs under the same lock, so one in progress on this slot ends before its
        // engine is closed.
        SlotLock guard(slotLocks_[i]);
        CloseSlot(slots_[i]);
    }
}

// Touches no slot and takes no lock, so a repaint does not wait for a recognition.
void CCarglyphCtrl::OnDraw(DrawContext& dc, const platform::ui::RECT& bounds, const platform::ui::RECT&) {
    dc.FillRect(bounds, StockBrush::White);
    dc.Ellipse(bounds);
}

void CCarglyphCtrl::DoPropExchange(PropExchange& px) {
    // The version is exchanged before the base class's properties. Saving and loading share this
    // code, so a change of order would affect state that was saved earlier.
    px.ExchangeVersion(0x10000);
    OleControl::DoPropExchange(px);
}

void CCarglyphCtrl::OnResetState() { OleControl::OnResetState(); }

// ---------------------------------------------------------------------------------------------------
// Methods

int32_t CCarglyphCtrl::CheckState() const { return initialised_ ? kDone : kNotInitialised; }

int32_t CCarglyphCtrl::RecognizeFromFile(const std::string& path, const std::string& fileName) {
    if (!initialised_) return kNotInitialised;
    const std::string full = path + "/" + fileName;
    SlotLock guard(slotLocks_[0]);
    EngineSlot& slot = slots_[0];
    if (!slot.engine) return kSlotNotOpen;
    if (!LoadImageFile(full, slot)) return kFileNotLoaded;
    // Set only once the image has loaded, so after a failed load method 5 still gives the name
    // before it. It is kept even when no plate is found. The name is stored without its folder,
    // under the lock of slot 0, which method 5 takes as well.
    lastFileName_ = fileName;
    return RecognizeSlot(slot) ? kDone : kNoPlate;
}

// A repeated call answers kDone without reading the configuration again. Each step that can fail
// has a code of its own, and initialised_ is set last, so after a failure the caller can simply
// call again.
int32_t CCarglyphCtrl::VyrLPRInitialize() {
    if (initialised_) return kDone;
    if (folder_.empty() || !platform::FolderExists(folder_)) return kNoControlFolder;
    if (!config_.LoadLaneConfig()) return kNoConfiguration;
    {
        SlotLock guard(slotLocks_[0]);
        // Slot 0 is opened for camera 0 at 720 by 576. It serves the methods that take no engine
        // index.
        if (!OpenSlot(slots_[0], 0, 720, 576, 24, 0)) return kNoSlotZeroEngine;
    }
    initialised_ = 1;
    return kDone;
}

int32_t CCarglyphCtrl::RecognizeFromMemoryRGB(IDispatch* picture, bool inverse) {
    if (!initialised_) return kNotInitialised;
    SlotLock guard(slotLocks_[0]);
    if (!slots_[0].engine) return kSlotNotOpen;
    // LoadPictureBits is not told a slot, so it has to run while the lock of slot 0 is held, and
    // the recognition follows under that same lock so that no other call can change the slot in
    // between.
    if (!LoadPictureBits(picture, inverse ? 1 : 0)) return kPictureNotTaken;
    return RecognizeSlot(slots_[0]) ? kDone : kNoPlate;
}

int32_t CCarglyphCtrl::OpenEngine(int32_t camera, int32_t width, int32_t height) {
    // The cast makes one comparison reject both ends: camera -1 becomes 4294967295, which is above
    // the limit. The answer 0 can stand for failure because slot 0 is not given out here.
    if (!initialised_ || static_cast<uint32_t>(camera) >= static_cast<uint32_t>(LaneConfig::kLanes)) return 0;
    // Starts at 1, as slot 0 belongs to VyrLPRInitialize. The first slot found empty decides the
    // answer: with engines 1 and 3 open it is slot 2, and if that one does not open the answer is
    // 0, without a try at slot 4.
    for (int32_t i = 1; i < kSlots; ++i) {
        {
            SlotLock guard(slotLocks_[i]);
            if (slots_[i].engine) continue;
        }
        SlotLock guard(slotLocks_[i]);
        return OpenSlot(slots_[i], camera, width, height, 24, 0) ? i : 0;
    }
    return 0;
}

// The index is tested before initialised_, so a bad index gets its own code even before
// initialisation; the other by-engine methods that return codes do the same. Index 0 counts as
// bad, so slot 0 cannot be closed from here. A closed index may be given out again by OpenEngine.
int32_t CCarglyphCtrl::CloseEngine(int32_t index) {
    if (!IsEngineIndex(index)) return kBadEngineIndex;
    if (!initialised_) return kNotInitialised;
    SlotLock guard(slotLocks_[index]);
    if (!slots_[index].engine) return kSlotNotOpen;
    CloseSlot(slots_[index]);
    return kDone;
}

// Takes the whole file name in one piece and leaves lastFileName_ alone, so method 5 goes on
// telling of slot 0.
int32_t CCarglyphCtrl::RecognizeFromFileByEngine(int32_t index, const std::string& fullName) {
    if (!IsEngineIndex(index)) return kBadEngineIndex;
    if (!initialised_) return kNotInitialised;
    SlotLock guard(slotLocks_[index]);
    EngineSlot& slot = slots_[index];
    if (!slot.engine) return kSlotNotOpen;
    if (!LoadImageFile(fullName, slot)) return kFileNotLoaded;
    return RecognizeSlot(slot) ? kDone : kNoPlate;
}

int32_t CCarglyphCtrl::RecognizeFromMemoryByEngine(int32_t index, const void* record, bool vflip) {
    if (!IsEngineIndex(index)) return kBadEngineIndex;
    if (!initialised_) return kNotInitialised;
    SlotLock guard(slotLocks_[index]);
    EngineSlot& slot = slots_[index];
    if (!slot.engine) return kSlotNotOpen;
    // The record has no type of its own here; the caller must pass the address of a RawFrameHeader
    // that stays valid until the call returns.
    if (!LoadRawFrame(slot, static_cast<const RawFrameHeader*>(record), vflip ? 1 : 0))
        return kPictureNotTaken;
    return RecognizeSlot(slot) ? kDone : kNoPlate;
}

int32_t CCarglyphCtrl::SetParamByEngine(int32_t index, const std::string& command) {
    if (!IsEngineIndex(index)) return kBadEngineIndex;
    if (!initialised_) return kNotInitialised;
    SlotLock guard(slotLocks_[index]);
    if (!slots_[index].engine) return kSlotNotOpen;
    // kDone says that the text was handed to the engine, not what the engine made of it.
    slots_[index].engine->ParseParams(command.c_str());
    return kDone;
}

int32_t CCarglyphCtrl::GetRecogTickByEngine(int32_t index) {
    if (!IsEngineIndex(index)) return kBadEngineIndex;
    if (!initialised_) return kNotInitialised;
    SlotLock guard(slotLocks_[index]);
    EngineSlot& slot = slots_[index];
    if (!slot.engine) return kSlotNotOpen;
    const int32_t time = slot.recognitionTime;
    // Reading clears the time, so the second of two calls in a row answers 0.
    slot.recognitionTime = 0;
    return time;
}

// Reads the file anew on each call instead of using versionNumber_, so it can also answer before
// OnCreate has run, when folder_ is still empty and the module's own folder is looked up. An
// unreadable version gives 0, whatever the cause.
int32_t CCarglyphCtrl::GetVersion() const {
    platform::ModuleVersion version;
    const std::filesystem::path folder = folder_.empty() ? OwnFolder() : folder_;
    if (platform::ReadFileVersion(folder / "libCarglyph.so", version) != platform::VersionRead::Read)
        return 0;
    return platform::VersionNumber(version);
}

void CCarglyphCtrl::SetInfoByEngine(int32_t index, int32_t cmd, VARIANT* value1, VARIANT* value2,
                                    VARIANT& result) {
    // Set first, so that each early return below, and a command that is neither of the two,
    // answers False.
    result = MakeBool(false);
    if (!initialised_ || !IsEngineIndex(index)) return;
    SlotLock guard(slotLocks_[index]);
    EngineSlot& slot = slots_[index];
    if (!slot.engine) return;
    RegionList& regions = slot.engine->Regions;
    if (cmd == kSetRegions) {
        // Both types must match exactly. The second value is declared as a reference to a string,
        // but only its pointer is used, and no string is read through it.
        if (!value1 || value1->vt != VT_I4 || !value2 || value2->vt != (VT_BYREF | VT_BSTR)) return;
        const int32_t count = value1->lVal;
        const void* rects = value2->pbstrVal;
        if (count < 0 || count > 100 || !rects) return;
        // The pointer is the address of `count` rectangles of four int32: left, top, right, bottom.
        static_assert(sizeof(RegionList::Rect) == 16);
        // The limit of 100 above keeps the copy within bounds. Three regions copy 48 bytes; the
        // entries after them keep their old contents, and count tells how many are in force. A
        // count of 0 is accepted and copies nothing.
        regions.count = count;
        std::memcpy(regions.rects, rects, static_cast<size_t>(count) * sizeof(RegionList::Rect));
        result = MakeBool(true);
    } else if (cmd == kClearRegions) {
        regions.count = 0;
        std::fill(std::begin(regions.rects), std::end(regions.rects), RegionList::Rect{});
        result = MakeBool(true);
    }
}

// Does not test initialised_; an index out of range or a slot without an engine is what gives
// False here.
void CCarglyphCtrl::SetDebugInfoByEngine(int32_t index, int32_t cmd, VARIANT* value1, VARIANT& result) {
    result = MakeBool(false);
    if (!IsEngineIndex(index)) return;
    SlotLock guard(slotLocks_[index]);
    EngineSlot& slot = slots_[index];
    if (!slot.engine) return;
    CarglyphEngineParams& p = slot.engine->Params;
    // From here on the answer starts out empty, so a command that sets something, or an unknown
    // one, returns an empty value, which a caller can tell from the False of a missing engine.
    // Only the commands that read put a value in.
    VariantInit(&result);
    // Setters and readers come in pairs on the same parameter: 1 and 2, 3 and 4, 7 and 8, 9 and
    // 10. The pair for Enable2Row is the other way round, with 14 reading and 15 setting.
    switch (cmd) {
        case 1:
            p.RecognitionLoop = value1 ? value1->lVal : 0;
            break;
        case 2:
            result = MakeI4(p.RecognitionLoop);
            break;
        case 3:
            p.EnableColorInverse = BoolOf(value1);
            break;
        case 4:
            result = MakeBool(p.EnableColorInverse);
            break;
        case 6:
            result = MakeBool(false);  // answered with a fixed value
            break;
        case 7:
            p.SlopeDetection = BoolOf(value1) ? 1 : 0;
            break;
        case 8:
            result = MakeBool(p.SlopeDetection != 0);
            break;
        case 9:
            p.SlantDetection = BoolOf(value1) ? 1 : 0;
            break;
        case 10:
            result = MakeBool(p.SlantDetection != 0);
            break;
        case 11:
            // An engine may be open with no model, which counts as 0 classes.
            result = MakeI4(slot.engine->Model ? slot.engine->Model->classCount : 0);
            break;
        case 14:
            result = MakeBool(p.Enable2Row);
            break;
        case 15:
            p.Enable2Row = BoolOf(value1);
            break;
        default:
            break;
    }
}

// ---------------------------------------------------------------------------------------------------
// Results of a slot

std::string CCarglyphCtrl::CarId(int32_t index) {
    // The index is not checked in this or the other readers of slot results. Callers must pass 0
    // or an index that IsEngineIndex accepts, as the handlers in RegisterMethods do.
    if (!initialised_) return {};
    SlotLock guard(slotLocks_[index]);
    const PlateResult* plate = PlateZero(slots_[index]);
    // strnlen stops at the end of the array, so a text that fills it without an end mark is still
    // read within bounds.
    return plate ? std::string(plate->Text, strnlen(plate->Text, sizeof plate->Text)) : std::string();
}

int32_t CCarglyphCtrl::CarIdNumber(int32_t index) {
    if (!initialised_) return 0;
    SlotLock guard(slotLocks_[index]);
    const PlateResult* plate = PlateZero(slots_[index]);
    return plate ? plate->CharCount : 0;
}

int32_t CCarglyphCtrl::CarIdVerify(int32_t index, int32_t which) {
    if (!initialised_) return 0;
    SlotLock guard(slotLocks_[index]);
    const PlateResult* plate = PlateZero(slots_[index]);
    // Positions count from 0: a plate of 7 characters has 0 to 6. The 40 holds the index within
    // the rate array even if the engine reports more characters.
    if (!plate || which < 0 || which >= std::min(plate->CharCount, 40)) return 0;
    // Brings the rate into 0 to 100, so 130 gives 100 and -5 gives 0. A 0 therefore also stands
    // for no plate or a position out of range.
    return std::clamp(plate->CharRate[which], 0, 100);
}

std::string CCarglyphCtrl::PlateLocation(int32_t index) {
    if (!initialised_) return {};
    SlotLock guard(slotLocks_[index]);
    const PlateResult* plate = PlateZero(slots_[index]);
    return plate ? Rect4(plate->Box) : std::string();
}

// Joins the boxes in character order, each as Rect4 writes it, with semicolons between them and
// none at the end: two characters may give "10,30,5,15;10,30,17,27".
std::string CCarglyphCtrl::CharLocation(int32_t index) {
    if (!initialised_) return {};
    SlotLock guard(slotLocks_[index]);
    const PlateResult* plate = PlateZero(slots_[index]);
    std::string text;
    if (!plate) return text;
    for (int32_t j = 0; j < std::min(plate->CharCount, 40); ++j) {
        if (j > 0) text += ";";
        text += Rect4(plate->CharRect[j]);
    }
    return text;
}

std::string CCarglyphCtrl::MultiCarsData(int32_t index) {
    if (!initialised_) return {};
    SlotLock guard(slotLocks_[index]);
    const EngineSlot& slot = slots_[index];
    std::string text;
    if (!slot.engine) return text;
    // Holds the count to 0 to 8, so a negative count gives an empty text and a larger one does not
    // run past the results.
    const int32_t plates = std::clamp(slot.engine->PlateResultCount, 0, 8);
    for (int32_t k = 0; k < plates; ++k) {
        const PlateResult& r = slot.engine->PlateResults[k];
        const std::string id(r.Text, strnlen(r.Text, sizeof r.Text));
        const int32_t chars = std::min(r.CharCount, 40);
        // A plate without characters or text is left out altogether, so the answer may hold fewer
        // groups than the engine counted.
        if (chars <= 0 || id.empty()) continue;
        // Plates follow each other with nothing between them. One of two characters reads
        // "(ID:A1)(POS:10,30,5,95)(RATE:90,85)(CHARPOS:10,30,5,15;10,30,17,27)". The rates are
        // written as stored, without the limits of CarIdVerify.
        text += "(ID:" + id + ")(POS:" + Rect4(r.Box) + ")(RATE:";
        for (int32_t j = 0; j < chars; ++j)
            text += std::to_string(r.CharRate[j]) + (j + 1 < chars ? "," : "");
        text += ")(CHARPOS:";
        for (int32_t j = 0; j < chars; ++j) text += Rect4(r.CharRect[j]) + (j + 1 < chars ? ";" : "");
        text += ")";
    }
    return text;
}

// ---------------------------------------------------------------------------------------------------
// The dispatch table

void CCarglyphCtrl::RegisterMethods() {
    // The handlers run long after this function has returned, so they capture these helpers by
    // copy; a capture by reference would be left pointing at dead locals.
    auto longResult = [](VARIANT& r, int32_t v) { r = MakeI4(v); };
    auto boolResult = [](VARIANT& r, bool v) { r = MakeBool(v); };
    // By-engine readers answer 0 or an empty text for an index outside 1 to 255.
    auto engineText = [this](CallArgs& a, VARIANT& r, std::string (CCarglyphCtrl::*read)(int32_t)) {
        // Checks the index once for all the text readers, which use it unchecked to pick a slot.
        const int32_t index = a.Long(0);
        r = TextResult(IsEngineIndex(index) ? (this->*read)(index) : std::string());
    };

    dispatch_.On(1, [=, this](CallArgs&, VARIANT& r) { longResult(r, CheckState()); });
    dispatch_.On(2, [this](CallArgs&, VARIANT& r) { r = TextResult(CarId(0)); });
    dispatch_.On(3, [=, this](CallArgs&, VARIANT& r) { longResult(r, CarIdNumber(0)); });
    dispatch_.On(4, [=, this](CallArgs& a, VARIANT& r) { longResult(r, CarIdVerify(0, a.Long(0))); });
    dispatch_.On(5, [this](CallArgs&, VARIANT& r) {
        std::string name;
        if (initialised_) {
            // RecognizeFromFile writes the name under this lock. The copy is taken inside it, and
            // the result text is made after the lock is released.
            SlotLock guard(slotLocks_[0]);
            if (slots_[0].engine) name = lastFileName_;
        }
        r = TextResult(name);
    });
    dispatch_.On(6, [this](CallArgs&, VARIANT& r) { r = TextResult(PlateLocation(0)); });
    dispatch_.On(8, [=, this](CallArgs& a, VARIANT& r) {
        longResult(r, RecognizeFromFile(Utf8Of(a.Str(0)), Utf8Of(a.Str(1))));
    });
    // Recognises nothing: the answer is one of two fixed codes, chosen by initialised_.
    dispatch_.On(9, [=, this](CallArgs&, VARIANT& r) {
        longResult(r, initialised_ ? kMultFilesInitialised : kNotInitialised);
    });
    dispatch_.On(10, [=](CallArgs&, VARIANT& r) { boolResult(r, true); });
    dispatch_.On(11, [=](CallArgs&, VARIANT& r) { boolResult(r, true); });
    dispatch_.On(13, [=, this](CallArgs&, VARIANT& r) { longResult(r, VyrLPRInitialize()); });
    dispatch_.On(14, [this](CallArgs&, VARIANT& r) { r = TextResult(CharLocation(0)); });
    // An argument of -10001 answers 0 whatever the state; any other gives the same answer as
    // method 1.
    dispatch_.On(
        15, [=, this](CallArgs& a, VARIANT& r) { longResult(r, a.Long(0) == -10001 ? 0 : CheckState()); });
    dispatch_.On(16, [=, this](CallArgs& a, VARIANT& r) {
        longResult(r, RecognizeFromMemoryRGB(a.Dispatch(0), a.Bool(1)));
    });
    dispatch_.On(19, [=, this](CallArgs& a, VARIANT& r) {
        longResult(r, OpenEngine(a.Long(0), a.Long(1), a.Long(2)));
    });
    dispatch_.On(20, [=, this](CallArgs& a, VARIANT& r) { longResult(r, CloseEngine(a.Long(0))); });
    dispatch_.On(21, [=, this](CallArgs& a, VARIANT& r) {
        longResult(r, RecognizeFromFileByEngine(a.Long(0), Utf8Of(a.Str(1))));
    });
    dispatch_.On(22, [=](CallArgs& a, VARIANT& r) { engineText(a, r, &CCarglyphCtrl::CarId); });
    // The index is checked here because CarIdNumber has no check of its own; one out of range
    // answers 0, the same as no plate.
    dispatch_.On(23, [=, this](CallArgs& a, VARIANT& r) {
        longResult(r, IsEngineIndex(a.Long(0)) ? CarIdNumber(a.Long(0)) : 0);
    });
    dispatch_.On(24, [=, this](CallArgs& a, VARIANT& r) {
        longResult(r, IsEngineIndex(a.Long(0)) ? CarIdVerify(a.Long(0), a.Long(1)) : 0);
    });
    dispatch_.On(25, [=](CallArgs& a, VARIANT& r) { engineText(a, r, &CCarglyphCtrl::PlateLocation); });
    dispatch_.On(26, [=, this](CallArgs&, VARIANT& r) { longResult(r, GetVersion()); });
    // Argument 2 is not read; the flip flag is argument 3.
    dispatch_.On(27, [=, this](CallArgs& a, VARIANT& r) {
        // The picture argument carries the address of a raw frame record, not an object.
        longResult(r, RecognizeFromMemoryByEngine(a.Long(0), a.Dispatch(1), a.Bool(3)));
    });
    dispatch_.On(28, [=, this](CallArgs& a, VARIANT& r) {
        longResult(r, SetParamByEngine(a.Long(0), Utf8Of(a.Str(1))));
    });
    dispatch_.On(29, [=](CallArgs& a, VARIANT& r) { engineText(a, r, &CCarglyphCtrl::MultiCarsData); });
    dispatch_.On(30, [=, this](CallArgs& a, VARIANT& r) { longResult(r, GetRecogTickByEngine(a.Long(0))); });
    dispatch_.On(31, [=](CallArgs& a, VARIANT& r) { engineText(a, r, &CCarglyphCtrl::CharLocation); });
    // Gets the result itself instead of going through longResult, since the method decides the
    // answer's type and sets it on every path.
    dispatch_.On(32, [this](CallArgs& a, VARIANT& r) {
        SetInfoByEngine(a.Long(0), a.Long(1), a.Var(2), a.Var(3), r);
    });
    dispatch_.On(
        33, [this](CallArgs& a, VARIANT& r) { SetDebugInfoByEngine(a.Long(0), a.Long(1), a.Var(2), r); });
}

}  // namespace carglyph
