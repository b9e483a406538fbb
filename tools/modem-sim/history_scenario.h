#pragma once
// The "history" object of a history station's entry: the file of segments the station
// keeps, what it sends before each answer, and the faults scripted for single requests
// (docs/modem-sim.md). Errors name the key: "history.faults[1].fault: ...".

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace modemsim {

// The bytes of one segment; the station answers each with a header before and a check
// byte (their sum modulo 256) after.
inline constexpr size_t kSegmentBytes = 1440;

enum class HistoryFaultKind {
  kNone,
  kBadCheck,  // the check byte is wrong
  kNoHeader,  // the body and the check byte come without the header
  kSilence,   // nothing is sent
  kDrop,      // the header and the first `after_bytes` body bytes, then the station hangs up
};

// A fault that hits the `request`-th request (from 1) of `segment`, counted over the
// whole run of modem-sim, redials included.
struct HistoryFault {
  int segment = 0;
  int request = 1;
  HistoryFaultKind kind = HistoryFaultKind::kNone;
  size_t after_bytes = 720;
};

struct HistoryScenario {
  int segments = 24;   // 24, or 48 (the second half asked for with "#USD")
  std::string data;    // segments * kSegmentBytes bytes, segment k at k * kSegmentBytes
  std::string prefix;  // sent before each header (Windows-1251)
  std::chrono::milliseconds answer_delay{0};
  std::vector<HistoryFault> faults;
};

// `history` is the object; a relative "file" is taken from `folder`.
HistoryScenario ParseHistoryScenario(const nlohmann::json& history,
                                     const std::filesystem::path& folder);

// "bad_check", "no_header", "silence", "drop"; "none" for kNone.
const char* FaultName(HistoryFaultKind kind);

}  // namespace modemsim
