#pragma once
// modem-sim for the modem jobs' tests: started on a free port with a scenario and a
// byte trace, so that a test can check byte for byte what the computer sent the modem
// and when it dropped DTR, besides the events modem-sim printed.

#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/modem_sim_process.h"

namespace dialvane::testing {

// One line of the trace that matters here.
struct TraceEntry {
  enum class Kind { kToModem, kToComputer, kDtr };
  Kind kind;
  std::string bytes;  // kToModem, kToComputer
  bool dtr = false;   // kDtr: the computer's DTR after the change
};

class TracedModemSim {
 public:
  explicit TracedModemSim(const nlohmann::json& scenario) : modem_(scenario, /*traced=*/true) {}

  // Empty when modem-sim did not start.
  const std::string& address() const { return modem_.address(); }

  // Ends modem-sim once it has been quiet for a moment; answers its events.
  std::vector<nlohmann::json> Finish() { return modem_.Finish(); }

  // The bytes both ways and the DTR changes, in order.
  std::vector<TraceEntry> Trace() const {
    std::vector<TraceEntry> entries;
    std::ifstream file(modem_.trace_path());
    std::string line;
    bool dtr = false;
    while (std::getline(file, line)) {
      std::istringstream words(line);
      std::string seconds;
      std::string what;
      words >> seconds >> what;
      if (what == "computer>modem" || what == "modem>computer") {
        entries.push_back(
            {what == "computer>modem" ? TraceEntry::Kind::kToModem : TraceEntry::Kind::kToComputer,
             HexBytes(line.substr(seconds.size() + what.size() + 2))});
      } else if (what == "computer" && line.find(" control DTR=") != std::string::npos) {
        const bool now = line.find("DTR=1") != std::string::npos;
        if (now != dtr) entries.push_back({TraceEntry::Kind::kDtr, {}, now});
        dtr = now;
      }
    }
    return entries;
  }

 private:
  // "41 42 0d  |AB.|": the pairs before the text column.
  static std::string HexBytes(const std::string& rest) {
    std::string bytes;
    for (std::size_t i = 0; i + 2 < rest.size() && rest[i] != ' ' && rest[i + 2] == ' '; i += 3)
      bytes += static_cast<char>(std::stoi(rest.substr(i, 2), nullptr, 16));
    return bytes;
  }

  ModemSimProcess modem_;
};

// Everything the computer sent the modem, in one piece.
inline std::string SentToModem(const std::vector<TraceEntry>& trace) {
  std::string bytes;
  for (const TraceEntry& entry : trace) {
    if (entry.kind == TraceEntry::Kind::kToModem) bytes += entry.bytes;
  }
  return bytes;
}

// Whether the computer dropped DTR after the last byte it sent.
inline bool DroppedDtrAfterLastByte(const std::vector<TraceEntry>& trace) {
  bool dropped = false;
  for (const TraceEntry& entry : trace) {
    if (entry.kind == TraceEntry::Kind::kToModem) dropped = false;
    if (entry.kind == TraceEntry::Kind::kDtr && !entry.dtr) dropped = true;
  }
  return dropped;
}

inline std::vector<nlohmann::json> EventsOf(const std::vector<nlohmann::json>& events,
                                            const std::string& kind) {
  std::vector<nlohmann::json> found;
  for (const auto& event : events) {
    if (event.value("event", "") == kind) found.push_back(event);
  }
  return found;
}

}  // namespace dialvane::testing
