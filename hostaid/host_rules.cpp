// Account arguments, watchdog key names and command-line forms shared by the host services library
// and the watchdog.
#include "hostaid/host_rules.h"

#include <cstdlib>

#include "platform/base/text.h"
#include "platform/proc/proc.h"

namespace hostaid {
namespace {

// Leading blanks, an optional sign and leading digits; 0 when there are none.
int32_t LeadingNumber(const std::string& text) {
    const long long value = std::strtoll(text.c_str(), nullptr, 10);
    return static_cast<int32_t>(static_cast<uint32_t>(static_cast<unsigned long long>(value)));
}

}  // namespace

AccountArguments ParseAccountArguments(const std::vector<std::string>& args) {
    AccountArguments account;
    for (size_t i = 0; i + 1 < args.size(); ++i) {
        const std::string& value = args[i + 1];
        if (value.empty() || value.front() == '/') continue;
        if (platform::EqualsNoCase(args[i], "/FKAccountId")) {
            account.id = LeadingNumber(value);
            if (account.id > 0) account.cloud = true;
        } else if (platform::EqualsNoCase(args[i], "/FKAccount")) {
            account.cloud = true;
            account.name = platform::FromUtf8(value);
        }
    }
    return account;
}

std::wstring DecoratedName(std::wstring_view name, const AccountArguments& account) {
    if (account.name.empty()) return std::wstring(name);
    return std::wstring(name) + L"_" + account.name;
}

std::wstring WatchDogKeyPath(std::wstring_view group) {
    std::wstring key = L"Software\\Sentrivon\\WatchDog";
    if (!group.empty()) key += L"_" + std::wstring(group);
    return key;
}

std::string NormaliseCommandLine(std::string_view line, const std::string& exePath) {
    std::string trimmed(line);
    while (!trimmed.empty() && (trimmed.back() == ' ' || trimmed.back() == '\t')) trimmed.pop_back();
    // Only the program's own path names it: any other word (a link, a relative name, another program)
    // stays an argument behind it, so the line always starts the program that registered it.
    const std::vector<std::string> args = platform::SplitCommandLine(trimmed);
    if (!args.empty() && !exePath.empty() && args.front() == exePath) return trimmed;
    std::string result = "\"" + exePath + "\"";
    if (!trimmed.empty()) result += " " + trimmed;
    return result;
}

std::wstring ComparisonForm(std::wstring_view line) {
    std::wstring form(line);
    if (form.size() > 2 && form.front() == L'"') {
        form.erase(0, 1);
        const size_t close = form.find(L'"');
        if (close != std::wstring::npos) form.erase(close, 1);
    }
    return platform::ToLower(form);
}

}  // namespace hostaid
