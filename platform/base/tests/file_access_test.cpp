// File access the stores build on: a shared mapping of a whole file, an open that refuses a file
// someone else has open, the free space of a folder's file system, and why a folder may not hold this
// account's shared state.
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "platform/base/access.h"
#include "platform/base/debug.h"
#include "platform/base/diskspace.h"
#include "platform/base/fileio.h"
#include "platform/base/mapped_file.h"
#include "platform/base/openat_safe.h"
#include "platform/base/paths.h"
#include "platform/testing/test_folder.h"

namespace platform {
namespace {
namespace fs = std::filesystem;

TEST(MappedFile, GrowsTheFileAndSharesWritesBetweenViews) {
    const fs::path file = testing::FreshTestFolder("mapped") / "ring.dat";
    std::string error;
    MappedFile first = MappedFile::OpenReadWrite(file, 8192, error);
    ASSERT_TRUE(first) << error;
    EXPECT_EQ(fs::file_size(file), 8192u);
    std::memcpy(first.Data() + 4096, "slot", 4);
    MappedFile second = MappedFile::OpenReadWrite(file, 8192, error);
    ASSERT_TRUE(second) << error;
    EXPECT_EQ(std::memcmp(second.Data() + 4096, "slot", 4), 0);
    // A longer file keeps its length; only the first bytes are mapped.
    MappedFile shorter = MappedFile::OpenReadWrite(file, 4096, error);
    ASSERT_TRUE(shorter) << error;
    EXPECT_EQ(fs::file_size(file), 8192u);
    // Moving hands the view over; the moved-from owner unmaps nothing.
    MappedFile moved = std::move(first);
    EXPECT_FALSE(first);
    EXPECT_EQ(std::memcmp(moved.Data() + 4096, "slot", 4), 0);
}

TEST(MappedFile, RefusesALinkAndNamesTheFailedStep) {
    const fs::path folder = testing::FreshTestFolder("mapped");
    fs::create_symlink(folder / "elsewhere.dat", folder / "link.dat");
    std::string error;
    EXPECT_FALSE(MappedFile::OpenReadWrite(folder / "link.dat", 4096, error));
    EXPECT_EQ(error, "open failed (errno " + std::to_string(ELOOP) + ")");
    EXPECT_FALSE(fs::exists(folder / "elsewhere.dat"));
}

TEST(OpenExclusiveNoWait, RefusesAFileAnotherOpenHoldsUntilItIsClosed) {
    const fs::path file = testing::FreshTestFolder("exclusive") / "daily.log";
    const int first = OpenExclusiveNoWait(file, O_RDWR | O_CREAT, 0644);
    ASSERT_GE(first, 0) << std::strerror(errno);
    EXPECT_NE(::fcntl(first, F_GETFD) & FD_CLOEXEC, 0);
    errno = 0;
    EXPECT_EQ(OpenExclusiveNoWait(file, O_RDWR), -1);
    EXPECT_EQ(errno, EACCES);
    ::close(first);
    const int again = OpenExclusiveNoWait(file, O_RDWR);
    EXPECT_GE(again, 0) << std::strerror(errno);
    if (again >= 0) ::close(again);
    EXPECT_EQ(OpenExclusiveNoWait(file.parent_path() / "missing.log", O_RDWR), -1);
    EXPECT_EQ(errno, ENOENT);
}

// Each refusal names its own reason; a usable folder has none.
// A replaced file is never for every account, whatever the writer's umask, and a link that stands where
// the new file is made leads nowhere: the file it names keeps its bytes.
TEST(ReplaceFileAtomically, GivesNoAccessToOthersAndNeverWritesThroughALink) {
    const fs::path folder = testing::FreshTestFolder("replace");
    const fs::path target = folder / "VehcileListInfo.info", victim = folder / "victim";
    std::ofstream(victim) << "kept";
    fs::create_symlink(victim, folder / "VehcileListInfo.info.new");
    const mode_t old = ::umask(0);
    const bool replaced = ReplaceFileAtomically(target, "plates", 6);
    ::umask(old);
    ASSERT_TRUE(replaced);
    std::ifstream in(victim);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "kept");
    struct stat st {};
    ASSERT_EQ(::lstat(target.c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(st.st_size, 6);
    EXPECT_EQ(st.st_mode & 07, 0u) << "others may use the file";
    EXPECT_EQ(st.st_mode & 0200, 0200u);
    EXPECT_FALSE(fs::exists(fs::symlink_status(folder / "VehcileListInfo.info.new")));
}

// The name of this process's own group, which it may give its files.
std::string OwnGroupName() {
    const struct group* own = ::getgrgid(::getegid());
    return own ? own->gr_name : std::string();
}

// With the installation's group set (here one this process belongs to), a replaced file gets the group
// part of its mode and never any right of others, whatever mode the caller asks for and whatever the
// umask: the registered plates (0640) included.
TEST(ReplaceFileAtomically, WithTheGroupSetOthersStillGetNothing) {
    const std::string group = OwnGroupName();
    ASSERT_FALSE(group.empty());
    SetSharedGroupNameForTesting(group);
    const fs::path folder = testing::FreshTestFolder("replace-group");
    const mode_t old = ::umask(0);
    for (const auto& [asked, given] :
         {std::pair<mode_t, mode_t>{0640, 0640}, {0666, 0660}, {0644, 0640}, {0604, 0600}}) {
        const fs::path target = folder / ("plates-" + std::to_string(asked));
        EXPECT_TRUE(ReplaceFileAtomically(target, "plates", 6, asked));
        struct stat st {};
        ASSERT_EQ(::stat(target.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, given) << std::oct << asked;
        EXPECT_EQ(st.st_gid, ::getegid());
    }
    ::umask(old);
    SetSharedGroupNameForTesting("");
}

// An own file in a folder that other accounts may write is taken only as this account's own: what
// stands in its place (a link to a file of this account's, a FIFO nobody writes, a folder, and for root
// another account's file) is set aside with a line and a file of this account's made in its place;
// nothing is written through a link, and the read of an own file never reads another's nor a second
// name of another file.
TEST(OwnFileAt, AppendsAndReadsOnlyThisAccountsOwnFile) {
    const fs::path folder = testing::FreshTestFolder("own-file");
    const fs::path victim = folder / "victim";
    struct Case {
        const char* name;
        std::function<void(const fs::path&)> make;  // what stands there first; null: nothing
        bool setAside;                              // by a read
        bool appendSetsAside = true;                // made again for the append, it is set aside again
    };
    std::vector<Case> cases = {
        {"missing", nullptr, false},
        {"own", [](const fs::path& f) { std::ofstream(f) << "first\n"; }, false},
        {"link", [&](const fs::path& f) { fs::create_symlink(victim, f); }, true},
        {"fifo", [](const fs::path& f) { ASSERT_EQ(::mkfifo(f.c_str(), 0600), 0); }, true},
        {"folder", [](const fs::path& f) { fs::create_directory(f); }, true},
        {"second name", [&](const fs::path& f) { fs::create_hard_link(victim, f); }, true, false},
    };
    if (::geteuid() == 0)
        cases.push_back({"another account's",
                         [](const fs::path& f) {
                             std::ofstream(f) << "theirs\n";
                             ASSERT_EQ(::chown(f.c_str(), 65534, 65534), 0);
                         },
                         true});
    const int fd = ::open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::ofstream(victim, std::ios::trunc) << "kept\n";
        const std::string name = std::string("records-") + c.name;
        const fs::path file = folder / name;
        if (c.make) c.make(file);
        std::string read;
        const FileRead before = ReadOwnFileAt(fd, name, 4096, read, file.string());
        EXPECT_EQ(before, !c.make ? FileRead::Missing : c.setAside ? FileRead::NotRegular : FileRead::Ok);
        if (c.setAside) {
            EXPECT_EQ(read, "");
        }
        // The read set it aside: it comes back for the append (a second name of this account's own file
        // is appended to, as only this account can have made it).
        if (c.make && c.setAside && c.appendSetsAside) c.make(file);
        DebugCapture capture;
        ASSERT_TRUE(AppendToOwnFileAt(fd, name, "line\n", 0600, file.string()));
        std::string after;
        ASSERT_EQ(ReadOwnFileAt(fd, name, 4096, after, file.string()), FileRead::Ok);
        EXPECT_EQ(after, std::string(c.make && !c.setAside ? "first\n" : "") + "line\n");
        struct stat st {};
        ASSERT_EQ(::lstat(file.c_str(), &st), 0);
        EXPECT_TRUE(S_ISREG(st.st_mode));
        EXPECT_EQ(st.st_uid, ::geteuid());
        if (!c.make || c.setAside) {
            EXPECT_EQ(st.st_mode & 0777, 0600u) << "made owner-only";
        }
        std::ifstream in(victim);
        EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "kept\n");
        size_t lines = 0;
        for (const std::string& line : capture.Lines())
            lines += line.find(file.string() + " was not a file of this installation") != std::string::npos;
        EXPECT_EQ(lines, c.setAside && c.appendSetsAside ? 1u : 0u);
    }
    ::close(fd);
}

TEST(FolderProblem, NamesWhyAFolderCannotBeUsed) {
    const fs::path top = testing::FreshTestFolder("folder-problem");
    fs::create_directories(top / "usable");
    fs::create_directories(top / "open");
    chmod((top / "open").c_str(), 0777);
    std::ofstream(top / "file") << "x";
    fs::create_directory_symlink(top / "usable", top / "link");
    struct Case {
        const char* name;
        std::string says;  // empty: usable
    };
    for (const Case& c : {Case{"usable", ""}, Case{"missing", " is missing"},
                          Case{"file", " is not a real folder"}, Case{"link", " is not a real folder"},
                          Case{"open", ", mode 0777) may be changed by every account"}}) {
        const std::string why = FolderProblem(top / c.name);
        if (c.says.empty()) {
            EXPECT_EQ(why, "") << c.name;
        } else {
            EXPECT_EQ(why.rfind((top / c.name).string(), 0), 0u) << c.name << ": " << why;
            EXPECT_NE(why.find(c.says), std::string::npos) << c.name << ": " << why;
        }
    }
}

TEST(SystemDiskSpaceQuery, MeasuresTheNearestExistingFolderAndItsMount) {
    const fs::path folder = testing::FreshTestFolder("space");
    DiskSpaceInfo here;
    ASSERT_TRUE(SystemDiskSpaceQuery(folder, here));
    EXPECT_GT(here.availableBytes, 0u);
    const fs::path real = fs::canonical(folder);
    EXPECT_EQ(real.string().rfind(here.mountPoint.string(), 0), 0u) << here.mountPoint;

    DiskSpaceInfo notYetMade;  // measured where it will be created
    ASSERT_TRUE(SystemDiskSpaceQuery(folder / "missing" / "deeper", notYetMade));
    EXPECT_EQ(notYetMade.mountPoint, here.mountPoint);

    DiskSpaceInfo none;
    EXPECT_FALSE(SystemDiskSpaceQuery(fs::path(), none));
    EXPECT_EQ(none.availableBytes, 0u);
}

}  // namespace
}  // namespace platform
