/*
 * Tests the command-line parser through one fixed syntax, comparing each parse as a single line of
 * text built by Describe. Parse and Read put the program name in front of the words, as argv has
 * it, and hand them to ParseCommandLine or ReadCommandLine. ParseCommandLine reports a wrong word
 * by throwing UsageError, which Parse turns into an "error: " text. ReadCommandLine instead prints
 * help, version or the problem to two streams and sets an exit code, and Read collects what it
 * printed from temporary files. The help and version tests compare the whole printed text.
 */
#include "common/command_line.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "common/project_version.h"

namespace {

using common::CommandLine;
using common::CommandLineSyntax;
using common::OptionsEnd;

// The options cover each shape: a long option with one value, a switch with a short alias, an
// option taking two values, and a short option with a value. The usage has two lines, which
// HelpText prints as "Usage:" and "  or:". -h, --help and --version are not listed here, yet the
// parser and the help text know them.
CommandLineSyntax Syntax(OptionsEnd end) {
  return {
      .program = "prog",
      .usage = "[OPTION]... [WORD]...\n--encipher [--config FILE]",
      .about = "Does what prog does.",
      .options =
          {
              {"--config", {}, "FILE", "the config file"},
              {"--headless", "-q", {}, "no windows"},
              {"--tls", {}, "CERT KEY", "HTTPS with CERT and KEY,\nboth PEM files"},
              {"-e", {}, "STEP", "run STEP"},
          },
      .epilogue = "Environment:\n  PROG_HOME  where prog lives\n",
      .options_end = end,
  };
}

// The parse as one comparable text: "help", "version", or the options in order
// ("--tls=c,k") and the operands ("[a]"), with "|" where "--" stood.
std::string Describe(const CommandLine& line) {
  // A help or version request stands for the whole parse, so the cases expecting "help" or
  // "version" need not say what else was read.
  if (line.help) return "help";
  if (line.version) return "version";
  std::string text;
  for (const common::GivenOption& option : line.options) {
    text += option.name;
    for (std::size_t i = 0; i < option.values.size(); ++i)
      text += (i == 0 ? "=" : ",") + option.values[i];
    text += " ";
  }
  for (std::size_t i = 0; i < line.operands.size(); ++i) {
    // operands_before_separator counts the operands that came before "--", and the marker goes in
    // front of the operand with that index: for a -- b it is 1, giving "[a] | [b]".
    if (line.operands_before_separator == i) text += "| ";
    text += "[" + line.operands[i] + "] ";
  }
  // A "--" with no operand after it puts the marker last, as in "[a] |". The "nothing" case
  // expects an empty text, so without a "--" the count equals neither an index nor the size.
  if (line.operands_before_separator == line.operands.size()) text += "| ";
  // Drops the blank after the last item; an empty parse stays empty.
  if (!text.empty()) text.pop_back();
  return text;
}

// The parse, or "error: " and the problem.
std::string Parse(OptionsEnd end, std::vector<const char*> words) {
  // argv[0] is the program name and is not read as a word, so each case lists only the words after
  // it.
  words.insert(words.begin(), "prog");
  try {
    return Describe(
        common::ParseCommandLine(Syntax(end), static_cast<int>(words.size()), words.data()));
  } catch (const common::UsageError& e) {
    // Only UsageError is caught, so any other exception fails the test rather than becoming a
    // compared text.
    return std::string("error: ") + e.what();
  }
}

TEST(CommandLine, ReadsOptionsValuesAndOperands) {
  // With kSeparator options and operands mix until "--". With kFirstOperand the first operand ends
  // the options, and every word after it, --help included, is an operand.
  const OptionsEnd kMixed = OptionsEnd::kSeparator;
  const OptionsEnd kFirst = OptionsEnd::kFirstOperand;
  const struct {
    const char* name;
    OptionsEnd end;
    std::vector<const char*> words;
    std::string expected;
  } cases[] = {
      {"nothing", kMixed, {}, ""},
      {"a value as the next word", kMixed, {"--config", "a.ini"}, "--config=a.ini"},
      {"a value after '='", kMixed, {"--config=a.ini"}, "--config=a.ini"},
      {"an empty value after '='", kMixed, {"--config="}, "--config="},
      {"a value with '=' in it", kMixed, {"--config=a=b"}, "--config=a=b"},
      {"a value that looks like an option",
       kMixed,
       {"--config", "--headless"},
       "--config=--headless"},
      {"two values", kMixed, {"--tls", "c.pem", "k.pem"}, "--tls=c.pem,k.pem"},
      {"two values, the first after '='", kMixed, {"--tls=c.pem", "k.pem"}, "--tls=c.pem,k.pem"},
      {"a short option with a value", kMixed, {"-e", "sleep 5"}, "-e=sleep 5"},
      {"an alias gives the option's name", kMixed, {"-q"}, "--headless"},
      {"repeats kept in order",
       kMixed,
       {"-e", "a", "--config", "x", "-e", "b"},
       "-e=a --config=x -e=b"},
      {"operands among options",
       kMixed,
       {"1234", "--headless", "more"},
       "--headless [1234] [more]"},
      {"words that are no options", kMixed, {"-7", "-", "-1x"}, "[-7] [-] [-1x]"},
      {"'--' ends the options",
       kMixed,
       {"--headless", "--", "--config", "-x"},
       "--headless | [--config] [-x]"},
      {"'--' after operands", kMixed, {"a", "--", "b"}, "[a] | [b]"},
      {"'--' at the end", kMixed, {"a", "--"}, "[a] |"},
      {"a second '--' is an operand", kMixed, {"--", "--"}, "| [--]"},
      {"the first operand ends the options",
       kFirst,
       {"--headless", "VelmoraMonitor", "1", "--headless", "-x", "--help"},
       "--headless [VelmoraMonitor] [1] [--headless] [-x] [--help]"},
      {"options before the first operand",
       kFirst,
       {"-q", "--config=c", "w"},
       "--headless --config=c [w]"},
      {"--help", kMixed, {"--help"}, "help"},
      {"-h", kMixed, {"-h"}, "help"},
      {"--version", kMixed, {"--version"}, "version"},
      {"--help after an operand is no operand", kMixed, {"1234", "--help"}, "help"},
      {"--help stops the reading", kMixed, {"--help", "--bogus", "--config"}, "help"},
      {"--version stops the reading", kFirst, {"-q", "--version", "-x"}, "version"},
      {"--help after '--' is an operand", kMixed, {"--", "--help"}, "| [--help]"},
      {"--help as a value is a value", kMixed, {"--config", "--help"}, "--config=--help"},
      {"an unknown long option", kMixed, {"--bogus"}, "error: unknown option --bogus"},
      {"an unknown option with a value", kMixed, {"--bogus=1"}, "error: unknown option --bogus"},
      {"an unknown short option",
       kFirst,
       {"-x", "VelmoraMonitor", "1"},
       "error: unknown option -x"},
      {"no abbreviations", kMixed, {"--conf", "a"}, "error: unknown option --conf"},
      {"an unknown option after operands",
       kMixed,
       {"1234", "--frobnicate"},
       "error: unknown option --frobnicate"},
      {"an unknown option before --help",
       kMixed,
       {"--bogus", "--help"},
       "error: unknown option --bogus"},
      {"a missing value", kMixed, {"--config"}, "error: --config needs a value (FILE)"},
      {"a missing second value",
       kMixed,
       {"--tls", "c.pem"},
       "error: --tls needs 2 values (CERT KEY)"},
      {"a missing value of a short option", kMixed, {"-q", "-e"}, "error: -e needs a value (STEP)"},
      {"a value given to a switch", kMixed, {"--headless=1"}, "error: --headless takes no value"},
      {"a value given to --help", kMixed, {"--help=x"}, "error: --help takes no value"},
      {"a value given to --version", kMixed, {"--version=1"}, "error: --version takes no value"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Parse(c.end, c.words), c.expected) << c.name;
  }
}

// Has, Value and Values report the last occurrence of an option: --config is given "a" and then
// "b", and Value returns "b". An option never given makes Value return nullopt.
TEST(CommandLine, LooksUpTheLastOccurrence) {
  std::vector<const char*> words = {"prog", "--config", "a", "--tls", "c", "k", "--config=b"};
  const CommandLine line = common::ParseCommandLine(Syntax(OptionsEnd::kSeparator),
                                                    static_cast<int>(words.size()), words.data());
  EXPECT_TRUE(line.Has("--config"));
  EXPECT_FALSE(line.Has("--headless"));
  EXPECT_EQ(line.Value("--config"), "b");
  EXPECT_EQ(line.Value("--headless"), std::nullopt);
  EXPECT_EQ(line.Values("--tls"), (std::vector<std::string>{"c", "k"}));
}

// The built-in -h, --help and --version lines follow the syntax's own options. A description
// holding "\n" goes on in the same column on the next line.
TEST(CommandLine, HelpHasTheUsageTheOptionsAndTheEpilogue) {
  // The layout manual pages are made from: "Usage:" and "or:" lines, then an "Options:"
  // heading over the options, each description starting in one column.
  EXPECT_EQ(common::HelpText(Syntax(OptionsEnd::kSeparator)),
            "Usage: prog [OPTION]... [WORD]...\n"
            "  or:  prog --encipher [--config FILE]\n"
            "Does what prog does.\n"
            "\n"
            "Options:\n"
            "      --config FILE     the config file\n"
            "  -q, --headless        no windows\n"
            "      --tls CERT KEY    HTTPS with CERT and KEY,\n"
            "                        both PEM files\n"
            "  -e STEP               run STEP\n"
            "  -h, --help            print this help and exit\n"
            "      --version         print the program's name and version and exit\n"
            "\n"
            "Environment:\n"
            "  PROG_HOME  where prog lives\n");
}

// Descriptions start at column 24. "      --ready-timeout MILLISECONDS" takes 34 columns, so the
// description moves to the next line, indented to that column.
TEST(CommandLine, ALongOptionPutsItsDescriptionOnTheNextLine) {
  CommandLineSyntax syntax = Syntax(OptionsEnd::kSeparator);
  syntax.options = {{"--ready-timeout", {}, "MILLISECONDS", "how long"}};
  const std::string help = common::HelpText(syntax);
  EXPECT_NE(help.find("\n      --ready-timeout MILLISECONDS\n                        how long\n"),
            std::string::npos)
      << help;
}

// DV_EXPECTED_VERSION is defined by the build, so this ties ProjectVersion to what the build was
// given. The version text is the program name, a blank, the version and a line end.
TEST(CommandLine, VersionIsTheProjectVersionOfTheBuild) {
  EXPECT_EQ(common::ProjectVersion(), DV_EXPECTED_VERSION);
  EXPECT_EQ(common::VersionText(Syntax(OptionsEnd::kSeparator)),
            std::string("prog ") + DV_EXPECTED_VERSION + "\n");
}

// What a program's main gets, and what it printed where.
struct Outcome {
  // Empty when ReadCommandLine answered the words itself and main should end with exit_code.
  std::optional<CommandLine> line;
  // -1 until ReadCommandLine sets it; the tests read it only after help, version or an error.
  int exit_code = -1;
  std::string out;
  std::string errors;
};

std::string ReadBack(std::FILE* file) {
  // The stream is at the end of what was written, so it is rewound before reading. The file is
  // closed here, and a tmpfile is removed when closed.
  std::rewind(file);
  std::string text;
  char buffer[512];
  std::size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, file)) > 0)
    text.append(buffer, n);
  std::fclose(file);
  return text;
}

