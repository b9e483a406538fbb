#pragma once
// Faults of the modem itself and of the line under a call (docs/modem-sim.md):
//
// - "modem": {"faults": [...]}: from the n-th dial command of the run on, the modem
//   falls silent, sends garbage, or speaks at another rate;
// - "numbers": {"+7...": {"faults": [...]}}: at a chosen moment of the n-th call to
//   that number, DSR goes off while the call stands, or the line server closes the
//   computer's connection.
//
// Errors name the key by its path: "modem.faults[0].from_dial: expected 0 to ...".

#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace modemsim {

enum class ModemFaultKind {
  kSilent,   // answers nothing and takes no command any more
  kGarbage,  // every byte it sends becomes a random byte
  kRate,     // its own rate and byte format change (the stored profile too)
};

// A fault that begins with the `from_dial`-th dial command of the run (from 1); 0 means
// from power-on.
struct ModemFault {
  ModemFaultKind kind = ModemFaultKind::kSilent;
  int from_dial = 0;
  uint32_t ipr = 115200;  // rate: the new +IPR
  int icf_format = 3;     // rate: the new +ICF
  int icf_parity = 4;
};

enum class CallFaultKind {
  kDsrOff,      // DSR goes off; DCD stays on and the call stands
  kDisconnect,  // the line server closes the computer's connection
};

// A fault that hits the `call`-th call (from 1) to its number over the run, once
// `after_bytes` bytes of the station's have gone out to the computer (0: right after
// the CONNECT text).
struct CallFault {
  CallFaultKind kind = CallFaultKind::kDsrOff;
  int call = 1;
  uint64_t after_bytes = 0;
};

// `faults` is the list at `path` ("modem.faults", "faults").
std::vector<ModemFault> ParseModemFaults(const nlohmann::json& faults, const std::string& path);
std::vector<CallFault> ParseCallFaults(const nlohmann::json& faults, const std::string& path);

// "silent", "garbage", "rate"; "dsr_off", "disconnect".
const char* ModemFaultName(ModemFaultKind kind);
const char* CallFaultName(CallFaultKind kind);

}  // namespace modemsim
