// The parameter exports: the host reads the global and lane parameters as text, reads or edits one
// value of a parameter string, asks what a country supports and opens the parameter dialog. Wide
// results leave the library as new BSTRs that the caller frees; nothing here throws.
#include <cwchar>
#include <new>
#include <string>

#include "platform/base/debug.h"
#include "platform/base/text.h"
#include "platform/com/bstr.h"
#include "readmill/include/Readmill.h"
#include "readmill/paramdlg/param_dialog.h"
#include "readmill/params/readmill_app.h"

namespace readmill {
namespace {

using platform::com::BSTR;
using std::wstring;

constexpr uint32_t kBlockChars = 1024;
constexpr uint32_t kEngineTextChars = 2048;
constexpr uint32_t kLaneListChars = 65536;

wstring Wide(const char16_t* text) { return text ? platform::FromUtf16(text) : wstring(); }

// A BSTR of the text, or null when memory runs out.
BSTR NewBstr(const wstring& text) noexcept {
    try {
        return platform::com::AllocBstr(std::wstring_view(text));
    } catch (...) {
        return nullptr;
    }
}

// Holds the shared text buffer for the time of one export.
class TextBufferHold {
  public:
    TextBufferHold(ParamTextBuffer& buffer, uint32_t chars) : buffer_(buffer), capacity_(chars) {
        text_ = buffer_.Lock(capacity_);
    }
    ~TextBufferHold() {
        if (text_) buffer_.Unlock();
    }
    TextBufferHold(const TextBufferHold&) = delete;
    TextBufferHold& operator=(const TextBufferHold&) = delete;
    wchar_t* Text() const { return text_; }
    // Characters the buffer holds, terminator included.
    size_t Capacity() const { return size_t(capacity_) + 1; }

  private:
    ParamTextBuffer& buffer_;
    uint32_t capacity_;
    wchar_t* text_ = nullptr;
};

// "[L_" + the global items in the numbered form + "]".
BSTR ReadGlobalBlock(CReadmillApp& app) {
    TextBufferHold hold(app.paramTextBuffer, kBlockChars);
    wchar_t* text = hold.Text();
    if (!text) return nullptr;
    const size_t capacity = hold.Capacity();
    wcscpy(text, L"[L_");
    // Room for "]" and the terminator is kept back.
    app.BuildGlobalParamBlock(text + 3, static_cast<uint32_t>(capacity - 3 - 1), 4100);
    wcscat(text, L"]");
    return NewBstr(text);
}

// One lane's block of a country, "[<lane>_" + its numbered items + "]"; false when it cannot be built.
bool LaneBlock(const CReadmillApp& app, int lane, int country, bool fromDefaults, wstring& block) {
    wchar_t items[kBlockChars];
    if (!app.BuildLaneParamBlock(items, kBlockChars, 3, country, fromDefaults)) return false;
    block = platform::FormatW(L"[%d_", lane) + items + L"]";
    return true;
}

// The lane's blocks of the current country and of every country whose stored values differ from its
// defaults. The text is gathered first and handed out whole, so many countries cannot overrun a
// fixed buffer.
BSTR ReadLaneBlocks(CReadmillApp& app, int lane) {
    TextBufferHold hold(app.paramTextBuffer, kLaneListChars);
    if (!hold.Text()) return nullptr;
    wstring all;
    const int current = app.settings.currentCountry;
    for (int i = 0; i < app.countries.Count(); ++i) {
        // An empty slot in the list has no parameter file to build its block from.
        if (!app.countries.IsValid(i)) return nullptr;
        wstring stored;
        if (i == current) {
            if (!LaneBlock(app, lane, i, false, stored)) return nullptr;
            all += stored;
            continue;
        }
        wstring defaults;
        if (!LaneBlock(app, lane, i, false, stored) || !LaneBlock(app, lane, i, true, defaults))
            return nullptr;
        if (stored != defaults) all += stored;
    }
    return NewBstr(all);
}

bool ReadValue(int number, const char16_t* paramStr, int country, wchar_t (&value)[kParamValueChars]) {
    const wstring text = Wide(paramStr);
    value[0] = L'\0';
    return GetParamValue(number, value, text.c_str(), country);
}

BSTR ModifyValue(int lane, int country, int number, const wstring& value, const char16_t* paramStr) {
    CReadmillApp& app = App();
    const wstring source = Wide(paramStr);
    TextBufferHold hold(app.paramTextBuffer, static_cast<uint32_t>(source.size() + value.size() + 260));
    if (!hold.Text()) return nullptr;
    if (!SetParamValue(lane, country, number, hold.Text(), hold.Capacity(), value.c_str(), source.c_str()))
        return nullptr;
    return NewBstr(hold.Text());
}

}  // namespace
}  // namespace readmill

