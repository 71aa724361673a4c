// What the control's tests and benchmark share: a copy of the built control library in a folder of
// its own beside a written "VyrKPEConfig.ini" (its version record patched when asked), registered in
// the sandbox's registry, created by ProgID in a UI-model window and driven through Invoke only.
#pragma once

#include <dlfcn.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "platform/base/file_version.h"
#include "platform/base/text.h"
#include "platform/com/bstr.h"
#include "platform/com/dispatch.h"
#include "platform/com/host.h"
#include "platform/ui/window.h"

namespace carglyph::testing {

namespace fs = std::filesystem;
using platform::com::HRESULT;
using platform::com::VARIANT;

inline constexpr const wchar_t* kProgId = L"CARGLYPH.CarglyphCtrl.1";

// Dispatch ids of the control's methods.
enum Method : platform::com::DISPID {
    kCheckState = 1,
    kGetCarID = 2,
    kGetCarIDNumber = 3,
    kGetCarIDVerify = 4,
    kGetFilename = 5,
    kGetPlateLocation = 6,
    kRecognizeFromFile = 8,
    kRecognizeFromMultFiles = 9,
    kVyrLPRInitialize = 13,
    kGetCharLocation = 14,
    kGetErrorMessage = 15,
    kRecognizeFromMemoryRGB = 16,
    kOpenEngine = 19,
    kCloseEngine = 20,
    kRecognizeFromFileByEngine = 21,
    kGetCarIDByEngine = 22,
    kGetCarIDNumberByEngine = 23,
    kGetCarIDVerifyByEngine = 24,
    kGetPlateLocationByEngine = 25,
    kGetVersion = 26,
    kRecognizeFromMemoryByEngine = 27,
    kSetParamByEngine = 28,
    kGetMultiCarsDataByEngine = 29,
    kGetRecogTickByEngine = 30,
    kGetCharLocationByEngine = 31,
    kSetInfoByEngine = 32,
    kSetDebugInfoByEngine = 33,
};

// Lane 1 reads 5 times, lane 4 three times: which lane a slot took shows in its RecognitionLoop.
inline constexpr const char* kDefaultConfig =
    "[Common]\nCountry=Global\n[Lane1]\nRecognitionLoop=5\n[Lane4]\nRecognitionLoop=3\n";

inline std::vector<uint8_t> ReadBytes(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline bool WriteBytes(const fs::path& file, const void* data, size_t size) {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(static_cast<const char*>(data), static_cast<std::streamsize>(size));
    return static_cast<bool>(out);
}

// The version words of the library's record set to a.b.c.d.
inline std::function<void(std::vector<uint8_t>&)> WithVersion(uint16_t a, uint16_t b, uint16_t c,
                                                              uint16_t d) {
    return [=](std::vector<uint8_t>& bytes) {
        const size_t at = platform::FindVersionBlock(bytes.data(), bytes.size());
        if (at == bytes.size()) return;
        const platform::VersionBlock block = platform::MakeVersionBlock(a, b, c, d);
        const size_t fixed = at + offsetof(platform::VersionBlock, fixed);
        std::memcpy(bytes.data() + fixed, &block.fixed, sizeof block.fixed);
    };
}
// The record's key broken: the file carries no version record.
inline void WithoutVersionRecord(std::vector<uint8_t>& bytes) {
    const size_t at = platform::FindVersionBlock(bytes.data(), bytes.size());
    if (at != bytes.size()) bytes[at] = 'X';
}
// The record without its fixed part.
inline void WithoutFixedPart(std::vector<uint8_t>& bytes) {
    const size_t at = platform::FindVersionBlock(bytes.data(), bytes.size());
    if (at == bytes.size()) return;
    const uint16_t none = 0;
    std::memcpy(bytes.data() + at + offsetof(platform::VersionBlock, valueLength), &none, sizeof none);
}

// The character model resource broken (its class count made impossible): engines are built without
// a model, which keeps many of them small.
inline void WithoutCharacterModel(std::vector<uint8_t>& bytes) {
    const std::vector<uint8_t> model = ReadBytes(LPR_COMMITTED_MODEL);
    if (model.size() < 64) return;
    const auto at = std::search(bytes.begin(), bytes.end(), model.begin(), model.begin() + 64);
    if (at == bytes.end()) return;
    const int32_t impossible = 0x7FFFFFFF;
    std::memcpy(&*at + 8, &impossible, sizeof impossible);
}

// Copies the control library into `folder` (patched by `patch`) with `config` as its configuration
// file (none when null); the copy's path.
inline fs::path InstallControl(const fs::path& folder, const char* config = kDefaultConfig,
                               const std::function<void(std::vector<uint8_t>&)>& patch = {}) {
    fs::create_directories(folder);
    std::vector<uint8_t> bytes = ReadBytes(CARGLYPH_LIBRARY);
    if (patch) patch(bytes);
    const fs::path library = folder / "libCarglyph.so";
    WriteBytes(library, bytes.data(), bytes.size());
    if (config) WriteBytes(folder / "VyrKPEConfig.ini", config, std::strlen(config));
    return library;
}

// One of the library's exports, called on a library loaded for the call.
inline HRESULT CallExport(const fs::path& library, const char* name) {
    void* h = ::dlopen(library.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!h) return platform::com::E_FAIL;
    auto fn = reinterpret_cast<HRESULT (*)()>(::dlsym(h, name));
    const HRESULT hr = fn ? fn() : platform::com::E_FAIL;
    ::dlclose(h);
    return hr;
}

// A registered copy of the control, created with its window in a UI-model host window.
class ControlRig {
  public:
    ~ControlRig() { Close(); }

    // Registers `library` and creates the control and its window; the site's answer.
    HRESULT Open(const fs::path& library) {
        const HRESULT reg = CallExport(library, "DllRegisterServer");
        if (reg != platform::com::S_OK) return reg;
        platform::ui::CreateParams frame;
        frame.caption = L"Host";
        frame.rect = {0, 0, 640, 480};
        parent_ = platform::ui::CreateWindowModel(frame);
        return site_.Create(host_, kProgId, parent_, 1001, {0, 0, 200, 100});
    }
    void Close() {
        site_.Destroy();
        if (parent_) platform::ui::DestroyWindow(parent_);
        parent_ = nullptr;
    }

    platform::com::ControlSite& Site() { return site_; }
    platform::com::IDispatch* Dispatch() const { return site_.Dispatch(); }

    // One call by id; the raw answer stays in `result`.
    HRESULT Call(platform::com::DISPID id, std::vector<VARIANT> args, platform::com::Variant& result) {
        return platform::com::InvokeMethod(site_.Dispatch(), id, std::move(args), &result);
    }
    int32_t Long(platform::com::DISPID id, std::vector<VARIANT> args = {}) {
        platform::com::Variant r;
        if (Call(id, std::move(args), r) != platform::com::S_OK || r.Get().vt != platform::com::VT_I4)
            return INT32_MIN;
        return r.Get().lVal;
    }
    std::string Text(platform::com::DISPID id, std::vector<VARIANT> args = {}) {
        platform::com::Variant r;
        if (Call(id, std::move(args), r) != platform::com::S_OK || r.Get().vt != platform::com::VT_BSTR)
            return "<no text>";
        return platform::ToUtf8(platform::com::BstrToWide(r.Get().bstrVal));
    }
    // Calls with one string argument after leading numbers; the string lives for the call.
    int32_t LongWithText(platform::com::DISPID id, std::vector<VARIANT> lead, const std::string& text) {
        std::wstring wide;
        platform::Utf8ToWide(text, wide);
        platform::com::Variant s(platform::com::MakeBstr(wide));
        lead.push_back(s.Get());
        return Long(id, std::move(lead));
    }

  private:
    platform::com::ComHost host_;
    platform::com::ControlSite site_;
    platform::ui::HWND parent_ = nullptr;
};

inline VARIANT I4(int32_t v) { return platform::com::MakeI4(v); }

}  // namespace carglyph::testing

// ---- made frames ----
#include "tools/picturemaker/plate_frames.h"

namespace carglyph::testing {

// A made frame of `width` x `height` with the given plates (false when the fonts are missing).
inline bool MakeFrame(picturemaker::PlateFrame& frame, std::vector<std::string> texts, int width = 720,
                      int height = 576, bool halfHeight = false, uint64_t seed = 2) {
    static const std::unique_ptr<picturemaker::GlyphRenderer> renderer =
        picturemaker::GlyphRenderer::OpenPlateFaces(nullptr);
    if (!renderer) return false;
    picturemaker::PlateFrameOptions options;
    options.width = width;
    options.height = height;
    options.texts = std::move(texts);
    options.halfHeight = halfHeight;
    options.seed = seed;
    options.charHeight = 28;
    return picturemaker::MakePlateFrame(options, *renderer, frame);
}

// Packed rows, top row first: grey as it is, or each grey level three times (BGR).
inline std::vector<uint8_t> TopDownPixels(const picturemaker::PlateFrame& frame, int channels) {
    std::vector<uint8_t> out;
    out.reserve(frame.gray.size() * channels);
    for (uint8_t g : frame.gray)
        for (int c = 0; c < channels; ++c) out.push_back(g);
    return out;
}

}  // namespace carglyph::testing
