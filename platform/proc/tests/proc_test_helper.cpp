// The child program of the process tests. "report <file> ...": writes its command line as read back,
// its current folder, its argv and its open descriptors to the file; "sleep": waits to be killed;
// "exit <code>": ends with that code; "copy": forks a copy of itself that never execs, and both wait
// to be killed; "main-ends": ends its main thread alone while another thread waits to be killed; "large
// <file>": holds a lock on the file and a gigabyte of memory, with a few threads, and waits to be killed.
// The mode is the first argument that names one; without one it sleeps too.
#include <dirent.h>
#include <fcntl.h>
#include <pthread.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>

#include "platform/proc/proc.h"

int main(int argc, char** argv) {
    platform::EndWithParent();
    int m = 1;
    while (m < argc && std::strcmp(argv[m], "report") != 0 && std::strcmp(argv[m], "sleep") != 0 &&
           std::strcmp(argv[m], "exit") != 0 && std::strcmp(argv[m], "copy") != 0 &&
           std::strcmp(argv[m], "main-ends") != 0 && std::strcmp(argv[m], "large") != 0)
        ++m;
    std::string mode = m < argc ? argv[m] : "sleep";
    if (mode == "copy") {
        if (fork() == 0) platform::EndWithParent();
        for (;;) pause();
    }
    if (mode == "main-ends") {
        std::thread([] {
            for (;;) pause();
        }).detach();
        pthread_exit(nullptr);
    }
    if (mode == "large" && m + 1 < argc) {
        const size_t size = size_t{1} << 30;
        void* memory =
            mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_POPULATE, -1, 0);
        if (memory == MAP_FAILED) return 3;
        for (int i = 0; i < 4; ++i)
            std::thread([] {
                for (;;) pause();
            }).detach();
        const int fd = open(argv[m + 1], O_RDWR | O_CLOEXEC);
        if (fd < 0 || flock(fd, LOCK_EX | LOCK_NB) != 0) return 4;
        for (;;) pause();
    }
    if (mode == "sleep") {
        for (;;) pause();
    }
    if (mode == "exit" && m + 1 < argc) return std::atoi(argv[m + 1]);
    if (mode != "report" || m + 1 >= argc) return 2;

    // Descriptors first: the report file itself must not be among them.
    DIR* fds = opendir("/proc/self/fd");
    std::string list;
    while (dirent* d = fds ? readdir(fds) : nullptr) {
        if (d->d_name[0] == '.' || std::atoi(d->d_name) == dirfd(fds)) continue;
        list += std::string(d->d_name) + " ";
    }
    if (fds) closedir(fds);
    std::ofstream out(argv[m + 1], std::ios::binary);
    out << platform::CurrentCommandLine() << '\n';
    char cwd[4096];
    out << (getcwd(cwd, sizeof cwd) ? cwd : "?") << '\n';
    for (int i = 0; i < argc; ++i) out << argv[i] << (i + 1 < argc ? "|" : "\n");
    out << list << '\n';
    return out ? 0 : 1;
}
