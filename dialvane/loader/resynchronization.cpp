/*
 * Brings a classic-protocol station back into step by flooding it with filler bytes and reading
 * what it sends back. Synchronize repeats a round of small series, one large series, single bytes
 * and a 2 s silence check. Every character read is pushed into an announcement register, so a
 * fresh loader announcement throws NewLoaderAnnounced. Resynchronize alternates Synchronize with
 * WaitLastRequest until one of them returns something other than kClassicRequest. One counter of
 * rounds limits both loops, and running it out is the iterant desynchronization failure.
 */
#include "dialvane/loader/resynchronization.h"

#include "dialvane/loader/classic_protocol.h"
#include "dialvane/loader/loading_errors.h"
#include "dialvane/loader/station_loaders.h"

namespace dialvane {
namespace {

constexpr std::uint32_t kRounds = 5;
constexpr std::uint32_t kSmallSeries = 19;
constexpr std::uint32_t kSmallSeriesSize = 16;
constexpr std::uint32_t kLargeSeriesSize = 239;
constexpr std::uint32_t kSingleBytes = 270;
constexpr std::uint32_t kLastRequestFrames = 270;
constexpr std::uint32_t kNextRequestLimitMs = 2000;
constexpr std::uint32_t kLargeSeriesDrainMs = 5000;
constexpr std::uint32_t kFlowAbsentMs = 2000;
constexpr std::uint32_t kLastRequestQuietMs = 3000;

// The filler holds 256 bytes, so every send taken from it stays inside the array.
static_assert(kLargeSeriesSize <= kFillerBlockSize && kClassicBlockSize <= kFillerBlockSize);

void CountRound(std::uint32_t& counter) {
  // The counter is shared by reference between both loops of Resynchronize. Starting from 5, the
  // fifth counted round throws.
  if (--counter == 0) throw FatalLoadError(LoadingFailure::kIterantFrameDesynchronization);
}

// Sends `times` series of `size` filler bytes until the station answers one within
// 2 s; the answer is tested for an announcement.
void TransmitSeries(LoadingLine& line, const ProgramImage& image, CShiftRegister& announcement,
                    std::uint32_t times, std::uint32_t size, const char* progress,
                    const char* failure) {
  for (std::uint32_t series = 1; series <= times; ++series) {
    line.Send(image.filler.data(), size);
    line.ShowProgress(progress, series, times);
    line.port().port_timer.Start(kNextRequestLimitMs);
    // The first character ends the series. It is checked for an announcement, which throws
    // NewLoaderAnnounced.
    if (line.NextCharacter(failure)) {
      LoadingLine::CheckAnnouncement(announcement, line.last_character());
      return;
    }
  }
  throw FatalLoadError(LoadingFailure::kNoNextRequest);
}

void TransmitSmallSerieses(LoadingLine& line, const ProgramImage& image,
                           CShiftRegister& announcement) {
  TransmitSeries(line, image, announcement, kSmallSeries, kSmallSeriesSize,
                 "< transmitted small series (%3lu) of (%3lu) >",
                 "TransmitSmallSerieses() failure #1");
}

void TransmitLargeSeries(LoadingLine& line, const ProgramImage& image,
                         CShiftRegister& announcement) {
  line.Send(image.filler.data(), kLargeSeriesSize);
  line.ShowProgress("< transmitted large series >");
  // No answer is required here, and replies are read until the timer fires.
  line.port().port_timer.Start(kLargeSeriesDrainMs);
  while (line.NextCharacter("TransmitLargeSeries() failure #1"))
    LoadingLine::CheckAnnouncement(announcement, line.last_character());
}

void TransmitSingleBytes(LoadingLine& line, const ProgramImage& image,
                         CShiftRegister& announcement) {
  TransmitSeries(line, image, announcement, kSingleBytes, 1,
                 "< transmitted byte (%3lu) of (%3lu) >", "TransmitSingleBytes() failure #1");
}

// True when nothing arrives for 2 s.
bool FlowIsAbsent(LoadingLine& line, CShiftRegister& announcement) {
  line.ShowProgress("< waiting >");
  line.port().port_timer.Start(kFlowAbsentMs);
  bool arrived = false;
  while (line.NextCharacter("FlowIsAbsent() failure #1")) {
    arrived = true;
    LoadingLine::CheckAnnouncement(announcement, line.last_character());
  }
  return !arrived;
}

}  // namespace

std::uint8_t Synchronize(LoadingLine& line, const ProgramImage& image, std::uint32_t& counter) {
  CShiftRegister announcement(kLongestAnnouncement);
  for (;;) {
    TransmitSmallSerieses(line, image, announcement);
    TransmitLargeSeries(line, image, announcement);
    TransmitSingleBytes(line, image, announcement);
    // The last character received before the silence decides the outcome, and it came from an
    // earlier step of the round.
    if (FlowIsAbsent(line, announcement)) return line.last_character();
    CountRound(counter);
  }
}

std::uint8_t WaitLastRequest(LoadingLine& line, const ProgramImage& image) {
  ModemPort& port = line.port();
  // Each frame is one classic block of filler, for up to 270 frames.
  for (std::uint32_t frame = 1; frame <= kLastRequestFrames; ++frame) {
    line.Send(image.filler.data(), kClassicBlockSize);
    line.ShowProgress("< transmitted frame (%3lu) of (%3lu) >", frame, kLastRequestFrames);
    port.port_timer.Start(kLastRequestQuietMs);
    // A station that takes the frame without a word is still inside one.
    if (!line.NextCharacter("WaitLastRequest() failure #1")) return kClassicRequest;
    // Drains the reply, restarting the 3 s timer for each character, so the last character before
    // a quiet spell decides.
    do {
      port.port_timer.Start(kLastRequestQuietMs);
    } while (line.NextCharacter("WaitLastRequest() failure #1"));
    if (line.last_character() != kClassicRequest) return line.last_character();
  }
  throw FatalLoadError(LoadingFailure::kNoSuffixRequest);
}

void Resynchronize(LoadingLine& line, const ProgramImage& image) {
  std::uint32_t counter = kRounds;
  for (;;) {
    // A step that ends on anything but kClassicRequest completes the resynchronisation.
    if (Synchronize(line, image, counter) != kClassicRequest) return;
    if (WaitLastRequest(line, image) != kClassicRequest) return;
    CountRound(counter);
  }
}

}  // namespace dialvane
