// Sharing across accounts: what is open to all users reaches the installation's group and nobody else,
// owner-only objects stay with their owner, and a runtime root that is not the installation's own is
// refused. Runs real processes as root and as test accounts; skipped when not run as root.
#include "platform/base/access.h"

#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/base/ini.h"
#include "platform/base/sandbox.h"
#include "platform/kobj/kobj.h"
#include "platform/kobj/object_file.h"
#include "platform/proc/proc.h"
#include "platform/testing/accounts.h"
#include "platform/testing/member_hold.h"
#include "platform/testing/wait_until.h"

namespace fs = std::filesystem;
using namespace platform;

namespace {

constexpr char kGroup[] = "lprtest-share";
constexpr char kMember[] = "lprtest-member";
constexpr char kOutsider[] = "lprtest-outsider";

// Sets an environment variable for the children started meanwhile; the old value comes back after.
class ScopedEnv {
  public:
    ScopedEnv(const char* name, const char* value) : name_(name) {
        if (const char* old = std::getenv(name)) old_ = old;
        if (value)
            setenv(name, value, 1);
        else
            unsetenv(name);
    }
    ~ScopedEnv() {
        if (old_)
            setenv(name_, old_->c_str(), 1);
        else
            unsetenv(name_);
    }

  private:
    const char* name_;
    std::optional<std::string> old_;
};

class CrossAccount : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!lpr_testing::RunningAsRoot()) GTEST_SKIP() << "making test accounts needs root";
        ASSERT_TRUE(lpr_testing::EnsureTestAccount(kMember, {kGroup}));
        ASSERT_TRUE(lpr_testing::EnsureTestAccount(kOutsider, {}));
        base_ = RuntimeRoot();  // this process keeps its own root; children get the ones below
    }

    ChildProcess Start(const std::vector<std::string>& args, const char* user = nullptr) {
        std::vector<std::string> line{ACCESS_PROBE};
        line.insert(line.end(), args.begin(), args.end());
        SpawnOptions options;
        options.commandLine = JoinCommandLine(line);
        if (user) {
            auto token = TokenForAccount(user, 1);
            EXPECT_TRUE(token);
            options.token = token;
        }
        return SpawnProcess(options);
    }

    int Run(const std::vector<std::string>& args, const char* user = nullptr) {
        ChildProcess child = Start(args, user);
        EXPECT_TRUE(child);
        return child.Wait(0xFFFFFFFFu).value_or(-1);
    }

    // A runtime root as an older installation made it: root's, setgid for the group and writable by it,
    // so that a member's program could make names in it before root's first process (which takes the
    // group's write right away, see ExpectSharing).
    static void MakeOlderInstallationRoot(const std::string& root) {
        fs::create_directories(root);
        const std::optional<gid_t> gid = GroupIdByName(kGroup);
        ASSERT_TRUE(gid);
        ASSERT_EQ(chown(root.c_str(), 0, *gid), 0);
        ASSERT_EQ(chmod(root.c_str(), 02770), 0);
    }

    // Waits for a child's mark, or for it to fail.
    static void AwaitMark(ChildProcess& child, const std::string& mark) {
        while (!fs::exists(mark)) {
            const std::optional<int> ended = child.Wait(5);
            ASSERT_FALSE(ended.has_value()) << "ended early with " << *ended;
        }
    }

    // A root host, a member and an outsider on one runtime root: the member shares the all-users
    // objects and settings, the outsider gets nothing.
    void ExpectSharing(const std::string& root) {
        const std::string ini = root + "/settings/Readmill.ini";
        ScopedEnv sandbox("LPR_SANDBOX_ROOT", root.c_str());
        ScopedEnv group("LPR_SHARED_GROUP", kGroup);

        ChildProcess host = Start({"host", ini});
        ASSERT_TRUE(host);
        // The host's objects exist only while it runs: wait for its ready mark, or for it to fail.
        while (!fs::exists(root + "/host.ready")) {
            const std::optional<int> ended = host.Wait(5);
            ASSERT_FALSE(ended.has_value()) << "host ended early with " << *ended;
        }

        // The objects' files exist while their host holds them.
        struct stat st {};
        const std::string objects = kobj_detail::ObjectFolderOf(root);
        ASSERT_EQ(stat((objects + "/event").c_str(), &st), 0);
        EXPECT_EQ(st.st_uid, geteuid()) << "the host's events lie in a folder of the host's account";
        ASSERT_EQ(stat((objects + "/event/lprtest.shared").c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0660u);
        ASSERT_EQ(stat((objects + "/event/lprtest.private").c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0600u);

        EXPECT_EQ(Run({"guest", ini}, kOutsider), 0) << "an account outside the group reaches nothing";
        EXPECT_EQ(Run({"guest", ini}, kMember), 1 | 2) << "a member sets the event and writes the file only";
        EXPECT_EQ(host.Wait(0xFFFFFFFFu), 0) << "the host saw the member's signal";

        EXPECT_EQ(IniReadString(ini, L"Main", L"Owner", L""), L"root");
        EXPECT_EQ(IniReadString(ini, L"Main", L"Guest", L""), L"member");
        const std::optional<gid_t> gid = GroupIdByName(kGroup);
        ASSERT_TRUE(gid);
        ASSERT_EQ(stat(root.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, 02750u)
            << "root's alone, setgid for the group, which may enter it but make no name there";
        EXPECT_EQ(st.st_gid, *gid);
    }

    std::string base_;
};

TEST_F(CrossAccount, GroupMemberSharesAllUsersObjectsAndSettingsOutsiderGetsNothing) {
    ExpectSharing(base_ + "/shared");
}

// Accounts that come first take the names a root host would use: the folder in /dev/shm named by a hash
// of the runtime root (anyone), a "kobj" folder in the root and a record of an object folder of their
// own (a member). The host's objects go where nobody could foresee, its group shares them as ever.
TEST_F(CrossAccount, SquattedObjectFoldersDoNotStopTheRootHost) {
    const std::string root = base_ + "/squat";
    MakeOlderInstallationRoot(root);
    {
        ScopedEnv sandbox("LPR_SANDBOX_ROOT", root.c_str());
        ScopedEnv group("LPR_SHARED_GROUP", kGroup);
        EXPECT_EQ(Run({"squat"}, kOutsider), 0);
        EXPECT_EQ(Run({"squat"}, kMember), 0);
    }
    ExpectSharing(root);
    const std::string folder = kobj_detail::ObjectFolderOf(root);
    EXPECT_NE(folder, "/dev/shm/" + ObjectNamespaceOf(root));
    EXPECT_NE(folder, "/dev/shm/" + ObjectNamespaceOf(root + "/squat"));
    for (const std::string& squatted : {ObjectNamespaceOf(root), ObjectNamespaceOf(root + "/squat")})
        fs::remove_all("/dev/shm/" + squatted);
}

// A member's program that runs first makes the object folder as its own and shares it with the
// installation's group (a record in the root naming a 2770 folder in /dev/shm, or the root's "kobj" in a
// runtime root in memory). A root host that comes while it runs keeps its objects in a folder of its own
// (looked at while the host runs): the member cannot swap or remove what root keeps there. The member's
// folder in /dev/shm goes when the member's program, its last process, ends.
TEST_F(CrossAccount, AMembersObjectFolderSharedWithTheGroupIsNeverTheRootHosts) {
    const std::string inMemory = "/dev/shm/lprtest-handover-" + std::to_string(getpid());
    for (const std::string& root : {base_ + "/handover", inMemory}) {
        SCOPED_TRACE(root);
        MakeOlderInstallationRoot(root);
        ChildProcess member;
        {
            ScopedEnv sandbox("LPR_SANDBOX_ROOT", root.c_str());
            ScopedEnv group("LPR_SHARED_GROUP", kGroup);
            member = Start({"handover"}, kMember);
            ASSERT_TRUE(member);
            AwaitMark(member, root + "/handover.ready");
        }
        // The folder the member made: its record's, or the root's own "kobj".
        std::string members = root + "/kobj";
        if (std::ifstream record(root + "/kobj.folder"); record) {
            std::string name;
            record >> name;
            members = "/dev/shm/" + name;
        }
        struct stat st {};
        ASSERT_EQ(stat(members.c_str(), &st), 0);
        ASSERT_NE(st.st_uid, 0u) << "the member made the folder";
        EXPECT_EQ(st.st_mode & 07777, 03770u) << "shared with the group only";
        ExpectSharing(root);
        EXPECT_EQ(stat(members.c_str(), &st), 0) << "the member's program still uses its folder";
        std::ofstream(root + "/handover.done").close();
        EXPECT_EQ(member.Wait(60000), 0);
        if (members != root + "/kobj") {
            EXPECT_NE(stat(members.c_str(), &st), 0) << "the folder outlived the member's program";
        }
        fs::remove_all(members);
    }
    fs::remove_all(inMemory);
}

// The guard that lets a program run once, on a root laid out by root's first program: a member that
// makes the guard's name first, or that holds an object of the name which an older release left open to
// the group, is no run of root's. Root's run takes the guard, which the member can then neither open nor
// hold; a second run of root's is refused while the first holds it, and root's other programs find the
// run; once the run has ended, the next run of root's takes the guard again.
TEST_F(CrossAccount, ARunGuardIsToldOnlyByARunOfRootsOwn) {
    const char* kGuard = "Global\\lprtest.runs-once";
    for (const bool older : {false, true}) {
        SCOPED_TRACE(older ? "an older release's guard, held by the member"
                           : "the member makes the name first");
        const std::string root = base_ + (older ? "/guard-older" : "/guard");
        ScopedEnv sandbox("LPR_SANDBOX_ROOT", root.c_str());
        ScopedEnv group("LPR_SHARED_GROUP", kGroup);
        const auto take = [&](const std::string& mode, ChildProcess& run, const char* name) {
            const std::string ready = root + "/" + mode + ".said";
            fs::remove(ready);
            run = Start({mode, name, ready});
            EXPECT_TRUE(run);
            EXPECT_TRUE(
                platform::testing::WaitUntil([&] { return fs::exists(ready) || run.Wait(0).has_value(); }));
            std::ifstream in(ready);
            return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        };
        // Root's programs keep the folder of the root's objects while they run, as root's services do.
        ChildProcess service;
        ASSERT_EQ(take("allusers", service, "Global\\lprtest.service"), "held");
        std::optional<lpr_testing::MemberHold> member;
        if (older) {
            ChildProcess release;
            ASSERT_EQ(take("allusers", release, kGuard), "held");
            member.emplace(OBJECT_HOLDER, kMember, kGuard, root, kGroup);
            EXPECT_EQ(member->Answer(), "opened");
            release.Terminate();
            release.Wait(kWaitInfinite);
        } else {
            member.emplace(OBJECT_HOLDER, kMember, kGuard, root, kGroup);
            EXPECT_EQ(member->Answer(), "made");
        }
        ChildProcess run, second;
        EXPECT_EQ(take("guard", run, kGuard), "runs") << "the member's object stood for a run of root's";
        EXPECT_EQ(take("guard", second, kGuard), "refused");
        EXPECT_EQ(lpr_testing::MemberHold(OBJECT_HOLDER, kMember, kGuard, root, kGroup).Answer(), "none");
        EXPECT_EQ(Run({"sees", kGuard}), 0) << "root's programs find the run";
        run.Terminate();
        run.Wait(kWaitInfinite);
        ChildProcess next;
        EXPECT_EQ(take("guard", next, kGuard), "runs");
        next.Terminate();
        next.Wait(kWaitInfinite);
        service.Terminate();
        service.Wait(kWaitInfinite);
    }
}

// A member cuts the files of an event and a block that a root host keeps using: the host neither ends
// (a bus error) nor loses the objects; the files get their size back. An outsider cannot reach them.
TEST_F(CrossAccount, ObjectFilesCutByAMemberDoNotEndTheRootHost) {
    const std::string root = base_ + "/cut";
    ScopedEnv sandbox("LPR_SANDBOX_ROOT", root.c_str());
    ScopedEnv group("LPR_SHARED_GROUP", kGroup);
    ChildProcess host = Start({"keeper"});
    ASSERT_TRUE(host);
    AwaitMark(host, root + "/keeper.ready");
    EXPECT_EQ(Run({"cut"}, kOutsider), 0) << "an outsider reaches neither file";
    EXPECT_EQ(Run({"cut"}, kMember), 1 | 2) << "a member may write both";
    const std::string objects = kobj_detail::ObjectFolderOf(root);
    const auto sizeOf = [](const std::string& path) {
        struct stat st {};
        return stat(path.c_str(), &st) == 0 ? st.st_size : -1;
    };
    EXPECT_TRUE(platform::testing::WaitUntil([&] {
        return host.Wait(0).has_value() || (sizeOf(objects + "/event/lprtest.keepalive") == 4096 &&
                                            sizeOf(objects + "/shm/lprtest.block") == (1 << 20));
    }));
    std::ofstream(root + "/keeper.done").close();
    EXPECT_EQ(host.Wait(60000), 0) << "135 is a bus error";
}

// A member holds every writers' lock of a settings file that it may open (the group's): the root
// host's writes neither wait for it nor fail, since root locks its own writes where no member may open a
// lock; a member's own write still waits for the member's hold, and fails past its limit.
TEST_F(CrossAccount, SettingsLocksHeldByAMemberNeverStopARootWrite) {
    const std::string root = base_ + "/lock";
    const std::string ini = root + "/settings/Readmill.ini";
    ScopedEnv sandbox("LPR_SANDBOX_ROOT", root.c_str());
    ScopedEnv group("LPR_SHARED_GROUP", kGroup);
    MakeOlderInstallationRoot(root);
    fs::create_directories(root + "/settings");
    std::ofstream(ini) << "[Main]\nOwner=root\n";
    ASSERT_EQ(chown(ini.c_str(), 0, *GroupIdByName(kGroup)), 0);
    ASSERT_EQ(chmod(ini.c_str(), 0660), 0);
    chmod((root + "/settings").c_str(), 02770);
    EXPECT_EQ(Run({"write", ini}), 1 | 2) << "root's first write, which lays out the root's folders";
    ChildProcess holder = Start({"holdlock", ini}, kMember);
    ASSERT_TRUE(holder);
    AwaitMark(holder, root + "/locks/lock.held");
    // The limit only catches a write that stalls without end.
    ChildProcess writer = Start({"write", ini});
    ASSERT_TRUE(writer);
    EXPECT_EQ(writer.Wait(60000), 1 | 2) << "root's write went through while the member held its locks";
    EXPECT_EQ(Run({"write", ini}, kMember), 2) << "the member's own write waits for the member's hold";
    holder.Terminate();
    holder.Wait(0xFFFFFFFFu);
    EXPECT_EQ(Run({"write", ini}, kMember), 1 | 2);
}

// The runtime root is sticky, so a member cannot move the installation's "locks" folder away; a link
// a member put there before the folder existed is set aside, never followed.
TEST_F(CrossAccount, LinkInPlaceOfTheLocksFolderIsNeverFollowed) {
    const std::string elsewhere = base_ + "/elsewhere";
    fs::create_directories(elsewhere);
    ASSERT_EQ(chmod(elsewhere.c_str(), 0777), 0);
    ScopedEnv group("LPR_SHARED_GROUP", kGroup);
    {
        SCOPED_TRACE("the folder is there");
        const std::string root = base_ + "/relink-made";
        ScopedEnv sandbox("LPR_SANDBOX_ROOT", root.c_str());
        EXPECT_EQ(Run({"write", root + "/settings.ini"}), 1);
        EXPECT_EQ(Run({"relink", elsewhere}, kMember), 0) << "neither renamed nor replaced";
    }
    {
        SCOPED_TRACE("a link came first");
        const std::string root = base_ + "/relink-first";
        MakeOlderInstallationRoot(root);
        ScopedEnv sandbox("LPR_SANDBOX_ROOT", root.c_str());
        EXPECT_EQ(Run({"relink", elsewhere}, kMember), 2);
        EXPECT_EQ(Run({"write", root + "/settings.ini"}), 1);
        struct stat st {};
        ASSERT_EQ(lstat((root + "/locks").c_str(), &st), 0);
        EXPECT_TRUE(S_ISDIR(st.st_mode));
        EXPECT_EQ(st.st_uid, 0u);
    }
    EXPECT_TRUE(fs::is_empty(elsewhere)) << "nothing was made through the link";
}

TEST_F(CrossAccount, WithoutSandboxRootEveryAccountNamesOneRuntimeRoot) {
    ScopedEnv sandbox("LPR_SANDBOX_ROOT", nullptr);
    ScopedEnv group("LPR_SHARED_GROUP", nullptr);
    std::vector<std::string> seen;
    for (const char* user : {static_cast<const char*>(nullptr), static_cast<const char*>(kMember)}) {
        const std::string out = base_ + "/where-" + (user ? user : "root");
        std::ofstream(out).close();
        chmod(out.c_str(), 0666);
        ASSERT_EQ(Run({"where", out}, user), 0);
        std::ifstream in(out);
        seen.emplace_back(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    EXPECT_EQ(seen[0], "/run/lpr");
    EXPECT_EQ(seen[1], seen[0]);
}

TEST_F(CrossAccount, RuntimeRootOfAnotherAccountOrWritableByOthersIsRefused) {
    const uid_t member = TokenForAccount(kMember, 1)->uid;
    struct Case {
        const char* name;
        uid_t owner;
        mode_t mode;
        bool link;
        bool usable;
    };
    const Case cases[] = {
        {"own", 0, 0755, false, true},
        {"other-account", member, 0700, false, false},
        {"world-writable", 0, 0777, false, false},
        {"sticky-world-writable", 0, 01777, false, false},
        {"link", 0, 0755, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string dir = base_ + "/roots/" + c.name;
        fs::create_directories(dir);
        ASSERT_EQ(chown(dir.c_str(), c.owner, 0), 0);
        ASSERT_EQ(chmod(dir.c_str(), c.mode), 0);
        std::string root = dir;
        if (c.link) {
            root = dir + ".link";
            fs::create_directory_symlink(dir, root);
        }
        ScopedEnv sandbox("LPR_SANDBOX_ROOT", root.c_str());
        EXPECT_EQ(Run({"usable"}), c.usable ? 0 : 1);
    }
}

// A root host and its worker take back a name of their own from a member at the same moment (both open
// one slot's objects as they start): while one of them has found the member's file and not yet set it
// aside, the other opens the name first. Both must end with the one object that the name leads to, root's,
// or the host hands its frames to an event its worker never hears. The other opener comes from within
// the first one's step, so the two meet there every time; its own open file and locks make it another
// process as far as the object's file goes.
TEST_F(CrossAccount, RootOpenersTakingBackOneNameTogetherShareOneObject) {
    using namespace kobj_detail;
    const std::optional<AccessToken> member = TokenForAccount(kMember, 1);
    ASSERT_TRUE(member);
    constexpr char kName[] = "Global\\lprtest.takenback";
    // The kind's folder, root's as a root host finds it, kept while the cases run.
    NamedEvent keeper = NamedEvent::CreateOrOpen("Global\\lprtest.takenback.keeper", EventReset::Manual);
    ASSERT_TRUE(keeper);
    const std::string path = ObjectPath(Kind::Event, kName);
    ASSERT_FALSE(path.empty());
    OpenRequest req;
    req.kind = Kind::Event;
    req.name = kName;
    req.create = true;
    req.size = 4096;
    req.access = ObjectAccess::OwnerOnly;
    const auto open = [&] { return OpenObjectFile(req, [](int, bool) { return true; }); };
    const auto identity = [](int fd) {
        struct stat st {};
        return fstat(fd, &st) == 0 ? std::make_pair(st.st_dev, st.st_ino)
                                   : std::make_pair(dev_t(0), ino_t(0));
    };

    struct Case {
        const char* what;
        bool memberRemovesItsFile;  // before the other opener comes
    };
    const Case cases[] = {
        {"the other sets the member's file aside and makes root's object", false},
        {"the member's last holder removed its file and the other makes root's object", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        {
            const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
            ASSERT_GE(fd, 0) << path;
            ASSERT_EQ(fchown(fd, member->uid, member->gid), 0);
            close(fd);
        }
        bool met = false;
        OpenedFile other;
        SetAsideObserverForTesting([&](const std::string& seen) {
            if (met || seen != path) return;
            met = true;
            if (c.memberRemovesItsFile) unlink(path.c_str());
            other = open();
        });
        OpenedFile first = open();
        SetAsideObserverForTesting({});
        ASSERT_TRUE(met) << "the member's file was never found";
        ASSERT_GE(other.fd, 0);
        ASSERT_GE(first.fd, 0);
        struct stat named {};
        ASSERT_EQ(lstat(path.c_str(), &named), 0);
        EXPECT_EQ(named.st_uid, 0u);
        EXPECT_EQ(identity(other.fd), std::make_pair(named.st_dev, named.st_ino))
            << "the other opener's object was set aside under it";
        EXPECT_EQ(identity(first.fd), std::make_pair(named.st_dev, named.st_ino))
            << "the first opener holds another object than the name's";
        EXPECT_TRUE(first.existed) << "the first opener did not join the other's object";
        CloseObjectFile(first.fd, first.path);
        CloseObjectFile(other.fd, other.path);
        // What was set aside goes, so that the next case finds the name as the member left it.
        for (const fs::directory_entry& e : fs::directory_iterator(fs::path(path).parent_path()))
            if (e.path().filename().string().rfind("lprtest.takenback.refused.", 0) == 0)
                fs::remove(e.path());
        ASSERT_FALSE(fs::exists(path)) << "the name's object outlived its holders";
    }
}

// What a process found in the place of its own entry is set aside only while the name still leads to it:
// another process of the same account that found it too may have set it aside and made its own there
// (a folder, a file), which must stay.
TEST(EntryAside, OnlyTheEntryFoundGoes) {
    char pattern[] = "/tmp/lpr-aside-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    const fs::path root(pattern);
    const int folder = ::open(pattern, O_PATH | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(folder, 0);
    struct Case {
        const char* what;
        bool folderEntry;
        enum { Stays, Replaced, Removed } then;
    };
    const Case cases[] = {
        {"a file still there goes", false, Case::Stays},
        {"a folder still there goes", true, Case::Stays},
        {"a file another process put aside and replaced: its replacement stays", false, Case::Replaced},
        {"a folder another process put aside and replaced: its replacement stays", true, Case::Replaced},
        {"an entry removed meanwhile: nothing goes", false, Case::Removed},
    };
    const auto make = [&](bool folderEntry) {
        if (folderEntry) return fs::create_directory(root / "entry");
        return std::ofstream(root / "entry").good();
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(make(c.folderEntry));
        struct stat found {};
        ASSERT_EQ(::lstat((root / "entry").c_str(), &found), 0);
        if (c.then != Case::Stays) fs::rename(root / "entry", root / "entry.moved");
        if (c.then == Case::Replaced) {
            ASSERT_TRUE(make(c.folderEntry));
        }
        struct stat before {};
        const bool there = ::lstat((root / "entry").c_str(), &before) == 0;
        EXPECT_TRUE(SetEntryAside(folder, "entry", (root / "entry").string(), "a test entry", &found));
        size_t aside = 0;
        for (const fs::directory_entry& e : fs::directory_iterator(root))
            if (e.path().filename().string().rfind("entry.refused.", 0) == 0) ++aside;
        struct stat after {};
        if (c.then == Case::Stays) {
            EXPECT_EQ(aside, 1u);
            EXPECT_FALSE(fs::exists(fs::symlink_status(root / "entry")));
        } else {
            EXPECT_EQ(aside, 0u) << "an entry other than the one found was set aside";
            EXPECT_EQ(there, ::lstat((root / "entry").c_str(), &after) == 0);
            if (there) {
                EXPECT_EQ(after.st_ino, before.st_ino);
            }
        }
        for (const fs::directory_entry& e : fs::directory_iterator(root)) fs::remove_all(e.path());
    }
    ::close(folder);
    fs::remove_all(root);
}

TEST(ShortObject, LiveObjectShorterThanItsKindIsRefusedNotMapped) {
    NamedEvent event = NamedEvent::CreateOrOpen("Global\\ShortOne", EventReset::Manual);
    ASSERT_TRUE(event);
    // Someone with write access cut the file short while the object lives.
    ASSERT_EQ(truncate(kobj_detail::ObjectPath(kobj_detail::Kind::Event, "Global\\ShortOne").c_str(), 16), 0);
    kobj_detail::OpenRequest req;
    req.kind = kobj_detail::Kind::Event;
    req.name = "Global\\ShortOne";
    req.size = 4096;
    bool prepared = false;
    kobj_detail::OpenedFile f = kobj_detail::OpenObjectFile(req, [&](int, bool) { return prepared = true; });
    EXPECT_EQ(f.fd, -1);
    EXPECT_EQ(errno, EINVAL);
    EXPECT_FALSE(prepared);
}

}  // namespace
