// The command line of the road's host program, shared by lpr-demo, which checks the arguments it
// hands to the host before it lays out an installation.
#pragma once

#include <string>
#include <vector>

namespace lanehost {

struct HostOptions {
    int lanes = 4;
    std::vector<std::string> texts = {"1234", "5671", "2345", "6712"};
    int width = 1920, height = 1080;
    double fps = 25;
    int limitSeconds = 60;
};

enum class ParseOutcome { Run, Help, Version, BadUse };

// Reads the host's options (getopt_long); a bad one leaves its name and the reason in `error`.
ParseOutcome ParseHostOptions(int argc, char** argv, HostOptions& options, std::string& error);

// The options' lines of the usage text.
const char* HostOptionsHelp();

}  // namespace lanehost
