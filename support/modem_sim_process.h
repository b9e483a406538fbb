#pragma once
// modem-sim for a test: started on a free port with a scenario, its address as the
// port map would name it, and its JSON events once it has ended.

#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/child_process.h"

namespace dialvane::testing {

class ModemSimProcess {
 public:
  // With `traced`, modem-sim also writes its byte trace (--trace) to trace_path().
  explicit ModemSimProcess(const nlohmann::json& scenario = nlohmann::json::object(),
                           bool traced = false) {
    char folder[] = "/tmp/dv-modem-XXXXXX";
    if (mkdtemp(folder) == nullptr) std::abort();
    folder_ = folder;
    const std::string scenario_path = folder_ + "/scenario.json";
    std::ofstream(scenario_path) << scenario.dump();
    std::vector<std::string> argv = {std::string(DV_BIN_DIR) + "/modem-sim", "--port", "0",
                                     "--scenario", scenario_path};
    if (traced) argv.insert(argv.end(), {"--trace", trace_path()});
    process_ = std::make_unique<testing_support::ChildProcess>(argv);
    const auto first = process_->ReadLine(std::chrono::seconds(20));
    const std::string prefix = "listening on ";
    if (first && first->starts_with(prefix)) address_ = "rfc2217://" + first->substr(prefix.size());
  }
  ~ModemSimProcess() {
    process_.reset();
    std::system(("rm -rf " + folder_).c_str());
  }

  // Empty when modem-sim did not start.
  const std::string& address() const { return address_; }
  std::string trace_path() const { return folder_ + "/trace.txt"; }

  // The events modem-sim has printed so far, once it has been quiet for a moment; it
  // goes on running.
  std::vector<nlohmann::json> EventsSoFar() {
    while (process_->ReadLine(std::chrono::milliseconds(300))) {
    }
    return Parsed();
  }

  // Reads what modem-sim printed until it has been quiet for a moment, ends it and
  // answers the events.
  std::vector<nlohmann::json> Finish() {
    while (process_->ReadLine(std::chrono::milliseconds(300))) {
    }
    process_->Finish(std::chrono::milliseconds(0));
    return Parsed();
  }

 private:
  std::vector<nlohmann::json> Parsed() const {
    std::vector<nlohmann::json> events;
    for (const std::string& line : process_->lines()) {
      const auto event = nlohmann::json::parse(line, nullptr, false);
      if (event.is_object()) events.push_back(event);
    }
    return events;
  }

  std::string folder_;
  std::string address_;
  std::unique_ptr<testing_support::ChildProcess> process_;
};

inline bool HasEvent(const std::vector<nlohmann::json>& events, const std::string& kind) {
  for (const auto& event : events) {
    if (event.value("event", "") == kind) return true;
  }
  return false;
}

}  // namespace dialvane::testing
