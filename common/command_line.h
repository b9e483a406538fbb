#pragma once
// The command lines of every program of the project, read one way: options with and
// without values ("--config FILE" or "--config=FILE"), short aliases ("-h"), the words
// that are not options (operands), "--" ending the options, and --help and --version,
// which every program answers alike. A program describes its options once; the same
// description reads the words and writes the --help text, from which the manual pages
// are made too.
//
// A word is an option when it starts with "--" and has more after it, or is "-"
// followed by a letter ("-h", "-e"); "-", "-7" and every other word are operands.

#include <cstdio>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace common {

struct OptionSyntax {
  // As it is written: "--config", or a short name alone ("-e").
  std::string_view name;
  // A second, short spelling ("-h"), or empty.
  std::string_view alias = {};
  // The names of its values, blank-separated ("FILE", "CERT KEY"); empty for an option
  // without a value. An option takes as many words as it names values.
  std::string_view values = {};
  // What it does, for --help; further lines after '\n' are indented under the first.
  std::string_view help = {};
};

// Where the options of a command line stop.
enum class OptionsEnd {
  kSeparator,     // only at "--": options and operands mix before it
  kFirstOperand,  // at the first operand too: it and every word after it are operands
};

struct CommandLineSyntax {
  std::string_view program;  // "dialvane": names the program in every message
  // The forms of the command after the program's name, one per line:
  // "[OPTION]... [VelmoraMonitor HANDLE]".
  std::string_view usage;
  // What the program is, one short paragraph; it opens --help.
  std::string_view about = {};
  // The program's options; --help (-h) and --version follow them in --help.
  std::vector<OptionSyntax> options;
  // Paragraphs after the options (more headings such as "Environment:" included).
  std::string_view epilogue = {};
  OptionsEnd options_end = OptionsEnd::kSeparator;
};

// A command line the program cannot run with; what() names the problem.
class UsageError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct GivenOption {
  std::string name;  // the option's own name, whichever spelling was used
  std::vector<std::string> values;
};

struct CommandLine {
  bool help = false;
  bool version = false;
  // Every option given, in the order given (the program's own only).
  std::vector<GivenOption> options;
  std::vector<std::string> operands;
  // How many operands came before "--", when there was one.
  std::optional<std::size_t> operands_before_separator;

  bool Has(std::string_view name) const;
  // The first value of the option's last occurrence.
  std::optional<std::string> Value(std::string_view name) const;
  // The values of the option's last occurrence.
  std::optional<std::vector<std::string>> Values(std::string_view name) const;
};

// Reads argv[1..] by `syntax`. Stops at --help or --version, whatever follows them, with
// that flag set. Throws UsageError for an option the syntax does not have, a value
// missing, or a value given to an option that takes none.
CommandLine ParseCommandLine(const CommandLineSyntax& syntax, int argc, const char* const* argv);

// "<program> <project version>\n".
std::string VersionText(const CommandLineSyntax& syntax);
// "Usage: <program> <form>" and "  or:  <program> <form>" for further forms.
std::string UsageText(const CommandLineSyntax& syntax);
// The usage, the about paragraph, "Options:" with every option, the epilogue.
std::string HelpText(const CommandLineSyntax& syntax);
// "<program>: <problem>" and the usage: what a wrong command line gets.
std::string UsageErrorText(const CommandLineSyntax& syntax, std::string_view problem);

// The exit code of a program given a wrong command line.
inline constexpr int kUsageExitCode = 2;

// What a program's main does first: parses, and answers --help (the help on `out`)
// and --version, or a wrong command line (its problem and the usage on `errors`). The
// command line to run with, or nothing with `exit_code` set (0, or kUsageExitCode).
std::optional<CommandLine> ReadCommandLine(const CommandLineSyntax& syntax, int argc,
                                           const char* const* argv, int& exit_code,
                                           std::FILE* out = stdout, std::FILE* errors = stderr);

// For a program's own checks of its words: `problem` and the usage on `errors`;
// answers kUsageExitCode.
int RefuseCommandLine(const CommandLineSyntax& syntax, std::string_view problem,
                      std::FILE* errors = stderr);

}  // namespace common
