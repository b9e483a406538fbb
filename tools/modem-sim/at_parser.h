#pragma once
// Splits one AT command line into its commands, the way the modem reads them: the
// text after "AT" up to the carriage return, case-insensitive outside quotes, spaces
// ignored outside quotes, extended commands ("+CRC=1", "+CRC?", "+CRC=?") separated
// by ";", basic commands ("E0", "Q1", "&W", "%C0", "S0=0", "D+7916...") either
// separated or run together ("E0Q1V1").

#include <optional>
#include <string_view>
#include <vector>

#include "tools/modem-sim/at_command.h"

namespace modemsim {

// The commands of the line, or nothing when the line does not parse (the modem then
// answers ERROR and runs none of it). An empty line ("AT") is no commands.
std::optional<std::vector<AtCommand>> ParseCommandLine(std::string_view after_at);

}  // namespace modemsim
