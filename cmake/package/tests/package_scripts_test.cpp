// The package's life on a root of the test's own (DPKG_ROOT): configure creates the group and the
// state root, places the default settings, makes the remote server's key and enables the services; an
// upgrade keeps what the programs wrote and the key; remove disables the services and leaves settings,
// key, stores and group; purge removes them. The service units pass systemd-analyze with every program in
// place and fail without one.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "cmake/package/tests/older_site.h"
#include "platform/testing/test_folder.h"

namespace {

namespace fs = std::filesystem;

std::string ReadAll(const fs::path& file) {
    std::ifstream in(file);
    std::stringstream all;
    all << in.rdbuf();
    return all.str();
}

void WriteFile(const fs::path& file, const std::string& text, bool executable = false) {
    fs::create_directories(file.parent_path());
    std::ofstream(file) << text;
    if (executable) ::chmod(file.c_str(), 0755);
}

// Each stand-in records its call; groupadd and groupdel change the root's group file as the real
// ones would.
constexpr const char* kRecord = "#!/bin/sh\necho \"$(basename \"$0\") $*\" >>\"$DPKG_ROOT/calls\"\n";

class PackageScripts : public ::testing::Test {
  protected:
    void SetUp() override {
        folder_ = platform::testing::FreshTestFolder("package");
        root_ = folder_ / "root";
        const fs::path fakes = folder_ / "fakes";
        for (const char* tool : {"systemctl", "deb-systemd-helper", "deb-systemd-invoke", "chown"})
            WriteFile(fakes / tool, kRecord, true);
        WriteFile(fakes / "groupadd",
                  std::string(kRecord) + "for g; do :; done\necho \"$g:x:999:\" >>\"$DPKG_ROOT/etc/group\"\n",
                  true);
        WriteFile(fakes / "groupdel",
                  std::string(kRecord) + "for g; do :; done\nsed -i \"/^$g:/d\" \"$DPKG_ROOT/etc/group\"\n",
                  true);
        WriteFile(root_ / "etc/group", "root:x:0:\n");
        WriteFile(Tree() / "defaults/Readmill.ini", "[General]\nShipped=1\n");
        fs::create_directories(Tree() / "tools");
        fs::create_symlink(LPR_ZNKEY, Tree() / "tools/znkey");
        path_ = (fakes.string() + ":") + ::getenv("PATH");
    }

    fs::path Tree() const { return root_ / fs::path(LPR_PACKAGE_ROOT).relative_path(); }

    // Runs the script from the working folder `from` (the test's own when empty).
    int Run(const char* script, const std::string& arguments, const fs::path& from = {}) {
        const std::string line = (from.empty() ? "" : "cd '" + from.string() + "' && ") + "DPKG_ROOT='" +
                                 root_.string() + "' PATH='" + path_ + "' sh '" LPR_PACKAGE_SCRIPTS "/" +
                                 script + "' " + arguments + " >>'" + (folder_ / "output").string() +
                                 "' 2>&1";
        return std::system(line.c_str());
    }

    size_t GroupLines() const {
        const std::string groups = ReadAll(root_ / "etc/group");
        size_t n = 0;
        for (size_t at = groups.find("lpr:"); at != std::string::npos; at = groups.find("lpr:", at + 1)) ++n;
        return n;
    }

