#include "tools/modem-sim/history_scenario.h"

#include <cstdint>
#include <fstream>
#include <stdexcept>
#include <string_view>
#include <system_error>

#include "common/cp1251.h"
#include "tools/modem-sim/scenario_keys.h"

namespace modemsim {
namespace {

using nlohmann::json;

constexpr int64_t kLongestDelayMs = 3'600'000;

constexpr HistoryFaultKind kFaultKinds[] = {HistoryFaultKind::kBadCheck,
                                            HistoryFaultKind::kNoHeader, HistoryFaultKind::kSilence,
                                            HistoryFaultKind::kDrop};

std::string ReadSegments(const std::filesystem::path& path, int segments, const std::string& key) {
  std::error_code error;
  if (!std::filesystem::is_regular_file(path, error)) {
    FailAt(key, "\"" + path.string() + "\" is not a readable file");
  }
  const uintmax_t expected = static_cast<uintmax_t>(segments) * kSegmentBytes;
  const uintmax_t size = std::filesystem::file_size(path, error);
  if (error) FailAt(key, "cannot read \"" + path.string() + "\": " + error.message());
  if (size != expected) {
    FailAt(key, "\"" + path.string() + "\" holds " + std::to_string(size) + " bytes; " +
                    std::to_string(segments) + " segments are " + std::to_string(expected));
  }
  std::string data(static_cast<size_t>(expected), '\0');
  std::ifstream in(path, std::ios::binary);
  in.read(data.data(), static_cast<std::streamsize>(data.size()));
  if (!in || static_cast<uintmax_t>(in.gcount()) != expected) {
    FailAt(key, "cannot read \"" + path.string() + "\"");
  }
  return data;
}

HistoryFault ParseFault(const json& entry, const std::string& path, int segments) {
  RejectUnknownKeys(entry, path, {"segment", "request", "fault", "after_bytes"});
  HistoryFault fault;
  fault.segment = static_cast<int>(
      IntegerAt(RequiredAt(entry, path, "segment"), path + ".segment", 0, segments - 1));
  if (entry.contains("request")) {
    fault.request = static_cast<int>(IntegerAt(entry["request"], path + ".request", 1, 1'000'000));
  }
  const std::string name = StringAt(RequiredAt(entry, path, "fault"), path + ".fault");
  for (HistoryFaultKind kind : kFaultKinds) {
    if (name == FaultName(kind)) fault.kind = kind;
  }
  if (fault.kind == HistoryFaultKind::kNone) {
    FailAt(path + ".fault",
           "expected \"bad_check\", \"no_header\", \"silence\" or \"drop\", got \"" + name + "\"");
  }
  if (entry.contains("after_bytes")) {
    if (fault.kind != HistoryFaultKind::kDrop) FailAt(path + ".after_bytes", "only for \"drop\"");
    fault.after_bytes = static_cast<size_t>(
        IntegerAt(entry["after_bytes"], path + ".after_bytes", 0, kSegmentBytes));
  }
  return fault;
}

}  // namespace

const char* FaultName(HistoryFaultKind kind) {
  switch (kind) {
    case HistoryFaultKind::kNone:
      return "none";
    case HistoryFaultKind::kBadCheck:
      return "bad_check";
    case HistoryFaultKind::kNoHeader:
      return "no_header";
    case HistoryFaultKind::kSilence:
      return "silence";
    case HistoryFaultKind::kDrop:
      return "drop";
  }
  return "none";
}

HistoryScenario ParseHistoryScenario(const json& history, const std::filesystem::path& folder) {
  RejectUnknownKeys(history, "history",
                    {"file", "segments", "prefix", "answer_delay_ms", "faults"});
  HistoryScenario s;
  s.segments = static_cast<int>(
      IntegerAt(RequiredAt(history, "history", "segments"), "history.segments", 24, 48));
  if (s.segments != 24 && s.segments != 48) {
    FailAt("history.segments", "expected 24 or 48, got " + std::to_string(s.segments));
  }
  const std::filesystem::path file =
      StringAt(RequiredAt(history, "history", "file"), "history.file");
  if (file.empty()) FailAt("history.file", "expected a file name, got \"\"");
  s.data = ReadSegments(file.is_absolute() ? file : folder / file, s.segments, "history.file");
  if (history.contains("prefix")) {
    s.prefix = common::Utf8ToCp1251(StringAt(history["prefix"], "history.prefix"));
  }
  if (history.contains("answer_delay_ms")) {
    s.answer_delay = std::chrono::milliseconds(
        IntegerAt(history["answer_delay_ms"], "history.answer_delay_ms", 0, kLongestDelayMs));
  }
  if (history.contains("faults")) {
    const json& faults = history["faults"];
    if (!faults.is_array()) FailAt("history.faults", "expected a list, got " + faults.dump());
    for (size_t i = 0; i < faults.size(); ++i) {
      const std::string path = "history.faults[" + std::to_string(i) + "]";
      const HistoryFault fault = ParseFault(faults[i], path, s.segments);
      for (const HistoryFault& earlier : s.faults) {
        if (earlier.segment == fault.segment && earlier.request == fault.request) {
          FailAt(path, "a second fault for request " + std::to_string(fault.request) +
                           " of segment " + std::to_string(fault.segment));
        }
      }
      s.faults.push_back(fault);
    }
  }
  return s;
}

}  // namespace modemsim