using namespace readmill;

extern "C" {

uint8_t LPRSupportAnyScale(void) {
    CReadmillApp* app = TheApp();
    if (!app || !app->recogProc.load()) return 0;
    if (app->settings.dvlDebug) platform::DebugOutput("Morvel LPR LPRSupportAnyScale");
    return app->settings.engineVer >= 3000 ? 1 : 0;
}

uint8_t LPRHaveSettingDlg(void) { return 1; }

int32_t LPROpenSettingDlg(void) try {
    // Modal on the calling thread, which must be the one that loaded the library: the list's message
    // hook serves that thread only.
    return RunParamDialog();
} catch (...) {
    return 2;
}

const char* LPRReadEngineParam(void) try {
    CReadmillApp& app = App();
    if (app.settings.dvlDebug) platform::DebugOutput("Morvel LPR LPRReadEngineParam");
    wchar_t global[kEngineTextChars];
    wchar_t lane[kEngineTextChars];
    app.BuildGlobalParamBlock(global, kEngineTextChars, 4000);
    if (!app.BuildLaneParamBlock(lane, kEngineTextChars, 2, app.settings.currentCountry, false))
        return nullptr;
    // Sized from the converted bytes: a character can take up to four of them.
    const std::string text = platform::ToUtf8(global) + platform::ToUtf8(lane);
    const uint32_t needed = static_cast<uint32_t>(text.size() + 2);
    if (app.engineParamTextSize < needed || !app.engineParamText) {
        app.engineParamText.reset();
        app.engineParamText.reset(new (std::nothrow) char[needed]);
        if (!app.engineParamText) {
            app.engineParamTextSize = 0;
            return nullptr;
        }
        app.engineParamTextSize = needed;
    }
    platform::CopyBounded(app.engineParamText.get(), app.engineParamTextSize, text);
    return app.engineParamText.get();
} catch (...) {
    return nullptr;
}

char16_t* LPRReadParam(int32_t lane) try {
    if (lane < -1 || lane > 15) return nullptr;
    CReadmillApp& app = App();
    return lane == -1 ? ReadGlobalBlock(app) : ReadLaneBlocks(app, lane);
} catch (...) {
    return nullptr;
}

char16_t* LPRGetStrFromParamStr(int32_t number, const char16_t* paramStr, int32_t country) try {
    wchar_t value[kParamValueChars];
    if (!ReadValue(number, paramStr, country, value)) return nullptr;
    if (number != 101) return NewBstr(value);
    const CountryList& countries = App().countries;
    wchar_t* end = nullptr;
    const long index = wcstol(value, &end, 10);
    if (end == value || index < 0 || index >= CountryList::kMaxCountries) return nullptr;
    if (!countries.IsValid(static_cast<int>(index))) return nullptr;
    return NewBstr(countries.GetName(static_cast<int>(index)));
} catch (...) {
    return nullptr;
}

int32_t LPRGetIntFromParamStr(int32_t number, const char16_t* paramStr, int32_t country) try {
    wchar_t value[kParamValueChars];
    if (!ReadValue(number, paramStr, country, value)) {
        App().Log(L"LPRGetIntFromParamStr(): Can't get value string from parameter string!");
        return LPR_PARAM_NO_VALUE;
    }
    return static_cast<int32_t>(platform::ParseLeadingInt(std::wstring_view(value), 0));
} catch (...) {
    return LPR_PARAM_NO_VALUE;
}

char16_t* LPRModifyStrValueInParamStr(int32_t lane, int32_t country, int32_t number, const char16_t* value,
                                      const char16_t* paramStr) try {
    if (!value || !paramStr) return nullptr;
    return ModifyValue(lane, country, number, Wide(value), paramStr);
} catch (...) {
    return nullptr;
}

char16_t* LPRModifyIntValueInParamStr(int32_t lane, int32_t country, int32_t number, int32_t value,
                                      const char16_t* paramStr) try {
    return ModifyValue(lane, country, number, platform::FormatW(L"%d", value), paramStr);
} catch (...) {
    return nullptr;
}

uint8_t LPRCheckSupport(int32_t country, int32_t number) try {
    CReadmillApp& app = App();
    if (!app.countries.IsValid(country)) return 0;
    int position = 0;
    if (!app.catalogue.FindByNumber(number, position)) return 0;
    const uint32_t engineVer = app.countries.GetEngineVer(country);
    if (number == 119) return engineVer > 6019;
    if (number >= 120 && number <= 122) return country == 35;
    if (number >= 160 && number <= 165) return engineVer > 4555;
    return 1;
} catch (...) {
    return 0;
}

}  // extern "C"
