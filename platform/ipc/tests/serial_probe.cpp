// A root program's serial export, for the tests of which device a port reaches: opens port <n> of its
// runtime root (LPR_SANDBOX_ROOT) and writes <line> to it. Exit 0 when the whole line was written, 1 when
// the port was refused or could not be opened, 2 when the line was cut short.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/ipc/serial.h"

int main(int argc, char** argv) {
    if (argc != 3) return 64;
    platform::SerialPort port;
    int error = 0;
    if (!port.Open(std::atoi(argv[1]), error)) {
        std::fprintf(stderr, "serial_probe: port %s not opened: %s\n", argv[1], std::strerror(error));
        return 1;
    }
    const size_t size = std::strlen(argv[2]);
    const size_t written = port.Write(argv[2], size, std::chrono::milliseconds(5000));
    port.Close();
    return written == size ? 0 : 2;
}
