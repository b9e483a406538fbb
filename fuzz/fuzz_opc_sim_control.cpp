// opc-sim's control commands and request files over hostile texts. The first byte
// chooses: even, the rest is one line of the control socket; odd, the rest is the text
// of a request file. Properties:
// - a control line gives a command or a clear refusal (std::invalid_argument), nothing
//   else; a command written back in its own words reads as the same command, and its
//   numbers are what strtol() reads;
// - a request file gives a message or a clear refusal; a message has a request kind
//   (9 to 30), and encoded as opc-sim sends it, it decodes to the same kind and block.
#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "tarnwick/uplink/message_codec.h"
#include "tools/opc-sim/control_command.h"
#include "tools/opc-sim/request_file.h"

namespace {

using opcsim::ControlCommand;

[[noreturn]] void Fail(const char* what) {
  std::fprintf(stderr, "opc-sim control: %s\n", what);
  std::abort();
}

const char* VerbWord(ControlCommand::Verb verb) {
  switch (verb) {
    case ControlCommand::Verb::kCode:
      return "code";
    case ControlCommand::Verb::kAnnounce:
      return "announce";
    case ControlCommand::Verb::kRequest:
      return "request";
    case ControlCommand::Verb::kDelay:
      return "delay";
    case ControlCommand::Verb::kDown:
      return "down";
    case ControlCommand::Verb::kUp:
      return "up";
  }
  return "";
}

// A whole decimal number as strtol() reads it, without its leading blanks.
std::optional<long> Strtol(const std::string& word) {
  if (word.empty() || word.find('\0') != std::string::npos ||
      !(word[0] == '-' || (word[0] >= '0' && word[0] <= '9')))
    return std::nullopt;
  errno = 0;
  char* end = nullptr;
  const long value = std::strtol(word.c_str(), &end, 10);
  if (errno != 0 || end != word.c_str() + word.size()) return std::nullopt;
  return value;
}

void CheckControl(std::string_view line) {
  ControlCommand command;
  try {
    command = opcsim::ParseControlCommand(line);
  } catch (const std::invalid_argument&) {
    return;
  }
  const bool numeric =
      command.verb == ControlCommand::Verb::kCode || command.verb == ControlCommand::Verb::kDelay;
  if (numeric) {
    const std::optional<long> expected = Strtol(command.argument);
    if (!expected || *expected != command.number) Fail("a number read otherwise than strtol()");
    if (command.verb == ControlCommand::Verb::kDelay && command.number < 0)
      Fail("a negative delay taken");
  }
  std::string again = VerbWord(command.verb);
  if (!command.argument.empty()) again += " " + command.argument;
  const ControlCommand reread = opcsim::ParseControlCommand(again);
  if (reread.verb != command.verb || reread.argument != command.argument ||
      reread.number != command.number)
    Fail("a command written back reads otherwise");
}

void CheckRequest(std::string_view text) {
  std::vector<uint8_t> message;
  try {
    message = opcsim::ParseRequest(text);
  } catch (const std::invalid_argument&) {
    return;
  }
  if (message.size() < tarnwick::kHeaderSize) Fail("a message without its header");
  const int32_t kind = static_cast<int32_t>(message[0] | message[1] << 8 | message[2] << 16 |
                                            static_cast<uint32_t>(message[3]) << 24);
  if (kind < opcsim::kFirstRequestKind || kind > opcsim::kLastRequestKind)
    Fail("a request of a kind no request has");
  std::string encoded;
  try {
    encoded = tarnwick::EncodeMessage(message);
  } catch (const std::invalid_argument&) {
    // A block near the largest size that does not compress has no encoded form; the
    // request file is then refused by LoadRequestBody() with the reason.
    return;
  }
  const tarnwick::DecodedMessage decoded =
      tarnwick::DecodeMessage(tarnwick::StripAgentPrefix(encoded));
  const size_t block = message.size() - tarnwick::kHeaderSize;
  if (decoded.kind() != kind || decoded.payload_size() != block ||
      !std::equal(message.begin() + tarnwick::kHeaderSize, message.end(),
                  decoded.payload().begin()))
    Fail("a request encoded decodes to another");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const std::string_view rest(reinterpret_cast<const char*>(data + 1), size - 1);
  if (data[0] % 2 == 0) {
    CheckControl(rest);
  } else {
    CheckRequest(rest);
  }
  return 0;
}
