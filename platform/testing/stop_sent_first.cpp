// A launcher for tests of a program that is asked to stop before it has made any window: it blocks
// SIGTERM and SIGINT, stops itself until the test has sent its signal and let it go on (SIGCONT), and
// then becomes the program, which finds the signal waiting (a blocked signal stays pending across the
// program's start). Usage: stop_sent_first program [arguments...]
#include <signal.h>
#include <unistd.h>

#include <cstdio>

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: stop_sent_first program [arguments...]\n");
        return 2;
    }
    sigset_t stops;
    sigemptyset(&stops);
    sigaddset(&stops, SIGTERM);
    sigaddset(&stops, SIGINT);
    sigprocmask(SIG_BLOCK, &stops, nullptr);
    raise(SIGSTOP);
    execv(argv[1], argv + 1);
    std::perror(argv[1]);
    return 127;
}
