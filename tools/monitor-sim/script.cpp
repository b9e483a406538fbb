/*
 * Turns script text into Step values. ParseScript cuts the text at newlines, numbers the lines
 * from 1 and hands each to ParseStep, which skips blank and '#' lines. ParseStep reads the first
 * word as the verb, with an optional @wParam suffix, then reads that verb's arguments from the
 * rest of the line with NextWord, TextAfter or ParseHex. Every error goes through Fail as
 * std::invalid_argument carrying the line number and the quoted line.
 */
#include "tools/monitor-sim/script.h"

#include <csignal>

#include <cctype>
#include <charconv>
#include <stdexcept>

namespace monitorsim {
namespace {

// Only spaces and tabs count as blanks; TrimRight strips only CR and LF, so a line's trailing
// blanks stay part of its text.
std::string_view TrimLeft(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t'))
    s.remove_prefix(1);
  return s;
}

std::string_view TrimRight(std::string_view s) {
  while (!s.empty() && (s.back() == '\r' || s.back() == '\n'))
    s.remove_suffix(1);
  return s;
}

// Splits off the first blank-separated word.
std::string_view NextWord(std::string_view& rest) {
  // The separator after the word stays in `rest`, so TextAfter can drop exactly that one. Example:
  // "send X  hi " leaves " hi " as the text.
  rest = TrimLeft(rest);
  size_t end = 0;
  while (end < rest.size() && rest[end] != ' ' && rest[end] != '\t')
    ++end;
  std::string_view word = rest.substr(0, end);
  rest.remove_prefix(end);
  return word;
}

// The text after a step word: exactly one separating blank is dropped, so that a
// command's own leading or trailing blanks survive.
std::string_view TextAfter(std::string_view rest) {
  if (!rest.empty() && (rest.front() == ' ' || rest.front() == '\t')) rest.remove_prefix(1);
  return rest;
}

[[noreturn]] void Fail(int line, std::string_view text, const std::string& why) {
  std::string where = line > 0 ? "line " + std::to_string(line) + ": " : "";
  throw std::invalid_argument(where + why + ": \"" + std::string(text) + "\"");
}

uint32_t ParseNumber(std::string_view word, int line, std::string_view text, const char* what) {
  uint32_t value = 0;
  int base = 10;
  // The prefix counts only with digits after it, so a bare "0x" is read as decimal and fails at
  // the 'x'; "0x1F" gives 31.
  if (word.size() > 2 && word[0] == '0' && (word[1] == 'x' || word[1] == 'X')) {
    word.remove_prefix(2);
    base = 16;
  }
  // from_chars into uint32_t rejects a sign and anything above 4294967295 (result_out_of_range),
  // so these fail as bad numbers too.
  auto [end, error] = std::from_chars(word.data(), word.data() + word.size(), value, base);
  if (word.empty() || error != std::errc() || end != word.data() + word.size()) {
    Fail(line, text, std::string("bad ") + what);
  }
  return value;
}

std::vector<uint8_t> ParseHex(std::string_view rest, int line, std::string_view text) {
  std::string digits;
  // Blanks may fall anywhere, even inside a byte: "0a 1B" and "0 a1b" both give {0x0a, 0x1b}. An
  // empty rest gives no bytes.
  for (char c : rest) {
    if (c == ' ' || c == '\t') continue;
    if (!std::isxdigit(static_cast<unsigned char>(c))) Fail(line, text, "not a hex digit");
    digits += c;
  }
  if (digits.size() % 2 != 0) Fail(line, text, "odd number of hex digits");
  std::vector<uint8_t> bytes;
  for (size_t i = 0; i < digits.size(); i += 2) {
    // Each pair has already been checked as two hex digits, so stoi cannot fail here.
    bytes.push_back(static_cast<uint8_t>(std::stoi(digits.substr(i, 2), nullptr, 16)));
  }
  return bytes;
}

}  // namespace

std::optional<Step> ParseStep(std::string_view raw, int line) {
  // Only CR and LF are trimmed; the trimmed line is what error messages quote.
  const std::string_view text = TrimRight(raw);
  std::string_view rest = text;
  std::string_view word = NextWord(rest);
  // A comment is any line whose first word starts with '#', leading blanks allowed.
  if (word.empty() || word.front() == '#') return std::nullopt;

  Step step{};
  step.line = line;
  std::string_view verb = word;
  // Example: "send@0x10 Name hi" gives verb "send" and wparam 16; an empty suffix after '@' fails
  // as a bad wParam.
  if (size_t at = word.find('@'); at != std::string_view::npos) {
    verb = word.substr(0, at);
    step.wparam = ParseNumber(word.substr(at + 1), line, text, "wParam");
    if (verb != "command" && verb != "commandbg" && verb != "send" && verb != "sendhex" &&
        verb != "sendfile" && verb != "message") {
      Fail(line, text, "only the send steps take @wParam");
    }
  }
  // Works on a copy of what remains: one word sets milliseconds, none leaves it nullopt, and any
  // second word fails.
  auto optional_ms = [&](std::string_view remaining) {
    std::string_view ms = NextWord(remaining);
    if (!ms.empty()) step.milliseconds = ParseNumber(ms, line, text, "milliseconds");
    if (!NextWord(remaining).empty()) Fail(line, text, "too many words");
  };
  auto need_name = [&] {
    step.name = std::string(NextWord(rest));
    if (step.name.empty()) Fail(line, text, "a message name is missing");
  };

  if (verb == "command" || verb == "commandbg") {
    step.kind = verb == "command" ? StepKind::kCommand : StepKind::kCommandBackground;
    // A bare "command" is accepted with empty text.
    step.text = std::string(TextAfter(rest));
  } else if (verb == "send") {
    step.kind = StepKind::kSend;
    need_name();
    step.text = std::string(TextAfter(rest));
  } else if (verb == "sendhex") {
    step.kind = StepKind::kSendHex;
    need_name();
    step.bytes = ParseHex(rest, line, text);
  } else if (verb == "sendfile") {
    step.kind = StepKind::kSendFile;
    need_name();
    // Leading blanks are dropped but inner and trailing ones are kept, so a sendfile path may
    // contain spaces, unlike wait-file's single-word path.
    step.text = std::string(TrimLeft(rest));
    if (step.text.empty()) Fail(line, text, "a file path is missing");
  } else if (verb == "expect" || verb == "registered") {
    step.kind = verb == "expect" ? StepKind::kExpect : StepKind::kRegistered;
    need_name();
    optional_ms(rest);
  } else if (verb == "sleep") {
    step.kind = StepKind::kSleep;
    optional_ms(rest);
    // Only a missing value fails; "sleep 0" is accepted.
    if (!step.milliseconds) Fail(line, text, "sleep needs milliseconds");
  } else if (verb == "message") {
    step.kind = StepKind::kMessage;
    const std::string_view code = NextWord(rest);
    if (code.empty()) Fail(line, text, "a message code is missing");
    step.code = ParseNumber(code, line, text, "message code");
    need_name();
    if (!NextWord(rest).empty()) Fail(line, text, "too many words");
  } else if (verb == "exit" || verb == "join" || verb == "grant-exit" || verb == "answer-exit") {
    step.kind = verb == "exit"         ? StepKind::kExit
                : verb == "join"       ? StepKind::kJoin
                : verb == "grant-exit" ? StepKind::kGrantExit
                                       : StepKind::kAnswerExit;
    optional_ms(rest);
  } else if (verb == "wait-file") {
    step.kind = StepKind::kWaitFile;
    step.text = std::string(NextWord(rest));
    if (step.text.empty()) Fail(line, text, "a file path is missing");
    optional_ms(rest);
  } else if (verb == "signal") {
    step.kind = StepKind::kSignal;
    const std::string_view name = NextWord(rest);
    // Names match case-sensitively; step.code holds the signal number the satellite gets.
    if (name == "TERM") {
      step.code = SIGTERM;
    } else if (name == "INT") {
      step.code = SIGINT;
    } else if (name == "HUP") {
      step.code = SIGHUP;
    } else if (name == "KILL") {
      step.code = SIGKILL;
    } else {
      Fail(line, text, "signal takes TERM, INT, HUP or KILL");
    }
    if (!NextWord(rest).empty()) Fail(line, text, "too many words");
  } else {
    Fail(line, text, "unknown step");
  }
  return step;
}

std::vector<Step> ParseScript(std::string_view text) {
  std::vector<Step> steps;
  int line = 0;
  while (!text.empty()) {
    ++line;
    size_t end = text.find('\n');
    std::string_view one = text.substr(0, end);
    // A last line without '\n' is still read, while a trailing '\n' adds no empty line. Blank and
    // comment lines still advance the counter, so error line numbers match the file.
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    if (auto step = ParseStep(one, line)) steps.push_back(std::move(*step));
  }
  return steps;
}

}  // namespace monitorsim
