/*
 * Reads back the facts that DriverStatusFacts wrote and turns them into the labelled lines of
 * --status. DescribeDriverStatus walks port, modem, job, last job and earlier jobs in that order.
 * It uses JobText for the job in hand and FinishedText for ended ones. PrintDriverStatus hands it
 * to the common status-file reader and printer.
 */
#include "dialvane/driver/driver_status_report.h"

#include <string>

namespace dialvane {
namespace {

using nlohmann::json;

std::string WithoutTrailingBlanks(std::string text) {
  // When the text is empty or all blanks, find_last_not_of gives npos, and npos + 1 wraps to 0, so
  // the whole text is erased.
  text.erase(text.find_last_not_of(' ') + 1);
  return text;
}

// "Call to +79990000001 (Pump 3)", "Select Port COM2", "Get messages".
std::string JobText(const json& job) {
  std::string text = job.at("kind").get<std::string>();
  if (job.contains("number")) text += " " + job["number"].get<std::string>();
  if (job.contains("station")) text += " (" + job["station"].get<std::string>() + ")";
  // The port is read with WholeNumberOf rather than as a string, because DriverStatusFacts writes
  // it as a number.
  if (job.contains("port")) text += " COM" + std::to_string(common::WholeNumberOf(job["port"]));
  return text;
}

std::string FinishedText(const json& job) {
  // Result tokens keep their trailing blanks in the file, as in "< connected >      ". They are
  // trimmed here, and an empty result reads "without a result".
  const std::string result = WithoutTrailingBlanks(job.at("result").get<std::string>());
  return JobText(job) + " ended " + (result.empty() ? "without a result" : result) + " at " +
         common::DisplayTime(job.at("ended").get<std::string>());
}

}  // namespace

std::vector<common::StatusLine> DescribeDriverStatus(const json& status) {
  std::vector<common::StatusLine> lines;
  const json& port = status.at("port");
  const json& address = port.at("address");
  lines.push_back({"port", port.at("name").get<std::string>() + " (" +
                               (address.is_null() ? "no device" : address.get<std::string>()) +
                               ")"});
  std::string modem = status.at("modem").get<std::string>();
  if (status.contains("modem_error")) {
    modem += ": " + WithoutTrailingBlanks(status["modem_error"].get<std::string>());
  }
  lines.push_back({"modem", modem});
  const json& job = status.at("job");
  lines.push_back({"job", job.is_null()
                              ? "none"
                              : JobText(job) + ", since " +
                                    common::DisplayTime(job.at("started").get<std::string>())});
  const json& last = status.at("last_job");
  lines.push_back({"last", last.is_null() ? "none" : FinishedText(last)});
  for (const json& earlier : status.at("earlier_jobs"))
    lines.push_back({"earlier", FinishedText(earlier)});
  return lines;
}

int PrintDriverStatus(const std::filesystem::path& file) {
  return common::PrintStatus(common::ReadStatus(file, "dialvane", DescribeDriverStatus));
}

}  // namespace dialvane
