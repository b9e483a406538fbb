/*
 * Walks argv once against a CommandLineSyntax to build a CommandLine, and builds the usage, help
 * and version texts from that same syntax. ParseCommandLine reports problems by throwing
 * UsageError. ReadCommandLine catches it, prints help or version, and returns either the parsed
 * line or an exit code.
 */
#include "common/command_line.h"

#include <algorithm>

#include "common/project_version.h"

namespace common {
namespace {

constexpr std::string_view kHelp = "--help";
constexpr std::string_view kHelpAlias = "-h";
constexpr std::string_view kVersion = "--version";
constexpr std::string_view kSeparator = "--";

// The column where the descriptions of the options start in --help; a longer option
// puts its description on the next line.
constexpr std::size_t kHelpColumn = 24;

bool IsLetter(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

bool LooksLikeOption(std::string_view word) {
  // A bare "--" is not an option here; ParseCommandLine treats it as the separator.
  if (word.starts_with(kSeparator)) return word.size() > kSeparator.size();
  return word.size() >= 2 && word[0] == '-' && IsLetter(word[1]);
}

// Counts names, not blanks: "CERT KEY" gives 2, "FILE" 1, an empty string 0, and a run of blanks
// separates only once.
std::size_t CountValues(std::string_view names) {
  std::size_t count = 0;
  bool in_name = false;
  for (const char c : names) {
    if (c != ' ' && !in_name) ++count;
    in_name = c != ' ';
  }
  return count;
}

const OptionSyntax* FindOption(const CommandLineSyntax& syntax, std::string_view word) {
  for (const OptionSyntax& option : syntax.options) {
    if (word == option.name || (!option.alias.empty() && word == option.alias)) return &option;
  }
  return nullptr;
}

// A final newline adds no empty line: "a\nb\n" gives {"a", "b"}, and "" gives none.
std::vector<std::string_view> Lines(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    lines.push_back(text.substr(0, end));
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return lines;
}

// "  -h, --help", "      --config FILE": long names line up behind the aliases, as
// every program has one (-h).
std::string OptionLabel(const OptionSyntax& option) {
  std::string label = "  ";
  if (!option.alias.empty()) {
    label += std::string(option.alias) + ", ";
  } else if (option.name.starts_with(kSeparator)) {
    label += "    ";
  }
  label += option.name;
  if (!option.values.empty()) label += " " + std::string(option.values);
  return label;
}

void AppendOption(std::string& text, const OptionSyntax& option) {
  std::string label = OptionLabel(option);
  const std::vector<std::string_view> lines = Lines(option.help);
  const std::string indent(kHelpColumn, ' ');
  // A label that would leave fewer than two blanks before the column goes on its own line; a
  // 23-character label would otherwise sit one blank from its description.
  if (label.size() + 2 > kHelpColumn) {
    text += label + "\n";
    label = indent;
  } else {
    label.resize(kHelpColumn, ' ');
  }
  if (lines.empty()) {
    text += label + "\n";
    return;
  }
  text += label + std::string(lines.front()) + "\n";
  for (std::size_t i = 1; i < lines.size(); ++i)
    text += indent + std::string(lines[i]) + "\n";
}

}  // namespace

bool CommandLine::Has(std::string_view name) const {
  return std::any_of(options.begin(), options.end(),
                     [&](const GivenOption& given) { return given.name == name; });
}

std::optional<std::vector<std::string>> CommandLine::Values(std::string_view name) const {
  // Searched from the end so that a later occurrence overrides an earlier one.
  for (auto given = options.rbegin(); given != options.rend(); ++given) {
    if (given->name == name) return given->values;
  }
  return std::nullopt;
}

std::optional<std::string> CommandLine::Value(std::string_view name) const {
  const std::optional<std::vector<std::string>> values = Values(name);
  // A given option that takes no values also yields nothing here, so Has is the test for such an
  // option.
  if (!values || values->empty()) return std::nullopt;
  return values->front();
}

CommandLine ParseCommandLine(const CommandLineSyntax& syntax, int argc, const char* const* argv) {
  CommandLine line;
  bool options_ended = false;
  for (int i = 1; i < argc; ++i) {
    const std::string_view word = argv[i];
    if (options_ended || !LooksLikeOption(word)) {
      // Only the first "--" ends the options and is dropped; a later "--" is kept as an operand.
      if (word == kSeparator && !options_ended) {
        options_ended = true;
        line.operands_before_separator = line.operands.size();
        continue;
      }
      line.operands.emplace_back(word);
      // After this, a "--" is an operand too, so operands_before_separator stays unset.
      if (syntax.options_end == OptionsEnd::kFirstOperand) options_ended = true;
      continue;
    }
    // "--name=value" gives the first value in the same word.
    std::string_view name = word;
    std::optional<std::string_view> attached;
    // Only words starting with "--" split at '=': "-e=x" is looked up whole as a name.
    if (word.starts_with(kSeparator)) {
      if (const std::size_t equals = word.find('='); equals != std::string_view::npos) {
        name = word.substr(0, equals);
        attached = word.substr(equals + 1);
      }
    }
    // These are answered before the syntax's options are looked up, and the words after them are
    // never read, so malformed words there cause no error.
    if (name == kHelp || name == kHelpAlias || name == kVersion) {
      if (attached) throw UsageError(std::string(name) + " takes no value");
      line.help = name != kVersion;
      line.version = name == kVersion;
      return line;
    }
    const OptionSyntax* option = FindOption(syntax, name);
    if (option == nullptr) throw UsageError("unknown option " + std::string(name));
    // The number of words to take comes from the syntax, not from their form: "--tls=A -x" with
    // values "CERT KEY" takes "-x" as the second value.
    const std::size_t wanted = CountValues(option->values);
    if (attached && wanted == 0) {
      throw UsageError(std::string(name) + " takes no value");
    }
    // Stored under the syntax's name, so lookups by that name match whichever spelling was typed.
    GivenOption given{std::string(option->name), {}};
    if (attached) given.values.emplace_back(*attached);
    while (given.values.size() < wanted) {
      if (i + 1 >= argc) {
        throw UsageError(std::string(name) + " needs " +
                         (wanted > 1 ? std::to_string(wanted) + " values" : "a value") + " (" +
                         std::string(option->values) + ")");
      }
      given.values.emplace_back(argv[++i]);
    }
    line.options.push_back(std::move(given));
  }
  return line;
}

std::string VersionText(const CommandLineSyntax& syntax) {
  return std::string(syntax.program) + " " + std::string(ProjectVersion()) + "\n";
}

std::string UsageText(const CommandLineSyntax& syntax) {
  std::string text;
  const std::string program(syntax.program);
  bool first = true;
  // Each usage line is one form; an empty usage gives no Usage line at all.
  for (const std::string_view form : Lines(syntax.usage)) {
    text += (first ? "Usage: " : "  or:  ") + program + " " + std::string(form) + "\n";
    first = false;
  }
  return text;
}

std::string HelpText(const CommandLineSyntax& syntax) {
  std::string text = UsageText(syntax);
  if (!syntax.about.empty()) text += std::string(syntax.about) + "\n";
  text += "\nOptions:\n";
  // Built here rather than kept in the syntax, because ParseCommandLine answers these names before
  // it consults syntax.options.
  const OptionSyntax help{kHelp, kHelpAlias, {}, "print this help and exit"};
  const OptionSyntax version{kVersion, {}, {}, "print the program's name and version and exit"};
  for (const OptionSyntax& option : syntax.options)
    AppendOption(text, option);
  AppendOption(text, help);
  AppendOption(text, version);
  if (!syntax.epilogue.empty()) text += "\n" + std::string(syntax.epilogue);
  // The epilogue may end without a newline, but the returned text always ends with one.
  if (!text.ends_with('\n')) text += '\n';
  return text;
}

std::string UsageErrorText(const CommandLineSyntax& syntax, std::string_view problem) {
  return std::string(syntax.program) + ": " + std::string(problem) + "\n" + UsageText(syntax);
}

std::optional<CommandLine> ReadCommandLine(const CommandLineSyntax& syntax, int argc,
                                           const char* const* argv, int& exit_code, std::FILE* out,
                                           std::FILE* errors) {
  CommandLine line;
  // Only UsageError is caught; other exceptions, such as allocation failure, pass to the caller.
  try {
    line = ParseCommandLine(syntax, argc, argv);
  } catch (const UsageError& e) {
    exit_code = RefuseCommandLine(syntax, e.what(), errors);
    return std::nullopt;
  }
  if (line.help || line.version) {
    const std::string text = line.help ? HelpText(syntax) : VersionText(syntax);
    std::fwrite(text.data(), 1, text.size(), out);
    std::fflush(out);
    exit_code = 0;
    return std::nullopt;
  }
  return line;
}

int RefuseCommandLine(const CommandLineSyntax& syntax, std::string_view problem,
                      std::FILE* errors) {
  const std::string text = UsageErrorText(syntax, problem);
  std::fwrite(text.data(), 1, text.size(), errors);
  std::fflush(errors);
  return kUsageExitCode;
}

}  // namespace common
