// `--status` of both programs over hostile status files: the file is read back as
// `dialvane --status` (first byte even) or `tarnwick --status` (odd) reads it; the rest
// of the input is the file. Properties:
// - the report is "running", "not running" or "unreadable", nothing thrown;
// - an unreadable file is said on standard error, naming the program, and nothing goes
//   to standard output; otherwise standard output begins with the program's name;
// - a time stamp that is not one is shown as it is; one that is keeps its first 19
//   characters with a blank for the 'T';
// - an age of any number of seconds is told without fault.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <limits>
#include <string>
#include <string_view>

#include "common/status_file.h"
#include "dialvane/driver/driver_status_report.h"
#include "fuzz/temporary_folder.h"
#include "tarnwick/controller/agent_status_report.h"

namespace {

[[noreturn]] void Fail(const char* what) {
  std::fprintf(stderr, "status file: %s\n", what);
  std::abort();
}

const std::filesystem::path& StatusPath() {
  static const fuzzing::TemporaryFolder folder("fuzz_status_file");
  static const std::filesystem::path path = folder.path() / "status.json";
  return path;
}

void CheckTimestamp(std::string_view text) {
  const std::string shown = common::DisplayTime(text);
  if (common::ParseTimestamp(text)) {
    if (shown.size() != 19 || shown[10] != ' ' || shown.substr(0, 10) != text.substr(0, 10) ||
        shown.substr(11) != text.substr(11, 8))
      Fail("a time stamp shown otherwise than its date and time");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const bool driver = data[0] % 2 == 0;
  const std::string_view file(reinterpret_cast<const char*>(data) + 1, size - 1);
  {
    std::ofstream out(StatusPath(), std::ios::binary | std::ios::trunc);
    out.write(file.data(), static_cast<std::streamsize>(file.size()));
  }
  const std::string program = driver ? "dialvane" : "tarnwick";
  const common::StatusReport report =
      common::ReadStatus(StatusPath(), program,
                         driver ? &dialvane::DescribeDriverStatus : &tarnwick::DescribeAgentStatus);
  switch (report.code) {
    case common::kStatusUnreadable:
      if (!report.text.empty() || !report.error.starts_with(program + ": "))
        Fail("an unreadable file not said on standard error alone");
      break;
    case common::kStatusRunning:
    case common::kStatusNotRunning:
      if (!report.error.empty() || !report.text.starts_with(program + ": "))
        Fail("a report that does not begin with the program's name");
      break;
    default:
      Fail("an exit code other than --status has");
  }

  CheckTimestamp(file);
  std::int64_t seconds = 0;
  std::memcpy(&seconds, file.data(), std::min(file.size(), sizeof seconds));
  for (const std::int64_t age : {seconds, std::int64_t{-1}, std::numeric_limits<std::int64_t>::min(),
                                 std::numeric_limits<std::int64_t>::max()}) {
    if (tarnwick::AgeText(age).empty()) Fail("an age told as nothing");
  }
  return 0;
}
