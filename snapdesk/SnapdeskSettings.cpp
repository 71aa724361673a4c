// Reading and writing back Snapdesk's own settings file, and the two keys in the lane core's files.
#include "snapdesk/SnapdeskSettings.h"

#include <cstdlib>

#include "platform/base/host_helpers.h"
#include "platform/base/ini.h"
#include "platform/base/paths.h"
#include "platform/base/text.h"

namespace snapdesk {
namespace {

constexpr size_t kProfileBuffer = 260;
constexpr const wchar_t* kSection = L"General";

// The C library's text-to-long reading: leading blanks and a sign, then digits up to the first other
// character; no digits give 0. Values beyond 32 bits are cut as a 32-bit long would be.
int32_t TextToLong(const std::wstring& text) {
    const long long v = platform::ParseLeadingInt(std::wstring_view(text), 0);
    if (v > INT32_MAX) return INT32_MAX;
    if (v < INT32_MIN) return INT32_MIN;
    return static_cast<int32_t>(v);
}

}  // namespace

SnapdeskSettings::SnapdeskSettings() : m_strExeDir(platform::GetExeDirectory()) {
    m_strIniPath = m_strExeDir + L"QPSP/Snapdesk.ini";
    const auto file = platform::NativePath(m_strIniPath);
    auto read = [&](const wchar_t* key, const wchar_t* fallback) {
        return platform::IniReadString(file, kSection, key, fallback, kProfileBuffer - 1);
    };
    m_strCheck = read(L"Check", L"X");
    m_nNotDelFAfTx = TextToLong(read(L"NotDelFAfTx", L"0"));
    m_nDebSPFail = TextToLong(read(L"DebSPFail", L"0"));
    m_nDebSPSuccess = TextToLong(read(L"DebSPSuccess", L"0"));
    m_nDebSocketTimeout = TextToLong(read(L"DebSocketTimeout", L"0"));
    m_nDumpErr = TextToLong(read(L"DumpErr", L"0"));

    platform::CreateFolders(file.parent_path());
    auto write = [&](const wchar_t* key, int32_t value) {
        platform::IniWriteString(file, kSection, key, platform::FormatW(L"%d", value).c_str());
    };
    platform::IniWriteString(file, kSection, L"Check", L"X");
    write(L"NotDelFAfTx", m_nNotDelFAfTx);
    write(L"DebSPFail", m_nDebSPFail);
    write(L"DebSPSuccess", m_nDebSPSuccess);
    write(L"DebSocketTimeout", m_nDebSocketTimeout);
    write(L"DumpErr", m_nDumpErr);
}

bool LoadDisableWatchDog() {
    const auto file = platform::NativePath(platform::GetExeDirectory() + L"LPR/Lanekeeper.ini");
    const std::wstring text =
        platform::IniReadString(file, L"Genaral", L"DisableWatchDog", L"Ori_Empty", kProfileBuffer - 1);
    if (text == L"Ori_Empty") {
        platform::CreateFolders(file.parent_path());
        platform::IniWriteString(file, L"Genaral", L"DisableWatchDog", L"");
    }
    return text == L"yes";
}

void WriteOVRunning(bool running) {
    const auto file = platform::NativePath(platform::GetExeDirectory() + L"LPR/LanekeeperCtrl.ini");
    platform::CreateFolders(file.parent_path());
    platform::IniWriteString(file, kSection, L"OVRunning", running ? L"1" : L"0");
}

}  // namespace snapdesk
