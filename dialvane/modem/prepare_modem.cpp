#include "dialvane/modem/prepare_modem.h"

namespace dialvane {

bool PrepareModem(JobContext& job, const ModemState& modem, bool reset) {
  ModemPort& port = job.port();
  if (!port.PortSelected()) {
    job.Log("< no port selected >");
    return false;
  }
  if (!modem.error_text.empty()) {
    job.Log(modem.error_text);
    return false;
  }
  if (!reset) return true;

  port.AbortWriting();
  port.AbortCall();
  if (port.hang_up_result == 0) {
    job.Log("< modem error #1 >");
    return false;
  }
  // An Escape ends whatever the modem was in the middle of; what it answers is read
  // and thrown away.
  static constexpr char kEscape[] = "\x1B";
  port.WritePort(kEscape, 1);
  port.Pause(1000);
  port.AbortWriting();
  port.DiscardInput();
  if (port.discard_result == 0) {
    job.Log("< modem error #2 >");
    return false;
  }
  return true;
}

}  // namespace dialvane
