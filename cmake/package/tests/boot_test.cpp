// The Debian package booted by systemd itself: the package is built from this build folder and
// installed by dpkg into a throw-away root, where systemd runs as the first process of namespaces of
// the test's own (boot_namespace.sh) with the units the package installed, the site's lanes on the
// simulated recorder over the installed tree (the remote server's settings and key are the package's
// own), and drop-ins that only point the services at the test's sandbox root. Starting the target (as
// the package's configure step does) starts the agent and the hand-over service, and Lanekeeper from
// the installed folder comes up through them and keeps reading plates in one process; SIGKILL of
// Lanekeeper is answered by the watchdog, never by a second start from systemd; stopping Lanekeeper's
// unit alone ends it; stopping the target ends every process cleanly within the units' timeouts; an
// upgrade and a removal keep the key the configure step made, a purge removes it. Both roots are laid out
// as the package lays them out (root's alone, setgid for the group: 2750), and a member of the group,
// walking them while root's programs run, finds nothing of root's it could change nor anything of its own
// where root uses a name; after the whole run every entry below both roots is as a row of
// docs/root-paths.md says. Skipped, with the reason,
// where systemd cannot run so (not root, no cgroup2 hierarchy of our own, systemd already the machine's first
// process, no overlay file system, no cpack or dpkg).
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "cmake/package/tests/package_build.h"
#include "platform/proc/proc.h"
#include "platform/testing/test_folder.h"
#include "platform/testing/wait_until.h"
#include "suite/recsim/link.h"
#include "tools/corerun/core_run.h"
#include "tools/corerun/record_viewer.h"

namespace {

namespace fs = std::filesystem;
using platform::testing::WaitUntil;

constexpr int kLongMs = 180000;
// A member of the installation's group, made in the throw-away root only.
constexpr char kMember[] = "lprtest-walker";

std::string ReadText(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void WriteText(const fs::path& file, const std::string& text, fs::perms perms = fs::perms::none) {
    fs::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary) << text;
    if (perms != fs::perms::none) fs::permissions(file, perms);
}

bool OnPath(const char* tool) {
    return std::system(("command -v " + std::string(tool) + " >/dev/null 2>&1").c_str()) == 0;
}

// The cgroup2 hierarchy this process belongs to, as "<mount point><own group>"; empty when there is none.
fs::path OwnCgroup2Folder() {
    std::string mountPoint;
    std::istringstream mounts(ReadText("/proc/self/mounts"));
    for (std::string device, point, type, rest;
         mounts >> device >> point >> type && std::getline(mounts, rest);)
        if (type == "cgroup2") mountPoint = point;
    if (mountPoint.empty()) return {};
    std::istringstream groups(ReadText("/proc/self/cgroup"));
    for (std::string line; std::getline(groups, line);)
        if (line.rfind("0::", 0) == 0) return fs::path(mountPoint + line.substr(3));
    return {};
}

// The processes that run exactly this program file (compared by file identity: the processes see it
// through the namespaces' own mounts), with their command lines.
std::vector<platform::ProcessInfo> Running(const fs::path& program) {
    struct stat wanted {};
    std::vector<platform::ProcessInfo> found;
    if (::stat(program.c_str(), &wanted) != 0) return found;
    static const fs::path ownNamespace = fs::read_symlink("/proc/self/ns/pid");
    for (const platform::ProcessInfo& p : platform::EnumerateProcesses()) {
        struct stat exe {};
        const std::string link = "/proc/" + std::to_string(p.pid) + "/exe";
        // Only the processes of the booted namespaces, not of the test's own, are this installation's.
        std::error_code ec;
        if (::stat(link.c_str(), &exe) == 0 && exe.st_dev == wanted.st_dev && exe.st_ino == wanted.st_ino &&
            fs::read_symlink("/proc/" + std::to_string(p.pid) + "/ns/pid", ec) != ownNamespace)
            found.push_back(p);
    }
    return found;
}

// Removes a control group with the groups below it; true once it is gone.
bool RemoveGroups(const fs::path& group) {
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(group, ec))
        if (entry.is_directory(ec)) RemoveGroups(entry.path());
    return ::rmdir(group.c_str()) == 0 || !fs::exists(group);
}

