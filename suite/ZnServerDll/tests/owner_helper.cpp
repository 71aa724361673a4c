// An owner program for the hand-over tests: registers one service through libZnServerDll.so, writes
// its ready file, and answers every handed connection by echoing the client's 4-byte number on that
// connection's own socket. With "batch N", it lets N accept messages pile up before handling any.
// Exit code 2: the registration was refused.
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

#include "platform/ipc/socket.h"
#include "platform/proc/proc.h"
#include "suite/ZnServerDll/ZnServerDll.h"
#include "suite/ZnServerDll/tests/test_message_loop.h"

int main(int argc, char** argv) {
    platform::EndWithParent();
    if (argc < 3) return 64;
    const auto id = static_cast<uint8_t>(std::atoi(argv[1]));
    const std::string readyFile = argv[2];
    size_t batch = (argc > 4 && std::strcmp(argv[3], "batch") == 0) ? std::strtoul(argv[4], nullptr, 10) : 0;

    znserver::testing::TestMessageLoop loop([id](uintptr_t wParam) {
        int fd = TakeHandedSocket(id, wParam);
        if (fd < 0) return;
        platform::UniqueFd socket(fd);
        char number[4];
        if (platform::ReceiveExact(fd, number, sizeof number) == platform::IoStatus::Ok)
            platform::SendAll(fd, number, sizeof number);
        platform::ShutdownAndClose(socket);
    });
    loop.Hold(batch > 0);
    if (!RegisterService(id, 0x1234)) return 2;
    {
        std::ofstream(readyFile + ".tmp") << ::getpid() << '\n';
        std::rename((readyFile + ".tmp").c_str(), readyFile.c_str());
    }
    if (batch > 0) {
        loop.WaitQueued(batch, 60000);
        loop.Hold(false);
    }
    for (;;) ::pause();
}
