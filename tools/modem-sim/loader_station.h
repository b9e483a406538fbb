#pragma once
// Loader stations: a field station whose resident loader takes a new program over the
// call, in the classic protocol (classic_loader_station.h) or the new-type one
// (new_loader_station.h). What both share: the scenario, the counts that make a
// scripted fault hit its n-th attempt across redials, their events, and the file the
// received program is written to.
//
// Events: {"event":"loader","number":"+7...","step":STEP, ...} with the steps listed
// in docs/modem-sim.md.

#include <cstdint>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "tools/modem-sim/loader_scenario.h"
#include "tools/modem-sim/station.h"

namespace modemsim {

// How often each number has done each countable thing, over the whole run: classic
// attempts, commands per segment, start commands.
class LoaderCounts {
 public:
  int NextAttempt(const std::string& number) { return ++attempts_[number]; }
  int NextSegmentCommand(const std::string& number, int segment) {
    return ++segment_commands_[{number, segment}];
  }
  int NextStart(const std::string& number) { return ++starts_[number]; }

 private:
  std::map<std::string, int> attempts_;
  std::map<std::pair<std::string, int>, int> segment_commands_;
  std::map<std::string, int> starts_;
};

// What lives as long as the scenario's entry.
struct LoaderPlanState {
  std::shared_ptr<const LoaderScenario> scenario;
  std::shared_ptr<LoaderCounts> counts;
};

// Emits {"event":"loader","number":...,"step":step} followed by `fields`.
void EmitLoaderEvent(StationLink& link, const char* step,
                     const nlohmann::ordered_json& fields = {});

// A load has ended: writes `image` (64 KiB) to the scenario's "received" file, when it
// names one, and emits the "received" step with its path (null without a file, and an
// "error" when the file could not be written).
void SaveReceivedProgram(StationLink& link, const LoaderScenario& scenario,
                         std::span<const uint8_t> image);

// The plan of a loader station entry ({"loader": {...}}, optionally "type": "loader").
std::shared_ptr<StationPlan> MakeLoaderPlan(const nlohmann::json& entry,
                                            const std::filesystem::path& folder);

}  // namespace modemsim
