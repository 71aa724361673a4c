// Tokens from the account and group databases, sessions from the provider file, elevation by the
// administrators' group, and the version report.
#include "platform/proc/token.h"

#include <grp.h>
#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "platform/base/access.h"
#include "platform/proc/proc.h"

namespace platform {
namespace {

// Answers who a process runs as and which session it is in from the account and group databases,
// /proc and environment settings, and hands the answers back as plain values. AccountBy and
// GroupsOf do the database lookups that the token builders share. The elevation functions judge a
// token by the uid and groups it holds, so a token can be judged without its process.
// EnumerateSessions feeds both ActiveConsoleSession and FindSessionProcess, and the pid found
// there can go to TokenOfProcess. Nothing is cached, so two calls can give different answers when
// accounts, processes or settings change between them.
struct Account {
    uid_t uid = 0;
    gid_t gid = 0;
    std::string name;
    std::string home;
};

// A null name selects the lookup by uid; with a name the uid is ignored. An unknown account and a
// failed lookup, such as a record too large for the buffer, both give nothing.
std::optional<Account> AccountBy(const char* name, uid_t uid) {
    struct passwd pw {};
    struct passwd* found = nullptr;
    std::vector<char> buf(16384);
    const int rc = name ? getpwnam_r(name, &pw, buf.data(), buf.size(), &found)
                        : getpwuid_r(uid, &pw, buf.data(), buf.size(), &found);
    if (rc != 0 || !found) return std::nullopt;
    // The record's strings lie in buf, which ends with this call, so they are copied out here.
    return Account{found->pw_uid, found->pw_gid, found->pw_name, found->pw_dir ? found->pw_dir : ""};
}

std::vector<gid_t> GroupsOf(const std::string& user, gid_t primary) {
    int count = 64;
    std::vector<gid_t> groups(static_cast<size_t>(count));
    // When the array is too small, getgrouplist returns -1 and puts the needed number in count. A
    // user in 70 groups fails at 64, and the second round runs with 70.
    while (getgrouplist(user.c_str(), primary, groups.data(), &count) < 0)
        groups.resize(static_cast<size_t>(count));
    groups.resize(static_cast<size_t>(count));
    std::sort(groups.begin(), groups.end());
    // unique drops only neighbouring duplicates, so the sort has to come first.
    groups.erase(std::unique(groups.begin(), groups.end()), groups.end());
    return groups;
}

// A variable that is set but empty counts as not set.
const char* Setting(const char* name) {
    const char* v = std::getenv(name);
    return (v && *v) ? v : nullptr;
}

}  // namespace

AccessToken CurrentProcessToken() {
    AccessToken t;
    t.uid = geteuid();
    t.gid = getegid();
    const int n = getgroups(0, nullptr);
    if (n > 0) {
        t.groups.resize(static_cast<size_t>(n));
        t.groups.resize(static_cast<size_t>(getgroups(n, t.groups.data())));
    }
    // POSIX leaves open whether getgroups reports the effective group, so it is added when absent.
    // IsAdministratorToken looks only in groups and would otherwise miss it.
    if (std::find(t.groups.begin(), t.groups.end(), t.gid) == t.groups.end()) t.groups.push_back(t.gid);
    std::sort(t.groups.begin(), t.groups.end());
    if (auto a = AccountBy(nullptr, t.uid)) {
        t.userName = a->name;
        t.home = a->home;
    }
    // Session 0 stands for "no active session".
    t.session = ActiveConsoleSession().value_or(0);
    return t;
}

std::optional<AccessToken> TokenForAccount(const std::string& userName, uint32_t session) {
    auto a = AccountBy(userName.c_str(), 0);
    if (!a) return std::nullopt;
    AccessToken t;
    t.uid = a->uid;
    t.gid = a->gid;
    t.groups = GroupsOf(a->name, a->gid);
    t.session = session;
    t.userName = a->name;
    t.home = a->home;
    return t;
}

// Root passes before the group lookup, so it counts even where the administrators' group does not
// exist. For other users a missing group means no.
bool IsAdministratorToken(const AccessToken& token) {
    if (token.uid == 0) return true;
    const auto admin = GroupIdByName(AdminGroupName());
    return admin && std::find(token.groups.begin(), token.groups.end(), *admin) != token.groups.end();
}

ElevationType ElevationOf(const AccessToken& token) {
    // Root has to be tested first: IsAdministratorToken is true for it as well and would make it
    // Limited.
    if (token.uid == 0) return ElevationType::Full;
    return IsAdministratorToken(token) ? ElevationType::Limited : ElevationType::Default;
}

std::optional<AccessToken> LinkedTokenOf(const AccessToken& token) {
    if (ElevationOf(token) != ElevationType::Limited) return std::nullopt;
    auto root = AccountBy(nullptr, 0);
    AccessToken t;
    t.uid = 0;
    t.gid = 0;
    t.groups = root ? GroupsOf(root->name, root->gid) : std::vector<gid_t>{0};
    t.session = token.session;
    t.userName = root ? root->name : "root";
    t.home = root ? root->home : "/root";
    return t;
}

bool CallerHoldsPrivileges() { return geteuid() == 0; }

std::vector<SessionInfo> EnumerateSessions() {
    std::vector<SessionInfo> sessions;
    // A named file replaces the default session altogether: if it is empty or cannot be opened,
    // the list is empty.
    if (const char* file = Setting("LPR_SESSIONS_FILE")) {
        std::ifstream in(file);
        std::string line;
        while (std::getline(in, line)) {
            std::istringstream fields(line);
            SessionInfo s;
            std::string state;
            // Id and state are required, the user is not: "2 active" gives a session with an empty
            // user name, while "two active ann" fails on the number and is skipped.
            if (line.empty() || line[0] == '#' || !(fields >> s.id >> state)) continue;
            s.active = state == "active";
            fields >> s.userName;
            sessions.push_back(s);
        }
        return sessions;
    }
    SessionInfo s;
    s.id = 1;
    s.active = true;
    if (auto a = AccountBy(nullptr, geteuid())) s.userName = a->name;
    sessions.push_back(s);
    return sessions;
}

std::optional<uint32_t> ActiveConsoleSession() {
    for (const SessionInfo& s : EnumerateSessions())
        if (s.active) return s.id;
    return std::nullopt;
}

std::string SessionProcessName(SessionProcess which) {
    if (which == SessionProcess::Logon) {
        const char* v = Setting("LPR_LOGON_PROCESS");
        return v ? v : "WINLOGON";
    }
    const char* v = Setting("LPR_SHELL_PROCESS");
    return v ? v : "EXPLORER";
}

int FindSessionProcess(uint32_t session, SessionProcess which) {
    std::optional<uid_t> user;
    for (const SessionInfo& s : EnumerateSessions()) {
        if (s.id != session) continue;
        if (auto a = AccountBy(s.userName.c_str(), 0)) user = a->uid;
    }
    // This holds for the logon process too: its owner is root, but without a known session user
    // the search does not start.
    if (!user) return 0;
    // The shell runs as the session's user. The logon process is the system's: a process of that name
    // that the user runs (and could have named so) never lends its token to an elevated start.
    const uid_t owner = which == SessionProcess::Logon ? 0 : *user;
    const std::string name = SessionProcessName(which);
    // A sandbox root is a machine of its own: its session's processes are those that share it (none
    // set: the machine's own, as without a sandbox).
    const char* root = std::getenv("LPR_SANDBOX_ROOT");
    const std::string mine = root ? root : "";
    for (const ProcessInfo& p : EnumerateProcesses()) {
        if (p.exeName != name || EnvironmentValueOf(p.pid, "LPR_SANDBOX_ROOT").value_or("") != mine) continue;
        std::ifstream status("/proc/" + std::to_string(p.pid) + "/status");
        std::string line;
        while (std::getline(status, line)) {
            unsigned long real = 0, effective = 0;
            if (std::sscanf(line.c_str(), "Uid: %lu %lu", &real, &effective) == 2) {
                // Real and effective ids must both match. A set-uid root program started by uid
                // 1000 shows "1000 0" and is not taken for a process of root.
                if (real == owner && effective == owner) return p.pid;
                break;
            }
        }
    }
    return 0;
}

std::optional<AccessToken> TokenOfProcess(int pid, uint32_t session) {
    if (pid <= 0) return std::nullopt;
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    if (!status) return std::nullopt;
    AccessToken t;
    bool haveUid = false, haveGid = false;
    std::string line;
    while (std::getline(status, line)) {
        std::istringstream fields(line);
        std::string label;
        fields >> label;
        unsigned long real = 0, effective = 0;
        // The second column is the effective id: "Uid: 1000 0 0 0" gives uid 0.
        if (label == "Uid:" && (fields >> real >> effective)) {
            t.uid = static_cast<uid_t>(effective);
            haveUid = true;
        } else if (label == "Gid:" && (fields >> real >> effective)) {
            t.gid = static_cast<gid_t>(effective);
            haveGid = true;
        } else if (label == "Groups:") {
            unsigned long g = 0;
            while (fields >> g) t.groups.push_back(static_cast<gid_t>(g));
        }
    }
    // Both ids start as 0, which means root, so a token without both lines read must not get out.
    if (!haveUid || !haveGid) return std::nullopt;
    if (std::find(t.groups.begin(), t.groups.end(), t.gid) == t.groups.end()) t.groups.push_back(t.gid);
    std::sort(t.groups.begin(), t.groups.end());
    if (auto a = AccountBy(nullptr, t.uid)) {
        t.userName = a->name;
        t.home = a->home;
    }
    t.session = session;
    return t;
}

VersionReport PlatformVersion() {
    VersionReport r;
    if (const char* v = Setting("LPR_OS_VERSION")) {
        unsigned major = 0, minor = 0, product = 1, arch = 9, suite = 0;
        // Two numbers are enough, and the rest keep the values set above: "6.1" reports product
        // type 1 and architecture 9. A lone "6" changes nothing in the report.
        if (std::sscanf(v, "%u.%u/%u/%u/%u", &major, &minor, &product, &arch, &suite) >= 2) {
            r.major = major;
            r.minor = minor;
            r.productType = product;
            r.architecture = arch;
            r.suiteMask = suite;
        }
    }
    return r;
}

}  // namespace platform
