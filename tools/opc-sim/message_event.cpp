/*
 * Builds the JSON event opc-sim prints for each POST and renders any event as a single line of
 * text; MessageEvent's output goes through EventLine.
 */
#include "tools/opc-sim/message_event.h"

#include <optional>

#include "tools/opc-sim/basic_auth.h"
#include "tools/opc-sim/message_report.h"

namespace opcsim {

nlohmann::ordered_json MessageEvent(const httplib::Request& request, const Answer& answer) {
  nlohmann::ordered_json event;
  event["event"] = "message";
  event["peer"] = request.remote_addr + ":" + std::to_string(request.remote_port);
  if (const std::optional<std::string> user =
          BasicAuthUser(request.get_header_value("Authorization"))) {
    event["user"] = *user;
  }
  event["path"] = request.path;
  // The body's fields are merged in here, so with ordered_json they print between path and
  // answer_code, and a key DescribeBody shares with the lines above would overwrite it.
  event.update(DescribeBody(request.body));
  event["answer_code"] = answer.code;
  event["answer_size"] = answer.body.size();
  event["text"] = request.body;
  return event;
}

std::string EventLine(const nlohmann::ordered_json& event) {
  // An indent of -1 gives no newlines or indentation, and false leaves non-ASCII characters
  // unescaped.
  return event.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

}  // namespace opcsim
