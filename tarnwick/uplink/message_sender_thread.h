#pragma once
// MessageSenderThread: the agent's only background thread. It owns the queue of encoded
// messages and posts them one at a time to their servers, hands every accepted answer
// to the answer processing and then drops the message. A server that does not answer
// is set aside until the main window asks it to forget; its messages wait while the
// other servers' go on. It reaches the main window only through SenderWindow.
//
// Two locks guard the queues across threads: the send lock, held by the thread for a
// whole send attempt (the HTTP exchange included), for the purges and the clearing, and
// by whoever adds to the send queue directly; and the staging lock, held while the
// main thread stages a message or the thread moves the staged ones on. The send lock
// is always taken before a list's own lock.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tarnwick/uplink/acceptance_code.h"
#include "tarnwick/uplink/http_exchange.h"
#include "tarnwick/uplink/message_sender.h"
#include "tarnwick/uplink/owning_lists.h"
#include "tarnwick/uplink/send_queue.h"
#include "tarnwick/uplink/sender_window.h"

namespace tarnwick {

// A server that did not answer.
struct UnansweringServer {
  std::string address;
};

// How long one exchange may take, whatever the configured time-out says.
inline constexpr std::chrono::milliseconds kExchangeLimit{10000};
// The pause before every send attempt.
inline constexpr std::chrono::milliseconds kSendPause{100};
// Messages older than this are dropped by the purge.
inline constexpr std::chrono::seconds kMaxMessageAge{600};

class MessageSenderThread : public MessageSender {
 public:
  // One exchange with a server; PostToServer unless a test or bench puts its own.
  using Exchange = std::function<HttpAnswer(std::string_view address, const std::string& body,
                                            const ServerConnection&, const ProxySettings&,
                                            std::chrono::milliseconds limit)>;

  // The time of day that stamps staged messages and that the age purge measures
  // against; SenderClock::now unless a test moves time itself. Called from the main
  // thread and from the sender thread.
  using Clock = std::function<SenderClock::time_point()>;

  // Created suspended and stopped: nothing runs before Resume(), nothing is sent before
  // StartSending(). `post` runs a function on the main thread later, in posting order
  // (the termination handler goes that way).
  MessageSenderThread(ServerConnection connection, SenderWindow& window,
                      std::function<void(std::function<void()>)> post,
                      int acceptance_code = kAcceptanceCode, Exchange exchange = PostToServer,
                      Clock clock = SenderClock::now);
  // Asks the thread to end and waits for it (an exchange under way finishes first).
  ~MessageSenderThread() override;

  MessageSenderThread(const MessageSenderThread&) = delete;
  MessageSenderThread& operator=(const MessageSenderThread&) = delete;

  void SetProxy(ProxySettings proxy);
  void SetConnection(ServerConnection connection);
  void Resume();

  // MessageSender
  void StartSending() override { Signal(kStart); }
  void StopSending() override { Signal(kStop); }
  void Enqueue(OutgoingMessage message) override;
  void EnqueueDirect(OutgoingMessage message) override;
  size_t QueueLength() const override { return send_queue_.Count(); }
  size_t NotAnsweringCount() const override { return not_answering_.Count(); }
  std::vector<std::string> NotAnsweringServers() const override;
  void ClearSendQueue() override;
  void RequestClearSendQueue() override { Signal(kClearSendQueue); }
  void RequestForget() override { Signal(kForget); }
  void RequestPurge() override { Signal(kPurge); }
  void StopStaging() override;
  void ClearStaging() override;
  void Terminate(std::function<void()> ended) override;

  // Waits until the thread has ended (it must have been asked to).
  void WaitFor();

 private:
  // The five auto-reset events, the staged-message hint and the end request, as bits.
  enum Event : unsigned {
    kPurge = 1u << 0,
    kForget = 1u << 1,
    kClearSendQueue = 1u << 2,
    kStart = 1u << 3,
    kStop = 1u << 4,
    kStaged = 1u << 5,
    kTerminate = 1u << 6,
  };

  void Signal(unsigned event);
  // Whether `event` was signalled, resetting it.
  bool Take(unsigned event);
  bool Terminated() const;
  // Sleeps until any event is signalled; returns at once if one is.
  void WaitForEvent();
  // Sleeps `pause` unless the thread is asked to end meanwhile.
  void Pause(std::chrono::milliseconds pause);

  void Run();
  void MoveStagedOn();
  void SendOne();
  void ReportNoAnswer(const std::string& address, const ServerConnection& connection,
                      const ProxySettings& proxy);

  SenderWindow& window_;
  std::function<void(std::function<void()>)> post_;
  const int acceptance_code_;
  Exchange exchange_;
  const Clock clock_;

  SendQueue send_queue_;
  SendQueue staging_queue_;
  LockedOwningList<UnansweringServer> not_answering_;
  std::mutex send_lock_;
  std::mutex staging_lock_;

  mutable std::mutex params_mutex_;
  ProxySettings proxy_;
  ServerConnection connection_;

  mutable std::mutex events_mutex_;
  std::condition_variable events_changed_;
  unsigned events_ = 0;
  std::function<void()> ended_;

  bool stopped_ = true;  // the thread's own
  std::atomic<bool> closing_{false};
  std::thread thread_;
};

}  // namespace tarnwick