int ServiceRun(const fs::path& program) {
    for (const platform::ProcessInfo& p : Running(program))
        if (p.commandLine && p.commandLine->find(" /Service") != std::string::npos) return p.pid;
    return 0;
}

class BootedUnits : public ::testing::Test {
  protected:
    void SetUp() override {
        if (::geteuid() != 0) GTEST_SKIP() << "systemd runs only as root";
        const char* sandbox = std::getenv("LPR_SANDBOX_ROOT");
        if (!sandbox || !*sandbox) GTEST_SKIP() << "needs the test's sandbox root";
        sandbox_ = sandbox;
        if (ReadText("/proc/1/comm") == "systemd\n")
            GTEST_SKIP() << "systemd is this machine's first process: it owns the control groups";
        if (!fs::exists("/lib/systemd/systemd")) GTEST_SKIP() << "no /lib/systemd/systemd";
        for (const char* tool : {"unshare", "nsenter", "ip", "chroot", "cpack", "dpkg", "dpkg-shlibdeps"})
            if (!OnPath(tool)) GTEST_SKIP() << "no " << tool;
        if (ReadText("/proc/filesystems").find("\toverlay\n") == std::string::npos)
            GTEST_SKIP() << "no overlay file system for a throw-away root";
        const fs::path own = OwnCgroup2Folder();
        if (own.empty()) GTEST_SKIP() << "no cgroup2 hierarchy";
        cgroup_ = own / ("lpr-boot-" + std::to_string(::getpid()));
        std::error_code ec;
        if (!fs::create_directory(cgroup_, ec)) {
            cgroup_.clear();
            GTEST_SKIP() << "cannot make a control group of our own below " << own << ": " << ec.message();
        }

        folder_ = platform::testing::FreshTestFolder("boot");
        // Both roots get the package's owner and mode inside; they are given back as they were after.
        state_ = sandbox_.string() + ".state";
        fs::create_directories(state_);
        for (const fs::path& root : {sandbox_, state_}) {
            struct stat st {};
            ASSERT_EQ(::stat(root.c_str(), &st), 0) << root;
            before_.push_back(st);
        }
        MakePackage();
        LayOut();
        Boot();
    }

    void TearDown() override {
        if (boot_) {
            if (pid1_ > 0) ::kill(pid1_, SIGRTMIN + 4);  // the manager's own power-off
            if (!boot_.Wait(120000).has_value()) {
                boot_.Terminate();  // takes the namespaces' first process, and with it every other, along
                boot_.Wait(60000);
            }
        }
        // The control groups go once their last process is gone, which follows the power-off shortly.
        if (!cgroup_.empty()) {
            EXPECT_TRUE(WaitUntil([&] { return RemoveGroups(cgroup_); })) << cgroup_;
        }
        const std::vector<fs::path> roots = {sandbox_, state_};
        for (size_t i = 0; i < before_.size(); ++i) {
            EXPECT_EQ(::chown(roots[i].c_str(), before_[i].st_uid, before_[i].st_gid), 0) << roots[i];
            EXPECT_EQ(::chmod(roots[i].c_str(), before_[i].st_mode & 07777), 0) << roots[i];
        }
    }

    // The package as `cpack -G DEB` in the build folder makes it.
    void MakePackage() {
        package_ =
            package_testing::MakeDebPackage(BOOT_BUILD_FOLDER, folder_ / "package", folder_ / "cpack.log");
        ASSERT_FALSE(package_.empty()) << ReadText(folder_ / "cpack.log");
    }

