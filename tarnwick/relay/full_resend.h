#pragma once
// ResendAll: what the agent does when a server announces that it has (re)started and
// wants everything again. It runs on the main thread. The send queue is emptied, the
// server gets a reply, and every unsent row of the queue database is queued again, for
// every configured server; the map markers and the GRP daily history follow.

#include <atomic>
#include <functional>
#include <string>
#include <vector>

#include "tarnwick/store/log_sink.h"
#include "tarnwick/store/store_interface.h"
#include "tarnwick/uplink/message_sender.h"

namespace tarnwick {

struct FullResend {
  const std::vector<std::string>& servers;
  MessageSender& sender;
  QueueStore& store;
  LogSink& log;
  // The reply to an announcement (kind 101, named by the agent), encoded.
  std::function<std::string()> reply;
  // Sends the map markers to a server; empty while the agent has no map.
  std::function<void(const std::string& address)> send_markers;
  std::atomic<int>& history_pending;  // set once everything is queued: the history follows
};

// `address` is the name field of the announcement: the server's own address as it sees
// it. One that is not a configured server (the agent's traffic may pass an address
// translation) stands for the first configured server.
void ResendAll(const std::string& address, FullResend& resend);

}  // namespace tarnwick
