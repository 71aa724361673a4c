// File access the stores build on: a shared mapping of a whole file, an open that refuses a file
// someone else has open, the free space of a folder's file system, and why a folder may not hold this
// account's shared state.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "platform/base/access.h"
#include "platform/base/diskspace.h"
#include "platform/base/fileio.h"
#include "platform/base/mapped_file.h"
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
