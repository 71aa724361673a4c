// Error trace files of the registered-vehicle stores: private-profile files under LPR/Event whose
// section "RegInfoAccess" holds one key per moment of an error (its local time text) with the message.
// They hold the errors of the current run only: their owners delete them when they are built.
#pragma once

#include <string>
#include <string_view>

namespace lanekeeper {

// Local date in the short date form and the time "%H:%M:%S": "2024/03/05 07:08:09". Also stands for
// the locale's default date-and-time text, which has the same form here.
std::wstring ErrorFileTimeKey();

// Writes key = value into section "RegInfoAccess", creating the folder and the file as needed.
void WriteErrorFileEntry(const std::wstring& file, const std::wstring& key, const std::wstring& value);
void DeleteErrorFile(const std::wstring& file);

}  // namespace lanekeeper
