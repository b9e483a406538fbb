/*
 * Writes a program's status file and reads it back for --status. StatusFileWriter puts a head of
 * program, process id, local time and state before the facts, and replaces the file atomically
 * only when the state or the news differ from its last write. ReadStatus parses the file and
 * checks that it names the asking program. It then combines the stored state with a live-process
 * check to tell running, killed and ended apart.
 */
#include "common/status_file.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <limits>
#include <stdexcept>
#include <system_error>

#include "common/atomic_file.h"
#include "common/local_timestamp.h"
#include "common/process_identity.h"

namespace common {
namespace {

constexpr const char* kRunning = "running";
constexpr const char* kStopped = "stopped";

// Pads each label to the longest plus two spaces. With "Port" and "Device", Port gets four leading
// spaces and Device two, so the colons line up.
std::string AlignedLines(const std::vector<StatusLine>& lines) {
  std::size_t width = 0;
  for (const StatusLine& line : lines)
    width = std::max(width, line.label.size());
  std::string text;
  for (const StatusLine& line : lines) {
    text += std::string(width - line.label.size() + 2, ' ') + line.label + ": " + line.text + "\n";
  }
  return text;
}

}  // namespace

StatusFileWriter::StatusFileWriter(std::filesystem::path path, std::string program)
    : path_(std::move(path)), program_(std::move(program)) {}

bool StatusFileWriter::Write(const nlohmann::ordered_json& facts, bool running,
                             const nlohmann::ordered_json* news) {
  nlohmann::ordered_json content = {{"program", program_},
                                    {"pid", OwnProcessId()},
                                    {"written", LocalTimestamp(std::chrono::system_clock::now())},
                                    {"state", running ? kRunning : kStopped}};
  // The time it was written is not news by itself.
  // Bytes that are not UTF-8 (a device name, say) are shown replaced rather than refused.
  constexpr auto kReplace = nlohmann::ordered_json::error_handler_t::replace;
  // Only the state and the news are compared. Facts outside `news` may change without a new file,
  // while a change from running to stopped always writes one.
  const std::string compared =
      content["state"].dump() + (news != nullptr ? *news : facts).dump(-1, ' ', false, kReplace);
  if (last_ == compared) return false;
  // The facts are added after the head, so a fact named like a head key overwrites that value in
  // place.
  for (const auto& [key, value] : facts.items())
    content[key] = value;
  std::error_code error;
  std::filesystem::create_directories(path_.parent_path(), error);
  if (error) {
    throw std::runtime_error("cannot make the folder of \"" + path_.string() +
                             "\": " + error.message());
  }
  WriteFileAtomically(path_, content.dump(2, ' ', false, kReplace) + "\n");
  // last_ is set only after a successful write. When the write throws, last_ keeps the old text,
  // so the same news are written on the next call.
  last_ = compared;
  return true;
}

StatusReport ReadStatus(const std::filesystem::path& path, std::string_view program,
                        StatusDescription describe) {
  StatusReport report;
  const std::string name(program);
  std::ifstream in(path, std::ios::binary);
  // A stream that fails to open may mean a missing file or an unreadable one. A file that exists,
  // or a failed check other than no-such-file, gives code 1; only a missing file keeps code 3.
  if (!in) {
    std::error_code error;
    if (std::filesystem::exists(path, error) ||
        (error && error != std::errc::no_such_file_or_directory)) {
      report.code = kStatusUnreadable;
      report.error = name + ": cannot read the status file " + path.string();
      return report;
    }
    report.text = name + ": not running: no status file " + path.string() + "\n";
    return report;
  }
  const std::string bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  try {
    const nlohmann::json status = nlohmann::json::parse(bytes);
    // value() gives "" when "program" is absent, so such an object is refused just like one that
    // names another program.
    if (!status.is_object() || status.value("program", "") != name) {
      throw std::runtime_error("it is not " + name + "'s status file");
    }
    const std::int64_t pid = WholeNumberOf(status.at("pid"));
    const std::string written = DisplayTime(status.at("written").get<std::string>());
    const std::string state = status.at("state").get<std::string>();
    // describe may throw for facts it does not expect; the catch below then reports the whole file
    // as unreadable.
    const std::vector<StatusLine> lines = describe(status);
    // A "running" state whose process is gone, or now belongs to another program, means the
    // program was killed. Both not-running branches keep code 3.
    if (state == kRunning && ProgramRunning(pid, name)) {
      report.code = kStatusRunning;
      report.text = name + ": running (pid " + std::to_string(pid) + "), status of " + written;
    } else if (state == kRunning) {
      report.text = name + ": not running; last status from " + written + " (its process " +
                    std::to_string(pid) + " is gone)";
    } else {
      report.text = name + ": not running; last status from " + written + " (it ended normally)";
    }
    report.text += "\n" + AlignedLines(lines);
  } catch (const std::exception& e) {
    report = {};
    report.code = kStatusUnreadable;
    report.error = name + ": cannot read the status file " + path.string() + ": " + e.what();
  }
  return report;
}

int PrintStatus(const StatusReport& report) {
  std::fputs(report.text.c_str(), stdout);
  if (!report.error.empty()) std::fprintf(stderr, "%s\n", report.error.c_str());
  std::fflush(stdout);
  return report.code;
}

namespace {

// Days since 1970-01-01 of a date of the proleptic Gregorian calendar.
std::int64_t DaysFromCivil(std::int64_t year, unsigned month, unsigned day) {
  // Counts years from March, so January and February belong to the year before, and 400 years hold
  // 146097 days. Example: 1970-01-01 gives year 1969, era 4, year_of_era 369, day_of_year 306 and
  // day_of_era 135080, and 4 × 146097 + 135080 − 719468 = 0.
  year -= month <= 2 ? 1 : 0;
  const std::int64_t era = (year >= 0 ? year : year - 399) / 400;
  const auto year_of_era = static_cast<unsigned>(year - era * 400);
  const unsigned day_of_year = (153 * (month > 2 ? month - 3 : month + 9) + 2) / 5 + day - 1;
  const unsigned day_of_era = year_of_era * 365 + year_of_era / 4 - year_of_era / 100 + day_of_year;
  return era * 146097 + static_cast<std::int64_t>(day_of_era) - 719468;
}

// The digits of `text` from `at` for `count` characters, or -1.
int Digits(std::string_view text, std::size_t at, std::size_t count) {
  int value = 0;
  // Callers keep at + count within the text. A non-digit gives -1, which each range check in
  // ParseTimestamp rejects.
  for (std::size_t i = at; i < at + count; ++i) {
    if (text[i] < '0' || text[i] > '9') return -1;
    value = value * 10 + (text[i] - '0');
  }
  return value;
}

}  // namespace

std::int64_t WholeNumberOf(const nlohmann::json& value) {
  // A uint64 above the int64 maximum is refused before get<int64_t> is reached. A float such as
  // 4242.0 is not number_integer, so it is refused too.
  if (value.is_number_unsigned() &&
      value.get<std::uint64_t>() > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
    throw std::runtime_error("the number " + value.dump() + " is too large");
  }
  if (!value.is_number_integer()) {
    throw std::runtime_error(value.dump() + " stands where a whole number belongs");
  }
  return value.get<std::int64_t>();
}

std::optional<std::chrono::system_clock::time_point> ParseTimestamp(std::string_view stamp) {
  // 2026-05-01T12:03:04+03:00
  if (stamp.size() != 25 || stamp[4] != '-' || stamp[7] != '-' || stamp[10] != 'T' ||
      stamp[13] != ':' || stamp[16] != ':' || (stamp[19] != '+' && stamp[19] != '-') ||
      stamp[22] != ':') {
    return std::nullopt;
  }
  const int year = Digits(stamp, 0, 4);
  const int month = Digits(stamp, 5, 2);
  const int day = Digits(stamp, 8, 2);
  const int hour = Digits(stamp, 11, 2);
  const int minute = Digits(stamp, 14, 2);
  const int second = Digits(stamp, 17, 2);
  const int offset_hours = Digits(stamp, 20, 2);
  const int offset_minutes = Digits(stamp, 23, 2);
  if (year < 1970 || year > 2199 || month < 1 || month > 12 || day < 1 || day > 31 || hour < 0 || hour > 23 ||
      minute < 0 || minute > 59 || second < 0 || second > 60 || offset_hours < 0 ||
      offset_minutes < 0) {
    return std::nullopt;
  }
  // Example: +03:00 gives 10800 seconds. They are subtracted, so 12:03:04 local time becomes
  // 09:03:04 UTC; a '-' sign adds the offset instead.
  const std::int64_t offset =
      (offset_hours * 60 + offset_minutes) * 60 * (stamp[19] == '-' ? -1 : 1);
  const std::int64_t seconds =
      DaysFromCivil(year, static_cast<unsigned>(month), static_cast<unsigned>(day)) * 86400 +
      hour * 3600 + minute * 60 + second - offset;
  return std::chrono::system_clock::time_point(std::chrono::seconds(seconds));
}

std::string DisplayTime(std::string_view stamp) {
  // 2026-05-01T12:03:04+03:00
  if (stamp.size() < 19 || stamp[10] != 'T' || stamp[4] != '-' || stamp[13] != ':') {
    return std::string(stamp);
  }
  std::string shown(stamp.substr(0, 19));
  shown[10] = ' ';
  return shown;
}

}  // namespace common
