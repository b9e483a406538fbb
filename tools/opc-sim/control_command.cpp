/*
 * Parses one control line into a ControlCommand. Words splits the line at spaces, tabs and
 * carriage returns, the first word is looked up in a table of verbs with the number of arguments
 * each takes, and the numeric verbs convert their argument. Every failure throws
 * std::invalid_argument with a message ready to send back.
 */
#include "tools/opc-sim/control_command.h"

#include <charconv>
#include <stdexcept>
#include <vector>

namespace opcsim {
namespace {

std::vector<std::string> Words(std::string_view line) {
  std::vector<std::string> words;
  size_t i = 0;
  while (i < line.size()) {
    // '\r' counts as a separator, so a line ending in CRLF parses the same; runs of separators
    // give no empty words.
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t' || line[i] == '\r'))
      ++i;
    const size_t start = i;
    while (i < line.size() && line[i] != ' ' && line[i] != '\t' && line[i] != '\r')
      ++i;
    if (i > start) words.emplace_back(line.substr(start, i - start));
  }
  return words;
}

}  // namespace

long ParseNumber(std::string_view text) {
  long value = 0;
  // Decimal only: "+5", "12ms" and values out of long's range all fail.
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || error != std::errc() || end != text.data() + text.size()) {
    throw std::invalid_argument("\"" + std::string(text) + "\" is not a number");
  }
  return value;
}

std::chrono::milliseconds ParseMilliseconds(std::string_view text) {
  const long ms = ParseNumber(text);
  if (ms < 0) throw std::invalid_argument("a delay cannot be negative");
  return std::chrono::milliseconds(ms);
}

ControlCommand ParseControlCommand(std::string_view line) {
  const std::vector<std::string> words = Words(line);
  if (words.empty()) throw std::invalid_argument("empty command");
  struct VerbForm {
    const char* word;
    ControlCommand::Verb verb;
    bool takes_argument;
  };
  static constexpr VerbForm kVerbs[] = {
      {"code", ControlCommand::Verb::kCode, true},
      {"announce", ControlCommand::Verb::kAnnounce, true},
      {"request", ControlCommand::Verb::kRequest, true},
      {"delay", ControlCommand::Verb::kDelay, true},
      {"down", ControlCommand::Verb::kDown, false},
      {"up", ControlCommand::Verb::kUp, false},
  };
  for (const VerbForm& form : kVerbs) {
    if (words[0] != form.word) continue;
    const size_t expected = form.takes_argument ? 2 : 1;
    // Example: "delay 250" gives kDelay, argument "250" and number 250; "down now" fails as taking
    // no argument.
    if (words.size() != expected) {
      throw std::invalid_argument(
          words[0] + (form.takes_argument ? " takes one argument" : " takes no argument"));
    }
    ControlCommand command{form.verb, {}, 0};
    // The argument is kept as text even for code and delay, alongside the parsed number.
    if (form.takes_argument) command.argument = words[1];
    if (form.verb == ControlCommand::Verb::kCode) command.number = ParseNumber(words[1]);
    if (form.verb == ControlCommand::Verb::kDelay) {
      // Going through ParseMilliseconds applies its refusal of negative delays.
      command.number = static_cast<long>(ParseMilliseconds(words[1]).count());
    }
    return command;
  }
  throw std::invalid_argument("unknown command \"" + words[0] + "\"");
}

}  // namespace opcsim
