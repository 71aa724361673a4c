// The Carglyph control: 256 engine slots, each with its own reader engine, frame buffer and lock,
// reached through one dispatch interface. Slot 0 serves the single-picture calls and is opened by the
// first successful VyrLPRInitialize; slots 1 to 255 are opened per camera picture size by OpenEngine.
// Pictures enter a slot from files, picture objects or raw frames (intake.cpp), and RecognizeSlot runs
// the engine's frame pipeline on what the slot holds. Texts inside the control are UTF-8.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

#include "carglyph/control/raw_frame.h"
#include "carglyph/engine/engine.h"
#include "carglyph/engine/lane_config.h"
#include "platform/base/locks.h"
#include "platform/com/control.h"

namespace carglyph {

struct EngineSlot {
    std::unique_ptr<CarglyphEngine> engine;  // null while the slot is closed
    std::unique_ptr<uint8_t[]> frame;        // (width + 16) x height x 4 bytes
    int32_t width = 0;
    int32_t height = 0;
    int16_t bitsPerPixel = 0;
    uint8_t inverse = 0;
    uint8_t half = 0;
    int32_t recognitionTime = 0;  // milliseconds of the last RecognizeSlot
};

// Status codes of the methods that answer a number.
enum CarglyphStatus : int32_t {
    kDone = 0,
    kMultFilesInitialised = 1,
    kFileNotLoaded = 5,
    kNoPlate = 7,
    kNotInitialised = 9,
    kBadEngineIndex = 20,
    kSlotNotOpen = 21,
    kNoControlFolder = 40,
    kNoConfiguration = 51,
    kNoSlotZeroEngine = 60,
    kPictureNotTaken = 80,
};

class CCarglyphCtrl : public platform::com::OleControl {
  public:
    static constexpr int32_t kSlots = 256;

    CCarglyphCtrl();
    ~CCarglyphCtrl() override;

  protected:
    int OnCreate() override;
    void OnDestroy() override;
    void OnDraw(platform::com::DrawContext& dc, const platform::ui::RECT& bounds,
                const platform::ui::RECT& invalid) override;
    void DoPropExchange(platform::com::PropExchange& px) override;
    void OnResetState() override;

  private:
    // --- methods of the dispatch interface ---
    int32_t CheckState() const;
    int32_t RecognizeFromFile(const std::string& path, const std::string& fileName);
    int32_t VyrLPRInitialize();
    int32_t RecognizeFromMemoryRGB(IDispatch* picture, bool inverse);
    int32_t OpenEngine(int32_t camera, int32_t width, int32_t height);
    int32_t CloseEngine(int32_t index);
    int32_t RecognizeFromFileByEngine(int32_t index, const std::string& fullName);
    int32_t RecognizeFromMemoryByEngine(int32_t index, const void* record, bool vflip);
    int32_t SetParamByEngine(int32_t index, const std::string& command);
    int32_t GetRecogTickByEngine(int32_t index);
    int32_t GetVersion() const;
    void SetInfoByEngine(int32_t index, int32_t cmd, platform::com::VARIANT* value1,
                         platform::com::VARIANT* value2, platform::com::VARIANT& result);
    void SetDebugInfoByEngine(int32_t index, int32_t cmd, platform::com::VARIANT* value1,
                              platform::com::VARIANT& result);

    // --- readers of a slot's plate 0 and its result texts (under the slot's lock) ---
    std::string CarId(int32_t slot);
    int32_t CarIdNumber(int32_t slot);
    int32_t CarIdVerify(int32_t slot, int32_t which);
    std::string PlateLocation(int32_t slot);
    std::string CharLocation(int32_t slot);
    std::string MultiCarsData(int32_t slot);

    // --- slots and intake (intake.cpp); callers hold the slot's lock ---
    bool OpenSlot(EngineSlot& slot, int32_t lane, int32_t width, int32_t height, int16_t bitsPerPixel,
                  uint8_t inverse);
    bool LoadImageFile(const std::string& path, EngineSlot& slot);
    bool LoadPictureBits(IDispatch* picture, uint8_t inverse);
    bool LoadRawFrame(EngineSlot& slot, const RawFrameHeader* record, uint8_t inverse);
    bool RecognizeSlot(EngineSlot& slot);
    void CloseSlot(EngineSlot& slot);

    // 0 when index is a by-engine slot number (1 to 255); else kBadEngineIndex.
    static bool IsEngineIndex(int32_t index) { return index >= 1 && index < kSlots; }
    // The control's own file, from which the version record is read.
    std::filesystem::path ControlFile() const { return folder_ / "libCarglyph.so"; }
    void RegisterMethods();

    int32_t initialised_ = 0;
    std::filesystem::path folder_;
    int32_t versionNumber_ = 0;
    std::string lastFileName_;
    platform::CriticalSection slotLocks_[kSlots];
    LaneConfig config_;  // the configuration path, lock, country, lane strings and weight paths
    EngineSlot slots_[kSlots];
};

}  // namespace carglyph
