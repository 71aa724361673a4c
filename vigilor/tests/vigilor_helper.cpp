// A program for the watchdog to keep running: it waits until it is ended.
#include <unistd.h>

int main() {
    for (;;) pause();
}