    void LayOut() {
        // The site's lanes on the simulated recorder and the recorder's scenario, as the main job lays
        // them out; only the lanes' settings go over the installed tree. The programs, the remote
        // server's settings and its key are the package's own.
        corerun::CoreRunOptions options;
        options.builtFolder = BOOT_BUILT_FOLDER;
        options.folder = folder_ / "run";
        options.texts = {"1234"};
        options.registeredPlate.clear();
        options.pulses = 1000;
        options.hostProgram = "Lanekeeper";
        std::string error;
        ASSERT_TRUE(corerun::LayOutCoreRun(options, run_, &error)) << error;
        settings_ = folder_ / "site";
        const char* lanes = "LPR/Lanekeeper.ini";
        fs::create_directories((settings_ / lanes).parent_path());
        fs::copy_file(run_.installation / lanes, settings_ / lanes);

        // Drop-ins of the shipped units: the test's sandbox root (bound into each service's own view,
        // whatever the clone's folder), the service table on systemd as on an installed system (a sandbox
        // root alone keeps it in its file), and the recorder's process as the user's shell and log-on.
        units_ = folder_ / "units";
        const std::string sandbox = sandbox_.string();
        const std::string environment = "Environment=LPR_SANDBOX_ROOT=" + sandbox +
                                        " LPR_SERVICE_MANAGER=systemd LPR_SHELL_PROCESS=recsim "
                                        "LPR_LOGON_PROCESS=recsim\n";
        for (const auto& entry : fs::directory_iterator(BOOT_UNIT_FOLDER))
            if (entry.path().extension() == ".service")
                WriteText(units_ / (entry.path().filename().string() + ".d") / "run.conf",
                          "[Service]\n" + environment + "BindPaths=" + sandbox + " " + sandbox + ".state\n");
        WriteText(units_ / "lpr-recorder.service",
                  "[Unit]\nDescription=The simulated recorder\n[Service]\nExecStart=" BOOT_RECSIM " " +
                      run_.scenario.string() + "\nWorkingDirectory=" + options.folder.string() + "\n" +
                      environment);
        WriteText(units_ / "lpr-boot.target",
                  "[Unit]\nDescription=The recorder of the run\n"
                  "Wants=lpr-recorder.service\n");
    }

