#include "tools/modem-sim/history_scenario.h"

#include <cstdint>
#include <fstream>
#include <stdexcept>
#include <string_view>
#include <system_error>

#include "common/cp1251.h"

namespace modemsim {
namespace {

using nlohmann::json;

constexpr int64_t kLongestDelayMs = 3'600'000;

constexpr HistoryFaultKind kFaultKinds[] = {HistoryFaultKind::kBadCheck,
                                            HistoryFaultKind::kNoHeader, HistoryFaultKind::kSilence,
                                            HistoryFaultKind::kDrop};

[[noreturn]] void Fail(const std::string& key, const std::string& problem) {
  throw std::runtime_error(key + ": " + problem);
}

void RejectUnknownKeys(const json& object, const std::string& path,
                       std::initializer_list<std::string_view> known) {
  if (!object.is_object()) Fail(path, "expected an object, got " + object.dump());
  for (const auto& [key, value] : object.items()) {
    bool is_known = false;
    for (std::string_view name : known)
      is_known = is_known || key == name;
    if (!is_known) Fail(path + "." + key, "unknown key");
  }
}

int64_t Integer(const json& value, const std::string& key, int64_t least, int64_t most) {
  if (!value.is_number_integer()) Fail(key, "expected an integer, got " + value.dump());
  const int64_t number =
      value.is_number_unsigned() && value.get<uint64_t>() > INT64_MAX ? -1 : value.get<int64_t>();
  if (number < least || number > most) {
    Fail(key, "expected " + std::to_string(least) + " to " + std::to_string(most) + ", got " +
                  value.dump());
  }
  return number;
}

std::string String(const json& value, const std::string& key) {
  if (!value.is_string()) Fail(key, "expected a string, got " + value.dump());
  return value.get<std::string>();
}

const json& Required(const json& object, const std::string& path, const char* key) {
  if (!object.contains(key)) Fail(path + "." + key, "required");
  return object[key];
}

std::string ReadSegments(const std::filesystem::path& path, int segments, const std::string& key) {
  std::error_code error;
  if (!std::filesystem::is_regular_file(path, error)) {
    Fail(key, "\"" + path.string() + "\" is not a readable file");
  }
  const uintmax_t expected = static_cast<uintmax_t>(segments) * kSegmentBytes;
  const uintmax_t size = std::filesystem::file_size(path, error);
  if (error) Fail(key, "cannot read \"" + path.string() + "\": " + error.message());
  if (size != expected) {
    Fail(key, "\"" + path.string() + "\" holds " + std::to_string(size) + " bytes; " +
                  std::to_string(segments) + " segments are " + std::to_string(expected));
  }
  std::string data(static_cast<size_t>(expected), '\0');
  std::ifstream in(path, std::ios::binary);
  in.read(data.data(), static_cast<std::streamsize>(data.size()));
  if (!in || static_cast<uintmax_t>(in.gcount()) != expected) {
    Fail(key, "cannot read \"" + path.string() + "\"");
  }
  return data;
}

HistoryFault ParseFault(const json& entry, const std::string& path, int segments) {
  RejectUnknownKeys(entry, path, {"segment", "request", "fault", "after_bytes"});
  HistoryFault fault;
  fault.segment = static_cast<int>(
      Integer(Required(entry, path, "segment"), path + ".segment", 0, segments - 1));
  if (entry.contains("request")) {
    fault.request = static_cast<int>(Integer(entry["request"], path + ".request", 1, 1'000'000));
  }
  const std::string name = String(Required(entry, path, "fault"), path + ".fault");
  for (HistoryFaultKind kind : kFaultKinds) {
    if (name == FaultName(kind)) fault.kind = kind;
  }
  if (fault.kind == HistoryFaultKind::kNone) {
    Fail(path + ".fault",
         "expected \"bad_check\", \"no_header\", \"silence\" or \"drop\", got \"" + name + "\"");
  }
  if (entry.contains("after_bytes")) {
    if (fault.kind != HistoryFaultKind::kDrop) Fail(path + ".after_bytes", "only for \"drop\"");
    fault.after_bytes =
        static_cast<size_t>(Integer(entry["after_bytes"], path + ".after_bytes", 0, kSegmentBytes));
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
      Integer(Required(history, "history", "segments"), "history.segments", 24, 48));
  if (s.segments != 24 && s.segments != 48) {
    Fail("history.segments", "expected 24 or 48, got " + std::to_string(s.segments));
  }
  const std::filesystem::path file = String(Required(history, "history", "file"), "history.file");
  if (file.empty()) Fail("history.file", "expected a file name, got \"\"");
  s.data = ReadSegments(file.is_absolute() ? file : folder / file, s.segments, "history.file");
  if (history.contains("prefix")) {
    s.prefix = common::Utf8ToCp1251(String(history["prefix"], "history.prefix"));
  }
  if (history.contains("answer_delay_ms")) {
    s.answer_delay = std::chrono::milliseconds(
        Integer(history["answer_delay_ms"], "history.answer_delay_ms", 0, kLongestDelayMs));
  }
  if (history.contains("faults")) {
    const json& faults = history["faults"];
    if (!faults.is_array()) Fail("history.faults", "expected a list, got " + faults.dump());
    for (size_t i = 0; i < faults.size(); ++i) {
      const std::string path = "history.faults[" + std::to_string(i) + "]";
      const HistoryFault fault = ParseFault(faults[i], path, s.segments);
      for (const HistoryFault& earlier : s.faults) {
        if (earlier.segment == fault.segment && earlier.request == fault.request) {
          Fail(path, "a second fault for request " + std::to_string(fault.request) +
                         " of segment " + std::to_string(fault.segment));
        }
      }
      s.faults.push_back(fault);
    }
  }
  return s;
}

}  // namespace modemsim
