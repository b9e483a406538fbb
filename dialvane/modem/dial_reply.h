#pragma once
// The modem's answers to a dial command, recognised by the tail of the job's reply
// register as every modem reply is: the three failures, each with its job log text and
// result code, and the CONNECT replies of the speeds the stations use. Any other
// CONNECT is not recognised, so the wait runs on into its limit.

#include <string_view>

#include "dialvane/core/call_result_code.h"
#include "dialvane/modem/shift_register.h"

namespace dialvane {

struct DialFailure {
  std::string_view reply;
  std::string_view log_text;  // every one 19 characters, trailing blanks included
  CallResultCode code;
};

// The failure the register ends with, tried in the order NO CARRIER, NO ANSWER, BUSY;
// null when it ends with none of them.
const DialFailure* DialFailureIn(const CShiftRegister& reply);

// Whether the register ends with "\r\nCONNECT <speed>\r\n" for 300, 1200, 1400, 2400,
// 4800, 9600 or 14400 (1400 is on the list as well as 14400).
bool EndsWithConnect(const CShiftRegister& reply);

}  // namespace dialvane
