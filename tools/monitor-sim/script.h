#pragma once
// The steps monitor-sim carries out, one per line of a script or per -e option.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace monitorsim {

enum class StepKind {
  kCommand,            // command[@W] TEXT
  kSend,               // send[@W] NAME TEXT
  kSendHex,            // sendhex[@W] NAME HEX
  kSendFile,           // sendfile[@W] NAME PATH
  kExpect,             // expect NAME [MS]
  kRegistered,         // registered NAME [MS]
  kSleep,              // sleep MS
  kExit,               // exit [MS]
  kMessage,            // message[@W] CODE NAME: a bare window message, no data
  kCommandBackground,  // commandbg[@W] TEXT: command sent from a thread of its own
  kJoin,               // join [MS]: wait for every background command
  kSignal,             // signal NAME: send SIGTERM, SIGINT, SIGHUP or SIGKILL to the satellite
  kGrantExit,          // grant-exit [MS]: wait for the satellite's ExitRequest, then exit
  kAnswerExit,         // answer-exit [MS]: wait for an unasked ExitReady, answer, wait for the end
  kWaitFile,           // wait-file PATH [MS]: wait until PATH exists
};

struct Step {
  StepKind kind;
  uint32_t wparam = 0;
  std::string name;            // the message name (send steps, expect, registered)
  std::string text;            // command text, send text (UTF-8 as written), file path
  std::vector<uint8_t> bytes;  // sendhex
  std::optional<uint32_t> milliseconds;
  uint32_t code = 0;  // the window message of a message step; the signal of a signal step
  int line = 0;       // where it came from, for messages
};

// Parses one step; blank lines and lines starting with '#' give nullopt. Throws
// std::invalid_argument with a message that quotes the line when it is not a step.
std::optional<Step> ParseStep(std::string_view line, int line_number = 0);

// Parses a whole script, one step per line.
std::vector<Step> ParseScript(std::string_view text);

}  // namespace monitorsim
