// The other process of the host services tests: loads the library with the command line the test
// gives it (the account and the line that registers come from it) and writes what the library answers
// as "name=value" lines to the file HOSTAID_PROBE_OUT names. HOSTAID_PROBE_ACTIONS lists what to do,
// separated by ';': "report", "register:<group>", "unregister:<group>", "service:<name>:<argument>:<group>",
// "unservice:<name>:<group>", "install", "start:<wait>", "stop:<wait>", "running", "waitrecord" (until
// the file DOORWARD_SERVICE_RECORD names exists, at most 20 s), "logto:<program>:<folder>" and
// "log:<code>:<times>" (the number of lines written); "-" stands for a null text.
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "hostaid/hostaid.h"
#include "platform/base/text.h"
#include "platform/com/bstr.h"
#include "platform/kobj/kobj.h"
#include "platform/testing/wait_until.h"

namespace {

std::string Take(char16_t* bstr) {
    if (!bstr) return "<null>";
    platform::com::Bstr owner(bstr);
    return platform::ToUtf8(owner.Wide());
}

std::vector<std::string> Split(const std::string& text, char separator) {
    std::vector<std::string> parts;
    std::stringstream in(text);
    std::string part;
    while (std::getline(in, part, separator)) parts.push_back(part);
    if (!text.empty() && text.back() == separator) parts.emplace_back();  // a trailing empty part
    return parts;
}

// "-" is a null text; the wide copy lives in `keep`.
const wchar_t* Text(const std::string& part, std::wstring& keep) {
    if (part == "-") return nullptr;
    keep = platform::FromUtf8(part);
    return keep.c_str();
}

void Report(std::ostream& out) {
    out << "cloud=" << IsCloudMode() << "\nid=" << GetCloudAccountId()
        << "\naccount=" << Take(GetCloudAccount()) << "\nbase=" << Take(GetBaseDirectory())
        << "\nfk=" << Take(GetFKDirectory(nullptr)) << "\nfk_other=" << Take(GetFKDirectory(L"Other"))
        << "\nfk2=" << Take(GetFKDirectory2(nullptr)) << "\ndatabase=" << Take(GetDatabaseDirectory(nullptr))
        << "\nimage=" << Take(GetImageDirectory()) << "\nphoto=" << Take(GetPhotoDirectory())
        << "\nmap=" << Take(GetMapDirectory()) << "\nbackup=" << Take(GetBackupDirectory())
        << "\nexport=" << Take(GetExportDirectory()) << "\nerrorlog=" << Take(GetErrorLogDirectory())
        << "\nports=" << GetFKCtrlListenPort(0) << "," << GetDoorwardPort(0) << ","
        << GetVyrWebServerHttpPort(0) << "," << GetVyrWebServerHttpsPort(0) << "," << GetVyrFingerPort(0)
        << "\n";
    HOSTAID_HANDLE mutex = CreateMutex2(nullptr, 0, L"Global\\VigilorRun_LPR");
    out << "mutex_made=" << (mutex ? 1 : 0)
        << "\nmutex_plain=" << platform::NamedMutex::Exists("Global\\VigilorRun_LPR")
        << "\nmutex_site2=" << platform::NamedMutex::Exists("Global\\VigilorRun_LPR_Site2") << "\n";
    CloseHostaidHandle(mutex);
}

// Polls until the service program has written its record; 1 when it did within 20 s.
int32_t WaitForRecord() {
    const char* file = std::getenv("DOORWARD_SERVICE_RECORD");
    if (!file) return 0;
    return platform::testing::WaitUntil([&] { return std::filesystem::exists(file); }, 20000) ? 1 : 0;
}

}  // namespace

int main() {
    const char* outFile = std::getenv("HOSTAID_PROBE_OUT");
    const char* actions = std::getenv("HOSTAID_PROBE_ACTIONS");
    if (!outFile || !actions) return 2;
    std::ofstream out(outFile);
    int step = 0;
    for (const std::string& action : Split(actions, ';')) {
        const std::vector<std::string> p = Split(action, ':');
        std::wstring a, b, c;
        int32_t result = -1;
        if (p[0] == "report") {
            Report(out);
            continue;
        } else if (p[0] == "register" && p.size() == 2) {
            result = RegisterWatchDog(Text(p[1], a));
        } else if (p[0] == "unregister" && p.size() == 2) {
            result = UnRegisterWatchDog(Text(p[1], a));
        } else if (p[0] == "service" && p.size() == 4) {
            result = RegisterServiceWatchDog(Text(p[1], a), Text(p[2], b), Text(p[3], c));
        } else if (p[0] == "unservice" && p.size() == 3) {
            result = UnRegisterServiceWatchDog(Text(p[1], a), Text(p[2], b));
        } else if (p[0] == "install") {
            result = Install();
        } else if (p[0] == "start" && p.size() == 2) {
            StartDoorwardService(std::atoi(p[1].c_str()));
            result = 0;
        } else if (p[0] == "stop" && p.size() == 2) {
            result = StopDoorwardService(std::atoi(p[1].c_str()));
        } else if (p[0] == "running") {
            result = IsDoorwardServiceRunning();
        } else if (p[0] == "logto" && p.size() == 3) {
            SetAppNameAndDirectory(Text(p[1], a), Text(p[2], b));
            result = 0;
        } else if (p[0] == "log" && p.size() == 3) {
            result = 0;
            for (int i = std::atoi(p[2].c_str()); i > 0; --i)
                result += WriteLog(std::atoi(p[1].c_str()), 0, 0, nullptr);
        } else if (p[0] == "waitrecord") {
            result = WaitForRecord();
        }
        out << "step" << step++ << "=" << result << "\n";
    }
    return 0;
}
