#pragma once
// What the main window asks of the sender: the queues of messages waiting for their
// servers, switching transmission on and off, the periodic purges, and the shutdown.
// MessageSenderThread implements it with its thread; HeldMessageQueue keeps the messages
// without transmitting them, for what only needs to see what is queued.

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "tarnwick/uplink/row_mark.h"

namespace tarnwick {

// Message kinds the main window queues itself.
inline constexpr uint8_t kKeepAliveKind = 99;
inline constexpr uint8_t kServerReplyKind = 101;
inline constexpr uint8_t kAgentClosingKind = 103;

// One message for one server, encoded on the main thread when it is queued.
struct OutgoingMessage {
  std::string server;  // the server's address, as configured
  uint8_t kind = 0;
  std::string text;  // "VOSKAR=" and the encoded message: the HTTP body
  RowMark mark;      // what its acceptance marks as sent
};

class MessageSender {
 public:
  virtual ~MessageSender() = default;

  virtual void StartSending() = 0;
  virtual void StopSending() = 0;

  // Through the staging queue, as every message the main thread makes.
  virtual void Enqueue(OutgoingMessage message) = 0;
  // Straight into the send queue (the closing messages of the shutdown); waits for an
  // exchange under way.
  virtual void EnqueueDirect(OutgoingMessage message) = 0;

  virtual size_t QueueLength() const = 0;
  virtual size_t NotAnsweringCount() const = 0;
  // The addresses of the servers set aside for not answering, in the order they were.
  virtual std::vector<std::string> NotAnsweringServers() const = 0;

  // Empties the send queue now, waiting for an exchange under way (the full resend).
  virtual void ClearSendQueue() = 0;
  // Asks the sender to empty its send queue at its next turn.
  virtual void RequestClearSendQueue() = 0;
  // Asks the sender to give the servers it set aside another chance.
  virtual void RequestForget() = 0;
  // Asks the sender to drop keep-alives and messages too old to send.
  virtual void RequestPurge() = 0;
  virtual void StopStaging() = 0;  // staged messages are no longer moved on
  virtual void ClearStaging() = 0;

  // Asks the sender to end; `ended` runs on the main thread once it has ended.
  virtual void Terminate(std::function<void()> ended) = 0;
};

}  // namespace tarnwick
