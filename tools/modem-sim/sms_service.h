#pragma once
// The modem's SMS service in text mode: the message format and character set
// settings, sending with the "> " prompt, and the SIM inbox (listing, deleting,
// storage state). The modem's command parser hands it every SMS command.

#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "tools/modem-sim/at_command.h"
#include "tools/modem-sim/event_sink.h"

namespace modemsim {

// The scenario's "sms" section (see docs/modem-sim.md).
struct SmsScenario;  // defined by sms_scenario.h

class SmsService {
 public:
  SmsService(const SmsScenario& scenario, EventSink& events);
  ~SmsService();

  // Serves `command` when it is an SMS command (+CMGF, +CSCS, +CSMP, +CSCA, +CSDH,
  // +CSMS, +CSCB, +CPMS, +CMGS, +CMGL, +CMGR, +CMGD); nothing when it is not.
  std::optional<AtReply> Handle(const AtCommand& command);

  // During text entry (after a reply with Final::kPrompt) the modem passes every
  // received byte here. Nothing while the text goes on; the reply once Ctrl-Z
  // (0x1A) sends the message or Escape (0x1B) abandons it.
  std::optional<AtReply> OnTextByte(char byte);

  // The modem restarted or restored a profile: back to the power-on settings.
  void Reset();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace modemsim
