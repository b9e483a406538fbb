// modem-sim's reading of AT command lines over hostile lines: the text after "AT" up to
// the carriage return. Properties:
// - a line gives its commands or nothing (the modem's ERROR), never anything else;
// - every command has an upper-case name of its kind ("+" and letters and digits, a
//   letter, "&" or "%" and a letter, "S" and digits, or "D");
// - the commands written back one after another, separated by ";", read as the same
//   commands: nothing of a command is lost or taken from its neighbour.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tools/modem-sim/at_command.h"
#include "tools/modem-sim/at_parser.h"

namespace {

using modemsim::AtCommand;

[[noreturn]] void Fail(const char* what) {
  std::fprintf(stderr, "modem-sim AT: %s\n", what);
  std::abort();
}

bool Upper(char c) {
  return c >= 'A' && c <= 'Z';
}
bool Digit(char c) {
  return c >= '0' && c <= '9';
}

bool NameOfItsKind(const std::string& name) {
  if (name.empty()) return false;
  if (name[0] == '+') {
    if (name.size() == 1) return false;
    for (size_t i = 1; i < name.size(); ++i) {
      if (!Upper(name[i]) && !Digit(name[i])) return false;
    }
    return true;
  }
  if (name[0] == '&' || name[0] == '%') return name.size() == 2 && Upper(name[1]);
  if (name[0] == 'S' && name.size() > 1) {
    for (size_t i = 1; i < name.size(); ++i) {
      if (!Digit(name[i])) return false;
    }
    return true;
  }
  return name.size() == 1 && Upper(name[0]);
}

std::string Written(const AtCommand& command) {
  switch (command.kind) {
    case AtCommand::Kind::kRead:
      return command.name + "?";
    case AtCommand::Kind::kTest:
      return command.name + "=?";
    case AtCommand::Kind::kSet:
      return command.name + "=" + command.args;
    case AtCommand::Kind::kAction:
      return command.name + command.args;
  }
  return command.name;
}

bool Same(const std::vector<AtCommand>& a, const std::vector<AtCommand>& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (a[i].name != b[i].name || a[i].kind != b[i].kind || a[i].args != b[i].args) return false;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view line(reinterpret_cast<const char*>(data), size);
  const std::optional<std::vector<AtCommand>> commands = modemsim::ParseCommandLine(line);
  if (!commands) return 0;
  std::string again;
  for (size_t i = 0; i < commands->size(); ++i) {
    const AtCommand& command = (*commands)[i];
    if (!NameOfItsKind(command.name)) Fail("a command name not of its kind");
    if (command.name == "D" && i + 1 != commands->size()) Fail("a dial string that is not last");
    again += (i == 0 ? "" : ";") + Written(command);
  }
  const std::optional<std::vector<AtCommand>> reread = modemsim::ParseCommandLine(again);
  if (!reread || !Same(*reread, *commands)) Fail("the commands written back read otherwise");
  return 0;
}
