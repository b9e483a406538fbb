#pragma once
// What the port thread knows of the modem between jobs.

#include <string>

#include "dialvane/modem/shift_register.h"

namespace dialvane {

// The length of the reply register of the jobs.
inline constexpr std::uint32_t kReplyRegisterLength = 20;

struct ModemState {
  // Empty after a good initialisation (and at start); otherwise the failure text of the
  // last one, "< modem error #N >", which every job then prints instead of running.
  std::string error_text;
  // Whether the last wait for a dial result ended connected.
  bool connected = false;
  // The jobs' reply register.
  CShiftRegister reply{kReplyRegisterLength};
};

}  // namespace dialvane
