#include "tools/modem-sim/at_parser.h"

#include <cctype>
#include <string>

namespace modemsim {
namespace {

bool IsUpper(char c) {
  return c >= 'A' && c <= 'Z';
}
bool IsDigit(char c) {
  return c >= '0' && c <= '9';
}

// Upper case and no spaces outside quotes; the dial string keeps what it has.
std::string Normalise(std::string_view line) {
  std::string out;
  bool quoted = false;
  for (char c : line) {
    if (c == '"') quoted = !quoted;
    if (!quoted && c == ' ') continue;
    out += quoted ? c : static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  }
  return out;
}

// The end of an argument that runs to the next ";" outside quotes.
size_t ArgumentEnd(const std::string& s, size_t from) {
  bool quoted = false;
  size_t i = from;
  for (; i < s.size(); ++i) {
    if (s[i] == '"') quoted = !quoted;
    if (!quoted && s[i] == ';') break;
  }
  return i;
}

}  // namespace

std::optional<std::vector<AtCommand>> ParseCommandLine(std::string_view after_at) {
  const std::string s = Normalise(after_at);
  std::vector<AtCommand> commands;
  size_t i = 0;
  while (i < s.size()) {
    const char c = s[i];
    if (c == ';') {
      ++i;
      continue;
    }
    AtCommand command;
    if (c == '+') {
      size_t end = i + 1;
      while (end < s.size() && (IsUpper(s[end]) || IsDigit(s[end])))
        ++end;
      if (end == i + 1) return std::nullopt;
      command.name = s.substr(i, end - i);
      i = end;
      if (s.compare(i, 2, "=?") == 0) {
        command.kind = AtCommand::Kind::kTest;
        i += 2;
      } else if (s.compare(i, 1, "?") == 0) {
        command.kind = AtCommand::Kind::kRead;
        i += 1;
      } else if (s.compare(i, 1, "=") == 0) {
        command.kind = AtCommand::Kind::kSet;
        const size_t arg_end = ArgumentEnd(s, i + 1);
        command.args = s.substr(i + 1, arg_end - i - 1);
        i = arg_end;
      }
      if (i < s.size() && s[i] != ';') return std::nullopt;
    } else if (c == 'D') {
      // The dial string runs to the end of the line; a final ";" asks for a voice call.
      command.name = "D";
      command.args = s.substr(i + 1);
      i = s.size();
    } else if (c == 'S' && i + 1 < s.size() && IsDigit(s[i + 1])) {
      size_t end = i + 1;
      while (end < s.size() && IsDigit(s[end]))
        ++end;
      command.name = s.substr(i, end - i);
      i = end;
      if (s.compare(i, 1, "?") == 0) {
        command.kind = AtCommand::Kind::kRead;
        ++i;
      } else if (s.compare(i, 1, "=") == 0) {
        command.kind = AtCommand::Kind::kSet;
        size_t arg_end = i + 1;
        while (arg_end < s.size() && IsDigit(s[arg_end]))
          ++arg_end;
        command.args = s.substr(i + 1, arg_end - i - 1);
        i = arg_end;
      }
    } else if (IsUpper(c) || c == '&' || c == '%') {
      size_t name_end = i + 1;
      if (c == '&' || c == '%') {
        if (name_end >= s.size() || !IsUpper(s[name_end])) return std::nullopt;
        ++name_end;
      }
      command.name = s.substr(i, name_end - i);
      size_t end = name_end;
      while (end < s.size() && IsDigit(s[end]))
        ++end;
      command.args = s.substr(name_end, end - name_end);
      i = end;
    } else {
      return std::nullopt;
    }
    commands.push_back(std::move(command));
  }
  return commands;
}

}  // namespace modemsim
