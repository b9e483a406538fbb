/*
 * Runs the Load to job. LoadTo logs the heading and reads the file, LoadProgram dials and hangs
 * up, LoadOverCall wakes the loader and catches the protocol exceptions, and LoadClassic repeats
 * classic attempts with resynchronisation between them. RepeatableLoadError is handled only inside
 * LoadClassic, NewLoaderAnnounced switches to the new-type protocol, and a FatalLoadError from
 * either path ends the load with a log line.
 */
#include "dialvane/loader/load_to.h"

#include <cstdio>
#include <filesystem>
#include <string>

#include "dialvane/loader/classic_protocol.h"
#include "dialvane/loader/loading_errors.h"
#include "dialvane/loader/loading_line.h"
#include "dialvane/loader/new_type_protocol.h"
#include "dialvane/loader/program_reader.h"
#include "dialvane/loader/resynchronization.h"
#include "dialvane/modem/dial_command.h"
#include "dialvane/modem/prepare_modem.h"
#include "dialvane/modem/wait_connection.h"

namespace dialvane {
namespace {

// What a station's loader waits for before it asks for anything.
constexpr std::string_view kLoaderWakeUp = "#US~";

std::string Heading(const LoadToJob& command) {
  char text[96];
  std::snprintf(text, sizeof text, "Load to +%llu, %lu, ",
                static_cast<unsigned long long>(command.phone),
                static_cast<unsigned long>(command.loader_attempts));
  // For example, phone 12345 with 3 attempts and "a.bin" gives "Load to +12345, 3, a.bin  ...  ".
  return text + command.file_name + "  ...  ";
}

std::string AttemptHeading(std::uint32_t attempt) {
  char text[48];
  std::snprintf(text, sizeof text, "\n\nBegin attempt #%lu  ...  ",
                static_cast<unsigned long>(attempt));
  return text;
}

void LogFatal(JobContext& job, const FatalLoadError& error) {
  job.Log("< fatal error: " + error.text + " >");
  job.Log("\n\nLoading aborted ( fatal error ).");
}

void LogCompleted(JobContext& job) {
  job.Log("< done >");
  job.Log("\n\nLoading completed.");
}

// The classic attempts; returns when they are over, one way or the other, unless a
// new-type loader announces itself.
void LoadClassic(LoadingLine& line, const ProgramImage& image, std::uint32_t attempt_limit) {
  JobContext& job = line.job();
  for (std::uint32_t attempt = 1;;) {
    job.Log(AttemptHeading(attempt));
    line.RememberProgressPosition();
    try {
      BeginAttemptToLoad(line, image);
      line.EraseProgress();
      LogCompleted(job);
      return;
    } catch (const RepeatableLoadError& error) {
      line.EraseProgress();
      job.Log("< error: " + std::string(LoadingFailureText(error.failure)) + " >");
      // With a limit of 3, attempts 1 to 3 run and the third error aborts; a limit of 0 aborts
      // after the first error.
      if (attempt >= attempt_limit) {
        job.Log("\n\nLoading aborted ( attempt limit expired ).");
        return;
      }
      ++attempt;
      job.Log("\n\nBegin resynchronization   ...  ");
      // Without a resynchronisation, the line is only nudged by the byte sent below.
      if (error.resynchronize) {
        line.RememberProgressPosition();
        Resynchronize(line, image);
        line.EraseProgress();
        job.Log("< done >");
      } else {
        job.Log("< not necessary >");
      }
      // One more than the station's last character: after a resynchronisation that
      // ended on the station's suffix request this is a sum that cannot be right, and
      // the station starts over with a prefix request.
      line.SendByte(static_cast<std::uint8_t>(line.last_character() + 1));
    }
  }
}

}  // namespace

void LoadOverCall(JobContext& job, const ProgramImage& image, std::uint32_t attempt_limit) {
  LoadingLine line(job);
  try {
    line.Send(kLoaderWakeUp);
    try {
      LoadClassic(line, image, attempt_limit);
    } catch (const NewLoaderAnnounced& announced) {
      line.EraseProgress();
      job.Log("< stopped: new type loader reply detected >");
      job.Log("\n\nBegin new type loading  ...  ");
      line.RememberProgressPosition();
      PerformNewTypeLoading(line, image, announced.index);
      line.EraseProgress();
      LogCompleted(job);
    }
  } catch (const FatalLoadError& error) {
    line.EraseProgress();
    LogFatal(job, error);
  }
  // Runs after every outcome caught above, success included.
  job.port().AbortWriting();
}

void LoadProgram(JobContext& job, ModemState& modem, const ProgramImage& image,
                 std::uint64_t number, std::uint32_t attempt_limit) {
  // When the modem cannot be prepared, nothing is dialled and there is no hang-up.
  if (!PrepareModem(job, modem, true)) return;
  ModemPort& port = job.port();
  // Kept here, so it outlives the write until the check after the dial result.
  const std::string dial = DialCommand(number);
  port.WritePort(dial.data(), static_cast<std::uint32_t>(dial.size()));
  WaitConnection(job, modem, kDialResultLimitMs, 0);
  job.AbortUnfinishedWrite("  //  Modem had not listen to the end.");
  // Without a connection nothing is loaded, but flow control is still reset and the call aborted.
  if (modem.connected) LoadOverCall(job, image, attempt_limit);
  port.SetDsrFlowControl(false);
  port.AbortCall();
}

void LoadTo(JobContext& job, ModemState& modem, ProgramImage& image, const LoadToJob& command,
            const std::filesystem::path& folder) {
  job.Log(Heading(command));
  const std::filesystem::path file(command.file_name);
  const std::string refusal = ReadProgramFile(
      file.is_relative() && !folder.empty() ? (folder / file).string() : command.file_name, image);
  // A refusal from reading is the job's last log line, and nothing is dialled.
  if (!refusal.empty()) {
    job.Log(refusal);
    return;
  }
  LoadProgram(job, modem, image, command.phone, command.loader_attempts);
}

}  // namespace dialvane
