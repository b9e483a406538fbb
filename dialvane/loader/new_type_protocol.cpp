/*
 * Runs the new-type loading protocol. PerformNewTypeLoading checks the announced loader against
 * the image's, sends each segment through PerformNewTypeLoadingOfBlock, then sends the start
 * command and waits for its confirmation. Each segment try sends the prepared command and watches
 * a shift register for the report's start. It then hands the rest of the report to
 * CompleteReportReceiving, which matches it against the segment number and checksum. A failed try
 * or a silent start wait runs PerformNewTypeSynchronization, which sends filler bytes until the
 * file's loader announces itself again. Every wait runs under the port timer started just before
 * it.
 */
#include "dialvane/loader/new_type_protocol.h"

#include <array>
#include <span>

#include "dialvane/loader/loading_errors.h"
#include "dialvane/loader/segment_command.h"
#include "dialvane/loader/station_loaders.h"

namespace dialvane {
namespace {

constexpr std::uint32_t kSegmentTries = 5;
constexpr std::uint32_t kSegmentReportLimitMs = 5000;
constexpr std::uint32_t kStartWaits = 3;
constexpr std::uint32_t kStartReplyLimitMs = 3000;
constexpr std::uint32_t kSynchronizationTries = 3;
constexpr std::uint32_t kSynchronizationLimitMs = 3000;
constexpr std::uint32_t kStartReplyRegisterLength = 22;

// Each register is at least as long as the text tested against it, so the whole text can be held
// for EndsWith.
static_assert(kProgramStarted.size() <= kStartReplyRegisterLength);
static_assert(kSegmentReportStart.size() <= kSegmentReplyRegisterLength);

// The command being sent. It stays here while the port writes it, and it is the only
// one: the port thread sends one segment at a time.
std::array<std::uint8_t, kSegmentCommandSize> segment_command;

}  // namespace

void PerformNewTypeLoading(LoadingLine& line, const ProgramImage& image,
                           std::size_t detected_loader) {
  // The load is refused before anything is sent when the station announced a loader other than the
  // one the file carries.
  if (detected_loader != image.loader_index) {
    throw FatalLoadError(LoadingFailure::kIntendedForAnotherDevice);
  }
  const std::uint32_t count = NewTypeSegmentCount(image.first_address);
  for (std::uint32_t k = 0; k < count; ++k) {
    line.ShowProgress("< transmitted segment (%02lX) of (%02lX) >", k + 1ul, count);
    PerformNewTypeLoadingOfBlock(line, image, k);
  }

  ModemPort& port = line.port();
  port.AbortWriting();
  port.WritePort(kStartNewProgram.data(), static_cast<std::uint32_t>(kStartNewProgram.size()));
  CShiftRegister reply(kStartReplyRegisterLength);
  // There are up to 3 waits of 3 s each. After each silent wait the station is resynchronised, and
  // only the confirmation text ends the protocol.
  for (std::uint32_t wait = 0; wait < kStartWaits; ++wait) {
    port.port_timer.Start(kStartReplyLimitMs);
    while (line.NextCharacter("PerformNewTypeLoading() failure #1")) {
      reply.Push(line.last_character());
      if (reply.EndsWith(kProgramStarted)) return;
    }
    // The start command is not repeated: a station that missed it is asked only to
    // show that it is still there.
    PerformNewTypeSynchronization(line, image);
  }
  throw FatalLoadError(LoadingFailure::kNoStartingReply);
}

void PerformNewTypeLoadingOfBlock(LoadingLine& line, const ProgramImage& image, std::uint32_t k) {
  const std::span<const std::uint8_t, kSegmentSize> segment(image.bytes.data() + SegmentAddress(k),
                                                            kSegmentSize);
  // The command is built once, and its sum is the one every report for this segment must carry.
  const std::uint16_t sum = BuildSegmentCommand(k, segment, segment_command);
  ModemPort& port = line.port();
  CShiftRegister reply(kSegmentReplyRegisterLength);
  for (std::uint32_t attempt = 0; attempt < kSegmentTries; ++attempt) {
    line.Send(segment_command.data(), kSegmentCommandSize);
    // The register is cleared on every try, so characters left over from the previous try cannot
    // complete a match.
    reply.Clear();
    port.port_timer.Start(kSegmentReportLimitMs);
    bool written = false;
    while (line.NextCharacter("PerformNewTypeLoadingOfBlock() failure #1")) {
      reply.Push(line.last_character());
      if (reply.EndsWith(kSegmentReportStart)) {
        written = CompleteReportReceiving(line, k, sum);
        break;
      }
    }
    if (written) return;
    // This also runs after the fifth failed try, just before the refusal.
    PerformNewTypeSynchronization(line, image);
  }
  throw FatalLoadError(LoadingFailure::kNoWritingCompletionReply);
}

bool CompleteReportReceiving(LoadingLine& line, std::uint32_t k, std::uint16_t sum) {
  std::array<char, kSegmentReportTextSize> text{};
  std::size_t size = 0;
  // Reading stops once text.size() - 1 characters are held or when the timer fires.
  while (size + 1 < text.size() && line.NextCharacter("CompleteReportReceiving() failure #1")) {
    text[size++] = static_cast<char>(line.last_character());
    // The whole text so far is rescanned after each character, so a report is recognised on the
    // character that completes it.
    switch (ScanSegmentReport(std::string_view(text.data(), size), k, sum)) {
      case SegmentReport::kWritten:
        return true;
      case SegmentReport::kFlashFailure:
        throw FatalLoadError(FlashFailureText(k));
      case SegmentReport::kIncomplete:
        break;
    }
  }
  return false;
}

void PerformNewTypeSynchronization(LoadingLine& line, const ProgramImage& image) {
  // The register is fresh for each call, so characters read before this synchronisation cannot
  // count as an announcement.
  CShiftRegister announcement(kLongestAnnouncement);
  for (std::uint32_t attempt = 0; attempt < kSynchronizationTries; ++attempt) {
    line.Send(image.filler.data(), 1);
    line.port().port_timer.Start(kSynchronizationLimitMs);
    while (line.NextCharacter("PerformNewTypeSynchronization() failure #1")) {
      announcement.Push(line.last_character());
      const int announced = LoadingLine::AnnouncedIn(announcement);
      if (announced < 0) continue;
      // Returns as soon as the file's loader is announced, without reading the rest of the
      // station's output.
      if (static_cast<std::size_t>(announced) == image.loader_index) return;
      throw FatalLoadError(LoadingFailure::kIntendedForAnotherDevice);
    }
  }
  throw FatalLoadError(LoadingFailure::kNoSynchronizationReply);
}

}  // namespace dialvane
