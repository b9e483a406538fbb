#include <stdexcept>
#include <utility>

#include "tools/modem-sim/history_station.h"
#include "tools/modem-sim/loader_station.h"
#include "tools/modem-sim/reply_station.h"
#include "tools/modem-sim/scenario_values.h"
#include "tools/modem-sim/station.h"

namespace modemsim {
namespace {

// A reply station keeps nothing between calls: each call gets one made from the entry.
class ReplyPlan : public StationPlan {
 public:
  explicit ReplyPlan(nlohmann::json entry) : entry_(std::move(entry)) {
    ReplyStation check(entry_);  // a bad entry stops the scenario, not the first call
  }
  std::unique_ptr<Station> NewStation() override { return std::make_unique<ReplyStation>(entry_); }

 private:
  const nlohmann::json entry_;
};

}  // namespace

// The station kinds.
std::shared_ptr<StationPlan> MakeStationPlan(const nlohmann::json& entry,
                                             const std::filesystem::path& folder) {
  if (!entry.is_object()) throw std::runtime_error("station: an object is expected");
  const bool history = entry.contains("history");
  const bool loader = entry.contains("loader");
  if (history && loader) {
    throw std::runtime_error("station: \"history\" and \"loader\" make two kinds of station");
  }
  const std::string type = entry.contains("type") ? StringValue(entry, "type")
                           : history              ? "history"
                           : loader               ? "loader"
                                                  : "reply";
  if (type == "history") return MakeHistoryPlan(entry, folder);
  if (type == "loader") return MakeLoaderPlan(entry, folder);
  if (history) {
    throw std::runtime_error("station: \"history\" belongs to a history station, not a " + type +
                             " station");
  }
  if (loader) {
    throw std::runtime_error("station: \"loader\" belongs to a loader station, not a " + type +
                             " station");
  }
  if (type == "reply") return std::make_shared<ReplyPlan>(entry);
  throw std::runtime_error("station: unknown type \"" + type + "\"");
}

}  // namespace modemsim
