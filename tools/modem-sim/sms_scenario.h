#pragma once
// The "sms" section of a modem-sim scenario: how the network answers messages sent
// with +CMGS, and what the SIM holds at power-on (service centre, capacity, inbox).
// docs/modem-sim.md describes the keys.

#include <chrono>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "tools/modem-sim/sms_message.h"

namespace modemsim {

struct SmsScenario {
  enum class SendOutcome {
    kAccept,  // "+CMGS: <reference>" and OK
    kError,   // "+CMS ERROR: <send_error>"
    kSilent,  // no answer at all
  };
  SendOutcome send = SendOutcome::kAccept;
  int first_reference = 1;  // message references run 0-255 and wrap
  int send_error = 500;
  std::chrono::milliseconds send_delay{0};  // before the answer to Ctrl-Z
  bool prompt = true;                       // false: +CMGS is never answered
  std::chrono::milliseconds prompt_delay{0};
  std::string service_centre = "+79000000000";
  int capacity = 10;              // messages the SIM holds, indices 1 to capacity
  std::vector<SmsMessage> inbox;  // by index
};

// Reads the section; null (an absent section) gives the defaults. Throws
// std::runtime_error naming the offending key, "sms.inbox[2].time" for instance.
SmsScenario ParseSmsScenario(const nlohmann::json& sms_section);

}  // namespace modemsim
