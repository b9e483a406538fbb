/*
 * Waits character by character for the modem's reply to a dial command, within a time limit. Each
 * character is pushed into modem.reply and checked first for a known dial failure, then for
 * CONNECT. A timeout, a failure, or DSR off after CONNECT all go through Fail.
 */
#include "dialvane/modem/wait_connection.h"

#include <string_view>

#include "common/fatal.h"
#include "dialvane/modem/dial_reply.h"

namespace dialvane {
namespace {

// Logs the text, drops modem.connected and passes the code and number to CallResult.
void Fail(JobContext& job, ModemState& modem, std::string_view log_text, CallResultCode code,
          std::uint64_t number) {
  job.Log(log_text);
  modem.connected = false;
  job.reports().CallResult(number, code);
}

}  // namespace

void WaitConnection(JobContext& job, ModemState& modem, std::uint32_t limit_ms,
                    std::uint64_t number) {
  ModemPort& port = job.port();
  port.port_timer.Start(limit_ms);
  // Clearing the reply first keeps an earlier command's text from matching a failure or CONNECT.
  modem.reply.Clear();
  for (;;) {
    const WaitHandle ready = port.WaitFor(port.CharacterReady(), port.port_timer.Handle());
    port.last_wait_result = ready;
    if (ready == port.port_timer.Handle()) {
      Fail(job, modem, "< modem error #3 >", kCodeModemError, number);
      return;
    }
    if (ready != port.CharacterReady()) common::Fatal("WaitConnection() failure");
    port.ReadPort();
    modem.reply.Push(port.new_character.current);
    if (const DialFailure* failure = DialFailureIn(modem.reply)) {
      Fail(job, modem, failure->log_text, failure->code, number);
      return;
    }
    if (EndsWithConnect(modem.reply)) break;
  }

  // DSR flow control goes on before DSR is checked; when DSR is off, the call counts as aborted
  // with kCodeNoDsr.
  port.SetDsrFlowControl(true);
  ModemStatus status;
  if (!port.port().GetModemStatus(status)) common::Fatal("GetCommModemStatus() failure");
  if (!status.dsr) {
    Fail(job, modem, "< aborted >        ", kCodeNoDsr, number);
    return;
  }
  job.Log("< connected >      ");
  modem.connected = true;
  // MarkCallConnected reports the call only on its first transition.
  port.MarkCallConnected();
}

}  // namespace dialvane
