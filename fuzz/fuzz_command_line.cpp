// The programs' command-line reader over arbitrary words. The first byte chooses where
// the options end (bit 0: at the first operand too, else only at "--"); the rest is
// the words, separated by zero bytes. The syntax has options of none, one and two
// values, with and without a short alias, as the programs' own do.
//
// Properties:
// - a command line is read, or refused with a UsageError: nothing else is thrown;
// - every option read is the syntax's, under its own name, with as many values as the
//   syntax names;
// - the words read as operands are words of the line, in their order;
// - --help or --version is read only when a word says so;
// - the line read, written again as options with their values as separate words, then
//   "--" and the operands, reads the same.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "common/command_line.h"

namespace {

using common::CommandLine;
using common::CommandLineSyntax;

[[noreturn]] void Fail(const char* what) {
  std::fprintf(stderr, "command line: %s\n", what);
  std::abort();
}

CommandLineSyntax Syntax(common::OptionsEnd end) {
  return {.program = "dialvane",
          .usage = "[OPTION]... [WORD]...",
          .options = {{.name = "--config", .alias = "-c", .values = "FILE"},
                      {.name = "--headless"},
                      {.name = "--tls", .values = "CERT KEY"},
                      {.name = "-e", .values = "WORD"}},
          .options_end = end};
}

std::size_t ValuesNamed(std::string_view names) {
  std::size_t count = 0;
  for (std::size_t i = 0; i < names.size(); ++i)
    count += names[i] != ' ' && (i == 0 || names[i - 1] == ' ');
  return count;
}

CommandLine Read(const CommandLineSyntax& syntax, const std::vector<std::string>& words) {
  std::vector<const char*> argv = {"dialvane"};
  for (const std::string& word : words)
    argv.push_back(word.c_str());
  argv.push_back(nullptr);
  return common::ParseCommandLine(syntax, static_cast<int>(argv.size() - 1), argv.data());
}

bool SameOptions(const CommandLine& a, const CommandLine& b) {
  if (a.options.size() != b.options.size()) return false;
  for (std::size_t i = 0; i < a.options.size(); ++i) {
    if (a.options[i].name != b.options[i].name || a.options[i].values != b.options[i].values)
      return false;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const CommandLineSyntax syntax = Syntax((data[0] & 1) != 0 ? common::OptionsEnd::kFirstOperand
                                                             : common::OptionsEnd::kSeparator);
  std::vector<std::string> words;
  std::string_view rest(reinterpret_cast<const char*>(data) + 1, size - 1);
  while (!rest.empty()) {
    const std::size_t zero = rest.find('\0');
    words.emplace_back(rest.substr(0, zero));
    rest.remove_prefix(zero == std::string_view::npos ? rest.size() : zero + 1);
  }

  CommandLine line;
  try {
    line = Read(syntax, words);
  } catch (const common::UsageError&) {
    return 0;
  }

  for (const common::GivenOption& given : line.options) {
    const common::OptionSyntax* option = nullptr;
    for (const common::OptionSyntax& known : syntax.options) {
      if (known.name == given.name) option = &known;
    }
    if (option == nullptr) Fail("an option read that the syntax does not have");
    if (given.values.size() != ValuesNamed(option->values))
      Fail("an option read with another number of values than its syntax names");
  }
  std::size_t next = 0;
  for (const std::string& operand : line.operands) {
    while (next < words.size() && words[next] != operand)
      ++next;
    if (next == words.size()) Fail("an operand that is not a word of the line, in order");
    ++next;
  }
  if (line.help || line.version) {
    bool asked = false;
    for (const std::string& word : words)
      asked = asked || word == "--help" || word == "-h" || word == "--version";
    if (!asked) Fail("help or version read from a line that does not ask for it");
    return 0;
  }

  std::vector<std::string> again;
  for (const common::GivenOption& given : line.options) {
    again.push_back(given.name);
    again.insert(again.end(), given.values.begin(), given.values.end());
  }
  if (!line.operands.empty()) {
    again.emplace_back("--");
    again.insert(again.end(), line.operands.begin(), line.operands.end());
  }
  const CommandLine reread = Read(syntax, again);
  if (reread.help || reread.version || !SameOptions(reread, line) ||
      reread.operands != line.operands)
    Fail("the line written again reads otherwise");
  return 0;
}
