#include <stdexcept>

#include "tools/modem-sim/reply_station.h"
#include "tools/modem-sim/scenario_values.h"
#include "tools/modem-sim/station.h"

namespace modemsim {

// The station kinds. The history station and the loader stations join here.
std::unique_ptr<Station> MakeStation(const nlohmann::json& entry) {
  const std::string type = entry.contains("type") ? StringValue(entry, "type") : "reply";
  if (type == "reply") return std::make_unique<ReplyStation>(entry);
  throw std::runtime_error("station: unknown type \"" + type + "\"");
}

void CheckStationEntry(const nlohmann::json& entry) {
  MakeStation(entry);
}

}  // namespace modemsim
