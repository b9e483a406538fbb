/*
 * Tests PortConfig, which reads and writes an INI file that holds a [Port] Number and a [PortMap]
 * of COMn keys. Each map key points to a device path or an rfc2217 address. It also tests
 * DefaultPortConfigPath. Each fixture test gets its own temporary folder, writes the file text
 * directly, builds a PortConfig on that path, and checks what PortNumber, AddressOf, MappedPorts
 * and Warnings return. The tests expect every call to see the file as it is now, and a save to
 * rewrite only the Number line. Bad entries fall back to defaults and are named by Warnings.
 */
#include "dialvane/serial/port_config.h"

#include <gtest/gtest.h>
#include <pwd.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace dialvane {
namespace {

namespace fs = std::filesystem;

// Binary mode returns CRLF line ends unchanged. When the file is missing, the stream holds no
// data, so the iterator range and the result are empty.
std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void WriteFile(const fs::path& path, const std::string& text) {
  // The temporary stream is flushed and closed at the end of this statement, so the file is
  // complete before the next read. Binary mode keeps "\r\n" as written, which the CRLF rows rely
  // on.
  std::ofstream(path, std::ios::binary) << text;
}

// A fresh folder per test, removed afterwards.
class PortConfigTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const ::testing::TestInfo* test = ::testing::UnitTest::GetInstance()->current_test_info();
    // The test name and process id keep folders apart between tests and between runs of the binary
    // at the same time.
    folder_ = fs::path(::testing::TempDir()) /
              ("port-config-" + std::string(test->name()) + "-" + std::to_string(getpid()));
    // Removing first clears anything left by an earlier run that ended before TearDown.
    fs::remove_all(folder_);
    fs::create_directories(folder_);
  }
  void TearDown() override { fs::remove_all(folder_); }

  // The config path most tests use. It exists only once a test writes it.
  fs::path File() const { return folder_ / "dialvane.ini"; }

  fs::path folder_;
};

// One row: the file text to write, or none for no file, and the number PortNumber must return.
struct NumberCase {
  const char* name;
  std::optional<std::string> file;  // none: no file at all
  std::uint32_t expected;
};

// Only values from 1 to 256 are kept. Zero, 32-bit overflow, signs, hex prefixes, trailing text
// and empty values all give 1. Blanks around the value, leading zeros, CRLF line ends and other
// letter case in the names are still read.
TEST_F(PortConfigTest, PortNumberIsTheSavedNumberOrElsePortOne) {
  const NumberCase cases[] = {
      {"no file", std::nullopt, 1},
      {"empty file", "", 1},
      {"no key", "[Port]\nOther=5\n", 1},
      {"key in another section", "[Ports]\nNumber=5\n", 1},
      {"0", "[Port]\nNumber=0\n", 1},
      {"1", "[Port]\nNumber=1\n", 1},
      {"2", "[Port]\r\nNumber=2\r\n", 2},
      {"256", "[Port]\nNumber=256\n", 256},
      {"257", "[Port]\nNumber=257\n", 1},
      {"a number far too big", "[Port]\nNumber=4294967299\n", 1},
      {"not a number", "[Port]\nNumber=abc\n", 1},
      {"a number with a tail", "[Port]\nNumber=7abc\n", 1},
      {"negative", "[Port]\nNumber=-7\n", 1},
      {"hexadecimal", "[Port]\nNumber=0x10\n", 1},
      {"empty value", "[Port]\nNumber=\n", 1},
      {"blanks around the value", "[Port]\nNumber= 7 \n", 7},
      {"leading zeros", "[Port]\nNumber=007\n", 7},
      {"names in another case", "[port]\nNUMBER=9\n", 9},
  };
  for (const NumberCase& row : cases) {
    SCOPED_TRACE(row.name);
    // Clearing the file before each row keeps one row's file out of a later no-file row.
    // fs::remove only returns false when there is nothing to remove.
    fs::remove(File());
    if (row.file) WriteFile(File(), *row.file);
    EXPECT_EQ(PortConfig(File()).PortNumber(), row.expected);
  }
}