    void Boot() {
        fs::create_directories(folder_ / "layers");
        // The persistent state of the sandbox root lies beside it; the recorder runs from the build.
        const fs::path& state = state_;
        std::vector<std::string> args = {
            "unshare",
            "--pid",
            "--fork",
            "--kill-child",
            "--mount",
            "--cgroup",
            "--net",
            "--uts",
            "--ipc",
            "--propagation",
            "private",
            "/bin/sh",
            BOOT_NAMESPACE_SCRIPT,
            (folder_ / "layers").string(),
            sandbox_.string() + ":" + state.string() + ":" + fs::path(BOOT_RECSIM).parent_path().string(),
            package_.string(),
            settings_.string(),
            BOOT_PACKAGE_ROOT,
            units_.string(),
            "lpr-boot.target"};
        // Units that would reach the machine's kernel, clock or devices have no place in this boot.
        for (const char* unit :
             {"systemd-sysctl.service", "systemd-modules-load.service", "systemd-timesyncd.service",
              "systemd-udevd.service", "systemd-udev-trigger.service", "systemd-udev-settle.service",
              "systemd-binfmt.service", "systemd-random-seed.service", "systemd-pstore.service",
              "systemd-hwdb-update.service", "kmod-static-nodes.service",
              "systemd-tmpfiles-setup-dev.service",
              // It would empty /tmp, and with it a test folder bound there.
              "systemd-tmpfiles-setup.service", "systemd-tmpfiles-clean.timer",
              "systemd-tmpfiles-clean.service", "sys-kernel-debug.mount", "sys-kernel-tracing.mount",
              "sys-kernel-config.mount", "sys-fs-fuse-connections.mount", "dev-hugepages.mount",
              "dev-mqueue.mount", "getty.target", "console-getty.service"})
            args.push_back(unit);
        const fs::path log = folder_ / "boot.log";
        std::string line = "echo $$ >'" + (cgroup_ / "cgroup.procs").string() + "' && exec";
        for (const std::string& a : args) line += " '" + a + "'";
        line += " >'" + log.string() + "' 2>&1";
        platform::SpawnOptions spawn("/bin/sh", platform::JoinCommandLine({"/bin/sh", "-c", line}));
        spawn.endWithParent = true;
        boot_ = platform::SpawnProcess(spawn);
        ASSERT_TRUE(boot_);
        ASSERT_TRUE(WaitUntil([&] {
            for (const platform::ProcessInfo& p : platform::EnumerateProcesses())
                if (p.parentPid == boot_.Id()) pid1_ = p.pid;
            return pid1_ > 0 || boot_.Wait(0).has_value();
        }));
        // The first process turns into systemd once the throw-away root is ready; it answers once its
        // private socket is there.
        const fs::path root = "/proc/" + std::to_string(pid1_) + "/root";
        const fs::path socket = root / "run/systemd/private";
        WaitUntil([&] { return fs::exists(socket) || boot_.Wait(0).has_value(); }, kLongMs);
        ASSERT_NE(boot_.Wait(0).value_or(0), 86) << "the package did not install:\n" << ReadText(log);
        installation_ = root / fs::path(BOOT_PACKAGE_ROOT).relative_path();
        const std::string running = boot_.Wait(0).has_value() ? "" : Systemctl("is-system-running --wait");
        if (running != "running\n" && running != "degraded\n")
            GTEST_SKIP() << "systemd does not run in namespaces of its own here (" << running
                         << "): " << ReadText(log);

        // The runtime and state roots as the package lays them out (its units' RuntimeDirectoryMode= and
        // StateDirectoryMode=, its configure step): root's alone, setgid for the group. A member of that
        // group, with the walker and the table of root's paths where it may read them; the folders of
        // the clone above the roots are opened for searching in the throw-away root only, as /run and
        // /var/lib are at a site.
        // The walker goes in through the test's own folder, which is bound in wherever the build folder
        // lies (a build below /tmp is hidden under the throw-away root's own /tmp).
        const fs::path walker = folder_ / "root_walk";
        fs::copy_file(BOOT_ROOT_WALK, walker, fs::copy_options::overwrite_existing);
        fs::copy_file(BOOT_ROOT_PATHS_TABLE, folder_ / "root-paths.md", fs::copy_options::overwrite_existing);
        int status = -1;
        const std::string roots = "'" + sandbox_.string() + "' '" + state_.string() + "'";
        const std::string layout = InRoot(
            "/bin/sh -c \"chown root:" BOOT_SHARED_GROUP " " + roots + " && chmod 2750 " + roots +
                " && useradd -M -N -g nogroup -G " BOOT_SHARED_GROUP " -s /usr/sbin/nologin " + kMember +
                " && install -m 0755 '" + walker.string() + "' /tmp/lpr-root-walk && install -m 0644 '" +
                (folder_ / "root-paths.md").string() + "' /tmp/lpr-root-paths.md && for d in " + roots +
                "; do while d=$(dirname \"$d\") && [ \"$d\" != / ]; do chmod o+x \"$d\"; done; done\"",
            &status);
        ASSERT_EQ(status, 0) << layout;
    }

    // Both roots the services use (the sandbox roots) and the ones systemd made for the units, for the
    // walk with the table of root's paths.
    std::string BothRoots() const {
        // The test's own folder lies below the sandbox root; it is no part of the site.
        return "--table /tmp/lpr-root-paths.md --ignore '" + folder_.parent_path().string() +
               "' --runtime '" + sandbox_.string() + "' --state '" + state_.string() +
               "' --runtime /run/lpr --state /var/lib/lpr";
    }
    // What the member finds in both roots (root's it could change, its own where root uses a name, what
    // is not as the table says), one line each (root_walk.h); empty when nothing.
    std::string MemberWalk() { return MemberWalk(BothRoots()); }
    std::string MemberWalk(const std::string& roots) {
        int status = -1;
        const std::string found = InRoot(std::string("setpriv --reuid=") + kMember +
                                             " --regid=nogroup --init-groups /tmp/lpr-root-walk " + roots,
                                         &status);
        EXPECT_EQ(status, 0) << found;
        return found;
    }
    // The same walk as root: every entry below both roots, held against the table.
    std::string RootWalk() {
        int status = -1;
        const std::string found = InRoot("/tmp/lpr-root-walk " + BothRoots(), &status);
        EXPECT_EQ(status, 0) << found;
        return found;
    }

