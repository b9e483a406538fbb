#pragma once
// The scenario of one modem-sim process: the modem's settings and faults, the numbers
// it can dial and the stations behind them, and the SMS service (docs/modem-sim.md).
// Without a scenario file: one powered modem at 115200 8N1 with echo on, answering
// every dialled number with NO CARRIER, with an empty inbox.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "tools/modem-sim/at_command.h"
#include "tools/modem-sim/fault_scenario.h"
#include "tools/modem-sim/sms_scenario.h"
#include "tools/modem-sim/station.h"

namespace modemsim {

// A scripted answer to one command, in place of the modem's own.
struct CommandAnswer {
  std::vector<std::string> lines;
  AtReply::Final final = AtReply::Final::kOk;
  int cme_error = -1;
  std::chrono::milliseconds delay{0};
};

// What happens when a number is dialled.
struct NumberScenario {
  // "CONNECT <speed>" (any speed text), "NO CARRIER", "BUSY", "NO ANSWER", or
  // "silence" (no reply at all).
  std::string result = "NO CARRIER";
  std::chrono::milliseconds delay{1000};
  bool dsr_on_connect = true;  // false: CONNECT comes, DSR stays off
  // The call's line speed in bit/s: the number "CONNECT <speed>" starts with, 9600
  // without one; 0 when the scenario has the call unpaced ("paced": false).
  uint32_t line_rate = 9600;
  // Makes the station of each call; null for a station that never speaks.
  std::shared_ptr<StationPlan> station;
  // Faults of the line under chosen calls to the number.
  std::vector<CallFault> faults;
};

struct ModemScenario {
  uint32_t ipr = 115200;  // the modem's own rate (+IPR); 0 is autobaud
  int icf_format = 3;     // +ICF: 3 is 8 data bits, no parity, 1 stop bit
  int icf_parity = 4;
  int ifc_dce_by_dte = 2;  // +IFC: 2,2 is RTS/CTS both ways
  int ifc_dte_by_dce = 2;
  bool echo = true;
  std::string identity = " WAVECOM MODEM";        // the +CGMI line
  std::chrono::milliseconds restart{3000};        // silent after +CFUN=1
  std::chrono::milliseconds reply_delay{0};       // before every reply
  bool silent = false;                            // never answers anything
  bool cts = true;                                // false: CTS held off
  std::chrono::milliseconds hold_lines{0};        // DSR and DCD stay on this long after a hang-up
  std::map<std::string, CommandAnswer> answers;   // "+CRC?", "+CRC=1", "+CPAS", "D", ...
  std::vector<ModemFault> faults;                 // from a chosen dial on
  std::map<std::string, NumberScenario> numbers;  // "+79161234567"
  NumberScenario other_numbers;                   // every number not listed
  SmsScenario sms;
};

// Throws std::runtime_error with a message that names the bad key. Files the scenario
// names by a relative path are taken from `folder`: LoadScenario() passes the scenario
// file's own.
ModemScenario ParseScenario(const nlohmann::json& root, const std::filesystem::path& folder = {});
ModemScenario LoadScenario(const std::string& path);

}  // namespace modemsim