// A save must keep the comment, the other section, the blank line, the later key and every CRLF
// exactly as they were.
TEST_F(PortConfigTest, SavingTheNumberChangesOnlyItsLine) {
  const std::string before =
      "; the driver's ports\r\n"
      "[PortMap]\r\n"
      "COM3=rfc2217://127.0.0.1:7000\r\n"
      "\r\n"
      "[Port]\r\n"
      "Number=3\r\n"
      "Spare=x\r\n";
  WriteFile(File(), before);
  const PortConfig config(File());

  config.SavePortNumber(42);
  std::string expected = before;
  // "Number=3" is 8 characters, so it is swapped for "Number=42" and the expected text differs
  // only there.
  expected.replace(expected.find("Number=3"), 8, "Number=42");
  EXPECT_EQ(ReadFile(File()), expected);
  // PortNumber sees the saved 42 through the same const config, so it reads what SavePortNumber
  // wrote.
  EXPECT_EQ(config.PortNumber(), 42u);
}

TEST_F(PortConfigTest, SavingAddsTheSectionToAFileWithoutIt) {
  WriteFile(File(), "[PortMap]\nCOM1=/dev/ttyUSB0\n");
  const PortConfig config(File());
  config.SavePortNumber(256);
  EXPECT_EQ(config.PortNumber(), 256u);
  EXPECT_EQ(config.AddressOf(1), "/dev/ttyUSB0");
  // An rfind at position 0 is a prefix test: the existing map must stay at the very start, so the
  // new [Port] section has to come after it.
  EXPECT_EQ(ReadFile(File()).rfind("[PortMap]\nCOM1=/dev/ttyUSB0\n", 0), 0u);
}

TEST_F(PortConfigTest, SavingCreatesTheFolderAndTheFile) {
  // None of these parent folders exist yet, so the save must create them before writing the file.
  const PortConfig config(folder_ / "config" / "dialvane" / "dialvane.ini");
  config.SavePortNumber(5);
  EXPECT_EQ(config.PortNumber(), 5u);
  EXPECT_TRUE(fs::is_regular_file(config.path()));
}

// Numbers outside 1 to 256 are refused before anything is written, so not even an empty file
// appears.
TEST_F(PortConfigTest, NumbersThatAreNoPortAreNotSaved) {
  const PortConfig config(File());
  config.SavePortNumber(0);
  config.SavePortNumber(257);
  EXPECT_FALSE(fs::exists(File()));
}

TEST_F(PortConfigTest, SavingWhereNoFileCanBeIsSilent) {
  // A regular file stands where a parent folder would have to be. The save must fail silently,
  // leave that file's text untouched, and keep PortNumber at the default 1.
  WriteFile(folder_ / "plain", "not a folder");
  const PortConfig config(folder_ / "plain" / "dialvane.ini");
  config.SavePortNumber(5);
  EXPECT_EQ(config.PortNumber(), 1u);
  EXPECT_EQ(ReadFile(folder_ / "plain"), "not a folder");
}

// nullopt means the port has neither a mapped address nor a default one.
struct AddressCase {
  std::uint32_t port;
  std::optional<std::string> expected;
};

// Default addresses: ports 1-32 map to /dev/ttyS0-31, 33-64 to ttyUSB0-31 and 65-96 to ttyACM0-31,
// while 97-256 have none. For example, COM33 gives /dev/ttyUSB0. Keys match in any case and with
// blanks around "=". COM03, COM0 and COM257 name no port.
TEST_F(PortConfigTest, AddressComesFromTheMapElseFromTheDefaultMap) {
  WriteFile(File(),
            "[PortMap]\n"
            "COM1=/dev/ttyUSB0\n"
            "com3 = rfc2217://127.0.0.1:7000\n"
            "Com40=/dev/pts/4\n"
            "COM5=\n"
            "COM03=/dev/ttyUSB9\n"
            "COM0=/dev/ttyUSB8\n"
            "COM257=/dev/ttyUSB7\n"
            "COM97=rfc2217://modems.local:2001\n");
  const AddressCase cases[] = {
      {1, "/dev/ttyUSB0"},
      {2, "/dev/ttyS1"},
      {3, "rfc2217://127.0.0.1:7000"},
      {5, "/dev/ttyS4"},  // an empty entry leaves the default
      {32, "/dev/ttyS31"},
      {33, "/dev/ttyUSB0"},
      {40, "/dev/pts/4"},
      {64, "/dev/ttyUSB31"},
      {65, "/dev/ttyACM0"},
      {96, "/dev/ttyACM31"},
      {97, "rfc2217://modems.local:2001"},
      {98, std::nullopt},
      {256, std::nullopt},
      {0, std::nullopt},
      {257, std::nullopt},
  };
  const PortConfig config(File());
  for (const AddressCase& row : cases) {
    SCOPED_TRACE("COM" + std::to_string(row.port));
    EXPECT_EQ(config.AddressOf(row.port), row.expected);
  }
  // MappedPorts lists only the entries that were read as valid and non-empty, so COM5 with its
  // empty value is absent.
  EXPECT_EQ(config.MappedPorts(), (std::vector<MappedPort>{{1, "/dev/ttyUSB0"},
                                                           {3, "rfc2217://127.0.0.1:7000"},
                                                           {40, "/dev/pts/4"},
                                                           {97, "rfc2217://modems.local:2001"}}));
}

