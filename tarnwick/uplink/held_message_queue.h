#pragma once
// The agent's message queues without a transmitter: messages are staged, moved to the
// send queue and kept there, and the purges, the clearing and the shutdown act on them
// as the sender's do. Nothing is ever transmitted, so no server is ever set aside. The
// queue database's tests and benches use it to see what is queued.

#include <deque>
#include <functional>

#include "tarnwick/uplink/message_sender.h"

namespace tarnwick {

class HeldMessageQueue : public MessageSender {
 public:
  // `post` runs a function on the main thread later (after the current handler).
  explicit HeldMessageQueue(std::function<void(std::function<void()>)> post)
      : post_(std::move(post)) {}

  void StartSending() override { sending_ = true; }
  void StopSending() override { sending_ = false; }
  void Enqueue(OutgoingMessage message) override;
  void EnqueueDirect(OutgoingMessage message) override { send_.push_back(std::move(message)); }
  size_t QueueLength() const override { return send_.size(); }
  size_t NotAnsweringCount() const override { return 0; }
  std::vector<std::string> NotAnsweringServers() const override { return {}; }
  void ClearSendQueue() override { send_.clear(); }
  void RequestClearSendQueue() override { send_.clear(); }
  void RequestForget() override {}
  void RequestPurge() override;
  void StopStaging() override { closing_ = true; }
  void ClearStaging() override { staging_.clear(); }
  void Terminate(std::function<void()> ended) override;

  bool sending() const { return sending_; }
  const std::deque<OutgoingMessage>& send_queue() const { return send_; }

 private:
  std::function<void(std::function<void()>)> post_;
  std::deque<OutgoingMessage> staging_;
  std::deque<OutgoingMessage> send_;
  bool sending_ = false;
  bool closing_ = false;
  bool terminated_ = false;
};

}  // namespace tarnwick
