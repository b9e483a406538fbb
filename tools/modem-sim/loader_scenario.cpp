#include "tools/modem-sim/loader_scenario.h"

#include <string>
#include <system_error>

#include "dialvane/loader/station_loaders.h"
#include "tools/modem-sim/scenario_keys.h"

namespace modemsim {
namespace {

using nlohmann::json;

constexpr int kMostAttempts = 1'000'000;
constexpr int kMostWithheld = 10;

constexpr LoaderFaultKind kFaultKinds[] = {
    LoaderFaultKind::kWrongRequest,
    LoaderFaultKind::kSilentPrefix,
    LoaderFaultKind::kSilent,
    LoaderFaultKind::kNoise,
    LoaderFaultKind::kLoseBytes,
    LoaderFaultKind::kDrop,
    LoaderFaultKind::kAnnounce,
    LoaderFaultKind::kWrongSum,
    LoaderFaultKind::kFlashFailure,
    LoaderFaultKind::kSilentReport,
    LoaderFaultKind::kNoStartConfirmation,
};

bool IsFrameFault(LoaderFaultKind kind) {
  return kind == LoaderFaultKind::kWrongRequest || kind == LoaderFaultKind::kSilent ||
         kind == LoaderFaultKind::kNoise || kind == LoaderFaultKind::kLoseBytes ||
         kind == LoaderFaultKind::kDrop;
}

bool IsSegmentFault(LoaderFaultKind kind) {
  return kind == LoaderFaultKind::kWrongSum || kind == LoaderFaultKind::kFlashFailure ||
         kind == LoaderFaultKind::kSilentReport;
}

bool IsNewTypeFault(LoaderFaultKind kind) {
  return IsSegmentFault(kind) || kind == LoaderFaultKind::kNoStartConfirmation;
}

std::string FaultNames() {
  std::string names;
  for (LoaderFaultKind kind : kFaultKinds)
    names += std::string(names.empty() ? "" : ", ") + "\"" + LoaderFaultName(kind) + "\"";
  return names;
}

// The moment a fault takes, in words: two faults may not share one.
std::string Slot(const LoaderFault& fault) {
  const std::string attempt = " of attempt " + std::to_string(fault.attempt);
  if (IsFrameFault(fault.kind)) return "frame " + std::to_string(fault.frame) + attempt;
  if (IsSegmentFault(fault.kind)) {
    return "command " + std::to_string(fault.attempt) + " of segment " +
           std::to_string(fault.segment);
  }
  if (fault.kind == LoaderFaultKind::kNoStartConfirmation) {
    return "start command " + std::to_string(fault.attempt);
  }
  if (fault.kind == LoaderFaultKind::kAnnounce && fault.at == AnnounceMoment::kSmallSeries) {
    return "the small series" + attempt;
  }
  return "the prefix request" + attempt;
}

LoaderFault ParseFault(const json& entry, const std::string& path) {
  if (!entry.is_object()) FailAt(path, "expected an object, got " + entry.dump());
  const std::string name = StringAt(RequiredAt(entry, path, "fault"), path + ".fault");
  LoaderFault fault;
  bool known = false;
  for (LoaderFaultKind kind : kFaultKinds) {
    if (name == LoaderFaultName(kind)) {
      fault.kind = kind;
      known = true;
    }
  }
  if (!known) FailAt(path + ".fault", "expected one of " + FaultNames() + ", got \"" + name + "\"");

  switch (fault.kind) {
    case LoaderFaultKind::kLoseBytes:
      RejectUnknownKeys(entry, path, {"fault", "attempt", "frame", "bytes"});
      break;
    case LoaderFaultKind::kDrop:
      RejectUnknownKeys(entry, path, {"fault", "attempt", "frame", "after_bytes"});
      break;
    case LoaderFaultKind::kWrongRequest:
    case LoaderFaultKind::kSilent:
    case LoaderFaultKind::kNoise:
      RejectUnknownKeys(entry, path, {"fault", "attempt", "frame"});
      break;
    case LoaderFaultKind::kSilentPrefix:
      RejectUnknownKeys(entry, path, {"fault", "attempt"});
      break;
    case LoaderFaultKind::kAnnounce:
      RejectUnknownKeys(entry, path, {"fault", "attempt", "version", "at"});
      break;
    case LoaderFaultKind::kWrongSum:
    case LoaderFaultKind::kFlashFailure:
    case LoaderFaultKind::kSilentReport:
      RejectUnknownKeys(entry, path, {"fault", "attempt", "segment"});
      break;
    case LoaderFaultKind::kNoStartConfirmation:
      RejectUnknownKeys(entry, path, {"fault", "attempt", "times"});
      break;
  }
  if (entry.contains("attempt")) {
    fault.attempt =
        static_cast<int>(IntegerAt(entry["attempt"], path + ".attempt", 1, kMostAttempts));
  }
  if (IsFrameFault(fault.kind)) {
    fault.frame = static_cast<int>(
        IntegerAt(RequiredAt(entry, path, "frame"), path + ".frame", 1, kMostBlocks));
  }
  if (entry.contains("bytes")) {
    fault.bytes = static_cast<int>(IntegerAt(entry["bytes"], path + ".bytes", 1, 256));
  }
  if (entry.contains("after_bytes")) {
    fault.after_bytes =
        static_cast<int>(IntegerAt(entry["after_bytes"], path + ".after_bytes", 0, 255));
  }
  if (IsSegmentFault(fault.kind)) {
    fault.segment = static_cast<int>(
        IntegerAt(RequiredAt(entry, path, "segment"), path + ".segment", 0, kSegmentCount - 1));
  }
  if (entry.contains("times")) {
    fault.times = static_cast<int>(IntegerAt(entry["times"], path + ".times", 1, kMostWithheld));
  }
  if (fault.kind == LoaderFaultKind::kAnnounce) {
    fault.version =
        static_cast<size_t>(IntegerAt(RequiredAt(entry, path, "version"), path + ".version", 0,
                                      dialvane::kStationLoaderCount - 1));
    const std::string at =
        entry.contains("at") ? StringAt(entry["at"], path + ".at") : "small_series";
    if (at == "prefix") {
      fault.at = AnnounceMoment::kPrefix;
    } else if (at != "small_series") {
      FailAt(path + ".at", "expected \"small_series\" or \"prefix\", got \"" + at + "\"");
    }
  }
  return fault;
}

std::filesystem::path ReceivedPath(const json& value, const std::filesystem::path& folder) {
  const std::filesystem::path file = StringAt(value, "loader.received");
  if (file.empty()) FailAt("loader.received", "expected a file name, got \"\"");
  const std::filesystem::path path = file.is_absolute() ? file : folder / file;
  std::error_code error;
  if (std::filesystem::is_directory(path, error)) {
    FailAt("loader.received", "\"" + path.string() + "\" is a folder");
  }
  const std::filesystem::path parent = path.parent_path();
  if (!parent.empty() && !std::filesystem::is_directory(parent, error)) {
    FailAt("loader.received", "the folder of \"" + path.string() + "\" does not exist");
  }
  return path;
}

}  // namespace

const char* LoaderFaultName(LoaderFaultKind kind) {
  switch (kind) {
    case LoaderFaultKind::kWrongRequest:
      return "wrong_request";
    case LoaderFaultKind::kSilentPrefix:
      return "silent_prefix";
    case LoaderFaultKind::kSilent:
      return "silent";
    case LoaderFaultKind::kNoise:
      return "noise";
    case LoaderFaultKind::kLoseBytes:
      return "lose_bytes";
    case LoaderFaultKind::kDrop:
      return "drop";
    case LoaderFaultKind::kAnnounce:
      return "announce";
    case LoaderFaultKind::kWrongSum:
      return "wrong_sum";
    case LoaderFaultKind::kFlashFailure:
      return "flash_failure";
    case LoaderFaultKind::kSilentReport:
      return "silent_report";
    case LoaderFaultKind::kNoStartConfirmation:
      return "no_start_confirmation";
  }
  return "none";
}

std::optional<LoaderFault> LoaderScenario::Find(LoaderFaultKind kind, int attempt, int item) const {
  for (const LoaderFault& fault : faults) {
    if (fault.kind != kind || fault.attempt != attempt) continue;
    if (IsFrameFault(kind) && fault.frame != item) continue;
    if (IsSegmentFault(kind) && fault.segment != item) continue;
    return fault;
  }
  return std::nullopt;
}

std::optional<LoaderFault> LoaderScenario::FrameFault(int attempt, int frame) const {
  for (const LoaderFault& fault : faults) {
    if (IsFrameFault(fault.kind) && fault.attempt == attempt && fault.frame == frame) return fault;
  }
  return std::nullopt;
}

std::optional<LoaderFault> LoaderScenario::Announcement(int attempt, AnnounceMoment at) const {
  for (const LoaderFault& fault : faults) {
    if (fault.kind == LoaderFaultKind::kAnnounce && fault.attempt == attempt && fault.at == at) {
      return fault;
    }
  }
  return std::nullopt;
}

LoaderScenario ParseLoaderScenario(const json& loader, const std::filesystem::path& folder) {
  RejectUnknownKeys(loader, "loader", {"type", "version", "received", "faults"});
  LoaderScenario s;
  const std::string type = StringAt(RequiredAt(loader, "loader", "type"), "loader.type");
  if (type == "new") {
    s.type = LoaderType::kNew;
  } else if (type != "classic") {
    FailAt("loader.type", "expected \"classic\" or \"new\", got \"" + type + "\"");
  }
  if (s.type == LoaderType::kNew || loader.contains("version")) {
    s.version =
        static_cast<size_t>(IntegerAt(RequiredAt(loader, "loader", "version"), "loader.version", 0,
                                      dialvane::kStationLoaderCount - 1));
  }
  if (loader.contains("received")) s.received = ReceivedPath(loader["received"], folder);
  if (!loader.contains("faults")) return s;

  const json& faults = loader["faults"];
  if (!faults.is_array()) FailAt("loader.faults", "expected a list, got " + faults.dump());
  bool announces = false;
  for (size_t i = 0; i < faults.size(); ++i) {
    const std::string path = "loader.faults[" + std::to_string(i) + "]";
    const LoaderFault fault = ParseFault(faults[i], path);
    if (s.type == LoaderType::kNew && !IsNewTypeFault(fault.kind)) {
      FailAt(path + ".fault",
             "\"" + std::string(LoaderFaultName(fault.kind)) + "\" belongs to a classic station");
    }
    announces = announces || fault.kind == LoaderFaultKind::kAnnounce;
    for (const LoaderFault& earlier : s.faults) {
      if (Slot(earlier) == Slot(fault)) FailAt(path, "a second fault for " + Slot(fault));
    }
    s.faults.push_back(fault);
  }
  if (s.type == LoaderType::kClassic && !announces) {
    for (size_t i = 0; i < s.faults.size(); ++i) {
      if (IsNewTypeFault(s.faults[i].kind)) {
        FailAt("loader.faults[" + std::to_string(i) + "].fault",
               "\"" + std::string(LoaderFaultName(s.faults[i].kind)) +
                   "\" needs a new-type station, or an \"announce\" fault that makes one");
      }
    }
  }
  return s;
}

}  // namespace modemsim
