#pragma once
// The JSON line opc-sim prints for one POST: where it came from, the user of its basic
// authorization, its path, what its body decodes to (message_report.h), the answer it
// gets, and the body itself.

#include <httplib.h>

#include <nlohmann/json.hpp>
#include <string>

#include "tools/opc-sim/answer_plan.h"

namespace opcsim {

nlohmann::ordered_json MessageEvent(const httplib::Request& request, const Answer& answer);

// An event as one line of JSON. The texts of a request are whatever the client sent, so
// bytes that are not UTF-8 are replaced rather than refused.
std::string EventLine(const nlohmann::ordered_json& event);

}  // namespace opcsim
