#pragma once
// A server's request for the monitor: an encoded message whose kind is the request
// code and whose payload, right after the header (requests have no name field), is the
// block the monitor gets. Codes 9 to 30 each have a monitor name and a block size; in
// most the block's first 32-bit field becomes the agent's main window, so that the
// monitor knows where to report, while the EnqueueCall kinds go as they came. The agent
// logs the request, sends the block and waits for no result: the effect comes back as
// ordinary device reports.

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "monitorlink/names.h"
#include "monitorlink/transport.h"
#include "tarnwick/store/log_sink.h"

namespace tarnwick {

inline constexpr int32_t kFirstRequestCode = 9;
inline constexpr int32_t kLastRequestCode = 30;

// A field of the block shown in the request's log line.
struct RequestLogField {
  enum class Type : uint8_t { kInt32, kString };
  Type type;
  size_t offset;
};

struct RequestRow {
  int32_t code;
  std::string_view name;  // the first log line's, UTF-8 here
  monitorlink::AgentName monitor_name;
  size_t block_size;
  bool window_first;  // the first field becomes the agent's main window
  // The second log line: a format whose "%d" and "%s" take `fields` in order.
  std::string_view format;
  std::array<RequestLogField, 3> fields;
  size_t field_count;
};

// The row of `code`, or null for a code outside 9 to 30.
const RequestRow* FindRequestRow(int32_t code);

// Where the dispatch sends the blocks: the monitor, under one of the agent's names.
class MonitorOutbox {
 public:
  virtual ~MonitorOutbox() = default;
  virtual void SendToMonitor(monitorlink::AgentName name, std::span<const uint8_t> block) = 0;
};

// The block of `row` from a request's payload: the table's size, whatever the payload
// gave (missing bytes are zero, bytes beyond the size are not sent), its first field
// the agent's window where the row says so.
std::vector<uint8_t> RequestBlock(const RequestRow& row, std::span<const uint8_t> payload,
                                  monitorlink::WindowHandle main_window);

// The second log line of `row` over its block (Windows-1251). A string is the length
// byte and that many bytes, cut at the end of the block; control characters in it are
// shown as "?", so that no server can put a line of its own into the log.
std::string RequestLogLine(const RequestRow& row, std::span<const uint8_t> block);

// `text` is the request as the answer carried it, after its "VOSKAR=" prefix. A text
// of at most one character does nothing. Otherwise the request is decoded and logged;
// a code of 9 to 30 then has its block logged and sent. A text that does not decode
// (a corrupt compressed part, too long for the work area) throws MessageCodecError
// before anything is logged or sent: the caller's handler reports it.
void DispatchRequest(std::string_view text, monitorlink::WindowHandle main_window, LogSink& log,
                     MonitorOutbox& monitor);

}  // namespace tarnwick
