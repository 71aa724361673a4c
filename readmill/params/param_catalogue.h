// The catalogue of the 81 numbered recognition parameters, in the order the parameter dialog lists
// them: number, settings-file place, engine key, default, limits, edit width and caption key. Positions,
// keys and limits never change; the defaults of the lane rows follow the country loaded last and are
// therefore read and replaced under their own lock.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "platform/base/locks.h"

namespace readmill {

struct EngineParamDef {
    int32_t number;
    const wchar_t* section;
    const wchar_t* key;          // empty in a header row
    const wchar_t* engineKey;    // name in the engine-key texts; empty where there is none
    const wchar_t* defaultText;  // built-in default text
    int32_t defaultValue;        // built-in default
    int32_t upper;
    int32_t lower;
    int32_t digits;
    const wchar_t* labelKey;  // caption key in the UI-text file
    const wchar_t* caption;   // built-in caption; empty where there is none
};

// Positions that the rest of the library addresses directly.
namespace pos {
constexpr int kLogFilePerFolder = 1;
constexpr int kLogLinePerFile = 2;
constexpr int kCountry = 15;
constexpr int kEngineVer = 16;
constexpr int kFirstLane = 17;     // RecognitionLoop (103)
constexpr int kMaxCharNo = 18;     // 104
constexpr int kLastLaneItem = 40;  // RuleExtReplaceAll-Q0 (143)
constexpr int kFirstRule = 41;     // 160
constexpr int kLastRule = 46;      // 165
constexpr int kDvlMaxHeight = 47;  // 123
constexpr int kDvlMinHeight = 48;  // 124
constexpr int kDvlAddHW = 79;
constexpr int kDvlLPDLevel = 80;
}  // namespace pos

class EngineParamCatalogue {
  public:
    static constexpr int kRowCount = 81;

    EngineParamCatalogue();

    const EngineParamDef& Row(int position) const { return kRows[position]; }

    // Current default of a row (the built-in one, or the loaded country's for lane rows).
    int32_t DefaultValue(int position) const;
    std::wstring DefaultText(int position) const;

    struct Default {
        int32_t value = 0;
        std::wstring text;
    };
    // Replaces the defaults of several rows at once, so readers never see a half-loaded country.
    void SetDefaults(const std::vector<std::pair<int, Default>>& defaults);

    bool FindByKey(const std::wstring& key, int& position) const;
    bool FindByNumber(int number, int& position) const;

  private:
    static const std::array<EngineParamDef, kRowCount> kRows;

    mutable platform::CriticalSection mapLock_;
    std::map<std::wstring, int> byKey_;
    std::map<int, int> byNumber_;

    mutable std::mutex defaultsLock_;
    std::array<Default, kRowCount> defaults_;
};

}  // namespace readmill
