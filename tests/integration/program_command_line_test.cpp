// Every program's command line as an operator meets it, through the real binaries:
// --help on standard output, --version, an unknown option and a missing value refused
// with the usage on standard error, and none of them touching a file: each run starts
// in an empty folder with every folder a program could use (home, config, runtime,
// the agent's home, the link folder) inside it, and leaves it as it was.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "support/child_process.h"

namespace {

using namespace std::chrono_literals;
using testing_support::ChildProcess;
namespace fs = std::filesystem;

struct Outcome {
  int code = -1;
  std::string out;
  std::string errors;
};

class ProgramCommandLineTest : public testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp overwrites the six X's in the string's own buffer, so after the call `pattern` names
    // the folder it made; a null return means no folder was made, and the assertion ends SetUp
    // before root_ is set.
    std::string pattern = (fs::temp_directory_path() / "dv-command-line-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    root_ = pattern;
    // No "link" folder is made, so VELMORA_LINK_DIR in Start points at a path that does not exist,
    // and a program that created it would show up as a new entry in Tree.
    for (const char* folder : {"start", "home", "config", "runtime", "agent"})
      fs::create_directories(root_ / folder);
  }
  void TearDown() override {
    std::error_code ignored;
    // The error_code overload keeps a failed removal from throwing out of TearDown.
    fs::remove_all(root_, ignored);
  }

  // Every path under the root, sorted.
  std::vector<std::string> Tree() const {
    std::vector<std::string> paths;
    for (const auto& entry : fs::recursive_directory_iterator(root_))
      paths.push_back(fs::relative(entry.path(), root_).string());
    // Recursive iteration has no fixed order, so sorting lets two snapshots of an unchanged tree
    // compare equal; entries are relative, such as "home" or "start".
    std::sort(paths.begin(), paths.end());
    return paths;
  }

  Outcome Start(const std::string& program, const std::vector<std::string>& arguments) {
    // env's -C makes the program's working folder the empty "start" folder; the binary is looked
    // up under DV_BIN_DIR, so for "hex-check" the path is DV_BIN_DIR + "/hex-check".
    std::vector<std::string> argv = {"/usr/bin/env", "-C", (root_ / "start").string(),
                                     std::string(DV_BIN_DIR) + "/" + program};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    // Every folder a program could reach through its environment points inside root_, and the
    // offscreen Qt platform lets a program with a GUI start without a display.
    ChildProcess child(
        argv,
        {"HOME=" + (root_ / "home").string(), "XDG_CONFIG_HOME=" + (root_ / "config").string(),
         "XDG_RUNTIME_DIR=" + (root_ / "runtime").string(),
         "TARNWICK_HOME=" + (root_ / "agent").string(),
         "VELMORA_LINK_DIR=" + (root_ / "link").string(), "QT_QPA_PLATFORM=offscreen"});
    Outcome run;
    // Finish waits at most 30 seconds for the exit code.
    run.code = child.Finish(30s);
    // Standard output is rebuilt line by line with a newline after each line, so the --version
    // check can expect its text to end in "\n".
    for (const std::string& line : child.lines())
      run.out += line + "\n";
    run.errors = child.error_output();
    return run;
  }

  fs::path root_;
};

struct Program {
  const char* name;
  // An option that takes a value, and how its missing value is told; empty for none.
  const char* option_with_value;
  const char* missing_value;
};

// One row per program; hex-check's empty strings make both option-with-value checks skip it,
// because they test only the first character.
constexpr Program kPrograms[] = {
    {"dialvane", "--config", "--config needs a value (FILE)"},
    {"tarnwick", "--home", "--home needs a value (DIR)"},
    {"modem-sim", "--port", "--port needs a value (N)"},
    {"monitor-sim", "--script", "--script needs a value (FILE)"},
    {"opc-sim", "--tls", "--tls needs 2 values (CERT KEY)"},
    {"hex-check", "", ""},
};

std::string FirstLine(const std::string& text) {
  // When there is no newline, find returns npos and substr keeps the whole text.
  return text.substr(0, text.find('\n'));
}

