// How the programs behave as delivered: each tool's command line (output stream and exit status of
// --help, --version and each bad argument), debug lines that stay off unless switched on during a
// 16-lane run, and runs side by side that never end each other's workers.
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "lpr_version.h"
#include "platform/base/access.h"
#include "platform/base/sandbox.h"
#include "platform/kobj/object_file.h"
#include "platform/proc/proc.h"
#include "platform/testing/accounts.h"
#include "platform/testing/wait_until.h"
#include "tools/lanehost/installation.h"
#include "tools/lanehost/tests/group_root.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

std::string ReadAll(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A program run with its standard output and error in files; `unset` names variables removed from
// its environment, `set` adds some; `folder`, when given, is its working folder; `account`, when
// given, is the account it runs as (with that account's groups).
class Child {
  public:
    Child(const fs::path& program, const std::vector<std::string>& args, const fs::path& outputs,
          const std::map<std::string, std::string>& set = {}, const std::vector<std::string>& unset = {},
          const fs::path& folder = {}, const std::string& account = {})
        : out_(outputs.string() + ".out"), err_(outputs.string() + ".err") {
        fs::create_directories(outputs.parent_path());
        std::vector<std::string> all = {program.string()};
        all.insert(all.end(), args.begin(), args.end());
        const pid_t test = getpid();
        pid_ = fork();
        if (pid_ == 0) {
            platform::EndWithParent(test);
            const int out = open(out_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            const int err = open(err_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            if (out < 0 || err < 0 || (!folder.empty() && chdir(folder.c_str()) != 0)) _exit(126);
            if (!account.empty()) {
                const passwd* pw = getpwnam(account.c_str());
                if (!pw || initgroups(account.c_str(), pw->pw_gid) != 0 || setgid(pw->pw_gid) != 0 ||
                    setuid(pw->pw_uid) != 0)
                    _exit(126);
            }
            dup2(out, STDOUT_FILENO);
            dup2(err, STDERR_FILENO);
            for (const std::string& name : unset) unsetenv(name.c_str());
            for (const auto& [name, value] : set) setenv(name.c_str(), value.c_str(), 1);
            std::vector<char*> argv;
            for (std::string& a : all) argv.push_back(a.data());
            argv.push_back(nullptr);
            execv(argv[0], argv.data());
            _exit(127);
        }
    }
    ~Child() {
        if (pid_ > 0 && code_ < 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
    }
    pid_t Pid() const { return pid_; }
    bool Running() {
        if (code_ >= 0) return false;
        int status = 0;
        if (waitpid(pid_, &status, WNOHANG) != pid_) return true;
        code_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        return false;
    }
    // The exit status, once the program ended within `seconds`; -1 otherwise.
    int Finish(int seconds) {
        const auto end = Clock::now() + std::chrono::seconds(seconds);
        while (Running() && Clock::now() < end) std::this_thread::sleep_for(std::chrono::milliseconds(20));
        return code_;
    }
    std::string Out() const { return ReadAll(out_); }
    std::string Err() const { return ReadAll(err_); }

  private:
    fs::path out_, err_;
    pid_t pid_ = -1;
    int code_ = -1;
};

const fs::path kBuilt = ROAD_BUILT_FOLDER;

fs::path Scratch(const std::string& name) { return fs::path(platform::RuntimePath("delivery")) / name; }

enum class Stream { Out, Err };

struct Invocation {
    const char* program;
    std::vector<std::string> args;
    Stream stream;  // where the message goes; the other stream stays empty
    int code;
    std::string says;
};

TEST(Tools, CommandLinesFollowTheConventions) {
    const std::string version = LPR_VERSION;
    const std::vector<Invocation> table = {
        {"lanehost", {"--help"}, Stream::Out, 0, "usage: lanehost"},
        {"lanehost", {"--version"}, Stream::Out, 0, "lanehost " + version},
        {"lanehost", {"--lanes", "abc"}, Stream::Err, 2, "--lanes 'abc'"},
        {"lanehost", {"--lanes", "17"}, Stream::Err, 2, "--lanes '17'"},
        {"lanehost", {"--lanes"}, Stream::Err, 2, "'--lanes' needs a value"},
        {"lanehost", {"--size", "640"}, Stream::Err, 2, "--size '640'"},
        {"lanehost", {"--fps", "0"}, Stream::Err, 2, "--fps '0'"},
        {"lanehost", {"--limit", "10s"}, Stream::Err, 2, "--limit '10s'"},
        {"lanehost", {"--texts", "1234,1234"}, Stream::Err, 2, "given twice"},
        {"lanehost", {"--texts", "123456789"}, Stream::Err, 2, "1 to 8 characters"},
        {"lanehost", {"--bogus"}, Stream::Err, 2, "unknown option '--bogus'"},
        {"lanehost", {"stray"}, Stream::Err, 2, "unexpected argument 'stray'"},
        {"lpr-demo", {"--help"}, Stream::Out, 0, "usage: lpr-demo"},
        {"lpr-demo", {"--version"}, Stream::Out, 0, "lpr-demo " + version},
        {"lpr-demo", {"--lanes", "abc"}, Stream::Err, 2, "--lanes 'abc'"},
        {"lpr-demo", {"-x"}, Stream::Err, 2, "unknown option '-x'"},
        {"modelcodec", {"--help"}, Stream::Out, 0, "usage: modelcodec"},
        {"modelcodec", {"--version"}, Stream::Out, 0, "modelcodec " + version},
        {"modelcodec", {"--method", "2", "encode", "a", "b"}, Stream::Err, 2, "--method '2'"},
        {"modelcodec", {"frob", "a", "b"}, Stream::Err, 2, "unknown action 'frob'"},
        {"modelcodec", {"encode", "a"}, Stream::Err, 2, "missing output file"},
        {"modelcodec", {}, Stream::Err, 2, "missing action"},
        {"modelfolder", {"--help"}, Stream::Out, 0, "usage: modelfolder"},
        {"modelfolder", {"--version"}, Stream::Out, 0, "modelfolder " + version},
        {"modelfolder", {"--plate-input", "abc", "f", "Taiwan"}, Stream::Err, 2, "--plate-input 'abc'"},
        {"modelfolder", {"--plate-input", "48", "f", "Taiwan"}, Stream::Err, 2, "--plate-input '48'"},
        {"modelfolder", {"f"}, Stream::Err, 2, "missing country"},
        {"picturemaker", {"--help"}, Stream::Out, 0, "usage: picturemaker"},
        {"picturemaker", {"--version"}, Stream::Out, 0, "picturemaker " + version},
        {"picturemaker", {"f", "yuv", "abc", "480", "1234"}, Stream::Err, 2, "width 'abc'"},
        {"picturemaker", {"f", "yuv", "640", "-5", "1234"}, Stream::Err, 2, "height '-5'"},
        {"picturemaker", {"f", "png", "640", "480"}, Stream::Err, 2, "format 'png'"},
        {"picturemaker", {"f", "yuv", "640", "480", "1234@9"}, Stream::Err, 2, "quarter must be 0 to 3"},
        {"picturemaker", {"f", "yuv"}, Stream::Err, 2, "missing width"},
        {"Neuroread", {"--help"}, Stream::Out, 0, "usage: Neuroread\n"},
        {"Neuroread", {"anything"}, Stream::Err, 2, "unexpected argument 'anything'"},
    };
    const fs::path folder = Scratch("tools");
    int n = 0;
    for (const Invocation& c : table) {
        std::string shown = c.program;
        for (const std::string& a : c.args) shown += " " + a;
        Child run(kBuilt / c.program, c.args, folder / std::to_string(n++));
        EXPECT_EQ(run.Finish(30), c.code) << shown;
        const std::string said = c.stream == Stream::Out ? run.Out() : run.Err();
        const std::string other = c.stream == Stream::Out ? run.Err() : run.Out();
        EXPECT_NE(said.find(c.says), std::string::npos) << shown << "\nsaid: " << said;
        EXPECT_EQ(other, "") << shown;
    }
}

// The programs the build installs, as the install scripts below `build` name them.
std::set<std::string> InstalledPrograms(const fs::path& build) {
    std::set<std::string> programs;
    const std::string marker = "TYPE EXECUTABLE FILES ";
    for (const fs::directory_entry& e : fs::recursive_directory_iterator(build)) {
        if (e.path().filename() != "cmake_install.cmake") continue;
        std::ifstream in(e.path());
        for (std::string line; std::getline(in, line);) {
            std::size_t at = line.find(marker);
            if (at == std::string::npos) continue;
            for (at += marker.size(); (at = line.find('"', at)) != std::string::npos;) {
                const std::size_t end = line.find('"', at + 1);
                if (end == std::string::npos) break;
                programs.insert(line.substr(at + 1, end - at - 1));
                at = end + 1;
            }
        }
    }
    return programs;
}

// Every installed program (and the suite's stand-ins and tools run by hand) answers --help and
// --version on stdout and names a bad argument on stderr, before it does anything else: it writes no
// settings or registry key and nothing in its working folder, and it ends at once. The programs run
// from links of the build's programs and libraries in a folder of the test's own, since a library
// may set itself up beside its program when it is loaded.
TEST(Programs, AnswerHelpVersionAndBadArgumentFirst) {
    const fs::path scratch = Scratch("programs");
    const fs::path bin = scratch / "bin";
    fs::remove_all(scratch);
    fs::create_directories(bin);
    for (const fs::directory_entry& e : fs::directory_iterator(kBuilt))
        if (e.is_regular_file()) fs::create_hard_link(e.path(), bin / e.path().filename());
    std::set<std::string> programs;
    for (const std::string& installed : InstalledPrograms(LPR_BUILD_FOLDER))
        programs.insert(fs::path(installed).filename().string());
    ASSERT_TRUE(programs.count("Lanekeeper")) << "the install scripts name no Lanekeeper";
    for (const char* byHand :
         {"recsim", "Centrex", "passwordfile", "accessword", "lpr-installdata", "lpr-corerun", "lpr-demo"})
        programs.insert(byHand);
    const std::string version = LPR_VERSION;
    int n = 0;
    for (const std::string& name : programs) {
        const fs::path path = bin / name;
        struct Case {
            std::string arg;
            int code;
            std::string out, err;  // what the stream starts with or holds
        };
        for (const Case& c :
             {Case{"--help", 0, "usage: " + name, ""}, Case{"--version", 0, name + " " + version, ""},
              Case{"--no-such-option", 2, "", "--no-such-option"}}) {
            const fs::path folder = scratch / std::to_string(n++);
            const fs::path root = folder / "root", work = folder / "work";
            fs::create_directories(work);
            Child run(path, {c.arg}, folder / "run", {{"LPR_SANDBOX_ROOT", root.string()}}, {}, work);
            const std::string shown = name + " " + c.arg;
            EXPECT_EQ(run.Finish(60), c.code) << shown << "\n" << run.Out() << run.Err();
            EXPECT_EQ(run.Out().rfind(c.out, 0), 0u) << shown << "\nsaid: " << run.Out();
            if (!c.err.empty()) {
                EXPECT_EQ(run.Err().rfind(name + ": ", 0), 0u) << shown << "\nsaid: " << run.Err();
                EXPECT_NE(run.Err().find(c.err), std::string::npos) << shown << "\nsaid: " << run.Err();
            }
            if (c.out.empty()) {
                EXPECT_EQ(run.Out(), "") << shown;
            }
            if (c.err.empty()) {
                EXPECT_EQ(run.Err(), "") << shown;
            }
            EXPECT_FALSE(fs::exists(root.string() + ".state")) << shown << " wrote settings or registry keys";
            EXPECT_TRUE(fs::is_empty(work)) << shown << " wrote in its working folder";
        }
    }
}

// A 16-lane run of the host in an installation: no debug line unless switched on, and then the
// library's and the worker's lines on stderr.
TEST(Delivery, DebugLinesAreOffUnlessSwitchedOn) {
    const fs::path folder = Scratch("debug");
    lanehost::InstallOptions install;
    install.builtFolder = kBuilt;
    install.folder = folder;
    std::string error;
    ASSERT_TRUE(lanehost::LayOutInstallation(install, &error)) << error;
    struct Case {
        const char* value;  // LPR_DEBUG_OUTPUT; null: not set
        const char* lanes;
        bool linesOnStderr;
    };
    for (const Case c : {Case{nullptr, "16", false}, Case{"stderr", "2", true}}) {
        std::map<std::string, std::string> set;
        if (c.value) set["LPR_DEBUG_OUTPUT"] = c.value;
        Child host(folder / lanehost::kHostProgram,
                   {"--lanes", c.lanes, "--size", "640x480", "--texts", "1234", "--limit", "60"},
                   Scratch(std::string("debug-") + (c.value ? c.value : "unset")), set, {"LPR_DEBUG_OUTPUT"});
        ASSERT_EQ(host.Finish(120), 0) << host.Out() << host.Err();
        if (c.linesOnStderr)
            EXPECT_NE(host.Err().find("Neuroread m_hWait_Data get"), std::string::npos) << host.Err();
        else
            EXPECT_EQ(host.Err(), "");
    }
}

// A run that reads nothing says why, from what its installation and the library's process log show.
TEST(Delivery, NothingReadSaysWhy) {
    struct Case {
        const char* name;
        void (*spoil)(const fs::path& worker);
        std::map<std::string, std::string> env;
        std::string says;
    };
    const std::vector<Case> cases = {
        {"missing", [](const fs::path& w) { fs::remove(w / lanehost::kWorkerProgram); }, {}, "is missing"},
        {"refused",
         [](const fs::path& w) {
             // Unlinked first: the installation's files are hard links of the built ones.
             fs::remove(w / lanehost::kWorkerProgram);
             fs::copy_file(NEUROREAD_FAKE_PATH, w / lanehost::kWorkerProgram);
         },
         {{"NEUROREAD_FAKE_CAPABILITY", "false"}},
         "refused this machine: it needs a processor with AVX2 and Linux 5.16 or later"},
        {"nomodel", [](const fs::path& w) { fs::remove_all(w / "Model"); }, {}, "no model:"},
    };
    for (const Case& c : cases) {
        lanehost::InstallOptions install;
        install.builtFolder = kBuilt;
        install.folder = Scratch(std::string("why-") + c.name);
        std::string error;
        ASSERT_TRUE(lanehost::LayOutInstallation(install, &error)) << error;
        c.spoil(install.folder / lanehost::kWorkerFolder);
        Child host(install.folder / lanehost::kHostProgram,
                   {"--lanes", "1", "--size", "640x480", "--limit", "2"},
                   Scratch(std::string("why-") + c.name + "-run"), c.env, {"LPR_DEBUG_OUTPUT"});
        EXPECT_EQ(host.Finish(60), 1) << c.name << "\n" << host.Out() << host.Err();
        EXPECT_NE(host.Err().find("nothing was read: "), std::string::npos) << c.name << "\n" << host.Err();
        EXPECT_NE(host.Err().find(c.says), std::string::npos) << c.name << "\n" << host.Err();
        // The worker's block goes with the run, whether its start failed or not.
        const std::string block = platform::kobj_detail::ObjectPath(platform::kobj_detail::Kind::Memory,
                                                                    "Global\\VA_OCR_ShareMemory");
        EXPECT_FALSE(fs::exists(block)) << c.name << ": " << block << " outlived the run";
    }
}

// The cause named is this run's: a process-log file of a run just before, still being written when
// this run starts, says the worker did not answer; this run has no model.
TEST(Delivery, NothingReadNamesThisRunsCauseNotAnEarlierOne) {
    lanehost::InstallOptions install;
    install.builtFolder = kBuilt;
    install.folder = Scratch("earlier-cause");
    std::string error;
    ASSERT_TRUE(lanehost::LayOutInstallation(install, &error)) << error;
    fs::remove_all(install.folder / lanehost::kWorkerFolder / "Model");
    const fs::path earlier = install.folder / "RecogProcLog" / "RecogProc-2026.12.15-11.00.00.log";
    fs::create_directories(earlier.parent_path());
    std::ofstream(earlier) << "CRecogProc::LPRRecogStart(): the deep-learning worker did not answer.\r\n";
    fs::last_write_time(earlier, fs::file_time_type::clock::now());
    Child host(install.folder / lanehost::kHostProgram, {"--lanes", "1", "--size", "640x480", "--limit", "2"},
               Scratch("earlier-cause-run"), {}, {"LPR_DEBUG_OUTPUT"});
    EXPECT_EQ(host.Finish(60), 1) << host.Out() << host.Err();
    EXPECT_NE(host.Err().find("nothing was read: no model:"), std::string::npos) << host.Err();
}

// A member of the installation's group running while root's run, which made the object folder without
// sharing it, still runs is told which folder it may not use and why. (Once root's last process of that
// root has ended, the folder is gone and the member makes its own.)
TEST(Delivery, AMemberAfterRootIsToldOfTheObjectFolderItMayNotUse) {
    if (!lpr_testing::RunningAsRoot()) GTEST_SKIP() << "running as another account needs root";
    constexpr char kGroup[] = "lprtest-share";
    constexpr char kMember[] = "lprtest-member";
    ASSERT_TRUE(lpr_testing::EnsureTestAccount(kMember, {kGroup}));
    // Below /tmp, where the member may reach it: the installation and the runtime root are the group's.
    const lanehost::testing::GroupRoot place(kGroup);
    ASSERT_TRUE(place.Ok());
    const fs::path root = place.Root();
    std::string error;
    const fs::path installation = place.LayOutInstallation(kBuilt, &error);
    ASSERT_FALSE(installation.empty()) << error;

    // Root's run without the group: what it makes is root's alone.
    Child first(installation / lanehost::kHostProgram, {"--lanes", "1", "--size", "640x480", "--limit", "60"},
                Scratch("member-root"),
                {{"LPR_SANDBOX_ROOT", root.string()}, {"LPR_SHARED_GROUP", "lprtest-none"}},
                {"LPR_DEBUG_OUTPUT"});
    // Held still once its folder is there, so that the folder stays while the member runs.
    const auto folderMade = [&] {
        const std::string folder = platform::kobj_detail::ObjectFolderOf(root.string());
        struct stat st {};
        return !folder.empty() && stat(folder.c_str(), &st) == 0;
    };
    ASSERT_TRUE(platform::testing::WaitUntil([&] { return folderMade() || !first.Running(); }, 60000));
    ASSERT_TRUE(first.Running()) << first.Out() << first.Err();
    ASSERT_EQ(kill(first.Pid(), SIGSTOP), 0);
    Child member(installation / lanehost::kHostProgram, {"--lanes", "1", "--size", "640x480", "--limit", "2"},
                 Scratch("member-run"), {{"LPR_SANDBOX_ROOT", root.string()}, {"LPR_SHARED_GROUP", kGroup}},
                 {"LPR_DEBUG_OUTPUT"}, {}, kMember);
    // The library refuses to start, and says why.
    EXPECT_EQ(member.Finish(60), 3) << member.Out() << member.Err();
    const std::string objects = platform::kobj_detail::ObjectFolderOf(root.string());
    ASSERT_EQ(kill(first.Pid(), SIGCONT), 0);
    EXPECT_EQ(first.Finish(120), 0) << first.Out() << first.Err();
    EXPECT_NE(member.Err().find("LPRInitialize failed with 5: the library and its worker cannot share their "
                                "objects: " +
                                objects),
              std::string::npos)
        << member.Err();
    EXPECT_NE(
        member.Err().find("(owned by root, group root, mode 1700) may not be used by this account: root "
                          "made it without sharing it with the group \"lprtest-share\""),
        std::string::npos)
        << member.Err();
}

// The workers of the processes whose program lies below `folder`.
std::set<int> WorkersBelow(const std::string& folder) {
    std::set<int> pids;
    for (const platform::ProcessInfo& p : platform::EnumerateProcesses())
        if (p.exeName == lanehost::kWorkerProgram && p.exePath.rfind(folder, 0) == 0) pids.insert(p.pid);
    return pids;
}

// Two demonstration runs at once and a test's own installation beside them: each run keeps the one
// worker it started, so no run ended another's.
TEST(Delivery, RunsSideBySideEndNoneOfEachOthersWorkers) {
    const fs::path scratch = Scratch("side");
    // The runs lay out their installations inside this test's scratch folder.
    ::setenv("LPR_DEMO_FOLDER", (scratch / "road-demo").c_str(), 1);
    const std::string demoRoot = (scratch / "road-demo").string() + "/run-";
    // The first run shows its texts so slowly (a frame every 100 s) that it goes on until it is asked
    // to end, whatever the pace of the others.
    Child first(
        kBuilt / "lpr-demo",
        {"--lanes", "1", "--size", "640x480", "--fps", "0.01", "--texts", "1234,5671", "--limit", "86400"},
        scratch / "first");
    const std::string firstFolder = demoRoot + std::to_string(first.Pid()) + "/";
    std::map<std::string, std::set<int>> seen;  // installation folder -> workers seen
    auto look = [&](const std::string& folder) {
        for (int pid : WorkersBelow(folder)) seen[folder].insert(pid);
    };
    // Caps only: each wait ends on its event, and the other runs end by themselves once every text
    // was read.
    const auto deadline = Clock::now() + std::chrono::seconds(600);
    while (seen[firstFolder].empty() && first.Running() && Clock::now() < deadline) {
        look(firstFolder);
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ASSERT_EQ(seen[firstFolder].size(), 1u) << first.Out() << first.Err();

    Child second(kBuilt / "lpr-demo", {"--lanes", "2", "--size", "640x480", "--limit", "600"},
                 scratch / "second");
    const std::string secondFolder = demoRoot + std::to_string(second.Pid()) + "/";
    lanehost::InstallOptions install;
    install.builtFolder = kBuilt;
    install.folder = scratch / "installation";
    std::string error;
    ASSERT_TRUE(lanehost::LayOutInstallation(install, &error)) << error;
    const std::string ownFolder = install.folder.string() + "/";
    Child own(install.folder / lanehost::kHostProgram,
              {"--lanes", "2", "--size", "640x480", "--limit", "600"}, scratch / "own");

    while ((second.Running() || own.Running()) && Clock::now() < deadline) {
        for (const std::string& f : {firstFolder, secondFolder, ownFolder}) look(f);
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ASSERT_EQ(second.Finish(1), 0) << second.Out() << second.Err();
    ASSERT_EQ(own.Finish(1), 0) << own.Out() << own.Err();
    // The first run outlasted the others with the worker it started, which still runs.
    ASSERT_TRUE(first.Running()) << "the first run ended before the others were done: no overlap\n"
                                 << first.Out() << first.Err();
    EXPECT_EQ(WorkersBelow(firstFolder), seen[firstFolder]) << "the first run's worker was ended";
    look(firstFolder);

    // Asked to end, the run passes the request on to its host, ends the run's own worker and removes
    // its folder; its exit status is the host's, ended by the signal.
    ASSERT_EQ(kill(first.Pid(), SIGTERM), 0);
    EXPECT_EQ(first.Finish(120), 128 + SIGTERM) << first.Out() << first.Err();
    EXPECT_TRUE(platform::testing::WaitUntil([&] { return WorkersBelow(firstFolder).empty(); }, 60000))
        << "the first run's worker outlived it";
    for (const std::string& f : {firstFolder, secondFolder, ownFolder})
        EXPECT_EQ(seen[f].size(), 1u) << "workers of " << f;
    EXPECT_FALSE(fs::exists(firstFolder)) << "a run's folder outlived it";
}

}  // namespace
