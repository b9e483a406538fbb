// hex-check, the program run as an operator runs it: on a good program file it tells
// the range, block and segment counts, the loader and the sum a load would send; on a
// bad one the refusal a "Load to" job would log.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "support/child_process.h"
#include "support/program_files.h"

namespace {

using namespace std::chrono_literals;
using testing_support::ChildProcess;

// Runs the built hex-check binary as a child process on Intel HEX files written into a fresh
// temporary folder, and keeps its stdout lines and stderr for the checks.
class HexCheckTest : public testing::Test {
 protected:
  void SetUp() override {
    std::string pattern =
        (std::filesystem::temp_directory_path() / "hex-check-test-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    folder_ = pattern;
  }
  void TearDown() override {
    std::error_code ignored;
    std::filesystem::remove_all(folder_, ignored);
  }
  // Writes the bytes verbatim in binary mode and returns the full path, which the tool echoes back
  // on its file line.
  std::string Write(const std::string& name, const std::string& bytes) {
    const std::filesystem::path path = folder_ / name;
    std::ofstream(path, std::ios::binary) << bytes;
    return path.string();
  }
  // Runs hex-check with `arguments`; its output lines and exit code.
  int Run(const std::vector<std::string>& arguments) {
    // DV_BIN_DIR is a build-time string literal, joined to the program name by adjacent-literal
    // concatenation.
    std::vector<std::string> argv = {DV_BIN_DIR "/hex-check"};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    ChildProcess child(argv);
    // Waits up to 10 s and returns the exit code: in these tests 0 for a good file, 1 for a
    // refusal and 2 for a usage error.
    const int code = child.Finish(10s);
    lines_ = child.lines();
    error_output_ = child.error_output();
    return code;
  }

  std::filesystem::path folder_;
  std::vector<std::string> lines_;
  std::string error_output_;
};

TEST_F(HexCheckTest, AGoodFileShowsWhatALoadWouldSend) {
  const std::vector<std::uint8_t> image = testing_support::ProgramImageBytes(0x1234, 4, 9);
  // The sum starts at 0x1200, not at the first address 0x1234, because the reported range begins
  // on a 256-byte boundary; the 0x34 bytes below the first address count too, and only the low
  // byte is printed.
  unsigned sum = 0;
  for (std::uint32_t address = 0x1200; address <= 0xFFFF; ++address)
    sum += image[address];
  char sum_line[32];
  std::snprintf(sum_line, sizeof sum_line, "program sum: 0x%02X", sum & 0xFF);
  const std::string path = Write("good.hex", testing_support::IntelHexText(image, 0x1234));

  ASSERT_EQ(Run({path}), 0) << error_output_;
  // From 0x1200 to 0xFFFF: 0x10000 - 0x1200 = 60928 bytes, 60928 / 256 = 238 blocks, and (0xF000 -
  // 0x1200) / 512 = 111 segments.
  const std::vector<std::string> expected = {
      "file:        " + path,
      "addresses:   0x1200-0xFFFF, 60928 bytes",
      "classic:     238 blocks of 256 bytes",
      "new type:    111 segments of 512 bytes below 0xF000",
      "loader:      4 (Loader, v5.5.)",
      sum_line,
  };
  EXPECT_EQ(lines_, expected);
}

TEST_F(HexCheckTest, ARefusedFileShowsTheRefusal) {
  const std::vector<std::uint8_t> image = testing_support::ProgramImageBytes(0xEE00, 0, 9);
  // The text ends at 0xFFFE instead of the top address, which the tool refuses with exit code 1.
  const std::string short_of_top =
      Write("short.hex", testing_support::IntelHexText(image, 0xEE00, 0xFFFE));
  ASSERT_EQ(Run({short_of_top}), 1) << error_output_;
  EXPECT_EQ(lines_, (std::vector<std::string>{
                        "file:        " + short_of_top,
                        "refused:     < file contents error: illegal program last address >"}));

  // This file is never written, so it is absent; the refusal keeps the same two-line form.
  const std::string absent = (folder_ / "absent.hex").string();
  ASSERT_EQ(Run({absent}), 1);
  EXPECT_EQ(lines_, (std::vector<std::string>{"file:        " + absent,
                                              "refused:     < file not found >"}));
}

TEST_F(HexCheckTest, AWrongCommandLineIsAUsageError) {
  const struct {
    std::vector<std::string> arguments;
    const char* problem;
  } cases[] = {
      {{}, "no FILE given"},
      {{"a.hex", "b.hex"}, "one FILE at a time"},
      {{"--bogus", "a.hex"}, "unknown option --bogus"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Run(c.arguments), 2);
    EXPECT_TRUE(lines_.empty());
    // Usage errors go only to stderr, the problem first and then the usage line, with nothing on
    // stdout.
    EXPECT_EQ(error_output_, std::string("hex-check: ") + c.problem + "\nUsage: hex-check FILE\n");
  }
}

}  // namespace