    // A command inside the namespaces, with the plain environment of an administrator's shell; its
    // output, and its exit status in `status`.
    std::string InRoot(const std::string& command, int* status = nullptr) {
        const fs::path out = folder_ / "command.out";
        const std::string line = "nsenter -t " + std::to_string(pid1_) +
                                 " -a -r -w /usr/bin/env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin " + command +
                                 " >'" + out.string() + "' 2>&1";
        const int result = std::system(line.c_str());
        if (status) *status = WIFEXITED(result) ? WEXITSTATUS(result) : -1;
        return ReadText(out);
    }
    std::string Systemctl(const std::string& arguments, int* status = nullptr) {
        return InRoot("systemctl --no-pager " + arguments, status);
    }
    // What the services wrote to the journal lately, for a failure's message.
    std::string Journal() { return InRoot("journalctl --no-pager -n 60 -o cat"); }

    std::string Property(const std::string& unit, const std::string& name) {
        return Systemctl("show -P " + name + " " + unit);
    }

    fs::path sandbox_, state_, cgroup_, folder_, package_, settings_, installation_, units_;
    std::vector<struct stat> before_;
    corerun::CoreRun run_;
    platform::ChildProcess boot_;
    int pid1_ = 0;
};

TEST_F(BootedUnits, StartReadAPlateAnswerAKillThroughTheWatchdogStopCleanlyAndKeepTheKeyUntilPurged) {
    ASSERT_TRUE(WaitUntil([] { return recsim::Link(recsim::kRoleControl).Open(); }, kLongMs))
        << Systemctl("status lpr-recorder.service");
    std::atomic<int> records{0};
    corerun::RecordViewer viewer([&](const corerun::LiveRecord& r) {
        if (r.lane == 0 && r.plate == "1234") ++records;
    });
    ASSERT_TRUE(viewer.Start());

    // The key the configure step made for the remote server and the snapshot server: owner-only.
    const fs::path key = installation_ / "ZnServer.cer";
    const std::string made = ReadText(key);
    EXPECT_NE(made.find("ENCRYPTED PRIVATE KEY"), std::string::npos) << Journal();
    for (const fs::path& file : {key, installation_ / "ZnServer.pass"}) {
        struct stat st {};
        EXPECT_EQ(::stat(file.c_str(), &st), 0) << file;
        EXPECT_EQ(st.st_uid, 0u) << file;
        EXPECT_EQ(st.st_mode & 077, 0u) << file << " is open to others";
    }

    // Started as the package's configure step starts it.
    int status = -1;
    Systemctl("start lane-recognition.target", &status);
    ASSERT_EQ(status, 0) << Systemctl(
        "status lane-recognition.target 'VyrStartupAgent.service' "
        "'ZnServerDaemon.service' 'Lanekeeper.service'");
    EXPECT_EQ(Systemctl("is-active VyrStartupAgent.service ZnServerDaemon.service Lanekeeper.service"),
              "active\nactive\nactive\n");

    const fs::path lanekeeper = installation_ / "Lanekeeper";
    const fs::path vigilor = installation_ / "Vigilor";
    int first = 0;
    ASSERT_TRUE(WaitUntil([&] { return (first = ServiceRun(lanekeeper)) != 0; }, kLongMs));
    EXPECT_NE(ReadText("/proc/" + std::to_string(first) + "/cgroup").find("/VyrStartupAgent.service"),
              std::string::npos)
        << "the service run lives in the agent's control group";
    // It reads plates, three inputs in a row (some eight seconds), in the one process it started with:
    // a program that cannot serve its remote clients ends and is started again every second or two.
    EXPECT_TRUE(WaitUntil([&] { return records >= 3 || ServiceRun(lanekeeper) != first; }, kLongMs));
    ASSERT_GE(records, 3) << "the service run " << first << " did not keep reading:\n" << Journal();
    ASSERT_EQ(Running(lanekeeper).size(), 1u) << Journal();
    ASSERT_EQ(ServiceRun(lanekeeper), first);
    // Neither server found its key wanting.
    const std::string journal = InRoot("journalctl --no-pager -o cat");
    for (const char* complaint : {"TLS is not ready", "pass phrase file"})
        EXPECT_EQ(journal.find(complaint), std::string::npos) << journal;

    // SIGKILL: the watchdog starts the program again; systemd does not start its unit a second time.
    ASSERT_TRUE(WaitUntil([&] { return !Running(vigilor).empty(); }, kLongMs)) << "the watchdog runs";
    const std::string entered = Property("Lanekeeper.service", "ActiveEnterTimestampMonotonic");
    ASSERT_EQ(::kill(first, SIGKILL), 0);
    int second = 0;
    ASSERT_TRUE(
        WaitUntil([&] { return (second = ServiceRun(lanekeeper)) != 0 && second != first; }, kLongMs));
    EXPECT_EQ(Property("Lanekeeper.service", "ActiveEnterTimestampMonotonic"), entered);
    EXPECT_EQ(Property("Lanekeeper.service", "NRestarts"), "0\n");

    // A member of the group walks both roots while root's programs run (the agent, the hand-over daemon,
    // the service run the watchdog started again, the watchdog, Snapdesk, the central server the core
    // started with /DVR and the worker) and after they have read plates: nothing of root's there may be
    // renamed, replaced, written, locked or followed elsewhere by it. A folder of root's opened to the
    // group without the sticky bit is found.
    for (const char* program :
         {"VyrStartupAgent", "ZnServerDaemon", "Vigilor", "Snapdesk", "Centrex", "VyrLPR_DL/Neuroread"})
        EXPECT_TRUE(WaitUntil([&] { return !Running(installation_ / program).empty(); }, kLongMs))
            << program << " does not run:\n"
            << Journal();
    // What root's run keeps in both roots is there by now: the walk sees a whole run's layout.
    for (const fs::path& folder :
         {sandbox_ / "registry/machine", state_ / "registry/machine", sandbox_ / "locks", sandbox_ / "pipe",
          sandbox_ / "hosts/0", state_ / "data"})
        EXPECT_TRUE(WaitUntil([&] { return fs::exists(folder); }, kLongMs)) << folder;
    EXPECT_EQ(MemberWalk(), "");
    // Every entry a whole run of root's programs left below both roots is as a row of the table says.
    EXPECT_EQ(RootWalk(), "");
    // The walk finds what it looks for: a folder of root's opened to the group without the sticky bit,
    // made where no program of root's puts its folders in order again (each makes the roots sticky as
    // it starts), and root's file in it.
    const std::string probe = (sandbox_ / "walk-probe").string();
    InRoot("sh -c \"mkdir '" + probe + "' && touch '" + probe + "/file' && chgrp --reference='" +
               sandbox_.string() + "' '" + probe + "' && chmod 2770 '" + probe + "'\"",
           &status);
    ASSERT_EQ(status, 0);
    const std::string opened = MemberWalk("'" + probe + "'");
    InRoot("rm -r '" + probe + "'", &status);
    EXPECT_NE(opened.find(probe + " write (a folder without the sticky bit)\n"), std::string::npos) << opened;
    EXPECT_NE(opened.find(probe + "/file rename\n"), std::string::npos) << opened;

    // The program's unit alone: the program ends through its own stop, and the watchdog, left without a
    // registration, ends too instead of bringing it back. Snapdesk, registered with the same watchdog,
    // is stopped first, so that the watchdog's end shows that Lanekeeper's registration is gone.
    Systemctl("stop Snapdesk.service", &status);
    EXPECT_EQ(status, 0);
    Systemctl("stop Lanekeeper.service", &status);
    EXPECT_EQ(status, 0);
    EXPECT_TRUE(Running(lanekeeper).empty()) << "the unit's stop returned before the program had ended";
    EXPECT_TRUE(WaitUntil([&] { return Running(vigilor).empty(); }, kLongMs));
    EXPECT_TRUE(Running(lanekeeper).empty()) << "the program came back after its unit was stopped";

    // Started again, then the whole target: everything ends within the units' timeouts.
    Systemctl("start lane-recognition.target", &status);
    EXPECT_EQ(status, 0);
    ASSERT_TRUE(WaitUntil([&] { return ServiceRun(lanekeeper) != 0; }, kLongMs));
    Systemctl("stop lane-recognition.target", &status);
    EXPECT_EQ(status, 0);
    // The target is down at once; its services stop after it (they are ordered before it). Asking for
    // their stop as well waits for the stop jobs the target's stop started.
    Systemctl("stop VyrStartupAgent.service ZnServerDaemon.service Lanekeeper.service Snapdesk.service",
              &status);
    EXPECT_EQ(status, 0);
    for (const char* unit :
         {"VyrStartupAgent.service", "ZnServerDaemon.service", "Lanekeeper.service", "Snapdesk.service"}) {
        EXPECT_EQ(Property(unit, "ActiveState"), "inactive\n") << unit;
        EXPECT_EQ(Property(unit, "Result"), "success\n") << unit << " ended by force or failed";
    }
    for (const char* program :
         {"Lanekeeper", "Snapdesk", "Vigilor", "VyrStartupAgent", "ZnServerDaemon", "Centrex"})
        EXPECT_TRUE(Running(installation_ / program).empty()) << program << " still runs";

    // An upgrade and a removal keep the key; a purge removes it.
    const std::string upgrade = InRoot("dpkg -i '" + package_.string() + "'", &status);
    EXPECT_EQ(status, 0) << upgrade;
    EXPECT_EQ(ReadText(key), made) << "the upgrade replaced the key";
    InRoot("dpkg -r lane-recognition", &status);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(ReadText(key), made) << "the removal took the key";

    // Installed again after the remote server's settings were deleted: the configure step names the key
    // that lies in the tree (and warns of nothing), and the program it starts keeps running in one
    // process and logs a client on that pins the installed certificate.
    fs::remove(installation_ / "ZnServerCtl.ini");
    const std::string again = InRoot("dpkg -i '" + package_.string() + "'", &status);
    EXPECT_EQ(status, 0) << again;
    EXPECT_EQ(again.find("lane-recognition: the TLS key"), std::string::npos) << again;
    EXPECT_EQ(ReadText(key), made) << "the reinstall replaced the key";
    Systemctl("start lane-recognition.target", &status);
    EXPECT_EQ(status, 0);
    int third = 0;
    ASSERT_TRUE(WaitUntil([&] { return (third = ServiceRun(lanekeeper)) != 0; }, kLongMs)) << Journal();
    records = 0;
    EXPECT_TRUE(WaitUntil([&] { return records >= 3 || ServiceRun(lanekeeper) != third; }, kLongMs));
    EXPECT_GE(records, 3) << "the service run " << third << " did not keep reading:\n" << Journal();
    EXPECT_EQ(ServiceRun(lanekeeper), third) << Journal();
    const fs::path logOn = folder_ / "logon.sh";
    const std::string tree = BOOT_PACKAGE_ROOT;
    WriteText(logOn, "export LPR_SANDBOX_ROOT='" + sandbox_.string() + "'\n" + "printf 'a pass word\\n' | " +
                         tree + "/tools/usergate_adduser operator 7\n" + tree +
                         "/tools/znclient --port 20126 --certificate " + tree + "/ZnServer.cer <<EOF\n" +
                         "text _IPCField_Username operator\ntext _IPCField_Password a pass word\n"
                         "text _IPCField_Role Manager\ncall _IPCEventName_LOG_ON\nwait _IPCEventName_LOG_ON\n"
                         "close\nEOF\n");
    const std::string answer = InRoot("/bin/sh '" + logOn.string() + "'", &status);
    EXPECT_NE(answer.find("field int _IPCField_Result 0"), std::string::npos) << answer << Journal();
    Systemctl("stop lane-recognition.target", &status);
    Systemctl("stop VyrStartupAgent.service ZnServerDaemon.service Lanekeeper.service Snapdesk.service",
              &status);
    InRoot("dpkg -r lane-recognition", &status);
    EXPECT_EQ(status, 0);
    InRoot("dpkg -P lane-recognition", &status);
    EXPECT_EQ(status, 0);
    EXPECT_FALSE(fs::exists(key)) << "the purge left the key";
}

}  // namespace
