// A server's request for the monitor over hostile texts (the answer's text after its
// "VOSKAR=" prefix). Properties:
// - a text of at most one character does nothing; a text that does not decode throws
//   MessageCodecError with nothing logged or sent;
// - otherwise the request is logged, and a code of 9 to 30 sends exactly one block to
//   the monitor, under the name of its code and of the size that name's block has: the
//   decoded payload cut or padded with zeros to that size, its first field the agent's
//   window where the code says so; any other code sends nothing;
// - no log line holds a control character, so no server can write a line of its own
//   into the agent's log.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "monitorlink/names.h"
#include "tarnwick/relay/request_dispatch.h"
#include "tarnwick/store/log_sink.h"
#include "tarnwick/uplink/message_codec.h"

namespace {

[[noreturn]] void Fail(const char* what) {
  std::fprintf(stderr, "request dispatch: %s\n", what);
  std::abort();
}

constexpr monitorlink::WindowHandle kMainWindow = 0x12345678;

class Lines : public tarnwick::LogSink {
 public:
  void Log(std::string_view text) override { lines.emplace_back(text); }
  void LogError(std::string_view text) override { lines.emplace_back(text); }
  std::vector<std::string> lines;
};

class Outbox : public tarnwick::MonitorOutbox {
 public:
  void SendToMonitor(monitorlink::AgentName name, std::span<const uint8_t> block) override {
    names.push_back(name);
    blocks.emplace_back(block.begin(), block.end());
  }
  std::vector<monitorlink::AgentName> names;
  std::vector<std::vector<uint8_t>> blocks;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  Lines log;
  Outbox monitor;
  bool refused = false;
  try {
    tarnwick::DispatchRequest(text, kMainWindow, log, monitor);
  } catch (const tarnwick::MessageCodecError&) {
    refused = true;
  }
  if (refused || text.size() <= 1) {
    if (!log.lines.empty() || !monitor.blocks.empty()) Fail("a request that was not read acted");
    return 0;
  }
  for (const std::string& line : log.lines) {
    if (std::any_of(line.begin(), line.end(),
                    [](char c) { return static_cast<uint8_t>(c) < 0x20; }))
      Fail("a log line with a control character");
  }
  const tarnwick::DecodedMessage request = tarnwick::DecodeMessage(text);
  const tarnwick::RequestRow* row = tarnwick::FindRequestRow(request.kind());
  const bool known = request.kind() >= 9 && request.kind() <= 30;
  if ((row != nullptr) != known) Fail("a request code known or unknown against its range");
  if (!known) {
    if (!monitor.blocks.empty()) Fail("an unknown request sent to the monitor");
    return 0;
  }
  if (monitor.blocks.size() != 1 || monitor.names[0] != row->monitor_name)
    Fail("a request not sent once under its name");
  const std::vector<uint8_t>& block = monitor.blocks[0];
  if (block.size() != row->block_size) Fail("a block of another size than its name's");
  std::vector<uint8_t> expected(row->block_size, 0);
  const auto payload = request.payload();
  std::copy_n(payload.begin(), std::min(payload.size(), expected.size()), expected.begin());
  if (row->window_first) {
    for (size_t i = 0; i < 4 && i < expected.size(); ++i)
      expected[i] = static_cast<uint8_t>(kMainWindow >> (8 * i));
  }
  if (block != expected) Fail("a block that is not the request's payload");
  return 0;
}
