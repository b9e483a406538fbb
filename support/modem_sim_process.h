#pragma once
// modem-sim for a test: started on a free port with a scenario, its address as the
// port map would name it, and its JSON events as it goes and once it has ended.

#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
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
    // Its output goes to a file, not a pipe: a pipe that nobody reads while a test runs
    // fills up with events (a long load's are many) and then holds modem-sim still.
    std::vector<std::string> argv = {"/bin/sh",
                                     "-c",
                                     "exec \"$0\" \"$@\" >\"" + events_path() + "\"",
                                     std::string(DV_BIN_DIR) + "/modem-sim",
                                     "--port",
                                     "0",
                                     "--scenario",
                                     scenario_path};
    if (traced) argv.insert(argv.end(), {"--trace", trace_path()});
    process_ = std::make_unique<testing_support::ChildProcess>(argv);
    const std::string prefix = "listening on ";
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < end) {
      const std::vector<std::string> lines = Lines();
      if (!lines.empty()) {
        if (lines[0].starts_with(prefix)) address_ = "rfc2217://" + lines[0].substr(prefix.size());
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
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
    WaitUntilQuiet();
    return Parsed();
  }

  // Reads what modem-sim printed until it has been quiet for a moment, ends it and
  // answers the events.
  std::vector<nlohmann::json> Finish() {
    WaitUntilQuiet();
    process_->Finish(std::chrono::milliseconds(0));
    return Parsed();
  }

 private:
  std::string events_path() const { return folder_ + "/events.jsonl"; }

  // The complete lines printed so far.
  std::vector<std::string> Lines() const {
    std::ifstream in(events_path(), std::ios::binary);
    std::vector<std::string> lines;
    std::string line;
    while (std::getline(in, line)) {
      if (in.eof()) break;  // not ended yet: still being written
      lines.push_back(line);
    }
    return lines;
  }

  // Until the output has not grown for 300 ms.
  void WaitUntilQuiet() const {
    std::error_code error;
    auto size = std::filesystem::file_size(events_path(), error);
    for (;;) {
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
      const auto now = std::filesystem::file_size(events_path(), error);
      if (now == size) return;
      size = now;
    }
  }

  std::vector<nlohmann::json> Parsed() const {
    std::vector<nlohmann::json> events;
    for (const std::string& line : Lines()) {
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
