// File access the stores build on: a shared mapping of a whole file, an open that refuses a file
// someone else has open, and the free space of a folder's file system.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>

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
