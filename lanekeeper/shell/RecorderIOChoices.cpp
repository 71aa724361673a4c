// Choice texts of the recorder IO columns of the configuration dialogs.
#include "lanekeeper/shell/RecorderIOChoices.h"

#include <algorithm>

namespace lanekeeper {
namespace {

constexpr const wchar_t* kUnMapping = L"Un Mapping";

std::vector<std::wstring> MappingChoices(const wchar_t* prefix, int count) {
    // "Un Mapping" must stay at position 0: MappingValue reads that position as not mapped and
    // subtracts one from every later one.
    std::vector<std::wstring> choices{kUnMapping};
    for (int i = 1; i <= count; ++i) choices.push_back(prefix + std::to_wstring(i));
    return choices;
}

}  // namespace

std::vector<std::wstring> ModuleChoiceTexts() { return MappingChoices(L"Module ", 9); }

std::vector<std::wstring> PinChoiceTexts() { return MappingChoices(L"Pin ", 16); }

void AppendNumberChoices(std::vector<std::wstring>& out, int first, int last, int step) {
    // `last` appears only if the steps land on it: 1 to 10 in steps of 4 gives 1, 5 and 9. The
    // step must be positive for the loop to advance.
    for (int value = first; value <= last; value += step) out.push_back(std::to_wstring(value));
}

std::wstring JoinChoices(const std::vector<std::wstring>& choices) {
    std::wstring text;
    for (const auto& choice : choices) text += choice + L"|";
    return text;
}

std::wstring MappingText(int32_t value, const wchar_t* prefix) {
    if (value == kRecorderIONotMapped) return kUnMapping;
    // Widened to 64 bits first, so that adding 1 to the largest int32_t cannot overflow.
    return prefix + std::to_wstring(static_cast<int64_t>(value) + 1);
}

int32_t MappingValue(const std::wstring& text, const std::vector<std::wstring>& choices) {
    const auto it = std::find(choices.begin(), choices.end(), text);
    if (it == choices.end() || it == choices.begin()) return kRecorderIONotMapped;
    // "Module 9" stands at position 9 and gives 8, the value that MappingText shows as "Module 9".
    return static_cast<int32_t>(it - choices.begin()) - 1;
}

}  // namespace lanekeeper
