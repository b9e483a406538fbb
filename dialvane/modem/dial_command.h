#pragma once
// The text that dials a station for a data call. The data call, the history download
// and the program load all dial with it, so every call starts from the same modem
// settings whatever the modem was left in.

#include <cstdint>
#include <string>

namespace dialvane {

// A Ctrl-C, which makes the modem drop any half-typed line, then one command line that
// sets the data-call bearer, the error correction and the result codes, and dials
// "+<number>".
std::string DialCommand(std::uint64_t number);

}  // namespace dialvane
