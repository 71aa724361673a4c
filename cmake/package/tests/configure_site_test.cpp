// The configure step as dpkg runs it on a site an older installation left: the package made from this
// build folder is installed with `dpkg -i` into a throw-away root (throwaway_root.sh) whose runtime and
// state roots the older installation left writable by the group, and where a member of the group, an
// account of that root, planted names (older_site.h). dpkg runs the step from the root's "/", so a name
// whose second line is "etc" would name the root's /etc. Only the member's entries are set aside and
// named, root's files are kept byte for byte, and nothing outside the roots moves: /etc, /opt and /usr
// stay, and root is still an account. Skipped, with the reason, where it cannot run so (not root, no
// unshare, nsenter, chroot, cpack or dpkg, no overlay file system).
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "cmake/package/tests/older_site.h"
#include "cmake/package/tests/package_build.h"
#include "platform/proc/proc.h"
#include "platform/testing/test_folder.h"
#include "platform/testing/wait_until.h"

namespace {

namespace fs = std::filesystem;
using package_testing::ReadBytes;
using platform::testing::WaitUntil;

constexpr char kMember[] = "lprtest-planter";

bool OnPath(const char* tool) {
    return std::system(("command -v " + std::string(tool) + " >/dev/null 2>&1").c_str()) == 0;
}

// The id an account database of the throw-away root (its passwd or group file) gives `name`.
std::optional<unsigned> IdIn(const fs::path& database, const std::string& name) {
    std::istringstream lines(ReadBytes(database));
    for (std::string line; std::getline(lines, line);) {
        std::vector<std::string> fields;
        std::istringstream parts(line);
        for (std::string field; std::getline(parts, field, ':');) fields.push_back(field);
        if (fields.size() >= 3 && fields[0] == name) return static_cast<unsigned>(std::stoul(fields[2]));
    }
    return std::nullopt;
}

// The names directly in a folder.
std::set<std::string> Names(const fs::path& folder) {
    std::set<std::string> names;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(folder, ec))
        names.insert(entry.path().filename().string());
    return names;
}

class ConfigureUnderDpkg : public ::testing::Test {
  protected:
    void SetUp() override {
        if (::geteuid() != 0) GTEST_SKIP() << "dpkg installs only as root";
        for (const char* tool : {"unshare", "nsenter", "chroot", "cpack", "dpkg", "dpkg-shlibdeps"})
            if (!OnPath(tool)) GTEST_SKIP() << "no " << tool;
        if (ReadBytes("/proc/filesystems").find("\toverlay\n") == std::string::npos)
            GTEST_SKIP() << "no overlay file system for a throw-away root";
        folder_ = platform::testing::FreshTestFolder("configure");
        package_ = package_testing::MakeDebPackage(CONFIGURE_BUILD_FOLDER, folder_ / "package",
                                                   folder_ / "cpack.log");
        ASSERT_FALSE(package_.empty()) << ReadBytes(folder_ / "cpack.log");

        fs::create_directories(folder_ / "layers");
        const fs::path ready = folder_ / "ready";
        platform::SpawnOptions hold(
            "unshare", platform::JoinCommandLine({"unshare", "--mount", "--propagation", "private", "/bin/sh",
                                                  CONFIGURE_HOLD_SCRIPT, (folder_ / "layers").string(),
                                                  folder_.string(), ready.string()}));
        hold.endWithParent = true;
        holder_ = platform::SpawnProcess(hold);
        ASSERT_TRUE(holder_);
        ASSERT_TRUE(WaitUntil([&] { return fs::exists(ready) || holder_.Wait(0).has_value(); }, 120000));
        ASSERT_TRUE(fs::exists(ready)) << "the throw-away root was not made";
        std::string inside = ReadBytes(ready);
        while (!inside.empty() && inside.back() == '\n') inside.pop_back();
        inside_ = inside;
        root_ = fs::path("/proc/" + std::to_string(holder_.Id()) + "/root") / inside_.relative_path();
    }

    void TearDown() override {
        if (holder_) {
            holder_.Terminate();
            holder_.Wait(60000);
        }
    }

    // A command (no double quote in it) in the throw-away root, with the plain environment of an
    // administrator's shell, from its "/"; its output, and its exit status in `status`.
    std::string InRoot(const std::string& command, int* status) {
        const fs::path out = folder_ / "command.out";
        const std::string line = "nsenter -t " + std::to_string(holder_.Id()) + " -m -- chroot '" +
                                 inside_.string() + "' /usr/bin/env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin " +
                                 "/bin/sh -c \"cd / && " + command + "\" >'" + out.string() + "' 2>&1";
        const int result = std::system(line.c_str());
        *status = WIFEXITED(result) ? WEXITSTATUS(result) : -1;
        return ReadBytes(out);
    }

    fs::path folder_, package_, inside_, root_;
    platform::ChildProcess holder_;
};

TEST_F(ConfigureUnderDpkg, AMembersNamesAreTakenWholeAndNothingOutsideTheRootsMoves) {
    // The older installation's group, and a member of it: accounts of the throw-away root.
    int status = -1;
    const std::string accounts =
        InRoot(std::string("groupadd --system lpr && useradd -M -N -g nogroup -G lpr "
                           "-s /usr/sbin/nologin ") +
                   kMember,
               &status);
    ASSERT_EQ(status, 0) << accounts;
    const std::optional<unsigned> member = IdIn(root_ / "etc/passwd", kMember);
    const std::optional<unsigned> group = IdIn(root_ / "etc/group", "lpr");
    ASSERT_TRUE(member && group);
    const fs::path state = root_ / "var/lib/lpr", runtime = root_ / "run/lpr", secret = root_ / "lpr-secret";
    std::ofstream(secret) << "root only\n";
    ASSERT_EQ(::chmod(secret.c_str(), 0600), 0);
    ASSERT_NO_FATAL_FAILURE(package_testing::LayOutOlderSite(state, runtime, *group, *member, "/lpr-secret"));
    const std::string passwd = ReadBytes(root_ / "etc/passwd"), groups = ReadBytes(root_ / "etc/group");
    std::vector<std::pair<fs::path, std::set<std::string>>> outside;
    for (const char* folder : {"", "etc", "opt", "usr"})
        outside.push_back({root_ / folder, Names(root_ / folder)});

    const std::string said = InRoot("dpkg -i '" + package_.string() + "'", &status);
    ASSERT_EQ(status, 0) << said;
    package_testing::ExpectOnlyTheMembersNamesSetAside({state, runtime, "/var/lib/lpr", "/run/lpr"}, *member,
                                                       said, secret);
    // Outside the roots, what dpkg installs comes, nothing goes.
    for (const auto& [folder, names] : outside) {
        const std::set<std::string> now = Names(folder);
        for (const std::string& name : names)
            EXPECT_TRUE(now.count(name)) << (folder / name) << " went\n" << said;
        for (const std::string& name : now)
            EXPECT_EQ(name.find(".refused"), std::string::npos) << (folder / name) << " came\n" << said;
    }
    EXPECT_EQ(ReadBytes(root_ / "etc/passwd"), passwd);
    EXPECT_EQ(ReadBytes(root_ / "etc/group"), groups);
    const std::string root = InRoot("id -u root", &status);
    EXPECT_EQ(status, 0) << root;
    EXPECT_EQ(root, "0\n");
}

}  // namespace
