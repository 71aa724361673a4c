// Test helper: holds a daily log file open with exclusive access, as a second writer process would,
// until its standard input closes. Prints "locked" once it holds the file.
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cstdio>

#include "platform/proc/proc.h"

int main(int argc, char** argv) {
    platform::EndWithParent();
    if (argc < 2) return 2;
    int fd = ::open(argv[1], O_RDWR | O_CREAT | O_CLOEXEC, 0666);
    if (fd < 0 || ::flock(fd, LOCK_EX) != 0) return 1;
    std::printf("locked\n");
    std::fflush(stdout);
    char c;
    while (::read(0, &c, 1) > 0) {
    }
    ::close(fd);
    return 0;
}
