#pragma once
// The status files of the two programs: one JSON object, replaced whole whenever what it
// tells changes, that names its program, its process and the time it was written, and
// says whether the program still runs; the program's own facts follow. `--status`
// reads it back for a person.
//
//   {"program": "dialvane", "pid": 4242, "written": "2026-05-01T12:03:04+03:00",
//    "state": "running", ...}
//
// "state" is "running" while the program runs and "stopped" once it has ended
// normally. A program that was killed leaves "running" behind, with a process that is
// gone: the reader checks the process too.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace common {

class StatusFileWriter {
 public:
  StatusFileWriter(std::filesystem::path path, std::string program);

  const std::filesystem::path& path() const { return path_; }

  // Writes the head and `facts` (an object, its keys in their order), unless the state
  // and the news are those it wrote last; answers whether it wrote. The news are the
  // facts themselves unless `news` says what counts (facts that change by themselves,
  // such as an age, do not make a new file). The file's folder is made when it is
  // missing. Throws std::runtime_error naming the file when it cannot be written; the
  // next call tries again.
  bool Write(const nlohmann::ordered_json& facts, bool running,
             const nlohmann::ordered_json* news = nullptr);

 private:
  std::filesystem::path path_;
  std::string program_;
  std::optional<std::string> last_;  // the state and news written last, as text
};

// The exit codes of `--status`, as systemctl's status has them.
inline constexpr int kStatusRunning = 0;
inline constexpr int kStatusNotRunning = 3;  // no status file, ended, or its process gone
inline constexpr int kStatusUnreadable = 1;  // a file that is not a status file

// One line for a person: a label and its text; the labels are aligned when printed.
struct StatusLine {
  std::string label;
  std::string text;
  friend bool operator==(const StatusLine&, const StatusLine&) = default;
};

// What a program's `--status` makes of the facts of its file. It may throw
// nlohmann::json::exception for a file whose facts are not what it expects.
using StatusDescription = std::vector<StatusLine> (*)(const nlohmann::json& status);

struct StatusReport {
  int code = kStatusNotRunning;
  std::string text;   // for standard output
  std::string error;  // for standard error, when the file cannot be read
};

// The status of `program` from the file at `path`: a first line that says whether it
// runs (or that there is no status file), then `describe`'s lines with their labels
// aligned.
StatusReport ReadStatus(const std::filesystem::path& path, std::string_view program,
                        StatusDescription describe);

// Prints the report's text on standard output and its error on standard error, and
// answers its code.
int PrintStatus(const StatusReport& report);

// A whole number of a status file's facts. Anything else, a number with a fraction or
// an exponent included, throws std::runtime_error: a file that holds it is not one
// the programs wrote.
std::int64_t WholeNumberOf(const nlohmann::json& value);

// The moment a time stamp of a status file ("2026-05-01T12:03:04+03:00") stands for;
// nothing for a text that is not such a stamp, or one of a year outside 1970 to 2199
// (the clock's range, with room for the age of one stamp at the time of another).
std::optional<std::chrono::system_clock::time_point> ParseTimestamp(std::string_view stamp);

// A time stamp of a status file as a person reads it, "2026-05-01 12:03:04"; a text
// that is not such a stamp as it is.
std::string DisplayTime(std::string_view stamp);

}  // namespace common
