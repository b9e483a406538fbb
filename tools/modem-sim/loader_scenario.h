#pragma once
// The "loader" object of a loader station's entry: which protocol the station's
// resident loader speaks, which of the built-in station loaders it runs, where it
// writes the program it received, and the faults scripted for single attempts
// (docs/modem-sim.md). Errors name the key: "loader.faults[0].frame: ...".

#include <cstddef>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <vector>

namespace modemsim {

enum class LoaderType {
  kClassic,  // the byte handshake: prefix, 256-byte frames, suffix
  kNew,      // announces itself and takes 512-byte segment commands
};

enum class LoaderFaultKind {
  // Classic, on an attempt (the n-th prefix request of the run):
  kWrongRequest,  // frame request `frame` is "X"; the next byte starts over
  kSilentPrefix,  // the prefix request is not sent; the count is taken all the same
  kSilent,        // frame request `frame` is not sent; the frame is counted all the same
  kNoise,         // after frame request `frame`, noise until the call ends
  kLoseBytes,     // the line loses the first `bytes` bytes of frame `frame`
  kDrop,          // the station hangs up after `after_bytes` bytes of frame `frame`
  kAnnounce,      // the station turns out to run loader `version` (see AnnounceMoment)
  // New-type, on the n-th command for `segment` of the run:
  kWrongSum,      // the success report carries a wrong sum
  kFlashFailure,  // the failure report
  kSilentReport,  // no report (the segment is written)
  // New-type, on the n-th start command of the run:
  kNoStartConfirmation,  // `times` confirmations withheld (docs/modem-sim.md)
};

enum class AnnounceMoment {
  kSmallSeries,  // at the first 0x05 byte after the driver has been quiet for a second
  kPrefix,       // in place of the prefix request
};

struct LoaderFault {
  LoaderFaultKind kind = LoaderFaultKind::kSilent;
  int attempt = 1;
  int frame = 0;          // 1-238: wrong_request, silent, noise, lose_bytes, drop
  int bytes = 1;          // lose_bytes: 1-256
  int after_bytes = 128;  // drop: 0-255
  size_t version = 0;     // announce
  AnnounceMoment at = AnnounceMoment::kSmallSeries;
  int segment = 0;  // wrong_sum, flash_failure, silent_report
  int times = 1;    // no_start_confirmation
};

struct LoaderScenario {
  LoaderType type = LoaderType::kClassic;
  size_t version = 0;              // the built-in station loader it runs, 0-6
  std::filesystem::path received;  // empty: the received program is not written
  std::vector<LoaderFault> faults;

  // The fault of `kind` scripted for `attempt`, and for frame or segment `item` where
  // the kind has one.
  std::optional<LoaderFault> Find(LoaderFaultKind kind, int attempt, int item = 0) const;
  // The frame fault (wrong_request, silent, noise, lose_bytes, drop) of `frame` on
  // `attempt`.
  std::optional<LoaderFault> FrameFault(int attempt, int frame) const;
  // The announce fault of `attempt` at `at`.
  std::optional<LoaderFault> Announcement(int attempt, AnnounceMoment at) const;
};

// The classic protocol's most blocks: a program from 0x1200 to 0xFFFF.
inline constexpr int kMostBlocks = 238;
// The new-type protocol's segments lie below the station loader, from 0x1200.
inline constexpr int kSegmentCount = 111;

// `loader` is the object; a relative "received" is taken from `folder`.
LoaderScenario ParseLoaderScenario(const nlohmann::json& loader,
                                   const std::filesystem::path& folder);

// "wrong_request", "silent_prefix", ...
const char* LoaderFaultName(LoaderFaultKind kind);

}  // namespace modemsim
