/*
 * Runs the sender's loop on its own thread. The main thread stages messages or sets event bits,
 * and each turn Run takes the bits in a fixed order (start, stop, purge, forget, clear), moves
 * staged messages into the send queue unless closing, then either pauses and attempts one send or
 * sleeps. Events are one bitmask under events_mutex_ with a condition variable, so Signal from any
 * thread wakes both WaitForEvent and Pause. SendOne deletes a message only after its answer was
 * processed and its mark posted; a silent server joins the set-aside list.
 */
#include "tarnwick/uplink/message_sender_thread.h"

#include <algorithm>
#include <exception>
#include <optional>
#include <vector>

#include "common/clock.h"
#include "common/cp1251.h"
#include "tarnwick/uplink/answer_processing.h"
#include "tarnwick/uplink/thread_priority.h"

namespace tarnwick {
namespace {

// The answer line: the body's first line, without its line end.
std::string FirstLine(const std::string& body) {
  // find_first_of gives npos when there is no line end, and min with the size then keeps the whole
  // body; for "OK\r\nmore" it stops at 2 and returns "OK".
  return body.substr(0, std::min(body.find_first_of("\r\n"), body.size()));
}

// Passwords never reach the logs: a set one shows as "***".
std::string Masked(const std::string& password) {
  // An empty password stays empty, so the log still shows whether one was set.
  return password.empty() ? std::string() : "***";
}

}  // namespace

MessageSenderThread::MessageSenderThread(ServerConnection connection, SenderWindow& window,
                                         std::function<void(std::function<void()>)> post,
                                         int acceptance_code, Exchange exchange, Clock clock)
    : window_(window),
      post_(std::move(post)),
      acceptance_code_(acceptance_code),
      exchange_(std::move(exchange)),
      clock_(std::move(clock)),
      connection_(std::move(connection)) {}

// Setting kTerminate before the join makes Run leave at its next check and wakes Pause and
// WaitForEvent at once; for a thread never resumed the join is skipped.
MessageSenderThread::~MessageSenderThread() {
  Signal(kTerminate);
  WaitFor();
}

void MessageSenderThread::SetProxy(ProxySettings proxy) {
  std::lock_guard lock(params_mutex_);
  proxy_ = std::move(proxy);
}

void MessageSenderThread::SetConnection(ServerConnection connection) {
  std::lock_guard lock(params_mutex_);
  connection_ = std::move(connection);
}

void MessageSenderThread::Resume() {
  // While the thread has not been joined a second call does nothing, so the loop never runs twice.
  if (!thread_.joinable()) thread_ = std::thread([this] { Run(); });
}

void MessageSenderThread::WaitFor() {
  if (thread_.joinable()) thread_.join();
}

// --- main-thread operations ---------------------------------------------------------

void MessageSenderThread::Enqueue(OutgoingMessage message) {
  {
    std::lock_guard staging(staging_lock_);
    // The stamp from clock_ is what the age purge later compares against.
    staging_queue_.Add(std::make_unique<QueuedMessage>(QueuedMessage{
        std::move(message.text), std::move(message.server), clock_(), std::move(message.mark)}));
  }
  // Signalled after the staging lock is released, so a sleeping thread wakes and moves the message
  // on in its next turn.
  Signal(kStaged);
}

void MessageSenderThread::EnqueueDirect(OutgoingMessage message) {
  std::lock_guard send(send_lock_);
  // The epoch time stamp is older than any purge cutoff, so an age purge that reaches this entry
  // removes it.
  send_queue_.Add(std::make_unique<QueuedMessage>(QueuedMessage{
      std::move(message.text), std::move(message.server), {}, std::move(message.mark)}));
  Signal(kStaged);  // wakes an idle thread
}

void MessageSenderThread::ClearSendQueue() {
  std::lock_guard send(send_lock_);
  send_queue_.Clear();
}

void MessageSenderThread::StopStaging() {
  // Only Run reads this; once set, staged messages stay where they are, while EnqueueDirect still
  // feeds the send queue.
  closing_ = true;
}

void MessageSenderThread::ClearStaging() {
  std::lock_guard staging(staging_lock_);
  staging_queue_.Clear();
}

void MessageSenderThread::Terminate(std::function<void()> ended) {
  {
    std::lock_guard lock(events_mutex_);
    if (!thread_.joinable()) {
      // Never resumed: there is no thread to wait for.
      if (ended) post_(std::move(ended));
      return;
    }
    // A request without a handler (the form going away) keeps the one already waiting.
    if (ended) ended_ = std::move(ended);
    // Run moves ended_ out under this same mutex after its loop, so the handler stored here is the
    // one it posts.
    events_ |= kTerminate;
  }
  events_changed_.notify_all();
}

// --- events -------------------------------------------------------------------------

void MessageSenderThread::Signal(unsigned event) {
  {
    std::lock_guard lock(events_mutex_);
    // Bits only accumulate: an event signalled twice before Run takes it counts once.
    events_ |= event;
  }
  events_changed_.notify_all();
}

bool MessageSenderThread::Take(unsigned event) {
  std::lock_guard lock(events_mutex_);
  const bool signalled = (events_ & event) != 0;
  // Testing and clearing under one lock means a Signal cannot slip between them; a bit set after
  // the clear is seen next turn.
  events_ &= ~event;
  return signalled;
}

bool MessageSenderThread::Terminated() const {
  std::lock_guard lock(events_mutex_);
  return (events_ & kTerminate) != 0;
}

void MessageSenderThread::WaitForEvent() {
  std::unique_lock lock(events_mutex_);
  // The predicate returns at once when any bit, kTerminate included, is already set, and ignores
  // spurious wakeups.
  events_changed_.wait(lock, [this] { return events_ != 0; });
}

void MessageSenderThread::Pause(std::chrono::milliseconds pause) {
  const std::chrono::nanoseconds scaled = common::Scaled(pause);
  // A timed wait that is over before it starts still arms a kernel timer and puts the
  // thread to sleep until it fires, which costs more than an exchange with a server
  // nearby; a pause scaled down to nothing is therefore no wait at all.
  if (scaled <= std::chrono::nanoseconds::zero()) return;
  std::unique_lock lock(events_mutex_);
  // Only kTerminate ends the pause early; other signals wake the wait, but the predicate puts it
  // back to sleep until the time is up.
  events_changed_.wait_for(lock, scaled, [this] { return (events_ & kTerminate) != 0; });
}

// --- the thread ---------------------------------------------------------------------

void MessageSenderThread::Run() {
  RaiseThreadPriority();
  // kTerminate is only tested, never taken, so once set every later check sees it.
  while (!Terminated()) {
    // Start and stop both signalled in one turn leave stopped_ true, because stop is looked at
    // second.
    if (Take(kStart)) stopped_ = false;
    if (Take(kStop)) stopped_ = true;
    if (Take(kPurge)) {
      // The cutoff is this moment minus the maximum age: with an age of 600 s, a purge at t = 1000
      // s drops messages stamped before t = 400 s, at most kAgePurgeLimit of them.
      const SenderClock::time_point started = clock_();
      std::lock_guard send(send_lock_);
      send_queue_.PurgeKeepAlives();
      send_queue_.PurgeQueuedBefore(started - std::chrono::duration_cast<SenderClock::duration>(
                                                  common::Scaled(kMaxMessageAge)));
    }
    if (Take(kForget)) {
      std::lock_guard send(send_lock_);
      // With the list empty, SendOne considers every server again on its next attempt.
      not_answering_.Clear();
    }
    if (Take(kClearSendQueue)) {
      std::lock_guard send(send_lock_);
      send_queue_.Clear();
    }
    // The hint only needs clearing: MoveStagedOn runs every turn whether or not it was set.
    Take(kStaged);
    if (!closing_) MoveStagedOn();
    // While messages wait, each turn attempts at most one send after a pause, so events are looked
    // at between attempts.
    if (send_queue_.Count() > 0) {
      Pause(kSendPause);
      // A terminate request ends the pause early and must not be followed by an exchange that may
      // take up to kExchangeLimit.
      if (Terminated()) break;
      SendOne();
    } else {
      // Nothing to send: sleep until the main window wants something. The events are
      // looked at again, in their order, on the way round.
      WaitForEvent();
    }
  }
  std::function<void()> ended;
  {
    std::lock_guard lock(events_mutex_);
    ended = std::move(ended_);
    // A moved-from std::function is left in an unspecified state; the reset makes it empty.
    ended_ = nullptr;
  }
  if (ended) post_(std::move(ended));
}

void MessageSenderThread::MoveStagedOn() {
  std::lock_guard staging(staging_lock_);
  // Copies each staged entry into the send queue in staging order, then frees the staged ones, all
  // under the staging list's own lock.
  staging_queue_.Locked([this](OwningList<QueuedMessage>& staged) {
    for (size_t i = 0; i < staged.Count(); ++i) {
      send_queue_.Add(std::make_unique<QueuedMessage>(*staged.Get(i)));
    }
    staged.Clear();
  });
}

std::vector<std::string> MessageSenderThread::NotAnsweringServers() const {
  // Copies of the addresses, so the caller scans them without holding the list's lock.
  return not_answering_.Locked([](const OwningList<UnansweringServer>& list) {
    std::vector<std::string> addresses;
    for (size_t i = 0; i < list.Count(); ++i)
      addresses.push_back(list.Get(i)->address);
    return addresses;
  });
}

void MessageSenderThread::SendOne() {
  std::lock_guard send(send_lock_);
  // The heartbeat goes out on every attempt, even when stopped or when every waiting server is set
  // aside.
  window_.PostSenderLog("+");
  // Stopped, the messages stay queued, and Run keeps pausing and coming back here while the queue
  // is not empty.
  if (stopped_) return;

  const std::vector<std::string> set_aside = NotAnsweringServers();
  // The first message in queue order whose server is not set aside: with A set aside and the queue
  // [A1, B1, A2] it picks B1 at index 1.
  const std::optional<size_t> index = send_queue_.FindFirst([&](const QueuedMessage& m) {
    return std::find(set_aside.begin(), set_aside.end(), m.address) == set_aside.end();
  });
  if (!index) return;
  // Only this thread and holders of the send lock change the send queue, so the entry
  // stays where it is until this attempt ends.
  const std::optional<QueuedMessage> message = send_queue_.Get(*index);
  if (!message) return;

  ServerConnection connection;
  ProxySettings proxy;
  {
    // Copies taken under params_mutex_, so a SetProxy or SetConnection during the exchange changes
    // only the next attempt.
    std::lock_guard lock(params_mutex_);
    connection = connection_;
    proxy = proxy_;
  }
  const HttpAnswer answer =
      exchange_(message->address, message->text, connection, proxy, kExchangeLimit);
  if (!answer.error_text.empty()) window_.PostSenderLog(answer.error_text);

  if (!answer.answered) {
    // The message stays queued; its server is set aside, so the following attempts pass over its
    // messages.
    ReportNoAnswer(message->address, connection, proxy);
    return;
  }
  // Any other code leaves the message queued and its server not set aside, so the next attempt
  // tries the same message again.
  if (answer.code != acceptance_code_) {
    window_.PostSenderLog(common::Utf8ToCp1251("отвечает чужой сервер !!  ResultCode=") +
                          std::to_string(answer.code));
    return;
  }
  // Deletion comes last: if processing or marking throws, the message stays at its index and is
  // sent again later.
  try {
    ProcessAnswer(FirstLine(answer.body), window_);
    MarkAsSent(message->mark, window_);
    send_queue_.Delete(*index);
  } catch (const std::exception&) {
    window_.PostSenderLog(
        common::Utf8ToCp1251("ошибка в блоке ProcessAnswer ProcessMarkZapBdAsSended "));
  }
}

void MessageSenderThread::ReportNoAnswer(const std::string& address,
                                         const ServerConnection& connection,
                                         const ProxySettings& proxy) {
  window_.PostSenderLog(common::Utf8ToCp1251("Сервер ") + address +
                        common::Utf8ToCp1251(" не отвечает ") + "SSL ? , Port ?, IP ?");
  // Passwords go through Masked; user names and addresses are logged as they are.
  window_.PostSenderLog("Port=" + PortText(connection) + " , " +
                        (connection.ssl ? "ssl=ON" : "ssl=OFF") + " , user= " + connection.user +
                        " , pw= " + Masked(connection.password));
  if (proxy.use_proxy) {
    window_.PostSenderLog("proxy=" + proxy.address + "," + "port=" + std::to_string(proxy.port) +
                          "," + "pw=" + Masked(proxy.password) + "," + "user=" + proxy.user + ",");
  } else {
    window_.PostSenderLog("proxy=OFF");
  }
  // Added only when absent, so one server's repeated failures keep a single entry, in
  // first-failure order.
  if (!not_answering_.FindFirst(
          [&](const UnansweringServer& bad) { return bad.address == address; })) {
    not_answering_.Add(std::make_unique<UnansweringServer>(UnansweringServer{address}));
  }
}

}  // namespace tarnwick
