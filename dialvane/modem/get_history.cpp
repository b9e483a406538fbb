#include "dialvane/modem/get_history.h"

#include <cstdio>
#include <string>

#include "common/fatal.h"
#include "dialvane/modem/dial_command.h"
#include "dialvane/modem/history_progress.h"
#include "dialvane/modem/prepare_modem.h"
#include "dialvane/modem/station_text.h"
#include "dialvane/modem/wait_connection.h"

namespace dialvane {
namespace {

std::string Heading(const GetHistoryJob& command) {
  char limits[64];
  std::snprintf(limits, sizeof limits, " , %u , %u  ...  ", command.connect_attempts,
                command.tries_per_segment);
  return "Get History from " + StationNumberText(command.phone) +
         StationNameSuffix(command.station) + limits;
}

std::string SegmentHeading(std::uint32_t segment) {
  char text[48];
  std::snprintf(text, sizeof text, "\n\nReceiving segment #%u  ...  ", segment);
  return text;
}

// One wait of a segment's reply for the next character; false when the wait ended it,
// with `failure` set and logged.
bool NextCharacter(JobContext& job, SegmentFailure timer_failure, SegmentFailure& failure,
                   const char* fatal_text) {
  ModemPort& port = job.port();
  const WaitHandle timer = port.port_timer.Handle();
  const WaitHandle ready = port.WaitFor(port.CharacterReady(), timer, port.line.any_off.Handle());
  port.last_wait_result = ready;
  if (ready == port.CharacterReady()) {
    port.ReadPort();
    return true;
  }
  if (ready == timer) {
    failure = timer_failure;
  } else if (ready == port.line.any_off.Handle()) {
    failure = SegmentFailure::kDisconnected;
  } else {
    common::Fatal(fatal_text);
  }
  job.Log(SegmentFailureText(failure));
  return false;
}

// The end of the job whichever way it went: the call is released.
void HangUp(JobContext& job) {
  job.port().SetDsrFlowControl(false);
  job.port().AbortCall();
}

void ReportFailure(JobContext& job, std::uint64_t number) {
  job.reports().Send(monitorlink::kCallResults, CallResultRecord(number, kCodeHistoryFailed));
}

// One connect attempt; answers whether the call stands. False with `fatal` set when
// the modem refused to be prepared.
bool Dial(JobContext& job, ModemState& modem, const GetHistoryJob& command, bool& fatal) {
  job.Log("\n\nDialing to " + StationNumberText(command.phone) +
          StationNameSuffix(command.station) + "  ...  ");
  if (!PrepareModem(job, modem, true)) {
    fatal = true;
    return false;
  }
  // Kept here, so it outlives the write until the check after the dial result.
  const std::string dial = DialCommand(command.phone);
  job.port().WritePort(dial.data(), static_cast<std::uint32_t>(dial.size()));
  // Each attempt's failure reaches only the job log: the monitor learns the end.
  WaitConnection(job, modem, kDialResultLimitMs, 0);
  job.AbortUnfinishedWrite("  //  Modem had not listen to the end.");
  return modem.connected;
}

// One request for `segment`: the request, its header, its body. Answers the total
// the header announced when the segment came whole, 0 otherwise.
std::uint32_t RequestSegment(JobContext& job, HistoryBuffer& history, std::uint32_t segment,
                             SegmentFailure& failure) {
  ModemPort& port = job.port();
  job.Log(SegmentHeading(segment));
  const std::string request = SegmentRequest(segment);
  port.WritePort(request.data(), static_cast<std::uint32_t>(request.size()));
  port.port_timer.Start(kSegmentReplyLimitMs);
  const std::uint32_t total = WaitSegmentHeader(job, segment, failure);
  port.AbortWriting();
  if (total == 0) return 0;
  if (!WaitSegmentBody(job, history.Segment(segment), failure)) return 0;
  job.Log("< OK >");
  return total;
}

}  // namespace

std::uint32_t WaitSegmentHeader(JobContext& job, std::uint32_t segment, SegmentFailure& failure) {
  SegmentHeaderWatch watch(segment);
  job.Log(WantedHeadersLine(segment));
  for (;;) {
    if (!NextCharacter(job, SegmentFailure::kNoHeader, failure, "WaitSegmentHeader() failure #1"))
      return 0;
    const std::uint32_t total = watch.Push(job.port().new_character.current);
    if (total != 0) return total;
  }
}

bool WaitSegmentBody(JobContext& job, std::span<std::uint8_t> place, SegmentFailure& failure) {
  SegmentBodyReader body(place);
  for (;;) {
    if (!NextCharacter(job, SegmentFailure::kNoBody, failure, "WaitSegmentBody() failure #1"))
      return false;
    switch (body.Push(job.port().new_character.current)) {
      case SegmentBodyReader::State::kGood:
        return true;
      case SegmentBodyReader::State::kBadCheckByte:
        failure = SegmentFailure::kBadCheckByte;
        job.Log(SegmentFailureText(failure));
        return false;
      case SegmentBodyReader::State::kBody:
      case SegmentBodyReader::State::kCheckByte:
        break;
    }
  }
}

void GetHistory(JobContext& job, ModemState& modem, HistoryBuffer& history,
                const GetHistoryJob& command) {
  job.Log(Heading(command));
  if (!PrepareModem(job, modem, false)) {
    ReportFailure(job, command.phone);
    return;
  }
  job.Log("< started >");
  HistoryProgress progress(command.connect_attempts, command.tries_per_segment);
  for (;;) {
    switch (progress.Next()) {
      case HistoryStep::kGiveUp:
        job.Log("\n\nAborted by connect limit.");
        ReportFailure(job, command.phone);
        HangUp(job);
        return;
      case HistoryStep::kDial: {
        bool fatal = false;
        const bool connected = Dial(job, modem, command, fatal);
        if (fatal) {
          job.Log("\n\nAborted by fatal error.");
          ReportFailure(job, command.phone);
          HangUp(job);
          return;
        }
        progress.Dialled(connected);
        break;
      }
      case HistoryStep::kReconnect:
        job.Log("\n\nAdvisably to reconnection.");
        HangUp(job);
        break;
      case HistoryStep::kRequestSegment: {
        SegmentFailure failure = SegmentFailure::kNoHeader;
        const std::uint32_t total = RequestSegment(job, history, progress.segment(), failure);
        if (total == 0) {
          // The call is gone, and with it DSR: output held back by DSR would keep the
          // next dial command from ever reaching the modem.
          if (failure == SegmentFailure::kDisconnected) job.port().SetDsrFlowControl(false);
          progress.SegmentFailed(failure);
        } else {
          progress.SegmentReceived(total);
        }
        break;
      }
      case HistoryStep::kComplete:
        job.Log("\n\nCompleted successfully.");
        HangUp(job);
        job.reports().History(command.phone, history.Segments(progress.total()));
        return;
    }
  }
}

}  // namespace dialvane
