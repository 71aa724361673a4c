// Test helper: holds a daily log file open with exclusive access, as a second writer process would,
// until its standard input closes. Prints "locked" once it holds the file.
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>

#include "platform/base/fileio.h"
#include "platform/proc/proc.h"

int main(int argc, char** argv) {
    platform::EndWithParent();
    if (argc < 2) return 2;
    // The lock the daily log itself takes, so that the log sees this process as the file's writer.
    const int fd = platform::OpenExclusiveNoWait(argv[1], O_RDWR | O_CREAT, 0666);
    if (fd < 0) return 1;
    std::printf("locked\n");
    std::fflush(stdout);
    char c;
    while (::read(0, &c, 1) > 0) {
    }
    ::close(fd);
    return 0;
}
