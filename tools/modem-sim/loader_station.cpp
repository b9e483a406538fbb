/*
 * Builds the plan for a loader station entry and holds the event and received-file helpers that
 * both loader stations use. MakeLoaderPlan checks the entry's keys, parses its "loader" object and
 * wraps the result in a LoaderPlan. Each NewStation call then builds a classic or new-type station
 * around one shared scenario and one shared LoaderCounts, so a fault scripted for the n-th attempt
 * counts attempts across every call of the run. Stations report through EmitLoaderEvent and pass
 * the finished image to SaveReceivedProgram.
 */
#include "tools/modem-sim/loader_station.h"

#include <stdexcept>

#include "tools/modem-sim/classic_loader_station.h"
#include "tools/modem-sim/new_loader_station.h"
#include "tools/modem-sim/program_file_writer.h"

namespace modemsim {
namespace {

class LoaderPlan : public StationPlan {
 public:
  // The scenario and the counts are created once per plan, and every station the plan makes shares
  // these two pointers.
  explicit LoaderPlan(LoaderScenario scenario)
      : state_{std::make_shared<const LoaderScenario>(std::move(scenario)),
               std::make_shared<LoaderCounts>()} {}
  std::unique_ptr<Station> NewStation() override {
    if (state_.scenario->type == LoaderType::kNew) {
      return std::make_unique<NewLoaderStation>(state_, state_.scenario->version);
    }
    return std::make_unique<ClassicLoaderStation>(state_);
  }

 private:
  LoaderPlanState state_;
};

}  // namespace

void EmitLoaderEvent(StationLink& link, const char* step, const nlohmann::ordered_json& fields) {
  nlohmann::ordered_json event = {{"event", "loader"}, {"number", link.number()}, {"step", step}};
  // Fields are added after "event", "number" and "step", so a field with one of those keys
  // replaces that value.
  for (const auto& [key, value] : fields.items())
    event[key] = value;
  link.events().Emit(event);
}

void SaveReceivedProgram(StationLink& link, const LoaderScenario& scenario,
                         std::span<const uint8_t> image) {
  if (scenario.received.empty()) {
    EmitLoaderEvent(link, "received", {{"path", nullptr}});
    return;
  }
  // An empty error string counts as success, and then the event carries only the path.
  const std::string error = WriteFileAtomically(scenario.received, image);
  nlohmann::ordered_json fields = {{"path", scenario.received.string()}};
  if (!error.empty()) fields["error"] = error;
  EmitLoaderEvent(link, "received", fields);
}

std::shared_ptr<StationPlan> MakeLoaderPlan(const nlohmann::json& entry,
                                            const std::filesystem::path& folder) {
  // Only "type" and "loader" are allowed, and the value of "type" is not checked here.
  for (const auto& [key, value] : entry.items()) {
    if (key != "type" && key != "loader") {
      throw std::runtime_error("loader station: unknown key \"" + key + "\"");
    }
  }
  if (!entry.contains("loader")) {
    throw std::runtime_error("loader station: the \"loader\" object is required");
  }
  return std::make_shared<LoaderPlan>(ParseLoaderScenario(entry["loader"], folder));
}

}  // namespace modemsim
