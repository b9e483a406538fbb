#pragma once
// The text commands of opc-sim's control socket, one per line:
//   code N | announce ADDRESS | request FILE | delay MS | down | up
// Pure parsing; main.cpp carries them out.

#include <chrono>
#include <string>
#include <string_view>

namespace opcsim {

struct ControlCommand {
  enum class Verb { kCode, kAnnounce, kRequest, kDelay, kDown, kUp };
  Verb verb;
  std::string argument;  // ADDRESS or FILE
  long number = 0;       // N or MS
};

// Throws std::invalid_argument with a text fit to send back for an unknown verb, a
// missing or extra argument, or a number that is not one.
ControlCommand ParseControlCommand(std::string_view line);

// A non-negative decimal number of milliseconds; throws std::invalid_argument otherwise.
std::chrono::milliseconds ParseMilliseconds(std::string_view text);

// A decimal integer, all of `text`; throws std::invalid_argument otherwise.
long ParseNumber(std::string_view text);

}  // namespace opcsim