// Even without a file, AddressOf gives the default for ports that have one.
TEST_F(PortConfigTest, WithoutAFileEveryPortHasItsDefaultAddress) {
  const PortConfig config(File());
  EXPECT_EQ(config.AddressOf(1), "/dev/ttyS0");
  EXPECT_EQ(config.AddressOf(97), std::nullopt);
  EXPECT_TRUE(config.MappedPorts().empty());
}

TEST_F(PortConfigTest, EveryReadSeesTheFileAsItIsNow) {
  // The config is built before the file exists. Each later call must reflect the file's current
  // text, including a rewrite after earlier reads.
  const PortConfig config(File());
  WriteFile(File(), "[Port]\nNumber=4\n[PortMap]\nCOM4=/dev/ttyUSB1\n");
  EXPECT_EQ(config.PortNumber(), 4u);
  EXPECT_EQ(config.AddressOf(4), "/dev/ttyUSB1");

  WriteFile(File(), "[Port]\nNumber=6\n[PortMap]\nCOM4=rfc2217://127.0.0.1:7004\n");
  EXPECT_EQ(config.PortNumber(), 6u);
  EXPECT_EQ(config.AddressOf(4), "rfc2217://127.0.0.1:7004");
  EXPECT_EQ(config.MappedPorts(), (std::vector<MappedPort>{{4, "rfc2217://127.0.0.1:7004"}}));
}

// Each row checks the exact messages in file order. A repeated port keeps its first entry. An
// address must be a device path or a valid rfc2217 host and port (99999 is out of range). Section
// names match in any case.
TEST_F(PortConfigTest, WarningsNameWhatTheReadingPassesOverAndChangeNothing) {
  const struct {
    const char* name;
    std::string text;
    std::vector<std::string> warnings;
  } cases[] = {
      {"a good file",
       "[Port]\nNumber=3\n[PortMap]\nCOM3=rfc2217://127.0.0.1:7000\n"
       "COM4=/dev/serial/by-id/usb-modem\nCOM5=\n; a comment\n",
       {}},
      {"a number that is none",
       "[Port]\nNumber=abc\n",
       {"[Port] Number=abc is not a port number from 1 to 256; using 1"}},
      {"a number out of range",
       "[Port]\nNumber=257\n",
       {"[Port] Number=257 is not a port number from 1 to 256; using 1"}},
      {"an empty number",
       "[Port]\nNumber=\n",
       {"[Port] Number= is not a port number from 1 to 256; using 1"}},
      {"keys that name no port",
       "[PortMap]\nCOM0=/dev/ttyS0\nCOM257=/dev/ttyS1\nCOM03=/dev/a\n"
       "ttyUSB0=/dev/ttyUSB0\n",
       {"[PortMap] COM0=/dev/ttyS0 names no port COM1 to COM256; ignored",
        "[PortMap] COM257=/dev/ttyS1 names no port COM1 to COM256; ignored",
        "[PortMap] COM03=/dev/a names no port COM1 to COM256; ignored",
        "[PortMap] ttyUSB0=/dev/ttyUSB0 names no port COM1 to COM256; ignored"}},
      {"a repeated port",
       "[PortMap]\nCOM2=/dev/ttyUSB0\ncom2=/dev/ttyUSB1\n",
       {"[PortMap] com2=/dev/ttyUSB1 repeats an earlier entry of COM2; ignored"}},
      {"addresses that cannot open",
       "[portmap]\nCOM1=ttyUSB0\nCOM2=rfc2217://host\n"
       "COM3=rfc2217://host:99999\nCOM4=tcp://host:1\n",
       {"[PortMap] COM1=ttyUSB0 is neither a device path nor an rfc2217://HOST:PORT address; "
        "the port will not open",
        "[PortMap] COM2=rfc2217://host is neither a device path nor an rfc2217://HOST:PORT "
        "address; the port will not open",
        "[PortMap] COM3=rfc2217://host:99999 is neither a device path nor an "
        "rfc2217://HOST:PORT address; the port will not open",
        "[PortMap] COM4=tcp://host:1 is neither a device path nor an rfc2217://HOST:PORT "
        "address; the port will not open"}},
      {"garbage",
       "\x7f"
       "ELF\x01\x01\nNumber=5\n[Port]\nNumber=2\n",
       {"line 1 is no section, entry or comment; ignored",
        "line 2 stands before the first section; ignored"}},
  };
  // One config serves every row, and WriteFile replaces the file before each one.
  const PortConfig config(File());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    WriteFile(File(), c.text);
    // Values taken before Warnings are compared with values taken after it, which shows that
    // calling Warnings leaves them alone.
    const std::uint32_t number = config.PortNumber();
    const std::vector<MappedPort> mapped = config.MappedPorts();
    EXPECT_EQ(config.Warnings(), c.warnings);
    EXPECT_EQ(config.PortNumber(), number);
    EXPECT_EQ(config.MappedPorts(), mapped);
  }
}

