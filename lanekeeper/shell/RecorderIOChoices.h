// The choice texts that the gate and IO-trigger dialogs offer in their lists, and the way back from a
// chosen text to a stored value: recorder modules and pins are shown from 1 and stored from 0, with
// "Un Mapping" for none (0xFFFF).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace lanekeeper {

inline constexpr int32_t kRecorderIONotMapped = 0xFFFF;

// "Un Mapping", then "Module 1" .. "Module 9".
std::vector<std::wstring> ModuleChoiceTexts();
// "Un Mapping", then "Pin 1" .. "Pin 16".
std::vector<std::wstring> PinChoiceTexts();
// "%d" of every number from `first` to `last` in steps of `step`, appended to `out`.
void AppendNumberChoices(std::vector<std::wstring>& out, int first, int last, int step);
// One text for the data list: "|" after every choice.
std::wstring JoinChoices(const std::vector<std::wstring>& choices);

// "Un Mapping" for 0xFFFF, else the prefix and value + 1 ("Module 9" for 8).
std::wstring MappingText(int32_t value, const wchar_t* prefix);
// Position k of the text among the choices (exact, case-sensitive) gives k - 1; position 0 or a text
// not among them gives 0xFFFF.
int32_t MappingValue(const std::wstring& text, const std::vector<std::wstring>& choices);

}  // namespace lanekeeper
