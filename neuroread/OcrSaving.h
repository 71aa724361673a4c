// Optional picture saving of the worker ([Engine] bSaveLPD / SaveLPDPath of Readmill.ini): input frames
// and results go below the save folder, in a folder per date ("%4d%2d%2d", blank-padded) and a
// sub-folder per slot. The save folder itself is never created; saving errors are not reported.
#pragma once

#include <cstdint>
#include <filesystem>
#include <mutex>
#include <string>

#include "platform/base/time.h"

namespace neuroread {

struct SaveSettings {
    bool save = false;
    std::filesystem::path folder;  // empty: nothing is saved
};

// Written by the keep-alive thread every 500 ms, read by the slot threads: readers take a copy.
class SharedSaveSettings {
  public:
    SaveSettings Get() const {
        std::lock_guard<std::mutex> hold(lock_);
        return value_;
    }
    void Set(SaveSettings v) {
        std::lock_guard<std::mutex> hold(lock_);
        value_ = std::move(v);
    }

  private:
    mutable std::mutex lock_;
    SaveSettings value_;
};

// Reads [Engine] bSaveLPD (default 0) and SaveLPDPath (default empty, at most 260 characters).
SaveSettings ReadSaveSettings(const std::filesystem::path& iniFile);

// "<folder>/<yyyy mm dd>/<slot>" for the date of `date`, each level created when missing (the save
// folder itself only when it exists already). Empty when the folders cannot be made.
std::filesystem::path SlotSaveFolder(const std::filesystem::path& folder, const platform::SystemTime& date,
                                     int slot);

// "%02d%02d%02d%03d" of the time's hour, minute, second and milliseconds.
std::string TimeStem(const platform::SystemTime& t);

// Writes a blue-green-red picture as JPEG (the encoder's default quality); false on any error.
bool WriteBgrJpeg(const std::filesystem::path& file, const uint8_t* bgr, int width, int height);

}  // namespace neuroread
