#pragma once
// CommandMailbox: the command mailbox between the command window's thread and the
// port thread. It holds one command at a time: the sender stores the command, raises
// the request and stays blocked until the port thread has run the command to its end
// and raised the reply with the result. Once the port thread has stopped and closed
// the mailbox, a sender that is still waiting gets 0, and so does every later one, at
// once.

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>

#include "dialvane/sync/event.h"
#include "dialvane/sync/wait_handle.h"

namespace dialvane {

class CommandMailbox {
 public:
  // Runs one command on the port thread and answers its result.
  using Handler = std::function<std::uint16_t(const char* text, std::uint32_t request,
                                              std::uint8_t source, std::uint16_t tag)>;

  // `source` is handed to every handler call: 0 for the monitor's commands.
  explicit CommandMailbox(std::uint8_t source = 0);

  CommandMailbox(const CommandMailbox&) = delete;
  CommandMailbox& operator=(const CommandMailbox&) = delete;

  // Sender side. Blocks until the command has been served and answers its result, or
  // 0 when the mailbox is or becomes closed. `text` must stay valid until then. A
  // second thread that sends meanwhile waits for its turn.
  std::uint16_t Send(const char* text, std::uint32_t request, std::uint16_t tag);

  // Port thread side, after a wait reported RequestHandle(): runs `handler` on the
  // stored command and hands its result to the sender.
  void Serve(const Handler& handler);
  // Port thread side, when it stops for good.
  void Close();
  // Signalled while a command waits to be served.
  WaitHandle RequestHandle() const { return request_.Handle(); }
  std::uint8_t Source() const { return source_; }

 private:
  // What `result_` holds while no answer waits for its sender.
  static constexpr std::int32_t kNoResult = -1;

  // Only one thread sends in the program (the command window's), so this is never
  // contended there; it keeps a second sender from overwriting a command in the slot.
  std::mutex senders_;

  // Written by the sender before it sets `request_` and read by the port thread only
  // after resetting it, so the event orders the hand-over.
  const char* text_ = nullptr;
  std::uint32_t request_number_ = 0;
  std::uint16_t tag_ = 0;

  // The answer waiting for its sender, or kNoResult. Closing answers 0 only when no
  // answer is waiting: a command that ran just before the stop keeps its result.
  std::atomic<std::int32_t> result_{kNoResult};
  CEvent request_;
  CEvent reply_;
  const std::uint8_t source_;
  std::atomic<bool> closed_{false};
};

}  // namespace dialvane