// A missing file is the normal first run and gives no warning. A folder in its place is reported.
// Only a substring is checked, so the start of the message is free to vary.
TEST_F(PortConfigTest, AFileThatCannotBeReadIsWarnedOfButAMissingOneIsNot) {
  const PortConfig config(File());
  EXPECT_TRUE(config.Warnings().empty());
  fs::create_directories(File());
  const std::vector<std::string> warnings = config.Warnings();
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_NE(warnings[0].find("it is a folder; the defaults are used"), std::string::npos)
      << warnings[0];
}

// Sets or clears environment variables for one test and puts them back afterwards.
class ScopedEnvironment {
 public:
  // Remember runs before the change, so the value restored is the one that existed before the
  // first Set. A null value unsets the variable.
  void Set(const char* name, const char* value) {
    Remember(name);
    if (value == nullptr) {
      unsetenv(name);
    } else {
      setenv(name, value, 1);
    }
  }
  // Puts each remembered variable back, and unsets those that were unset at first.
  ~ScopedEnvironment() {
    for (const auto& [name, value] : saved_) {
      if (value) {
        setenv(name.c_str(), value->c_str(), 1);
      } else {
        unsetenv(name.c_str());
      }
    }
  }

 private:
  void Remember(const char* name) {
    // Only the first Set of a name is recorded. A later record would store the test's own value as
    // the original.
    for (const auto& entry : saved_)
      if (entry.first == name) return;
    const char* value = std::getenv(name);
    saved_.emplace_back(name, value ? std::optional<std::string>(value) : std::nullopt);
  }

  // Name and original value pairs, where nullopt means the variable was unset.
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

struct DefaultPathCase {
  const char* name;
  const char* xdg_config_home;  // null: unset
  const char* home;
  const char* expected;
};

// XDG_CONFIG_HOME is used only when it is an absolute path. When it is unset, empty or relative,
// the path falls back to HOME/.config.
TEST(DefaultPortConfigPathTest, FollowsTheConfigHomeElseTheHomeFolder) {
  const DefaultPathCase cases[] = {
      {"config home set", "/srv/config", "/home/op", "/srv/config/dialvane/dialvane.ini"},
      {"config home unset", nullptr, "/home/op", "/home/op/.config/dialvane/dialvane.ini"},
      {"config home empty", "", "/home/op", "/home/op/.config/dialvane/dialvane.ini"},
      {"config home relative", "config", "/home/op", "/home/op/.config/dialvane/dialvane.ini"},
  };
  for (const DefaultPathCase& row : cases) {
    SCOPED_TRACE(row.name);
    // Declared inside the loop, so both variables are restored before the next row sets them.
    ScopedEnvironment environment;
    environment.Set("XDG_CONFIG_HOME", row.xdg_config_home);
    environment.Set("HOME", row.home);
    EXPECT_EQ(DefaultPortConfigPath(), fs::path(row.expected));
  }
}

// With neither variable set, the home folder must come from the user database entry for the real
// user id.
TEST(DefaultPortConfigPathTest, WithoutHomeTheUserDatabaseNamesTheHomeFolder) {
  const passwd* const user = getpwuid(getuid());
  // The test is skipped rather than failed when the account has no absolute home folder, because
  // no expected path can be built then.
  if (user == nullptr || user->pw_dir == nullptr || user->pw_dir[0] != '/') {
    GTEST_SKIP() << "this user has no home folder in the user database";
  }
  const fs::path home = user->pw_dir;
  ScopedEnvironment environment;
  environment.Set("XDG_CONFIG_HOME", nullptr);
  environment.Set("HOME", nullptr);
  EXPECT_EQ(DefaultPortConfigPath(), home / ".config" / "dialvane" / "dialvane.ini");
}

}  // namespace
}  // namespace dialvane