Outcome Read(std::vector<const char*> words) {
  words.insert(words.begin(), "prog");
  // Two temporary files receive what would go to standard output and standard error, so each can
  // be compared exactly.
  std::FILE* out = std::tmpfile();
  std::FILE* errors = std::tmpfile();
  Outcome outcome;
  outcome.line =
      common::ReadCommandLine(Syntax(OptionsEnd::kSeparator), static_cast<int>(words.size()),
                              words.data(), outcome.exit_code, out, errors);
  outcome.out = ReadBack(out);
  outcome.errors = ReadBack(errors);
  return outcome;
}

// Help and version go to the output stream with exit code 0. A wrong word goes to the error stream
// as "prog: ", the problem and the usage text, with exit code 2. Only a good parse returns a line,
// and then nothing is printed.
TEST(CommandLine, MainsAnswerHelpVersionAndWrongWordsThemselves) {
  const std::string usage = common::UsageText(Syntax(OptionsEnd::kSeparator));

  // --help is still answered after a switch that was read first.
  Outcome o = Read({"-q", "--help"});
  EXPECT_FALSE(o.line);
  EXPECT_EQ(o.exit_code, 0);
  EXPECT_EQ(o.out, common::HelpText(Syntax(OptionsEnd::kSeparator)));
  EXPECT_EQ(o.errors, "");

  o = Read({"--version"});
  EXPECT_FALSE(o.line);
  EXPECT_EQ(o.exit_code, 0);
  EXPECT_EQ(o.out, std::string("prog ") + DV_EXPECTED_VERSION + "\n");
  EXPECT_EQ(o.errors, "");

  o = Read({"--bogus"});
  EXPECT_FALSE(o.line);
  EXPECT_EQ(o.exit_code, 2);
  EXPECT_EQ(o.out, "");
  EXPECT_EQ(o.errors, "prog: unknown option --bogus\n" + usage);

  o = Read({"--config"});
  EXPECT_EQ(o.exit_code, 2);
  EXPECT_EQ(o.errors, "prog: --config needs a value (FILE)\n" + usage);

  o = Read({"--config", "a", "w"});
  ASSERT_TRUE(o.line);
  EXPECT_EQ(Describe(*o.line), "--config=a [w]");
  EXPECT_EQ(o.out, "");
  EXPECT_EQ(o.errors, "");
}

}  // namespace
