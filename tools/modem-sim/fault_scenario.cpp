#include "tools/modem-sim/fault_scenario.h"

#include <string_view>

#include "tools/modem-sim/scenario_keys.h"

namespace modemsim {
namespace {

using nlohmann::json;

constexpr int64_t kMostCounted = 1'000'000;
constexpr int64_t kMostBytes = 1'000'000'000;
constexpr int64_t kFastestRate = 921600;

constexpr ModemFaultKind kModemFaultKinds[] = {ModemFaultKind::kSilent, ModemFaultKind::kGarbage,
                                               ModemFaultKind::kRate};
constexpr CallFaultKind kCallFaultKinds[] = {CallFaultKind::kDsrOff, CallFaultKind::kDisconnect};

template <typename Kind, size_t N>
Kind KindNamed(const json& entry, const std::string& path, const Kind (&kinds)[N],
               const char* (*name_of)(Kind)) {
  const std::string name = StringAt(RequiredAt(entry, path, "fault"), path + ".fault");
  std::string names;
  for (Kind kind : kinds) {
    if (name == name_of(kind)) return kind;
    names += std::string(names.empty() ? "" : ", ") + "\"" + name_of(kind) + "\"";
  }
  FailAt(path + ".fault", "expected one of " + names + ", got \"" + name + "\"");
}

void CheckIsList(const json& faults, const std::string& path) {
  if (!faults.is_array()) FailAt(path, "expected a list, got " + faults.dump());
}

ModemFault ParseModemFault(const json& entry, const std::string& path) {
  if (!entry.is_object()) FailAt(path, "expected an object, got " + entry.dump());
  ModemFault fault;
  fault.kind = KindNamed(entry, path, kModemFaultKinds, ModemFaultName);
  if (fault.kind == ModemFaultKind::kRate) {
    RejectUnknownKeys(entry, path, {"fault", "from_dial", "ipr", "icf"});
    fault.ipr = static_cast<uint32_t>(
        IntegerAt(RequiredAt(entry, path, "ipr"), path + ".ipr", 0, kFastestRate));
    if (entry.contains("icf")) {
      const json& icf = entry["icf"];
      if (!icf.is_array() || icf.size() != 2) {
        FailAt(path + ".icf", "expected [format, parity], got " + icf.dump());
      }
      fault.icf_format = static_cast<int>(IntegerAt(icf[0], path + ".icf[0]", 1, 6));
      fault.icf_parity = static_cast<int>(IntegerAt(icf[1], path + ".icf[1]", 0, 4));
    }
  } else {
    RejectUnknownKeys(entry, path, {"fault", "from_dial"});
  }
  if (entry.contains("from_dial")) {
    fault.from_dial =
        static_cast<int>(IntegerAt(entry["from_dial"], path + ".from_dial", 0, kMostCounted));
  }
  return fault;
}

CallFault ParseCallFault(const json& entry, const std::string& path) {
  if (!entry.is_object()) FailAt(path, "expected an object, got " + entry.dump());
  RejectUnknownKeys(entry, path, {"fault", "call", "after_bytes"});
  CallFault fault;
  fault.kind = KindNamed(entry, path, kCallFaultKinds, CallFaultName);
  if (entry.contains("call")) {
    fault.call = static_cast<int>(IntegerAt(entry["call"], path + ".call", 1, kMostCounted));
  }
  if (entry.contains("after_bytes")) {
    fault.after_bytes = static_cast<uint64_t>(
        IntegerAt(entry["after_bytes"], path + ".after_bytes", 0, kMostBytes));
  }
  return fault;
}

}  // namespace

const char* ModemFaultName(ModemFaultKind kind) {
  switch (kind) {
    case ModemFaultKind::kSilent:
      return "silent";
    case ModemFaultKind::kGarbage:
      return "garbage";
    case ModemFaultKind::kRate:
      return "rate";
  }
  return "none";
}

const char* CallFaultName(CallFaultKind kind) {
  switch (kind) {
    case CallFaultKind::kDsrOff:
      return "dsr_off";
    case CallFaultKind::kDisconnect:
      return "disconnect";
  }
  return "none";
}

std::vector<ModemFault> ParseModemFaults(const json& faults, const std::string& path) {
  CheckIsList(faults, path);
  std::vector<ModemFault> parsed;
  for (size_t i = 0; i < faults.size(); ++i) {
    const std::string at = path + "[" + std::to_string(i) + "]";
    const ModemFault fault = ParseModemFault(faults[i], at);
    for (const ModemFault& earlier : parsed) {
      if (earlier.from_dial == fault.from_dial) {
        FailAt(at, "a second fault from dial " + std::to_string(fault.from_dial));
      }
    }
    parsed.push_back(fault);
  }
  return parsed;
}

std::vector<CallFault> ParseCallFaults(const json& faults, const std::string& path) {
  CheckIsList(faults, path);
  std::vector<CallFault> parsed;
  for (size_t i = 0; i < faults.size(); ++i) {
    const std::string at = path + "[" + std::to_string(i) + "]";
    const CallFault fault = ParseCallFault(faults[i], at);
    for (const CallFault& earlier : parsed) {
      if (earlier.call == fault.call && earlier.after_bytes == fault.after_bytes) {
        FailAt(at, "a second fault for call " + std::to_string(fault.call) + " after " +
                       std::to_string(fault.after_bytes) + " bytes");
      }
    }
    parsed.push_back(fault);
  }
  return parsed;
}

}  // namespace modemsim
