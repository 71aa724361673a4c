// znclient: a command-line client of the remote-server control. It connects over TLS (trusting only
// the given certificate) and runs commands read line by line from standard input:
//   int <field> <value> | date <field> <value> | text <field> <text>   stage a field
//   call <event>                     send the staged fields under the event name
//   wait <event> [ms] | next [ms]    print the named (or next) event with its fields
//   closed [ms]                      print "closed" once the server ends the connection, else "open"
//   close                            end the connection and exit
// Each received event prints as "event <name>" followed by one "field <type> <name> <value>" line per
// field (dates as their 64-bit pattern in hexadecimal, so they read back bit for bit).
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <sstream>
#include <string>

#include "suite/ZnServer/zn_client.h"
#include "suite/ZnServer/zn_client_cli.h"
#include "tools/common/cli.h"

namespace {

// Turns each line of standard input into a call on one client connection and prints results as
// plain lines that a script can match. main reads the options, connects once, then loops: staging
// commands add fields to the client, call sends them, and wait or next fill a message that
// PrintEvent writes out. A bad value or an unknown command is reported on standard error and the
// loop goes on, so standard output carries only results. Both the close command and the end of
// input leave the loop and close the connection.
constexpr const char* kTool = "znclient";

void PrintUsage() {
    std::printf(
        "usage: znclient --port <port> --certificate <pem> [--address <ipv4>] [--timeout <ms>]\n"
        "commands on standard input, one per line:\n"
        "  int <field> <value> | date <field> <value or 0x<bits>> | text <field> <text>\n"
        "  call <event> | wait <event> [ms] | next [ms] | closed [ms] | close\n");
}

void PrintEvent(const znwire::Message& m) {
    std::printf("event %s\n", m.name.c_str());
    for (const znwire::Field& f : m.fields) {
        switch (f.type) {
            case znwire::FieldType::Int:
                std::printf("field int %s %d\n", f.name.c_str(), f.intValue);
                break;
            case znwire::FieldType::Date: {
                uint64_t bits;
                // Copies the bits instead of converting the number, so nothing is rounded: 1.0
                // prints as 0x3ff0000000000000, the form ParseDate reads back.
                std::memcpy(&bits, &f.dateValue, sizeof bits);
                std::printf("field date %s 0x%016" PRIx64 "\n", f.name.c_str(), bits);
                break;
            }
            case znwire::FieldType::Text:
                std::printf("field text %s %s\n", f.name.c_str(), f.text.c_str());
                break;
        }
    }
    // Standard output to a pipe is buffered in blocks; without the flush a program driving this
    // one could wait for an event already printed.
    std::fflush(stdout);
}

// Takes either a bit pattern or a decimal number. After "0x" the digits are the double's own bits,
// so 0x3ff0000000000000 gives 1.0, not a large integer; these skip the range of plus or minus 1e9
// that bounds decimals.
bool ParseDate(const std::string& text, double& out) {
    if (text.rfind("0x", 0) == 0) {
        char* end = nullptr;
        const uint64_t bits = std::strtoull(text.c_str() + 2, &end, 16);
        // A character left over after the hex digits makes the whole value bad.
        if (!end || *end) return false;
        std::memcpy(&out, &bits, sizeof out);
        return true;
    }
    return cli::ParseDouble(text, -1e9, 1e9, out);
}

// Reads the next word of the command as a wait of 0 to 3600000 ms (one hour). A missing, malformed
// or out-of-range word gives the fallback rather than an error.
int OptionalMs(std::istringstream& in, int fallback) {
    std::string text;
    int ms = fallback;
    if (in >> text && !cli::ParseInt(text, 0, 3600000, ms)) ms = fallback;
    return ms;
}

}  // namespace

int main(int argc, char** argv) {
    std::string address = "127.0.0.1", certificate;
    // Port 0 stands for "not given", as the option accepts only 1 to 65535. The timeout bounds the
    // connection and is also the default for wait, next and closed.
    int port = 0, timeoutMs = 10000;
    // The callback answers an empty string for an option it took, else the error text. A value in
    // `end` is the exit code, and the program stops with it before connecting.
    if (const std::optional<int> end =
            znclient::ReadCommandLine(argc, argv, kTool, PrintUsage,
                                      [&](const std::string& arg, const std::string& value) -> std::string {
                                          if (arg == "--address")
                                              address = value;
                                          else if (arg == "--certificate")
                                              certificate = value;
                                          else if (arg == "--port") {
                                              if (!cli::ParseInt(value, 1, 65535, port))
                                                  return "bad port: " + value;
                                          } else if (arg == "--timeout") {
                                              if (!cli::ParseInt(value, 1, 3600000, timeoutMs))
                                                  return "bad timeout: " + value;
                                          } else
                                              return "unknown argument " + arg;
                                          return "";
                                      }))
        return *end;
    if (port == 0 || certificate.empty())
        return cli::BadArgument(kTool, "--port and --certificate are needed");

    znclient::Client client;
    const znclient::Status st = client.Connect(address, static_cast<uint16_t>(port), certificate, timeoutMs);
    if (st != znclient::Status::Ok) {
        // The failure goes to standard output like other results; a status not named here prints
        // as "unreachable".
        std::printf("%s\n", st == znclient::Status::Refused   ? "refused"
                            : st == znclient::Status::Timeout ? "handshake timeout"
                            : st == znclient::Status::Closed  ? "closed in handshake"
                                                              : "unreachable");
        return 1;
    }
    std::printf("connected\n");
    std::fflush(stdout);

    std::string line;
    while (std::getline(std::cin, line)) {
        std::istringstream in(line);
        std::string command, name;
        in >> command;
        if (command == "int" || command == "date" || command == "text") {
            in >> name;
            std::string value;
            // Skips the blanks after the name, then takes the rest of the line, so a text keeps
            // its inner spaces. With nothing after the name the value stays empty.
            std::getline(in >> std::ws, value);
            if (command == "text") {
                client.SetText(name, value);
                continue;
            }
            int i = 0;
            double d = 0;
            if (command == "int" && cli::ParseInt(value, INT32_MIN, INT32_MAX, i))
                client.SetInt(name, i);
            else if (command == "date" && ParseDate(value, d))
                client.SetDate(name, d);
            else
                std::fprintf(stderr, "znclient: bad value for %s\n", name.c_str());
        } else if (command == "call") {
            in >> name;
            if (client.Call(name) != znclient::Status::Ok) std::printf("send failed\n");
        } else if (command == "wait" || command == "next") {
            // The name must be read before OptionalMs, which takes the next word of the same
            // stream: "wait X 500" waits 500 ms for X, while "next 500" has no name.
            if (command == "wait") in >> name;
            znwire::Message m;
            const int ms = OptionalMs(in, timeoutMs);
            const znclient::Status got =
                command == "wait" ? client.WaitEvent(name, m, ms) : client.NextEvent(m, ms);
            if (got == znclient::Status::Ok)
                PrintEvent(m);
            else
                std::printf("%s\n", got == znclient::Status::Timeout ? "timeout" : "closed");
        } else if (command == "closed") {
            std::printf("%s\n", client.WaitClosed(OptionalMs(in, timeoutMs)) ? "closed" : "open");
        } else if (command == "close") {
            break;
        } else if (!command.empty()) {
            std::fprintf(stderr, "znclient: unknown command %s\n", command.c_str());
        }
        std::fflush(stdout);
    }
    client.Close();
    return 0;
}
