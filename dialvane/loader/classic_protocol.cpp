/*
 * Drives the station's resident loader with the classic protocol. BeginAttemptToLoad sends the
 * block count, the blocks from the top down and the program sum, each only after the matching
 * request from WaitPrefixRequest, WaitFrameRequest or WaitSuffixRequest. Each wait restarts
 * port_timer with its own limit. After a wrong character, WaitNewLoaderReply lets the line settle
 * before the attempt is failed.
 */
#include "dialvane/loader/classic_protocol.h"

#include "common/fatal.h"
#include "dialvane/loader/loading_errors.h"
#include "dialvane/loader/station_loaders.h"
#include "dialvane/sync/waitable_timer.h"

namespace dialvane {
namespace {

constexpr std::uint32_t kPrefixRequestLimitMs = 10000;
constexpr std::uint32_t kFrameRequestLimitMs = 5000;
constexpr std::uint32_t kSuffixRequestLimitMs = 5000;
constexpr std::uint32_t kSumTransmissionLimitMs = 3000;
constexpr std::uint32_t kNoiseLimitMs = 10000;
constexpr std::uint32_t kQuietMs = 2000;

// The frame and the suffix request: one character, which must be `expected`.
void WaitRequest(LoadingLine& line, std::uint32_t limit_ms, std::uint8_t expected,
                 LoadingFailure none, LoadingFailure bad, const char* failure) {
  line.port().port_timer.Start(limit_ms);
  // No character came before the limit, so the attempt may be repeated after a resynchronisation.
  if (!line.NextCharacter(failure)) throw RepeatableLoadError{none, true};
  if (line.last_character() == expected) return;
  // Lets the line settle first; this restarts port_timer and can itself throw a fatal error.
  WaitNewLoaderReply(line);
  // A "U" heard while settling means the station is asking for a frame again: its
  // count of bytes and ours have gone apart.
  throw RepeatableLoadError{bad, line.last_character() == kClassicRequest};
}

// Waits until the program sum has been completely written, reading and dropping what
// arrives meanwhile.
void WaitSumWritten(LoadingLine& line) {
  ModemPort& port = line.port();
  port.port_timer.Start(kSumTransmissionLimitMs);
  const WaitHandle written = port.write_record.Handle();
  const WaitHandle timer = port.port_timer.Handle();
  for (;;) {
    const WaitHandle ready =
        port.WaitFor(written, port.CharacterReady(), timer, port.line.any_off.Handle());
    port.last_wait_result = ready;
    // Only the completion of the recorded write ends the wait; characters that arrive meanwhile
    // are read and dropped, and the wait resumes under the same 3 s limit.
    if (ready == written) return;
    if (ready == port.CharacterReady()) {
      port.ReadPort();
    } else if (ready == timer) {
      throw FatalLoadError(LoadingFailure::kCrcTransmissionTimeOut);
    } else if (ready == port.line.any_off.Handle()) {
      throw FatalLoadError(LoadingFailure::kLinkDisconnected);
    } else {
      common::Fatal("BeginAttemptToLoad() failure #1");
    }
  }
}

}  // namespace

std::uint8_t ClassicBlockCount(std::uint32_t first_address) {
  // For example, a program from 0x2000 gives (0x10000 - 0x2000) / 256 = 224 blocks, taking the
  // space to end at 0xFFFF as block 1 shows.
  return static_cast<std::uint8_t>((kProgramSpaceSize - first_address) / kClassicBlockSize);
}

std::uint32_t ClassicBlockAddress(std::uint32_t i) {
  // With 224 blocks, block 224 starts at 0x10000 - 224 * 256 = 0x2000, the program's first
  // address.
  return kProgramSpaceSize - i * kClassicBlockSize;
}

void BeginAttemptToLoad(LoadingLine& line, const ProgramImage& image) {
  WaitPrefixRequest(line, kPrefixRequestLimitMs);
  const std::uint8_t count = ClassicBlockCount(image.first_address);
  line.SendByte(count);
  // Blocks run from the top down, so the last block sent is the lowest one.
  for (std::uint32_t i = 1; i <= count; ++i) {
    WaitFrameRequest(line, kFrameRequestLimitMs);
    line.ShowProgress("< transmitted block (%3lu) of (%3lu) >", i, count);
    line.Send(image.bytes.data() + ClassicBlockAddress(i), kClassicBlockSize);
  }
  // The station's suffix request is the program sum itself, which the driver then echoes back.
  WaitSuffixRequest(line, kSuffixRequestLimitMs, image.program_sum);
  line.SendByte(image.program_sum);
  WaitSumWritten(line);
}

void WaitPrefixRequest(LoadingLine& line, std::uint32_t limit_ms) {
  line.port().port_timer.Start(limit_ms);
  CShiftRegister announcement(kLongestAnnouncement);
  for (;;) {
    if (!line.NextCharacter("WaitPrefixRequest() failure #1")) {
      throw RepeatableLoadError{LoadingFailure::kNoPrefixRequest, true};
    }
    if (line.last_character() == kClassicRequest) return;
    // Every character other than "U" is fed to the announcement register, so a newer loader's
    // announcement can be recognised while waiting.
    LoadingLine::CheckAnnouncement(announcement, line.last_character());
  }
}

void WaitFrameRequest(LoadingLine& line, std::uint32_t limit_ms) {
  WaitRequest(line, limit_ms, kClassicRequest, LoadingFailure::kNoFrameRequest,
              LoadingFailure::kBadFrameRequest, "WaitFrameRequest() failure #1");
}

void WaitSuffixRequest(LoadingLine& line, std::uint32_t limit_ms, std::uint8_t program_sum) {
  WaitRequest(line, limit_ms, program_sum, LoadingFailure::kNoSuffixRequest,
              LoadingFailure::kBadSuffixRequest, "WaitSuffixRequest() failure #1");
}

void WaitNewLoaderReply(LoadingLine& line) {
  ModemPort& port = line.port();
  CShiftRegister announcement(kLongestAnnouncement);
  // Seeded with the unexpected character, so an announcement that started with it is still
  // recognised.
  announcement.Push(line.last_character());
  port.port_timer.Start(kNoiseLimitMs);
  CWaitableTimer quiet;
  const WaitHandle noise_limit = port.port_timer.Handle();
  for (;;) {
    // Restarted on every pass, so it fires only after 2 s with no character, while port_timer
    // bounds the whole drain at 10 s.
    quiet.Start(kQuietMs);
    const WaitHandle ready = port.WaitFor(port.CharacterReady(), quiet.Handle(), noise_limit,
                                          port.line.any_off.Handle());
    port.last_wait_result = ready;
    if (ready == port.CharacterReady()) {
      port.ReadPort();
      LoadingLine::CheckAnnouncement(announcement, line.last_character());
    } else if (ready == quiet.Handle()) {
      return;
    } else if (ready == noise_limit) {
      throw FatalLoadError(LoadingFailure::kStableInputNoise);
    } else if (ready == port.line.any_off.Handle()) {
      throw FatalLoadError(LoadingFailure::kLinkDisconnected);
    } else {
      common::Fatal("WaitNewLoaderReply() failure #1");
    }
  }
}

}  // namespace dialvane
