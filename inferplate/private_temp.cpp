// Private temporary folder and files (mkdtemp, mkstemp), removed on destruction.
#include "inferplate/private_temp.h"

#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

namespace Quillon::inline inferplate_impl {

// Makes a private folder, hands out files inside it and records their paths, so that the
// destructor can delete them again. If the folder cannot be made the constructor throws and there
// is nothing to clean up.
PrivateTempFiles::PrivateTempFiles() {
    const char* base = std::getenv("TMPDIR");
    std::string pattern = std::string(base && *base ? base : "/tmp") + "/inferplate-XXXXXX";
    if (!mkdtemp(pattern.data()))
        throw std::runtime_error("cannot make a private temporary folder: " +
                                 std::string(std::strerror(errno)));
    folder_ = pattern;  // mkdtemp makes it 0700
}

PrivateTempFiles::~PrivateTempFiles() {
    // The files go first, since rmdir removes only an empty folder.
    for (const auto& file : files_) ::unlink(file.c_str());
    ::rmdir(folder_.c_str());
}

// mkstemp writes the final name over the X characters in pattern, so the path returned is that of
// the file just made. The descriptor is closed at once; users open the file by path.
std::string PrivateTempFiles::NewFile() {
    std::string pattern = folder_ + "/model-XXXXXX";
    const int fd = mkstemp(pattern.data());
    if (fd < 0)
        throw std::runtime_error("cannot make a private temporary file: " +
                                 std::string(std::strerror(errno)));
    ::close(fd);
    files_.push_back(pattern);
    return pattern;
}

}  // namespace Quillon::inline inferplate_impl
