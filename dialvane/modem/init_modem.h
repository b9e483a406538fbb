#pragma once
// ModemInitializer: brings the modem on the open port into the one state every other
// job relies on. The port ends at 115200 bit/s 8N1 with hardware flow control, the
// modem's own interface fixed to the same, the modem restarted as a GSM class B
// terminal, and a fixed list of settings written and read back.
//
// Three phases, each bounded by one deadline that all its writes and reply waits
// share, so a slow modem cannot stretch a phase by answering each step just in time:
//   - port tuning (2000 ms): the port at the working setting, the modem's interface
//     set and read back;
//   - baud-rate tuning, only when port tuning failed: the switch command at each of
//     100 line settings (3000 ms each), then port tuning once more;
//   - restart and settings (60000 ms, with a fixed wait of about 20 s for the restart).
// A failure anywhere ends the procedure with "< modem error #N >", N the number of
// the step in progress (10 for a write that did not complete). The text goes to the
// job log and stays in ModemState::error_text, so that PrepareModem refuses every job
// until an initialisation succeeds; the monitor hears ModemStatusOK or
// ModemStatusError.
//
// The procedure reads and writes the port itself, with requests of its own, while
// the port layer's reader and line watch are idle; it re-arms both when it ends. A
// stopped job (job_stop.h) leaves them idle: the one who stopped it ends the requests.

#include <cstdint>

#include "dialvane/core/job_context.h"
#include "dialvane/modem/modem_settings.h"
#include "dialvane/modem/modem_state.h"
#include "dialvane/modem/shift_register.h"
#include "dialvane/serial/modem_port.h"
#include "dialvane/sync/overlapped.h"
#include "dialvane/sync/waitable_timer.h"

namespace dialvane {

class ModemInitializer {
 public:
  explicit ModemInitializer(ModemState& modem);

  ModemInitializer(const ModemInitializer&) = delete;
  ModemInitializer& operator=(const ModemInitializer&) = delete;

  // InitModemProcedure; the port jobs run it with the port's own reader and line watch
  // idle (see port_jobs.h).
  void Run(JobContext& job);

 private:
  // The procedure on the selected port, its failure path included.
  void RunOnPort(JobContext& job);
  // Each fails the procedure by throwing the failure text.
  void TunePort();
  void TuneBaudRate();
  void RestartAndSet();
  void WriteToPort(std::string_view text, std::uint32_t pause_ms);
  void SayAndWait(const ModemSetting& step);
  // Ends every pending request and empties both directions of the port.
  void PurgePort();

  void ShowProgress(Console console, std::uint32_t column, const char* format,
                    unsigned long percent);
  void EraseHighLevelProgress();

  ModemState& modem_;
  CWaitableTimer deadline_;
  CShiftRegister reply_{kInitReplyRegisterLength};
  COverlapped write_request_;
  COverlapped read_request_;
  std::uint8_t received_ = 0;  // filled by the pending read
  std::uint8_t previous_echoed_ = 0;

  // Set for the length of one run.
  ModemPort* port_ = nullptr;
  std::uint32_t high_level_column_ = 0;  // where the progress goes, at the start
  std::uint32_t low_level_column_ = 0;   // after the current phase's heading
};

}  // namespace dialvane
