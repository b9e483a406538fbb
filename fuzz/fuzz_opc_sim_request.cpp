// opc-sim's handling of what a client sends it, over hostile requests: the HTTP request
// as the listener's server reads it from the connection, the routing of every POST to
// opc-sim's handler with its whole body, the user of a basic authorization, and the JSON
// line that describes the message. Properties:
// - whatever arrives, the handler runs at most once, only for a POST, and the event line
//   it prints is one line of JSON that reads back, with the path and the body's
//   description: the kind of a body that decodes, or an error text for one that does not;
// - a user name and password written as a basic authorization the usual way (base64 of
//   "user:password") give the user back.
// The first byte chooses: even, the rest is the request as it arrives on the connection;
// odd, the rest is a user and password to be written as a basic authorization.
#include <httplib.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "tarnwick/uplink/message_codec.h"
#include "tools/opc-sim/answer_plan.h"
#include "tools/opc-sim/basic_auth.h"
#include "tools/opc-sim/http_listener.h"
#include "tools/opc-sim/message_event.h"

namespace {

[[noreturn]] void Fail(const char* what) {
  std::fprintf(stderr, "opc-sim request: %s\n", what);
  std::abort();
}

// The listener's server, fed from a buffer instead of a socket.
class BufferServer : public httplib::Server {
 public:
  bool Serve(std::string_view bytes) {
    httplib::detail::BufferStream stream;
    stream.write(bytes.data(), bytes.size());
    bool closed = false;
    return process_request(stream, true, closed, [](httplib::Request&) {});
  }
};

std::string Base64(std::string_view text) {
  static constexpr char kDigits[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  for (size_t i = 0; i < text.size(); i += 3) {
    uint32_t bits = static_cast<uint8_t>(text[i]) << 16;
    if (i + 1 < text.size()) bits |= static_cast<uint8_t>(text[i + 1]) << 8;
    if (i + 2 < text.size()) bits |= static_cast<uint8_t>(text[i + 2]);
    out += kDigits[bits >> 18];
    out += kDigits[(bits >> 12) & 63];
    out += i + 1 < text.size() ? kDigits[(bits >> 6) & 63] : '=';
    out += i + 2 < text.size() ? kDigits[bits & 63] : '=';
  }
  return out;
}

void CheckEvent(const httplib::Request& request) {
  if (request.method != "POST") Fail("a request other than POST reached the handler");
  const opcsim::Answer answer{202, {}, {}};
  const std::string line = opcsim::EventLine(opcsim::MessageEvent(request, answer));
  if (line.find('\n') != std::string::npos) Fail("an event of more than one line");
  const nlohmann::ordered_json event = nlohmann::ordered_json::parse(line, nullptr, false);
  if (event.is_discarded() || !event.is_object()) Fail("an event line that is no JSON object");
  if (!event.contains("path") || !event.contains("body_size") || !event.contains("text"))
    Fail("an event without its fields");
  if (event["body_size"] != request.body.size()) Fail("an event with another body size");

  const std::string_view body = request.body;
  std::optional<int32_t> kind;
  if (body.starts_with("VOSKAR=")) {
    try {
      kind = tarnwick::DecodeMessage(body.substr(7)).kind();
    } catch (const tarnwick::MessageCodecError&) {
    }
  }
  if (kind) {
    if (!event.contains("kind") || event["kind"] != *kind) Fail("a message described as another");
  } else if (!event.contains("error")) {
    Fail("a body that does not decode described without an error");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const std::string_view rest(reinterpret_cast<const char*>(data + 1), size - 1);
  if (data[0] % 2 == 1) {
    const std::optional<std::string> user = opcsim::BasicAuthUser("Basic " + Base64(rest));
    if (!user || *user != rest.substr(0, rest.find(':'))) Fail("a basic authorization misread");
    return 0;
  }
  static int handled = 0;
  static BufferServer* server = [] {
    auto* made = new BufferServer;
    opcsim::ServeMessages(*made, [](const httplib::Request& request, httplib::Response& response) {
      ++handled;
      CheckEvent(request);
      response.status = 202;
    });
    return made;
  }();
  handled = 0;
  server->Serve(rest);
  if (handled > 1) Fail("one connection handled as more than one message");
  return 0;
}
