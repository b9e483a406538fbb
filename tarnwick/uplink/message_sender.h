#pragma once
// What the main window asks of the sender: the queues of messages waiting for their
// servers, switching transmission on and off, the periodic purges, and the shutdown.
// The sender thread implements it; until it exists, HeldMessageQueue holds the
// messages with the same operations.

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace tarnwick {

// Message kinds the main window queues itself.
inline constexpr uint8_t kKeepAliveKind = 99;
inline constexpr uint8_t kAgentClosingKind = 103;

// One message for one server, encoded on the main thread when it is queued.
struct OutgoingMessage {
  std::string server;  // the server's address, as configured
  uint8_t kind = 0;
  std::string text;  // "VOSKAR=" and the encoded message: the HTTP body
};

class MessageSender {
 public:
  virtual ~MessageSender() = default;

  virtual void StartSending() = 0;
  virtual void StopSending() = 0;

  // Through the staging queue, as every message the main thread makes.
  virtual void Queue(OutgoingMessage message) = 0;
  // Straight into the send queue (the closing messages of the shutdown).
  virtual void QueueDirect(OutgoingMessage message) = 0;

  virtual size_t QueueLength() const = 0;
  virtual size_t NotAnsweringCount() const = 0;

  virtual void ForgetNotAnswering() = 0;
  virtual void PurgeSendQueue() = 0;  // keep-alives and messages too old to send
  virtual void ClearSendQueue() = 0;
  virtual void SetClosing() = 0;  // staged messages are no longer moved on
  virtual void EmptyStaging() = 0;

  // Asks the sender to end; `ended` runs on the main thread once it has ended.
  virtual void Terminate(std::function<void()> ended) = 0;
};

}  // namespace tarnwick
