/*
 * Merges the configured servers with the per-address unsent counts into lines, then renders each
 * line twice. `facts` gets stored-at timestamps and ages. `news` gets the database's raw oldest
 * value instead, so comparing news does not change merely because time passes.
 */
#include "tarnwick/controller/agent_status.h"

#include <algorithm>
#include <cmath>
#include <string_view>

#include "common/cp1251.h"
#include "common/local_timestamp.h"
#include "tarnwick/store/row_address.h"

namespace tarnwick {
namespace {

using nlohmann::ordered_json;

constexpr double kSecondsPerDay = 86400.0;

bool SameAddress(std::string_view a, std::string_view b) {
  return TrimBlanks(a) == TrimBlanks(b);
}

bool Listed(std::string_view address, const std::vector<std::string>& list) {
  return std::any_of(list.begin(), list.end(),
                     [address](const std::string& other) { return SameAddress(address, other); });
}

struct ServerLine {
  std::string address;
  bool configured = true;
  const UnsentRows* unsent = nullptr;
};

}  // namespace

AgentStatus MakeAgentStatus(const AgentStatusInput& input) {
  std::vector<ServerLine> lines;
  for (const std::string& server : input.servers)
    lines.push_back({server, true, nullptr});
  if (input.unsent) {
    for (const UnsentRows& rows : *input.unsent) {
      const auto line = std::find_if(lines.begin(), lines.end(), [&rows](const ServerLine& l) {
        return SameAddress(l.address, rows.address);
      });
      // A configured line takes the first matching unsent group. A second group for the same
      // address, or a group matching no configured server, becomes its own line with configured
      // false.
      if (line != lines.end() && line->unsent == nullptr) {
        line->unsent = &rows;
      } else {
        lines.push_back({rows.address, false, &rows});
      }
    }
  }

  AgentStatus status;
  ordered_json servers = ordered_json::array();
  ordered_json news_servers = ordered_json::array();
  for (const ServerLine& line : lines) {
    ordered_json server = {{"address", common::Cp1251ToUtf8(line.address)},
                           {"configured", line.configured}};
    ordered_json news = server;
    // A null unsent means the count is unknown, while 0 means the count succeeded and nothing
    // waits.
    if (!input.unsent) {
      server["unsent"] = nullptr;
    } else if (line.unsent == nullptr) {
      server["unsent"] = 0;
    } else {
      server["unsent"] = line.unsent->count;
      // Whole seconds, never below 0 (a clock set back since the row was stored).
      const double age = std::max(0.0, (input.now - line.unsent->oldest) * kSecondsPerDay);
      const auto stored_at = input.clock_now - std::chrono::milliseconds(std::llround(age * 1000));
      server["oldest_unsent"] = common::LocalTimestamp(stored_at);
      server["oldest_unsent_age_s"] = static_cast<std::int64_t>(std::floor(age));
      news["oldest"] = line.unsent->oldest;
    }
    // This is copied after `server["unsent"]` is set, so news and facts always carry the same
    // count.
    news["unsent"] = server["unsent"];
    const bool answering = !Listed(line.address, input.not_answering);
    server["answering"] = answering;
    news["answering"] = answering;
    servers.push_back(std::move(server));
    news_servers.push_back(std::move(news));
  }
  status.facts = {{"sending", input.sending}, {"servers", servers}};
  // The reason appears only when the count failed, and it goes into both objects, so a changed
  // reason counts as news.
  if (!input.unsent) status.facts["unsent_error"] = common::Cp1251ToUtf8(input.count_error);
  status.news = {{"sending", input.sending}, {"servers", news_servers}};
  if (!input.unsent) status.news["unsent_error"] = status.facts["unsent_error"];
  return status;
}

}  // namespace tarnwick
