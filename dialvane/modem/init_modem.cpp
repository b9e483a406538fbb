/*
 * Runs the modem initialisation through private steps that all go through WriteToPort and
 * SayAndWait. These issue one overlapped request at a time and wait for it or for the deadline_
 * timer that the current phase started. A step fails by throwing InitFailure with its text, and
 * RunOnPort catches it in one place. JobStopped only erases the progress and clears port_ on its
 * way out of Run. port_ is set only while Run is active, and every helper relies on it.
 */
#include "dialvane/modem/init_modem.h"

#include <cstddef>
#include <cstdio>
#include <span>
#include <string>

#include "common/fatal.h"
#include "dialvane/modem/line_settings.h"
#include "dialvane/serial/job_stop.h"
#include "dialvane/serial/traffic_trace.h"

namespace dialvane {
namespace {

constexpr std::uint32_t kPortTuningMs = 2000;
constexpr std::uint32_t kLineSettingMs = 3000;
constexpr std::uint32_t kRestartPhaseMs = 60000;
constexpr std::uint32_t kCommandPauseMs = 11;
constexpr std::uint32_t kEchoLeadMs = 101;  // before each step whose reply is traced
constexpr std::uint32_t kRestartTickMs = 201;
// 100 ticks of 201 ms make the restart wait 20100 ms, all of it taken from the 60000 ms of the
// phase's deadline.
constexpr unsigned long kRestartTicks = 100;
constexpr std::uint32_t kFailureSettleMs = 2000;

// The error number for a write that the deadline overtook.
constexpr std::uint32_t kWriteNotCompleted = 10;

constexpr std::uint32_t kPurgeAll = kPurgeTxAbort | kPurgeRxAbort | kPurgeTxClear | kPurgeRxClear;

// Checked at compile time; the longest reply, the four-line +WBHV read-back, is 38 of the 40
// bytes.
constexpr bool RepliesFitTheRegister() {
  for (const ModemSetting& step : kInterfaceSettings) {
    if (step.reply.size() > kInitReplyRegisterLength) return false;
  }
  for (const ModemSetting& step : kModemSettings) {
    if (step.reply.size() > kInitReplyRegisterLength) return false;
  }
  return kIdentityCheck.reply.size() <= kInitReplyRegisterLength;
}
static_assert(RepliesFitTheRegister(), "a reply longer than the register is never recognised");

// How a step fails the procedure: its text travels up to Run.
struct InitFailure {
  std::string text;
};

std::string FormatNumber(const char* format, unsigned long value) {
  char text[64];
  std::snprintf(text, sizeof text, format, value);
  return text;
}

[[noreturn]] void Fail(std::uint32_t error) {
  // Error 12 becomes "< modem error #12 >".
  throw InitFailure{FormatNumber("< modem error #%lu >", error)};
}

}  // namespace

ModemInitializer::ModemInitializer(ModemState& modem) : modem_(modem) {}

void ModemInitializer::Run(JobContext& job) {
  ModemPort& port = job.port();
  // With no port, an error is reported, but ModemState::error_text stays as it was and nothing is
  // thrown.
  if (!port.PortSelected()) {
    job.Log("< no port selected >");
    job.reports().ModemStatusError();
    return;
  }
  port_ = &port;
  previous_echoed_ = 0;
  high_level_column_ = port.screen().Column(Console::kHighLevel);
  try {
    RunOnPort(job);
  } catch (const JobStopped&) {
    // The port is left to the one who stops the job; only the progress goes.
    EraseHighLevelProgress();
    port_ = nullptr;
    throw;
  }
  port_ = nullptr;
}

void ModemInitializer::RunOnPort(JobContext& job) {
  ModemPort& port = *port_;
  try {
    bool port_tuned = true;
    try {
      // A failure at any step of the first port tuning leads to baud-rate tuning, which ends by
      // tuning the port again; a failure there reaches the outer catch.
      TunePort();
    } catch (const InitFailure&) {
      // Whatever the step: the modem is taken to be at another line setting.
      port_tuned = false;
    }
    if (!port_tuned) TuneBaudRate();
    RestartAndSet();
    job.Log("< OK >");
    modem_.error_text.clear();
    job.reports().ModemStatusOk();
  } catch (const InitFailure& failure) {
    EraseHighLevelProgress();
    // The purge ends pending requests, and the port then takes the same configuration TunePort
    // sets.
    PurgePort();
    port.ConfigurePort(kWorkingBaudRate, 8, 0, 0, 2);
    port.Sleep(kFailureSettleMs);
    job.Log(failure.text);
    modem_.error_text = failure.text;
    job.reports().ModemStatusError();
  }
  // Reached on success and failure alike but not on a stopped job, so only here are the line watch
  // and the reader re-armed.
  port.UpdateLineState();
  port.ReadPort();
}

void ModemInitializer::TunePort() {
  PurgePort();
  port_->Sleep(100);
  // DTR is dropped for 100 ms and raised again before the line is configured.
  port_->ClearDTR();
  port_->Sleep(100);
  port_->SetDTR();
  port_->Sleep(100);
  port_->ConfigurePort(kWorkingBaudRate, 8, 0, 0, 2);

  // One 2000 ms deadline covers the whole phase, and the 1000 ms pause after the Escape already
  // uses half of it.
  deadline_.Start(kPortTuningMs);
  WriteToPort(kTuneEscape, kCommandPauseMs);
  port_->Sleep(1000);
  WriteToPort(kTuneBreak, kCommandPauseMs);
  WriteToPort(kTuneResultCodes, kCommandPauseMs);
  for (const ModemSetting& step : kInterfaceSettings)
    SayAndWait(step);
}

void ModemInitializer::TuneBaudRate() {
  Screen& screen = port_->screen();
  screen.WriteText(Console::kLowLevel, "\n\n\nBaud rate tuning  ...  ");
  low_level_column_ = screen.Column(Console::kLowLevel);
  PurgePort();

  for (std::size_t i = 0; i < kLineSettings.size(); ++i) {
    const LineSetting& setting = kLineSettings[i];
    // i runs from 0 to 99, so the figures shown go from 00% to 99%; 100% is written only after the
    // final port tuning.
    ShowProgress(Console::kLowLevel, low_level_column_, "< %02lu%% >", i);
    ShowProgress(Console::kHighLevel, high_level_column_, "< Baud rate tuning: %02lu%% >", i);
    // RTS held on: no flow control yet, whatever the modem expects.
    port_->ConfigurePort(setting.baud_rate, setting.data_bits, setting.parity, setting.stop_bits,
                         1);
    // Each setting gets a fresh 3000 ms for its two writes. Nothing is read here, so whatever the
    // modem answers is discarded by the purge at the start of TunePort.
    deadline_.Start(kLineSettingMs);
    WriteToPort(kTuneBreak, setting.pause_ms);
    WriteToPort(kSwitchToWorkingLine, setting.pause_ms);
  }
  EraseHighLevelProgress();

  TunePort();
  screen.SetColumn(Console::kLowLevel, low_level_column_);
  screen.WriteText(Console::kLowLevel, "< 100% >");
}

void ModemInitializer::RestartAndSet() {
  Screen& screen = port_->screen();
  // Started before the restart commands, so after the 20100 ms of waiting about 39.9 s remain for
  // the 26 settings, the alarm line and the identity check.
  deadline_.Start(kRestartPhaseMs);
  screen.WriteText(Console::kLowLevel, "\n\n\nModem restarting  ...  ");
  low_level_column_ = screen.Column(Console::kLowLevel);
  WriteToPort(kSelectClassB, kCommandPauseMs);
  WriteToPort(kStoreAndRestart, kCommandPauseMs);

  // The modem says nothing while it restarts: wait it out.
  for (unsigned long tick = 1; tick <= kRestartTicks; ++tick) {
    port_->Sleep(kRestartTickMs);
    ShowProgress(Console::kLowLevel, low_level_column_, "< %02lu%% >", tick);
    ShowProgress(Console::kHighLevel, high_level_column_, "< Modem restarting: %02lu%% >", tick);
  }
  screen.WriteText(Console::kLowLevel, "\n");
  EraseHighLevelProgress();

  for (const ModemSetting& step : kModemSettings)
    SayAndWait(step);
  WriteToPort(kAlarmClearingLine, kCommandPauseMs);
  SayAndWait(kIdentityCheck);
}

void ModemInitializer::WriteToPort(std::string_view text, std::uint32_t pause_ms) {
  SerialPort& port = port_->port();
  // The texts are constants: they outlive the write, as a pending write needs.
  const std::span<const std::uint8_t> bytes(reinterpret_cast<const std::uint8_t*>(text.data()),
                                            text.size());
  switch (port.Write(write_request_, bytes)) {
    case IoStart::kCompleted:
      // An immediate completion sets the event by hand, so the wait below treats it like a pending
      // write that has finished.
      write_request_.Set();
      break;
    case IoStart::kPending:
      break;
    case IoStart::kFailed:
      common::Fatal("WriteToPort() in InitModemProcedure() failure #2");
  }
  // Index 0 is the write and 1 is the deadline.
  const std::size_t ready = port_->WaitForJob({write_request_.Handle(), deadline_.Handle()});
  if (ready == 1) {
    // The purge ends the write that is still pending before the failure is thrown.
    PurgePort();
    Fail(kWriteNotCompleted);
  }
  if (ready != 0) common::Fatal("WriteToPort() in InitModemProcedure() failure #1");
  std::uint32_t written = 0;
  if (!port.GetResult(write_request_, written)) {
    common::Fatal("WriteToPort() in InitModemProcedure() failure #2");
  }
  // A short write is fatal, not a step failure.
  if (written != text.size()) common::Fatal("WriteToPort() in InitModemProcedure() failure #3");
  if (pause_ms != 0) port_->Sleep(pause_ms);
}

void ModemInitializer::SayAndWait(const ModemSetting& step) {
  if (step.echo) port_->Sleep(kEchoLeadMs);
  WriteToPort(step.command, kCommandPauseMs);
  // Cleared only after the command is written, so bytes left from an earlier step cannot complete
  // this reply.
  reply_.Clear();
  SerialPort& port = port_->port();
  // One byte per read, so the step ends on exactly the byte that completes the reply's tail.
  for (;;) {
    switch (port.Read(read_request_, &received_)) {
      case IoStart::kCompleted:
        read_request_.Set();
        break;
      case IoStart::kPending:
        break;
      case IoStart::kFailed:
        common::Fatal("SayAndWait() in InitModemProcedure() failure #2");
    }
    const std::size_t ready = port_->WaitForJob({read_request_.Handle(), deadline_.Handle()});
    if (ready == 1) {
      // The purge also ends the pending read, which would otherwise fill `received_`
      // later.
      PurgePort();
      Fail(step.error);
    }
    if (ready != 0) common::Fatal("SayAndWait() in InitModemProcedure() failure #1");
    std::uint32_t transferred = 0;
    if (!port.GetResult(read_request_, transferred)) {
      common::Fatal("SayAndWait() in InitModemProcedure() failure #2");
    }
    if (transferred != 1) common::Fatal("SayAndWait() in InitModemProcedure() failure #3");
    if (step.echo) {
      TraceCharacter(port_->screen(), received_, previous_echoed_);
      // Kept across steps and reset only at the start of Run.
      previous_echoed_ = received_;
    }
    reply_.Push(received_);
    if (reply_.EndsWith(step.reply)) return;
  }
}

void ModemInitializer::PurgePort() {
  if (!port_->port().Purge(kPurgeAll)) common::Fatal("PurgePort() failure #1");
}

void ModemInitializer::ShowProgress(Console console, std::uint32_t column, const char* format,
                                    unsigned long percent) {
  Screen& screen = port_->screen();
  // Writing at the saved column overwrites the previous figure in place.
  screen.SetColumn(console, column);
  screen.WriteText(console, FormatNumber(format, percent));
}

void ModemInitializer::EraseHighLevelProgress() {
  Screen& screen = port_->screen();
  screen.SetColumn(Console::kHighLevel, high_level_column_);
  screen.ClearToEndOfLine(Console::kHighLevel);
}

}  // namespace dialvane
