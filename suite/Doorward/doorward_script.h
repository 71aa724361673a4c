// The access-control manager peer's script: where the remote-server control listens and whose
// certificate it shows, the user the peer logs on with, how it answers gate-open requests, and the
// timeline of commands it sends. A script is checked whole before anything is sent; a fault names
// the field it is in.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "suite/ZnServer/zn_wire.h"

namespace doorward {

struct GateAnswer {
    bool answer = true;        // false: the request stays unanswered
    int32_t open = 0;          // "_IPCField_OpenGate"
    int32_t messageId = 0;     // "_IPCField_MsgID"
    std::string plate;         // "_IPCField_PlateNo_Register"
    int delayMs = 0;           // after the request arrived
    int32_t serialOffset = 0;  // added to the request's number: non-zero answers another request
};

struct Command {
    std::string event;
    std::vector<znwire::Field> fields;
    int afterMs = 0;         // after the previous command (or the log-on) was done
    std::string afterEvent;  // and once an event of this name arrived since then
};

struct Script {
    std::string address = "127.0.0.1";
    int port = 0;
    std::string certificate;  // PEM file of the installation's control
    int timeoutMs = 10000;
    std::string name = "Doorward";
    std::string user, password;
    std::string version = "5.0.0.0";
    // How long after an event asking for it its acknowledgement goes out; 0: at once.
    int ackDelayMs = 0;
    // Answers applied to the requests in turn; the last one goes on answering. Empty: none answered.
    std::vector<GateAnswer> gateAnswers;
    std::vector<Command> timeline;
};

// The version text as a number: its digits in order, dots skipped, up to the first other character.
int64_t VersionNumber(const std::string& text);

// Reads and checks a script. Nothing, with `error` naming the field and the fault, when the text is
// not JSON, a key is unknown, a value has the wrong type or range, or a needed field is missing.
std::optional<Script> ParseScript(const std::string& text, std::string& error);

}  // namespace doorward