    fs::path folder_, root_;
    std::string path_;
};

TEST_F(PackageScripts, InstallUpgradeRemoveAndPurge) {
    ASSERT_FALSE(root_.empty());
    ASSERT_EQ(Run("postinst", "configure"), 0) << ReadAll(folder_ / "output");
    EXPECT_EQ(GroupLines(), 1u);
    EXPECT_TRUE(fs::is_directory(root_ / "var/lib/lpr"));
    struct stat state {};
    ASSERT_EQ(::stat((root_ / "var/lib/lpr").c_str(), &state), 0);
    EXPECT_EQ(state.st_mode & 07777, 02750u) << "the state root is root's alone, setgid for the group";
    EXPECT_EQ(ReadAll(Tree() / "Readmill.ini"), "[General]\nShipped=1\n");
    const std::string calls = ReadAll(root_ / "calls");
    EXPECT_NE(calls.find("chown root:999 " + (root_ / "var/lib/lpr").string()), std::string::npos) << calls;
    std::istringstream units(LPR_SERVICE_UNITS " lane-recognition.target");
    for (std::string unit; units >> unit;)
        EXPECT_NE(calls.find("deb-systemd-helper enable " + unit + "\n"), std::string::npos) << unit << calls;
    // The installation's TLS key (the certificate with its encrypted key) and pass phrase, owner-only
    // where Snapdesk reads them, named in the remote server's settings relative to them.
    const fs::path key = Tree() / "ZnServer.cer";
    const std::string made = ReadAll(key);
    EXPECT_NE(made.find("ENCRYPTED PRIVATE KEY"), std::string::npos) << ReadAll(folder_ / "output");
    for (const fs::path& file : {key, Tree() / "ZnServer.pass"}) {
        struct stat st {};
        ASSERT_EQ(::stat(file.c_str(), &st), 0) << file;
        EXPECT_EQ(st.st_mode & 077, 0u) << file << " is open to others";
    }
    const std::string settings = ReadAll(Tree() / "ZnServerCtl.ini");
    for (const char* named :
         {"Certificate=ZnServer.cer", "PrivateKey=ZnServer.cer", "PassPhraseFile=ZnServer.pass"})
        EXPECT_NE(settings.find(named), std::string::npos) << settings;

    // An upgrade neither adds the group again nor overwrites a setting the programs wrote back.
    WriteFile(Tree() / "Readmill.ini", "[General]\nWritten=1\n");
    WriteFile(root_ / "var/lib/lpr/registry/hive", "kept");
    // The machine data folder of an older installation, root's and writable by the group, is root's
    // alone from now on.
    fs::create_directories(root_ / "var/lib/lpr/data");
    ASSERT_EQ(::chmod((root_ / "var/lib/lpr/data").c_str(), 02770), 0);
    ASSERT_EQ(Run("postinst", "configure 0.9"), 0) << ReadAll(folder_ / "output");
    struct stat data {};
    ASSERT_EQ(::stat((root_ / "var/lib/lpr/data").c_str(), &data), 0);
    if (::geteuid() == 0) {
        EXPECT_EQ(data.st_mode & 07777, 02750u);
    }
    EXPECT_EQ(GroupLines(), 1u);
    EXPECT_EQ(ReadAll(Tree() / "Readmill.ini"), "[General]\nWritten=1\n");
    EXPECT_EQ(ReadAll(key), made) << "the upgrade replaced the key";

    // Removal disables the services and keeps settings, stores and the group that owns them.
    ASSERT_EQ(Run("prerm", "remove"), 0);
    EXPECT_NE(ReadAll(root_ / "calls")
                  .find("deb-systemd-helper disable " LPR_SERVICE_UNITS " lane-recognition.target"),
              std::string::npos);
    ASSERT_EQ(Run("postrm", "remove"), 0);
    EXPECT_TRUE(fs::exists(Tree() / "Readmill.ini"));
    EXPECT_EQ(ReadAll(root_ / "var/lib/lpr/registry/hive"), "kept");
    EXPECT_EQ(ReadAll(key), made) << "the removal took the key";
    EXPECT_EQ(GroupLines(), 1u);

    ASSERT_EQ(Run("postrm", "purge"), 0);
    EXPECT_FALSE(fs::exists(Tree()));
    EXPECT_FALSE(fs::exists(root_ / "var/lib/lpr"));
    EXPECT_EQ(GroupLines(), 0u);
    // In another root nothing is started or stopped, and the services' state is kept by the helper.
    EXPECT_EQ(ReadAll(root_ / "calls").find("systemctl"), std::string::npos) << ReadAll(root_ / "calls");
    EXPECT_EQ(ReadAll(root_ / "calls").find("deb-systemd-invoke"), std::string::npos);
}

// An existing site whose roots an older installation left writable by the group (3770), where a member
// made first names root uses (the users' folder, the simulated recorder's folder with a link in its
// records' place, a serial folder, a claim folder in root's name) and left files in root's own folders:
// the configure step brings both roots to root's alone (2750), sets aside each of the member's names and
// names it, takes the group's write right from root's own folders, and leaves what the member made in
// the folders the group shares (its hive folder, its lock files).
TEST_F(PackageScripts, AnOlderSitesRootsAreRootsAloneAndAMembersNamesAreSetAsideAndNamed) {
    if (::geteuid() != 0) GTEST_SKIP() << "another account's files need root";
    const uid_t member = 4242;  // an account of the group, as the files know it
    const fs::path state = root_ / "var/lib/lpr", runtime = root_ / "run/lpr";
    for (const fs::path& top : {state, runtime}) {
        fs::create_directories(top);
        ASSERT_EQ(::chmod(top.c_str(), 03770), 0);
    }
    const auto made = [&](const fs::path& path, uid_t owner, bool folder, mode_t mode = 0) {
        fs::create_directories(folder ? path : path.parent_path());
        if (!folder) std::ofstream(path) << "member";
        EXPECT_EQ(::lchown(path.c_str(), owner, static_cast<gid_t>(-1)), 0) << path;
        if (mode) {
            EXPECT_EQ(::chmod(path.c_str(), mode), 0) << path;
        }
    };
    made(state / "Usergate", member, true);
    made(state / "Usergate/users", member, false);
    made(runtime / "recsim", 0, true, 03770);  // root's, as the older programs made it
    fs::create_symlink(root_ / "etc/group", runtime / "recsim/records.jsonl");
    ASSERT_EQ(::lchown((runtime / "recsim/records.jsonl").c_str(), member, static_cast<gid_t>(-1)), 0);
    made(runtime / "serial", member, true);
    made(runtime / "hosts", 0, true, 03770);
    made(runtime / "hosts/0", member, true);
    made(runtime / "registry", 0, true, 03770);
    made(runtime / "registry/user-4242", member, true, 0700);
    made(runtime / "locks", 0, true, 03770);
    made(runtime / "locks/ini-00.lock", member, false, 0660);

    ASSERT_EQ(Run("postinst", "configure 0.9"), 0) << ReadAll(folder_ / "output");
    const std::string output = ReadAll(folder_ / "output");
    for (const fs::path& top : {state, runtime}) {
        struct stat st {};
        ASSERT_EQ(::stat(top.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, 02750u) << top;
    }
    for (const fs::path& squatted :
         {state / "Usergate", runtime / "recsim/records.jsonl", runtime / "serial", runtime / "hosts/0"}) {
        SCOPED_TRACE(squatted);
        EXPECT_FALSE(fs::exists(fs::symlink_status(squatted))) << "left in root's place";
        const std::string named = "lane-recognition: " + squatted.string() + " was another account's (";
        const size_t at = output.find(named);
        ASSERT_NE(at, std::string::npos) << output;
        const std::string line = output.substr(at, output.find('\n', at) - at);
        EXPECT_NE(line.find(" of uid 4242); set aside as " + squatted.string() + ".refused.configure."),
                  std::string::npos)
            << line;
    }
    EXPECT_EQ(ReadAll(root_ / "etc/group").find("member"), std::string::npos) << "written through the link";
    struct stat recsim {};
    ASSERT_EQ(::stat((runtime / "recsim").c_str(), &recsim), 0);
    EXPECT_EQ(recsim.st_mode & 07777, 02750u) << "root's own folder is no longer the group's to write";
    for (const fs::path& kept : {runtime / "registry/user-4242", runtime / "locks/ini-00.lock"})
        EXPECT_TRUE(fs::exists(kept)) << kept << ": the member's own, in a folder the group shares";
}

// Every entry below `top` but those named in `skip`: its kind, mode, owner and, for a file, what it
// holds, or where a link leads.
std::map<std::string, std::string> TreeListing(const fs::path& top, const std::vector<fs::path>& skip) {
    std::map<std::string, std::string> listing;
    for (auto it = fs::recursive_directory_iterator(top); it != fs::recursive_directory_iterator(); ++it) {
        bool skipped = false;
        for (const fs::path& s : skip) skipped = skipped || it->path() == s;
        if (skipped) {
            it.disable_recursion_pending();
            continue;
        }
        struct stat st {};
        ::lstat(it->path().c_str(), &st);
        std::string what = std::to_string(st.st_mode) + " " + std::to_string(st.st_uid);
        if (S_ISREG(st.st_mode)) what += " " + package_testing::ReadBytes(it->path());
        if (S_ISLNK(st.st_mode)) what += " " + fs::read_symlink(it->path()).string();
        listing[it->path().string()] = what;
    }
    return listing;
}

// An older site where a member planted names that a configure step reading its list line by line would
// take for others (older_site.h): names whose first line is root's service table folder, machine hive
// folder, users' folder or records file, names whose second line is "etc", "opt" or "usr" of the working
// folder the step runs from, names with a leading dash, spaces or bytes that are not UTF-8, of every
// kind. The configure step, run from a working folder holding those three, sets aside exactly the
// member's entries, each named once, keeps root's files byte for byte and changes nothing outside the
// roots.
TEST_F(PackageScripts, AnOlderSitesNamesAreTakenWholeAndNothingButTheMembersEntriesMoves) {
    if (::geteuid() != 0) GTEST_SKIP() << "another account's files need root";
    const uid_t member = 4242;
    const fs::path state = root_ / "var/lib/lpr", runtime = root_ / "run/lpr", secret = folder_ / "secret";
    std::ofstream(secret) << "root only\n";
    ASSERT_EQ(::chmod(secret.c_str(), 0600), 0);
    WriteFile(root_ / "etc/group", "root:x:0:\nlpr:x:999:\n");
    ASSERT_NO_FATAL_FAILURE(package_testing::LayOutOlderSite(state, runtime, 999, member, secret));
    // The working folder the step runs from, with the folders the planted names' second lines name.
    const fs::path from = folder_ / "working";
    for (const char* name : {"etc", "opt", "usr"}) WriteFile(from / name / "kept", name);
    const std::vector<fs::path> steps = {state, runtime, Tree(), root_ / "calls"};
    const auto outside = TreeListing(root_, steps), working = TreeListing(from, {});

    ASSERT_EQ(Run("postinst", "configure 0.9", from), 0) << ReadAll(folder_ / "output");
    const std::string said = ReadAll(folder_ / "output");
    package_testing::ExpectOnlyTheMembersNamesSetAside({state, runtime, state, runtime}, member, said,
                                                       secret);
    EXPECT_EQ(TreeListing(root_, steps), outside) << said;
    EXPECT_EQ(TreeListing(from, {}), working) << said;
    for (const fs::path& top : {state, runtime}) {
        struct stat st {};
        ASSERT_EQ(::stat(top.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, 02750u) << top;
    }
    struct stat recsim {};
    ASSERT_EQ(::stat((runtime / "recsim").c_str(), &recsim), 0);
    EXPECT_EQ(recsim.st_mode & 07777, 02750u);
}

// A removal, the remote server's settings deleted, and the package installed again: the key the first
// installation made still lies in the tree, so the configure step names it again instead of failing on
// it (Lanekeeper would not start without a key named). An upgrade over a named key says nothing. Where
// the settings cannot be written, the configure step warns with a line that, run as printed once the
// settings can be written, names the key.
TEST_F(PackageScripts, AReinstallNamesTheKeyLeftInTheTreeAndTheRemedyItPrintsWorks) {
    const fs::path settings = Tree() / "ZnServerCtl.ini", key = Tree() / "ZnServer.cer";
    const fs::path output = folder_ / "output";
    ASSERT_EQ(Run("postinst", "configure"), 0) << ReadAll(output);
    const std::string made = ReadAll(key);
    ASSERT_NE(made.find("BEGIN CERTIFICATE"), std::string::npos) << ReadAll(output);
    fs::remove(output);
    ASSERT_EQ(Run("postinst", "configure 0.9"), 0);
    EXPECT_EQ(ReadAll(output).find("lane-recognition:"), std::string::npos) << "an upgrade warned:\n"
                                                                            << ReadAll(output);

    ASSERT_EQ(Run("prerm", "remove"), 0);
    ASSERT_EQ(Run("postrm", "remove"), 0);
    fs::remove(settings);
    fs::remove(output);
    ASSERT_EQ(Run("postinst", "configure"), 0);
    EXPECT_EQ(ReadAll(output).find("lane-recognition:"), std::string::npos) << ReadAll(output);
    EXPECT_NE(ReadAll(settings).find("Certificate=ZnServer.cer"), std::string::npos) << ReadAll(settings);
    EXPECT_EQ(ReadAll(key), made) << "the key that lay there was replaced";

    // The settings cannot be written (a folder in the file's place): the key is made, the step warns.
    fs::remove(settings);
    fs::remove(key);
    fs::create_directory(settings);
    fs::remove(output);
    ASSERT_EQ(Run("postinst", "configure"), 0);
    const std::string warned = ReadAll(output);
    const std::string prefix =
        "lane-recognition: the TLS key could not be made; Lanekeeper and Snapdesk need one: ";
    const size_t at = warned.find(prefix);
    ASSERT_NE(at, std::string::npos) << warned;
    // The line names the installed tree; here that tree lies below the test's root.
    std::istringstream printed(warned.substr(at + prefix.size(), warned.find('\n', at) - at - prefix.size()));
    std::string remedy;
    for (std::string word; printed >> word;)
        remedy += (word.rfind(LPR_PACKAGE_ROOT, 0) == 0 ? root_.string() + word : word) + " ";
    fs::remove(settings);
    ASSERT_EQ(std::system(("umask 077 && " + remedy + " >'" + output.string() + "' 2>&1").c_str()), 0)
        << remedy << "\n"
        << ReadAll(output);
    EXPECT_NE(ReadAll(settings).find("Certificate=ZnServer.cer"), std::string::npos) << ReadAll(settings);
    EXPECT_NE(ReadAll(key).find("ENCRYPTED PRIVATE KEY"), std::string::npos);
}

// Key files that no longer pass the key tool's checks when the configure step looks at them (the
// settings name no key: a reinstall after they were deleted): the step keeps them aside, makes a new
// key and names in its output each file kept aside, with its new name, and where the new key is.
TEST_F(PackageScripts, ConfigureNamesTheKeyFilesKeptAsideAndTheNewKey) {
    const fs::path settings = Tree() / "ZnServerCtl.ini", cert = Tree() / "ZnServer.cer";
    const fs::path pass = Tree() / "ZnServer.pass", output = folder_ / "output";
    const struct {
        const char* what;
        void (*damage)(const fs::path& cert);
        std::vector<const char*> aside;  // the files kept aside
    } cases[] = {
        {"a stray ZnServer.key",
         [](const fs::path& c) { WriteFile(c.parent_path() / "ZnServer.key", "stray\n"); },
         {"ZnServer.cer", "ZnServer.key", "ZnServer.pass"}},
        {"a certificate readable by others",
         [](const fs::path& c) { ::chmod(c.c_str(), 0644); },
         {"ZnServer.cer", "ZnServer.pass"}},
        {"a cut certificate",
         [](const fs::path& c) { fs::resize_file(c, fs::file_size(c) / 2); },
         {"ZnServer.cer", "ZnServer.pass"}},
        // Last: another owner needs root to be made.
        {"a certificate of another owner",
         [](const fs::path& c) { ASSERT_EQ(::chown(c.c_str(), 65534, 65534), 0); },
         {"ZnServer.cer", "ZnServer.pass"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        if (std::string(c.what) == "a certificate of another owner" && ::geteuid() != 0)
            GTEST_SKIP() << "giving a file to another owner needs root";
        fs::remove_all(Tree());
        WriteFile(Tree() / "defaults/Readmill.ini", "[General]\nShipped=1\n");
        fs::create_directories(Tree() / "tools");
        fs::create_symlink(LPR_ZNKEY, Tree() / "tools/znkey");
        ASSERT_EQ(Run("postinst", "configure"), 0) << ReadAll(output);
        const std::string old = ReadAll(cert);
        ASSERT_NE(old.find("BEGIN CERTIFICATE"), std::string::npos) << ReadAll(output);
        fs::remove(settings);
        c.damage(cert);
        const std::string damaged = ReadAll(cert);
        fs::remove(output);
        ASSERT_EQ(Run("postinst", "configure"), 0) << ReadAll(output);
        const std::string said = ReadAll(output);
        for (const char* file : c.aside) {
            const fs::path was = Tree() / file, now = Tree() / (std::string(file) + ".old");
            EXPECT_NE(
                said.find("lane-recognition: " + was.string() + " kept aside as " + now.string() + "\n"),
                std::string::npos)
                << said;
            EXPECT_TRUE(fs::exists(now)) << now;
        }
        EXPECT_EQ(ReadAll(Tree() / "ZnServer.cer.old"), damaged);
        EXPECT_NE(said.find("lane-recognition: a new TLS key was made: " + cert.string() +
                            " (pass phrase in " + pass.string() + ")\n"),
                  std::string::npos)
            << said;
        EXPECT_NE(said.find("clients that pinned the old certificate need " + cert.string()),
                  std::string::npos)
            << said;
        const std::string made = ReadAll(cert);
        EXPECT_NE(made.find("ENCRYPTED PRIVATE KEY"), std::string::npos) << said;
        EXPECT_NE(made, old);
        EXPECT_NE(ReadAll(settings).find("Certificate=ZnServer.cer"), std::string::npos) << ReadAll(settings);
    }
}

// systemd-analyze against a root holding the host's targets and slices, the units and their programs.
TEST(ServiceUnits, VerifyWithTheirProgramsAndFailWithoutOne) {
    if (std::system("command -v systemd-analyze >/dev/null 2>&1") != 0) GTEST_SKIP() << "no systemd-analyze";
    const fs::path folder = platform::testing::FreshTestFolder("package");
    const fs::path units = folder / "lib/systemd/system";
    fs::create_directories(units);
    for (const auto& entry : fs::directory_iterator("/lib/systemd/system")) {
        const std::string ext = entry.path().extension();
        if (ext == ".target" || ext == ".slice")
            fs::copy(entry.path(), units, fs::copy_options::skip_existing);
    }
    std::string list;
    for (const auto& entry : fs::directory_iterator(LPR_UNIT_FOLDER)) {
        fs::copy(entry.path(), units, fs::copy_options::overwrite_existing);
        list += " '" + (units / entry.path().filename()).string() + "'";
        if (entry.path().extension() == ".service") {
            WriteFile(folder / fs::path(LPR_PACKAGE_ROOT).relative_path() / entry.path().stem(),
                      "#!/bin/sh\n", true);
        }
    }
    WriteFile(folder / fs::path(LPR_PACKAGE_ROOT).relative_path() / "tools/stopprogram", "#!/bin/sh\n", true);
    const fs::path output = folder / "verify";
    const auto verify = [&] {
        const std::string line = "systemd-analyze verify --root='" + folder.string() + "'" + list + " >'" +
                                 output.string() + "' 2>&1";
        return std::system(line.c_str()) == 0 && ReadAll(output).empty();
    };
    EXPECT_TRUE(verify()) << ReadAll(output);
    fs::remove(folder / fs::path(LPR_PACKAGE_ROOT).relative_path() / "Lanekeeper");
    EXPECT_FALSE(verify()) << "a unit whose program is missing is refused";
}

}  // namespace