TEST_F(ProgramCommandLineTest, EveryProgramAnswersHelpVersionAndWrongOptionsAlike) {
  // A snapshot taken before any run; it is compared after every program has run.
  const std::vector<std::string> untouched = Tree();
  for (const Program& p : kPrograms) {
    SCOPED_TRACE(p.name);
    const std::string name = p.name;
    // The trailing space makes the program name match whole, as in "Usage: tarnwick ".
    const std::string usage = "Usage: " + name + " ";

    for (const char* help : {"--help", "-h"}) {
      const Outcome run = Start(name, {help});
      EXPECT_EQ(run.code, 0) << run.errors;
      EXPECT_EQ(run.errors, "");
      // rfind with position 0 can only match at the start, so this checks that the help begins
      // with the usage line.
      EXPECT_EQ(run.out.rfind(usage, 0), 0u) << run.out;
      EXPECT_NE(run.out.find("\nOptions:\n"), std::string::npos) << run.out;
      EXPECT_NE(run.out.find("      --version "), std::string::npos) << run.out;
      if (*p.option_with_value != '\0') {
        // Two spaces before the option and one after match an options-table entry such as "
        // --config ".
        EXPECT_NE(run.out.find(std::string("  ") + p.option_with_value + " "), std::string::npos)
            << run.out;
      }
      std::size_t longest = 0;
      // run.out always ends in a newline here, so find never returns npos inside the loop; for
      // "ab\ncd\n" the widths are 2 and 2.
      for (std::size_t start = 0, end; start < run.out.size(); start = end + 1) {
        end = run.out.find('\n', start);
        longest = std::max(longest, end - start);
      }
      EXPECT_LE(longest, 79u) << "a line of --help is wider than a terminal";
    }

    Outcome run = Start(name, {"--version"});
    EXPECT_EQ(run.code, 0) << run.errors;
    EXPECT_EQ(run.out, name + " " + DV_PROJECT_VERSION + "\n");
    EXPECT_EQ(run.errors, "");

    run = Start(name, {"--bogus"});
    // A refused command line exits with 2 and writes nothing to standard output.
    EXPECT_EQ(run.code, 2);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(FirstLine(run.errors), name + ": unknown option --bogus");
    // The usage must begin right after the first error line: its offset equals the first newline's
    // offset plus one.
    EXPECT_EQ(run.errors.find(usage), run.errors.find('\n') + 1) << run.errors;

    if (*p.option_with_value != '\0') {
      // The option is the last word, so its value is missing.
      run = Start(name, {p.option_with_value});
      EXPECT_EQ(run.code, 2);
      EXPECT_EQ(run.out, "");
      EXPECT_EQ(FirstLine(run.errors), name + ": " + p.missing_value);
      EXPECT_EQ(run.errors.find(usage), run.errors.find('\n') + 1) << run.errors;
    }
  }
  EXPECT_EQ(Tree(), untouched) << "a program made or removed a file";
}

TEST_F(ProgramCommandLineTest, TheMonitorsWordsStillTakeNoOptionsOfTheirs) {
  const std::vector<std::string> untouched = Tree();
  // `code` decides which stream first_line is checked against and which stream must stay empty.
  const struct {
    const char* program;
    std::vector<std::string> arguments;
    int code;
    const char* first_line;  // of standard output for 0, of standard error for 2
  } cases[] = {
      // A dash-word before the monitor's words is an option the driver does not have.
      {"dialvane", {"-x", "VelmoraMonitor", "1234"}, 2, "dialvane: unknown option -x"},
      {"dialvane",
       {"--headless", "--bogus", "VelmoraMonitor", "1234"},
       2,
       "dialvane: unknown option --bogus"},
      // The agent's handle comes first, and --help there is no handle.
      {"tarnwick", {"--help", "1234"}, 0, "Usage: tarnwick HANDLE [OPTION]..."},
      {"tarnwick", {"1234", "--version"}, 0, "tarnwick " DV_PROJECT_VERSION},
      {"tarnwick",
       {"1234", "--headless", "--frobnicate"},
       2,
       "tarnwick: unknown option --frobnicate"},
      {"tarnwick", {"--home"}, 2, "tarnwick: --home needs a value (DIR)"},
      {"monitor-sim",
       {"stray", "--", "/bin/true"},
       2,
       "monitor-sim: unexpected word stray (a program to start follows --)"},
      {"monitor-sim",
       {"--driver", "--agent", "--", "/bin/true"},
       2,
       "monitor-sim: --driver and --agent exclude each other"},
      {"monitor-sim",
       {"--slow", "soon"},
       2,
       "monitor-sim: --slow needs milliseconds, not \"soon\""},
      {"modem-sim", {"--port", "65536"}, 2, "modem-sim: --port takes 0 to 65535"},
      {"opc-sim", {"--port", "1", "extra"}, 2, "opc-sim: unexpected word extra"},
      {"hex-check", {"--help", "a.hex"}, 0, "Usage: hex-check FILE"},
  };
  for (const auto& c : cases) {
    // Every case has at least one argument, so front() is always valid.
    SCOPED_TRACE(std::string(c.program) + " " + c.arguments.front());
    const Outcome run = Start(c.program, c.arguments);
    EXPECT_EQ(run.code, c.code) << run.errors;
    EXPECT_EQ(FirstLine(c.code == 0 ? run.out : run.errors), c.first_line) << run.out << run.errors;
    EXPECT_EQ(c.code == 0 ? run.errors : run.out, "");
  }
  EXPECT_EQ(Tree(), untouched) << "a program made or removed a file";
}

}  // namespace
