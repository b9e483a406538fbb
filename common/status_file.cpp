#include "common/status_file.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <system_error>

#include "common/atomic_file.h"
#include "common/local_timestamp.h"
#include "common/process_identity.h"

namespace common {
namespace {

constexpr const char* kRunning = "running";
constexpr const char* kStopped = "stopped";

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

bool StatusFileWriter::Write(const nlohmann::ordered_json& facts, bool running) {
  nlohmann::ordered_json content = {{"program", program_},
                                    {"pid", OwnProcessId()},
                                    {"written", LocalTimestamp(std::chrono::system_clock::now())},
                                    {"state", running ? kRunning : kStopped}};
  // The time it was written is not news by itself.
  // Bytes that are not UTF-8 (a device name, say) are shown replaced rather than refused.
  constexpr auto kReplace = nlohmann::ordered_json::error_handler_t::replace;
  const std::string compared = content["state"].dump() + facts.dump(-1, ' ', false, kReplace);
  if (last_ == compared) return false;
  for (const auto& [key, value] : facts.items())
    content[key] = value;
  std::error_code error;
  std::filesystem::create_directories(path_.parent_path(), error);
  if (error) {
    throw std::runtime_error("cannot make the folder of \"" + path_.string() +
                             "\": " + error.message());
  }
  WriteFileAtomically(path_, content.dump(2, ' ', false, kReplace) + "\n");
  last_ = compared;
  return true;
}

StatusReport ReadStatus(const std::filesystem::path& path, std::string_view program,
                        StatusDescription describe) {
  StatusReport report;
  const std::string name(program);
  std::ifstream in(path, std::ios::binary);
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
    if (!status.is_object() || status.value("program", "") != name) {
      throw std::runtime_error("it is not " + name + "'s status file");
    }
    const std::int64_t pid = status.at("pid").get<std::int64_t>();
    const std::string written = DisplayTime(status.at("written").get<std::string>());
    const std::string state = status.at("state").get<std::string>();
    const std::vector<StatusLine> lines = describe(status);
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
