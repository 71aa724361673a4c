// The system's language as the UI-text classes see it: the default language id (primary language in
// the low 10 bits, sub-language above them), taken from the locale environment unless a caller has
// overridden it, and the folder that holds the brand file "VYRBRAND.INI".
#pragma once

#include <optional>
#include <string>

namespace platform {

// primary | sub << 10. From LC_ALL, LC_MESSAGES or LANG (first one set); English (0x09, sub 1) when
// none names a known language. Chinese regions give sub 1 (TW), 3 (HK), 4 (SG), else 2.
int SystemLanguageId();
// Replaces what SystemLanguageId answers for the whole process; nullopt goes back to the locale.
void SetSystemLanguageIdOverride(std::optional<int> languageId);

// The folder of the brand file: "windows" below the state root, which outlives restarts and boots (an
// installation puts the file there).
std::wstring BrandFileFolder();

}  // namespace platform
