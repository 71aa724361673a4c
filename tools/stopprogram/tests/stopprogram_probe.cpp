// A program for the stop tests, copied under the name of an installed program. It writes "ready" to
// its marker file once it takes SIGTERM; "orderly" ends at the first SIGTERM, "late" lets the first
// pass (as a program without its window yet) and ends at the next, "stubborn" never ends on SIGTERM.
// Ending, it appends "orderly" to the marker. "brief" appends "run" and ends at once, as a program that
// cannot start does (its watchdog starts it again and again).
#include <signal.h>

#include <cstring>
#include <fstream>

int main(int argc, char** argv) {
    if (argc != 3) return 2;
    sigset_t term;
    sigemptyset(&term);
    sigaddset(&term, SIGTERM);
    sigprocmask(SIG_BLOCK, &term, nullptr);
    const char* mode = argv[1];
    const char* marker = argv[2];
    if (std::strcmp(mode, "brief") == 0) {
        std::ofstream(marker, std::ios::app) << "run\n";
        return 1;
    }
    std::ofstream(marker) << "ready\n";
    int taken = 0;
    for (;;) {
        int signal = 0;
        if (sigwait(&term, &signal) != 0) return 3;
        ++taken;
        if (std::strcmp(mode, "stubborn") == 0) continue;
        if (std::strcmp(mode, "late") == 0 && taken == 1) {
            std::ofstream(marker, std::ios::app) << "ignored\n";
            continue;
        }
        std::ofstream(marker, std::ios::app) << "orderly\n";
        return 0;
    }
}
