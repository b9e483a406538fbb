#pragma once
// How a load goes wrong. The two loading protocols share one table of failure texts,
// and a failure travels as one of three exceptions, caught only by the loading loop
// of the "Load to" job (load_to.cpp):
//   RepeatableLoadError  the station can recover: the attempt may be repeated, after a
//                        resynchronisation of the line when the error asks for one;
//   FatalLoadError       the load ends;
//   NewLoaderAnnounced   the station turned out to run one of the newer loaders: the
//                        job switches to the new-type protocol.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

namespace dialvane {

enum class LoadingFailure : std::uint8_t {
  kNoStartingReply,           // fatal: the started program did not confirm
  kNoWritingCompletionReply,  // fatal: a segment was not acknowledged after 5 tries
  kNoSynchronizationReply,    // fatal: the new-type loader did not announce itself
  kLinkDisconnected,          // fatal: DSR or DCD dropped during any wait
  kStableInputNoise,          // fatal: the line never fell silent after a wrong character
  kNoNextRequest,             // fatal: the filler series of a resynchronisation went unanswered
  kNoPrefixRequest,           // repeatable, with resynchronisation
  kNoFrameRequest,            // repeatable, with resynchronisation
  kBadFrameRequest,           // repeatable; resynchronisation when the last character was "U"
  kNoSuffixRequest,           // repeatable in the suffix wait; fatal at a resynchronisation's end
  kBadSuffixRequest,          // repeatable; resynchronisation when the last character was "U"
  kIterantFrameDesynchronization,  // fatal: the resynchronisation gave up
  kCrcTransmissionTimeOut,         // fatal: the program sum did not leave within 3 s
  kIntendedForAnotherDevice,       // fatal: the station runs another loader than the file carries
};

inline constexpr std::size_t kLoadingFailureCount = 14;

// The failure's text as the job log shows it inside "< error: %s >" or
// "< fatal error: %s >".
std::string_view LoadingFailureText(LoadingFailure failure);

struct RepeatableLoadError {
  LoadingFailure failure;
  bool resynchronize;
};

struct FatalLoadError {
  explicit FatalLoadError(LoadingFailure failure) : text(LoadingFailureText(failure)) {}
  explicit FatalLoadError(std::string failure_text) : text(std::move(failure_text)) {}
  std::string text;
};

struct NewLoaderAnnounced {
  std::size_t index;  // the station loader (0 to 6) whose announcement was heard
};

}  // namespace dialvane
