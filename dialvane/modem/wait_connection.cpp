#include "dialvane/modem/wait_connection.h"

#include <string_view>

#include "common/fatal.h"

namespace dialvane {
namespace {

struct DialFailure {
  std::string_view reply;
  std::string_view log_text;  // every one 19 characters, trailing blanks included
  CallResultCode code;
};

constexpr DialFailure kFailures[] = {
    {"\r\nNO CARRIER\r\n", "< no access >      ", kCodeNoCarrier},
    {"\r\nNO ANSWER\r\n", "< no answer >      ", kCodeNoAnswer},
    {"\r\nBUSY\r\n", "< busy >           ", kCodeBusy},
};

// Only these speeds are taken for a connection: any other CONNECT is not recognised
// and the wait runs on into its limit. 1400 is on the list as well as 14400.
constexpr std::string_view kConnectReplies[] = {
    "\r\nCONNECT 300\r\n",  "\r\nCONNECT 1200\r\n", "\r\nCONNECT 1400\r\n",  "\r\nCONNECT 2400\r\n",
    "\r\nCONNECT 4800\r\n", "\r\nCONNECT 9600\r\n", "\r\nCONNECT 14400\r\n",
};

void Fail(JobContext& job, ModemState& modem, std::string_view log_text, CallResultCode code,
          std::uint64_t number) {
  job.Log(log_text);
  modem.connected = false;
  job.reports().CallResult(number, code);
}

bool EndsWithConnect(const CShiftRegister& reply) {
  for (const std::string_view text : kConnectReplies) {
    if (reply.EndsWith(text)) return true;
  }
  return false;
}

}  // namespace

void WaitConnection(JobContext& job, ModemState& modem, std::uint32_t limit_ms,
                    std::uint64_t number) {
  ModemPort& port = job.port();
  port.port_timer.Start(limit_ms);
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
    for (const DialFailure& failure : kFailures) {
      if (modem.reply.EndsWith(failure.reply)) {
        Fail(job, modem, failure.log_text, failure.code, number);
        return;
      }
    }
    if (EndsWithConnect(modem.reply)) break;
  }

  port.SetDsrFlowControl(true);
  ModemStatus status;
  if (!port.port().GetModemStatus(status)) common::Fatal("GetCommModemStatus() failure");
  if (!status.dsr) {
    Fail(job, modem, "< aborted >        ", kCodeNoDsr, number);
    return;
  }
  job.Log("< connected >      ");
  modem.connected = true;
  port.MarkCallConnected();
}

}  // namespace dialvane
