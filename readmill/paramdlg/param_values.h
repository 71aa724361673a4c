// What the parameter dialog shows and compares a row with: the current value of each catalogue position
// as the application object holds it, and the kind of editor each row gets.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "readmill/params/readmill_app.h"

namespace readmill::paramdlg {

enum class RowKind { Header, Number, Number64, Magnitude, OnOff, LightDark, Country, Version, Rule, Inert };

constexpr int kRowsExpanded = 79;  // positions 0..78 get a row
constexpr int kRowsNormal = 49;    // positions 0..48 in the normal view

RowKind KindOf(int position);
bool IsNumberRow(int position);  // numbers, magnitudes and rules
bool IsChoiceRow(int position);  // on/off, light/dark and the country
bool IsLaneRow(int position);    // positions 17 to 46
bool IsAdvancedRow(int position);

// The stored value of a number, magnitude (as stored, negative) or switch row (0/1).
int64_t StoredValue(const CReadmillApp& app, int position);
// What an edit of the row is compared with; nothing where a row always counts as unchanged (the log
// limits without a process log).
std::optional<int64_t> CompareValue(const CReadmillApp& app, int position);
// The stored text of a rule row (41 to 46).
std::wstring StoredRule(const CReadmillApp& app, int position);

}  // namespace readmill::paramdlg
