#include "tools/modem-sim/scenario.h"

#include <fstream>
#include <stdexcept>

#include "tools/modem-sim/scenario_values.h"
#include "tools/modem-sim/station.h"

namespace modemsim {
namespace {

void CheckKeys(const nlohmann::json& object, const char* where,
               std::initializer_list<const char*> known) {
  if (!object.is_object()) throw std::runtime_error(std::string(where) + ": an object is expected");
  for (const auto& [key, value] : object.items()) {
    bool ok = false;
    for (const char* k : known)
      ok = ok || key == k;
    if (!ok) throw std::runtime_error(std::string(where) + ": unknown key \"" + key + "\"");
  }
}

CommandAnswer ParseAnswer(const std::string& command, const nlohmann::json& entry) {
  const std::string where = "answers \"" + command + "\"";
  CheckKeys(entry, where.c_str(), {"lines", "final", "cme_error", "delay_ms"});
  CommandAnswer answer;
  if (entry.contains("lines")) {
    if (!entry["lines"].is_array()) throw std::runtime_error(where + ": lines must be a list");
    for (const auto& line : entry["lines"]) {
      if (!line.is_string()) throw std::runtime_error(where + ": lines must be texts");
      answer.lines.push_back(line.get<std::string>());
    }
  }
  const std::string final = entry.contains("final") ? StringValue(entry, "final") : "ok";
  if (final == "ok") {
    answer.final = AtReply::Final::kOk;
  } else if (final == "error") {
    answer.final = AtReply::Final::kError;
  } else if (final == "none") {
    answer.final = AtReply::Final::kNone;
  } else {
    throw std::runtime_error(where + ": final must be \"ok\", \"error\" or \"none\"");
  }
  if (entry.contains("cme_error"))
    answer.cme_error = static_cast<int>(IntValue(entry, "cme_error", 0, 999));
  answer.delay = MillisecondsValue(entry, "delay_ms", answer.delay);
  return answer;
}

// The number "CONNECT <speed>" starts with ("CONNECT 9600/RLP" is 9600); 9600 when
// there is none.
uint32_t LineRate(const std::string& where, const std::string& result) {
  static constexpr uint64_t kFastest = 10'000'000;
  uint64_t rate = 0;
  size_t digits = 0;
  for (size_t i = std::string("CONNECT ").size(); i < result.size(); ++i, ++digits) {
    if (result[i] < '0' || result[i] > '9') break;
    rate = rate * 10 + static_cast<uint64_t>(result[i] - '0');
    if (rate > kFastest) break;
  }
  if (digits == 0) return 9600;
  if (rate == 0 || rate > kFastest) {
    throw std::runtime_error(where + ": the speed of \"" + result + "\" must be from 1 to " +
                             std::to_string(kFastest) + " bit/s");
  }
  return static_cast<uint32_t>(rate);
}

NumberScenario ParseNumber(const std::string& number, const nlohmann::json& entry,
                           const std::filesystem::path& folder) {
  const std::string where = "numbers \"" + number + "\"";
  CheckKeys(entry, where.c_str(), {"result", "delay_ms", "dsr", "paced", "station", "faults"});
  NumberScenario n;
  if (entry.contains("result")) n.result = StringValue(entry, "result");
  const bool known = n.result == "NO CARRIER" || n.result == "BUSY" || n.result == "NO ANSWER" ||
                     n.result == "silence" || n.result == "CONNECT" ||
                     n.result.rfind("CONNECT ", 0) == 0;
  if (!known) throw std::runtime_error(where + ": unknown result \"" + n.result + "\"");
  if (n.result.rfind("CONNECT", 0) == 0) n.line_rate = LineRate(where, n.result);
  if (!BoolValue(entry, "paced", true)) n.line_rate = 0;
  n.delay = MillisecondsValue(entry, "delay_ms", n.delay);
  n.dsr_on_connect = BoolValue(entry, "dsr", true);
  if (entry.contains("station") && !entry["station"].is_null()) {
    try {
      n.station = MakeStationPlan(entry["station"], folder);
    } catch (const std::exception& e) {
      throw std::runtime_error(where + ": " + e.what());
    }
  }
  if (entry.contains("faults")) {
    try {
      n.faults = ParseCallFaults(entry["faults"], "faults");
    } catch (const std::exception& e) {
      throw std::runtime_error(where + ": " + e.what());
    }
  }
  return n;
}

}  // namespace

ModemScenario ParseScenario(const nlohmann::json& root, const std::filesystem::path& folder) {
  CheckKeys(root, "scenario", {"modem", "numbers", "sms"});
  ModemScenario s;
  if (root.contains("modem")) {
    const nlohmann::json& m = root["modem"];
    CheckKeys(m, "modem",
              {"ipr", "icf", "ifc", "echo", "identity", "restart_ms", "reply_delay_ms", "silent",
               "cts", "hold_lines_ms", "answers", "faults"});
    if (m.contains("ipr")) s.ipr = static_cast<uint32_t>(IntValue(m, "ipr", 0, 921600));
    const auto pair = [&](const char* key, int& first, int& second, int max_first, int max_second) {
      if (!m.contains(key)) return;
      const nlohmann::json& v = m[key];
      if (!v.is_array() || v.size() != 2 || !v[0].is_number_integer() ||
          !v[1].is_number_integer() || v[0].get<int>() < 0 || v[0].get<int>() > max_first ||
          v[1].get<int>() < 0 || v[1].get<int>() > max_second) {
        throw std::runtime_error(std::string("modem \"") + key +
                                 "\": two numbers in range are expected");
      }
      first = v[0].get<int>();
      second = v[1].get<int>();
    };
    pair("icf", s.icf_format, s.icf_parity, 6, 4);
    pair("ifc", s.ifc_dce_by_dte, s.ifc_dte_by_dce, 2, 2);
    if (s.icf_format == 0) throw std::runtime_error("modem \"icf\": the format is 1 to 6");
    s.echo = BoolValue(m, "echo", s.echo);
    if (m.contains("identity")) s.identity = StringValue(m, "identity");
    s.restart = MillisecondsValue(m, "restart_ms", s.restart);
    s.reply_delay = MillisecondsValue(m, "reply_delay_ms", s.reply_delay);
    s.silent = BoolValue(m, "silent", s.silent);
    s.cts = BoolValue(m, "cts", s.cts);
    s.hold_lines = MillisecondsValue(m, "hold_lines_ms", s.hold_lines);
    if (m.contains("answers")) {
      if (!m["answers"].is_object())
        throw std::runtime_error("modem \"answers\": an object is expected");
      for (const auto& [command, entry] : m["answers"].items()) {
        s.answers[command] = ParseAnswer(command, entry);
      }
    }
    if (m.contains("faults")) s.faults = ParseModemFaults(m["faults"], "modem.faults");
  }
  if (root.contains("numbers")) {
    if (!root["numbers"].is_object())
      throw std::runtime_error("\"numbers\": an object is expected");
    for (const auto& [number, entry] : root["numbers"].items()) {
      if (number == "*") {
        s.other_numbers = ParseNumber(number, entry, folder);
      } else {
        s.numbers[number] = ParseNumber(number, entry, folder);
      }
    }
  }
  s.sms = ParseSmsScenario(root.contains("sms") ? root["sms"] : nlohmann::json());
  return s;
}

ModemScenario LoadScenario(const std::string& path) {
  std::ifstream in(path);
  if (!in) throw std::runtime_error("cannot read the scenario " + path);
  nlohmann::json root;
  try {
    in >> root;
  } catch (const nlohmann::json::exception& e) {
    throw std::runtime_error(path + ": " + e.what());
  }
  return ParseScenario(root, std::filesystem::path(path).parent_path());
}

}  // namespace modemsim
