#include "tarnwick/controller/agent_status_report.h"

#include <string>

namespace tarnwick {
namespace {

using nlohmann::json;

std::string UnsentText(const json& server, std::chrono::system_clock::time_point now) {
  const json& unsent = server.at("unsent");
  if (unsent.is_null()) return "unsent rows unknown";
  const std::int64_t count = common::WholeNumberOf(unsent);
  if (count == 0) return "nothing unsent";
  std::int64_t age =
      server.contains("oldest_unsent_age_s") ? common::WholeNumberOf(server["oldest_unsent_age_s"]) : 0;
  if (const auto stored = common::ParseTimestamp(server.value("oldest_unsent", ""))) {
    age = std::max<std::int64_t>(
        0, std::chrono::duration_cast<std::chrono::seconds>(now - *stored).count());
  }
  return std::to_string(count) + " unsent, oldest " + AgeText(age);
}

}  // namespace

std::string AgeText(std::int64_t seconds) {
  if (seconds < 60) return std::to_string(seconds) + " s";
  const std::int64_t minutes = seconds / 60;
  if (minutes < 60) return std::to_string(minutes) + " min";
  const std::int64_t hours = minutes / 60;
  if (hours < 24) return std::to_string(hours) + " h " + std::to_string(minutes % 60) + " min";
  return std::to_string(hours / 24) + " d " + std::to_string(hours % 24) + " h";
}

std::vector<common::StatusLine> DescribeAgentStatusAt(const json& status,
                                                      std::chrono::system_clock::time_point now) {
  std::vector<common::StatusLine> lines;
  lines.push_back({"sending", status.at("sending").get<bool>() ? "on" : "off"});
  if (status.contains("unsent_error")) {
    lines.push_back({"database", status["unsent_error"].get<std::string>()});
  }
  for (const json& server : status.at("servers")) {
    std::string label = "server " + server.at("address").get<std::string>();
    if (!server.at("configured").get<bool>()) label += " (no longer configured)";
    std::string text = UnsentText(server, now);
    if (!server.at("answering").get<bool>()) text += ", not answering";
    lines.push_back({label, text});
  }
  return lines;
}

std::vector<common::StatusLine> DescribeAgentStatus(const json& status) {
  return DescribeAgentStatusAt(status, std::chrono::system_clock::now());
}

int PrintAgentStatus(const std::filesystem::path& file) {
  return common::PrintStatus(common::ReadStatus(file, "tarnwick", DescribeAgentStatus));
}

}  // namespace tarnwick
