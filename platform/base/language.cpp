// The system language id from the locale environment (or an override) and the brand-file folder.
#include "platform/base/language.h"

#include <atomic>
#include <cstdlib>
#include <string>

#include "platform/base/sandbox.h"
#include "platform/base/text.h"

namespace platform {
namespace {

constexpr int kNoOverride = -1;
// Atomic, so one thread may set the override while another asks for the id, without a lock.
std::atomic<int> g_override{kNoOverride};

}  // namespace

void SetSystemLanguageIdOverride(std::optional<int> languageId) {
    // The mask keeps the id within 0 to 0xffff, so no given id can equal kNoOverride: -1 is stored
    // as 0xffff.
    g_override = languageId ? (*languageId & 0xffff) : kNoOverride;
}

int SystemLanguageId() {
    if (const int id = g_override.load(); id != kNoOverride) return id;
    const char* names[] = {"LC_ALL", "LC_MESSAGES", "LANG"};
    std::string locale;
    for (const char* n : names) {
        const char* v = std::getenv(n);
        // A variable that is set but empty counts as unset, and the next name is tried.
        if (v && *v) {
            locale = v;
            break;
        }
    }
    // "de_DE.UTF-8" gives "de"; with none of the separators the whole string is taken, so "C"
    // matches no entry below and stays English.
    const std::string lang = locale.substr(0, locale.find_first_of("_.@"));
    const std::string region =
        locale.find('_') == std::string::npos ? std::string() : locale.substr(locale.find('_') + 1, 2);
    struct Map {
        const char* lang;
        int primary;
    };
    static const Map kMap[] = {{"ar", 1},  {"zh", 4},  {"cs", 5},  {"da", 6},  {"de", 7},  {"en", 9},
                               {"es", 10}, {"fr", 12}, {"he", 13}, {"hu", 14}, {"it", 16}, {"ja", 17},
                               {"ko", 18}, {"nl", 19}, {"pl", 21}, {"pt", 22}, {"ru", 25}, {"sr", 26},
                               {"hr", 26}, {"sk", 27}, {"th", 30}, {"fa", 41}, {"el", 8},  {"fi", 11},
                               {"tr", 31}, {"sv", 29}, {"nb", 20}, {"ro", 24}, {"uk", 34}, {"vi", 42}};
    int primary = 9;  // English when the locale says nothing
    for (const auto& m : kMap)
        if (lang == m.lang) primary = m.primary;
    int sub = 1;
    // Only Chinese looks at the region; a bare "zh" has none and gets 2.
    if (primary == 4) sub = region == "TW" ? 1 : region == "HK" ? 3 : region == "SG" ? 4 : 2;
    // "zh_HK.UTF-8" gives 4 | (3 << 10) = 0x0c04, and "en_GB" gives 0x0409 just as "en_US" does.
    return primary | (sub << 10);
}

std::wstring BrandFileFolder() { return FromUtf8(StatePath("windows")); }

}  // namespace platform
