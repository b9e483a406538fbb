#include "dialvane/core/command_mailbox.h"

namespace dialvane {

CommandMailbox::CommandMailbox(std::uint8_t source) : source_(source) {}

std::uint16_t CommandMailbox::Send(const char* text, std::uint32_t request, std::uint16_t tag) {
  std::lock_guard turn(senders_);
  if (closed_.load()) return 0;
  text_ = text;
  request_number_ = request;
  tag_ = tag;
  request_.Set();
  // A Close() after the check above answers 0 through the reply, whether or not the
  // port thread saw the request.
  reply_.Wait();
  reply_.Reset();
  return static_cast<std::uint16_t>(result_.exchange(kNoResult));
}

void CommandMailbox::Serve(const Handler& handler) {
  request_.Reset();
  const std::uint16_t result = handler(text_, request_number_, source_, tag_);
  result_.store(result);
  reply_.Set();
}

void CommandMailbox::Close() {
  closed_.store(true);
  request_.Reset();
  std::int32_t no_result = kNoResult;
  if (result_.compare_exchange_strong(no_result, 0)) reply_.Set();
}

}  // namespace dialvane
