// The sender thread with a scripted exchange in place of HTTP, and once against two real
// opc-sims. What it posts reaches the test the way it reaches the main window: through a
// queue that the test drains on its own thread, in posting order.

#include "tarnwick/uplink/message_sender_thread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "common/clock.h"
#include "common/cp1251.h"
#include "tarnwick/records/controller_records.h"
#include "tarnwick/uplink/device_messages.h"
#include "tarnwick/uplink/message_codec.h"
#include "tests/tarnwick/support/device_fixtures.h"
#include "tests/tarnwick/uplink/opc_sim_process.h"

namespace {

using namespace std::chrono_literals;
using tarnwick::DeviceRowMark;
using tarnwick::HttpAnswer;
using tarnwick::MessageSenderThread;
using tarnwick::OutgoingMessage;
using tarnwick::ProxySettings;
using tarnwick::SenderClock;
using tarnwick::ServerConnection;

// How long a test waits for what the sender should do. Far beyond what any of it takes,
// even under a sanitizer: only a sender that never does it runs into this.
constexpr auto kPatience = 20s;

// Converts a UTF-8 literal to CP1251, the encoding the sender's log texts arrive in, so that
// expected Cyrillic logs compare byte for byte.
std::string Cp1251(std::string_view utf8) {
  return common::Utf8ToCp1251(utf8);
}

// A BIP list message as the resend sends it; the mark of its acknowledgement gives the
// row number back, which tells the messages apart.
OutgoingMessage RowMessage(const std::string& server, int32_t row) {
  // Device number and name follow the row: row 7 gives device 300 + 7 = 307, named "BIP 7".
  std::vector<uint8_t> record = tarnwick::testing_support::DeviceRecord(
      tarnwick::DeviceClass::kBip, 300 + row, "BIP " + std::to_string(row));
  // The unique id is set to the row, so the mark built from this record carries the row back, and
  // MarkedRows reads it from there.
  tarnwick::BipControllerRecord(record).set_unique_id(row);
  return tarnwick::ListMessage(server, tarnwick::DeviceClass::kBip, record);
}

// A keep-alive carries an empty row mark, so accepting it marks no row; the age purge drops these
// whatever their age.
OutgoingMessage KeepAlive(const std::string& server) {
  return {server, tarnwick::kKeepAliveKind,
          tarnwick::EncodeMessage(tarnwick::BuildMessage(tarnwick::kKeepAliveKind, "Agent", {})),
          tarnwick::DeviceRowMark{}};
}

// Kind 100 with the address in its name field; the accepted-answer test shows the sender posting
// that address as a server start.
std::string Announcement(std::string_view address) {
  return tarnwick::EncodeMessage(tarnwick::BuildMessage(100, address, {}));
}

// A request of kind 12 as a server sends it: no name field.
std::string Request() {
  // Encoded as the bytes stand; the accepted-answer test compares the posted request text with
  // part of this encoding.
  std::vector<uint8_t> message = {12, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x11, 0, 0, 0};
  return tarnwick::EncodeMessage(message);
}

// `text` with the first byte of its compressed payload replaced, so that zlib refuses it.
std::string WithCorruptStream(const std::string& text) {
  // Starts past the agent prefix and skips kHeaderSize '$'-ended fields, then replaces the whole
  // field up to the next '$' with "0", leaving the rest of the text as it was.
  size_t at = tarnwick::kAgentPrefix.size();
  for (size_t token = 0; token < tarnwick::kHeaderSize; ++token)
    at = text.find('$', at) + 1;
  return text.substr(0, at) + "0" + text.substr(text.find('$', at));
}

// A reply that did arrive, with any result code; Answered(200) stands for a server that answers
// with a code other than the acceptance code.
HttpAnswer Answered(long code, std::string body = "") {
  HttpAnswer answer;
  answer.answered = true;
  answer.code = code;
  answer.body = std::move(body);
  return answer;
}

// A reply with the code the sender is built to accept, as Create passes it.
HttpAnswer Accepted(std::string body = "") {
  return Answered(tarnwick::kAcceptanceCode, std::move(body));
}

// Only the error text is set and `answered` keeps its default; the no-answer test expects this
// text as the first log.
HttpAnswer NoAnswer(std::string error_text) {
  HttpAnswer answer;
  answer.error_text = std::move(error_text);
  return answer;
}

// Without an own port, the reported port follows ssl: the no-answer cases show Port=80 for plain
// and Port=443 for TLS, and Port=8443 only when use_port is set.
ServerConnection Connection(bool ssl, std::string user, std::string password, bool use_port = false,
                            int32_t port = 80) {
  ServerConnection connection;
  connection.ssl = ssl;
  connection.user = std::move(user);
  connection.password = std::move(password);
  connection.use_port = use_port;
  connection.port = port;
  return connection;
}

// When use_proxy is false the no-answer report shows "proxy=OFF" and none of the other fields.
ProxySettings Proxy(bool use_proxy, std::string address, int32_t port, std::string user,
                    std::string password) {
  ProxySettings proxy;
  proxy.use_proxy = use_proxy;
  proxy.address = std::move(address);
  proxy.port = port;
  proxy.user = std::move(user);
  proxy.password = std::move(password);
  return proxy;
}

// --- the main thread's side ---------------------------------------------------------------

// Functions posted from any thread, run by the test's thread when it drains the queue.
class MainThreadQueue {
 public:
  // Called from the sender's thread as well as the test's, hence the lock.
  void Post(std::function<void()> f) {
    std::lock_guard lock(mutex_);
    posted_.push_back(std::move(f));
  }
  // Takes the whole backlog under the lock but runs it outside, so a function that posts again
  // neither deadlocks nor runs in this drain; it waits for the next one. Order of posting is kept.
  void Drain() {
    std::deque<std::function<void()>> ready;
    {
      std::lock_guard lock(mutex_);
      ready.swap(posted_);
    }
    for (const auto& f : ready)
      f();
  }

 private:
  std::mutex mutex_;
  std::deque<std::function<void()>> posted_;
};

// Drains `main` until `condition` holds; false when it never did.
bool DrainUntil(MainThreadQueue& main, const std::function<bool()>& condition) {
  // Checks only after a drain, so the condition sees every event posted before that drain; the
  // events vector is touched only on this thread.
  const auto deadline = std::chrono::steady_clock::now() + kPatience;
  while (true) {
    main.Drain();
    if (condition()) return true;
    // The deadline is checked after the condition, so a condition that became true at the last
    // moment still counts.
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(1ms);
  }
}

// What reached the main thread, in order.
struct Event {
  // kEnded is never posted by the window; only the fixture's Ended callback records it.
  enum Type { kLog, kStarted, kRequest, kMark, kHistMark, kEnded } type;
  std::string text;
  DeviceRowMark mark;
};

// The window as the sender sees it: every call is posted, and lands in `events` when the
// main thread gets to it.
class PostingWindow : public tarnwick::SenderWindow {
 public:
  PostingWindow(MainThreadQueue& main, std::vector<Event>& events) : main_(main), events_(events) {}

  // The sender's heartbeat arrives here as a log with the text "+"; the fixture counts those apart
  // from other logs.
  void PostSenderLog(std::string text) override { Post({Event::kLog, std::move(text), {}}); }
  void PostServerStarted(std::string address) override {
    Post({Event::kStarted, std::move(address), {}});
  }
  void PostServerRequest(std::string text) override {
    Post({Event::kRequest, std::move(text), {}});
  }
  // The mark is kept whole so tests can read its unique id, class code and name.
  void PostMarkSent(DeviceRowMark record) override { Post({Event::kMark, "", std::move(record)}); }
  // Only the fact that a history mark arrived is kept, not the mark itself.
  void PostMarkHistSent(tarnwick::HistoryRowMark) override { Post({Event::kHistMark, "", {}}); }

 private:
  void Post(Event event) {
    // Captures this: the window must outlive any posted function still waiting in the queue. The
    // event lands in events_ only when the test's thread drains.
    main_.Post([this, event = std::move(event)] { events_.push_back(event); });
  }

  MainThreadQueue& main_;
  std::vector<Event>& events_;
};

// The sender's time of day, moved by the test alone. The sender reads it on both threads.
class ManualClock {
 public:
  // Atomic ticks, because the sender reads the time on its own thread while the test moves it on
  // its own.
  SenderClock::time_point Now() const { return SenderClock::time_point(ticks_.load()); }
  void Set(SenderClock::time_point time) { ticks_ = time.time_since_epoch(); }

 private:
  // 2024-01-01 00:00:00 UTC.
  std::atomic<SenderClock::duration> ticks_{std::chrono::seconds(1704067200)};
};

// --- the servers' side --------------------------------------------------------------------

// Stands in for the HTTP exchange: records every call and answers as scripted for the
// address (accepted with an empty body unless told otherwise). Hold() makes the next
// exchange wait until Release(), to see what happens while one is under way.
class ScriptedExchange {
 public:
  struct Call {
    std::string address;
    std::string body;
    ServerConnection connection;
    ProxySettings proxy;
    std::chrono::milliseconds limit;
  };

  // The call is recorded before any hold, so Calls() already shows an exchange that is being held.
  HttpAnswer operator()(std::string_view address, const std::string& body,
                        const ServerConnection& connection, const ProxySettings& proxy,
                        std::chrono::milliseconds limit) {
    std::unique_lock lock(mutex_);
    calls_.push_back({std::string(address), body, connection, proxy, limit});
    // Only the first exchange after Hold() waits; it signals holding so WaitUntilHolding wakes,
    // then sleeps until Release clears holding_.
    if (hold_next_) {
      hold_next_ = false;
      holding_ = true;
      changed_.notify_all();
      changed_.wait(lock, [this] { return !holding_; });
    }
    // The answer is looked up after the hold, so an AnswerFor made while held applies to the held
    // exchange. Unscripted addresses are accepted with an empty body.
    const auto scripted = answers_.find(std::string(address));
    return scripted != answers_.end() ? scripted->second : Accepted();
  }

  void AnswerFor(const std::string& address, HttpAnswer answer) {
    std::lock_guard lock(mutex_);
    // Replaces any earlier answer for the address and holds for every later call until replaced
    // again; the set-aside test switches "down" from no answer to accepted this way.
    answers_[address] = std::move(answer);
  }

  void Hold() {
    std::lock_guard lock(mutex_);
    // Marks only the next exchange; one already under way is not affected.
    hold_next_ = true;
  }
  // Whether an exchange is being held, waiting up to kPatience for one to be.
  bool WaitUntilHolding() {
    std::unique_lock lock(mutex_);
    // Returns the predicate's value, so false means no exchange got to the hold within kPatience.
    return changed_.wait_for(lock, kPatience, [this] { return holding_; });
  }
  void Release() {
    {
      std::lock_guard lock(mutex_);
      // Clearing hold_next_ as well cancels a Hold that no exchange has reached yet, so the
      // fixture's destructor can always call this.
      holding_ = false;
      hold_next_ = false;
    }
    changed_.notify_all();
  }

  void ClearCalls() {
    std::lock_guard lock(mutex_);
    calls_.clear();
  }

  // A copy taken under the lock, since the sender's thread may add calls meanwhile.
  std::vector<Call> Calls() const {
    std::lock_guard lock(mutex_);
    return calls_;
  }
  std::vector<std::string> Bodies() const {
    std::vector<std::string> bodies;
    for (const Call& call : Calls())
      bodies.push_back(call.body);
    return bodies;
  }

 private:
  // Mutable so the const Calls() can lock it.
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<Call> calls_;
  std::map<std::string, HttpAnswer> answers_;
  bool hold_next_ = false;
  bool holding_ = false;
};

// --- fixture ------------------------------------------------------------------------------

class MessageSenderTest : public ::testing::Test {
 protected:
  ~MessageSenderTest() override {
    // A test that failed while an exchange was held must not leave the thread waiting.
    exchange_.Release();
    // After the release, because destroying the sender waits for the exchange under way; with the
    // exchange still held this reset would never return.
    sender_.reset();
  }

  // A new sender, created stopped, its thread not yet resumed.
  MessageSenderThread& Create(ServerConnection connection = {}) {
    // The old sender goes first so it posts nothing more; the drain then lands its leftover posts
    // before events_ is cleared, so they cannot appear in the next case's events.
    sender_.reset();
    main_.Drain();
    events_.clear();
    exchange_.ClearCalls();
    // Exchange and clock come in as callables, so every HTTP exchange goes to exchange_ and every
    // time of day comes from clock_; the posting callable routes the sender's other work through
    // main_.
    sender_ = std::make_unique<MessageSenderThread>(
        std::move(connection), window_, [this](std::function<void()> f) { main_.Post(f); },
        tarnwick::kAcceptanceCode,
        [this](std::string_view address, const std::string& body,
               const ServerConnection& used_connection, const ProxySettings& used_proxy,
               std::chrono::milliseconds limit) {
          return exchange_(address, body, used_connection, used_proxy, limit);
        },
        [this] { return clock_.Now(); });
    return *sender_;
  }
  MessageSenderThread& Start(ServerConnection connection = {}) {
    // Resume starts the thread's passes, but sending still waits for StartSending.
    Create(std::move(connection)).Resume();
    return *sender_;
  }

  // Drains the main thread's queue until `condition` holds; false when it never did.
  bool WaitFor(const std::function<bool()>& condition) { return DrainUntil(main_, condition); }

  // The events of `type` from `from` on; the heartbeat logs ("+") are counted apart.
  std::vector<Event> Of(Event::Type type, size_t from = 0) const {
    // Heartbeats are excluded only when asking for logs; other types are returned whole.
    std::vector<Event> found;
    for (size_t i = from; i < events_.size(); ++i) {
      const Event& e = events_[i];
      if (e.type == type && !(type == Event::kLog && e.text == "+")) found.push_back(e);
    }
    return found;
  }
  std::vector<std::string> Logs(size_t from = 0) const {
    std::vector<std::string> texts;
    for (const Event& e : Of(Event::kLog, from))
      texts.push_back(e.text);
    return texts;
  }
  // Waiting for a few heartbeats after some index is how the tests show that passes ran and
  // nothing more was sent.
  size_t Heartbeats(size_t from = 0) const {
    size_t count = 0;
    for (size_t i = from; i < events_.size(); ++i)
      count += events_[i].type == Event::kLog && events_[i].text == "+";
    return count;
  }
  // The rows in the order their marks reached the main thread.
  std::vector<int32_t> MarkedRows() const {
    std::vector<int32_t> rows;
    for (const Event& e : Of(Event::kMark))
      rows.push_back(e.mark.unique_id);
    return rows;
  }
  size_t Count(Event::Type type) const { return Of(type).size(); }
  // Every event but the heartbeat, in order, as "type text" lines.
  std::vector<std::string> Sequence() const {
    // Indexed by the enum value, so this order must match the order of Event::Type.
    static const char* const kNames[] = {"log", "started", "request", "mark", "hist", "ended"};
    std::vector<std::string> lines;
    for (const Event& e : events_) {
      if (e.type == Event::kLog && e.text == "+") continue;
      // A mark shows its unique id and other events their text: the mark of row 7 gives "mark 7",
      // a history mark just "hist".
      const std::string detail = e.type == Event::kMark ? std::to_string(e.mark.unique_id) : e.text;
      lines.push_back(kNames[e.type] + (detail.empty() ? "" : " " + detail));
    }
    return lines;
  }

  // The ended notice as a function for Terminate.
  std::function<void()> Ended() {
    // Unlike the window's calls, this goes onto events_ directly when run, without a post of its
    // own.
    return [this] { events_.push_back({Event::kEnded, "", {}}); };
  }

  MainThreadQueue main_;
  std::vector<Event> events_;
  PostingWindow window_{main_, events_};
  ScriptedExchange exchange_;
  ManualClock clock_;
  std::unique_ptr<MessageSenderThread> sender_;
};

// --- start and stop -----------------------------------------------------------------------

TEST_F(MessageSenderTest, CreatedStoppedItOnlyBeatsWhileMessagesWaitThenSendsInOrder) {
  MessageSenderThread& sender = Start();
  const OutgoingMessage first = RowMessage("10.0.0.1", 1);
  const OutgoingMessage second = RowMessage("10.0.0.2", 2);
  const OutgoingMessage third = RowMessage("10.0.0.1", 3);

  sender.Enqueue(first);
  // Enqueue goes through staging, so the length is polled until a pass has moved the message into
  // the send queue.
  ASSERT_TRUE(WaitFor([&] { return sender.QueueLength() == 1; }));
  sender.EnqueueDirect(second);
  // Three heartbeats with nothing sent show that passes run while sending is stopped.
  ASSERT_TRUE(WaitFor([&] { return sender.QueueLength() == 2 && Heartbeats() >= 3; }));
  sender.Enqueue(third);
  ASSERT_TRUE(WaitFor([&] { return sender.QueueLength() == 3; }));
  const size_t beats = Heartbeats();
  ASSERT_TRUE(WaitFor([&] { return Heartbeats() >= beats + 3; }));
  EXPECT_TRUE(exchange_.Calls().empty());
  // Heartbeats aside, nothing reached the main thread before sending started.
  EXPECT_EQ(Sequence(), std::vector<std::string>{});

  // Staged and direct messages go out in the order they entered the send queue: 1, 2, 3.
  sender.StartSending();
  ASSERT_TRUE(WaitFor([&] { return Count(Event::kMark) == 3; }));
  EXPECT_EQ(exchange_.Bodies(), (std::vector<std::string>{first.text, second.text, third.text}));
  const std::vector<ScriptedExchange::Call> calls = exchange_.Calls();
  EXPECT_EQ(calls[1].address, "10.0.0.2");
  // The time limit each exchange is given.
  EXPECT_EQ(calls[0].limit, 10000ms);
  EXPECT_EQ(MarkedRows(), (std::vector<int32_t>{1, 2, 3}));
  EXPECT_EQ(sender.QueueLength(), 0u);
}

TEST_F(MessageSenderTest, StopSendingKeepsTheNextMessageQueuedUntilStartedAgain) {
  MessageSenderThread& sender = Start();
  // The hold is set before the messages, so the first exchange stops inside the exchange with both
  // messages still queued.
  exchange_.Hold();
  sender.Enqueue(RowMessage("10.0.0.1", 1));
  sender.Enqueue(RowMessage("10.0.0.1", 2));
  sender.StartSending();
  ASSERT_TRUE(exchange_.WaitUntilHolding());
  // Stopped while the first exchange is under way: it finishes, the next does not start.
  sender.StopSending();
  exchange_.Release();
  ASSERT_TRUE(WaitFor([&] { return Count(Event::kMark) == 1; }));
  const size_t marked_at = events_.size();
  // Three passes after row 1's mark without a second call show that row 2 waits.
  ASSERT_TRUE(WaitFor([&] { return Heartbeats(marked_at) >= 3; }));
  EXPECT_EQ(exchange_.Calls().size(), 1u);
  EXPECT_EQ(sender.QueueLength(), 1u);

  sender.StartSending();
  ASSERT_TRUE(WaitFor([&] { return Count(Event::kMark) == 2; }));
  EXPECT_EQ(MarkedRows(), (std::vector<int32_t>{1, 2}));
}

// --- answers ------------------------------------------------------------------------------

TEST_F(MessageSenderTest, AcceptedAnswerIsProcessedByItsFirstLineOnlyAndTheMessageDropped) {
  // Two announcements in one body: only the first line is processed, so one server start is
  // expected.
  exchange_.AnswerFor("10.0.0.1",
                      Accepted(Announcement("opc.example") + "\r\n" + Announcement("second")));
  exchange_.AnswerFor("10.0.0.2", Accepted(Request() + "\r\n"));
  MessageSenderThread& sender = Start();
  sender.Enqueue(RowMessage("10.0.0.1", 7));
  sender.Enqueue(RowMessage("10.0.0.2", 8));
  sender.StartSending();
  ASSERT_TRUE(WaitFor([&] { return Count(Event::kMark) == 2; }));
  // Each answer's event reaches the main thread before its message's mark.
  EXPECT_EQ(Sequence(), (std::vector<std::string>{"started opc.example", "mark 7",
                                                  "request " + Request().substr(7), "mark 8"}));
  EXPECT_EQ(sender.QueueLength(), 0u);
  EXPECT_EQ(exchange_.Calls().size(), 2u);
}

TEST_F(MessageSenderTest, ForeignResultCodeKeepsTheMessageAndTriesItAgain) {
  // A result code other than the acceptance code, so the answer is not processed.
  exchange_.AnswerFor("10.0.0.1", Answered(200));
  MessageSenderThread& sender = Start();
  const OutgoingMessage message = RowMessage("10.0.0.1", 1);
  sender.Enqueue(message);
  sender.StartSending();
  // At least three identical logs mean the message was tried at least three times.
  ASSERT_TRUE(WaitFor([&] { return Logs().size() >= 3; }));
  for (const std::string& log : Logs())
    EXPECT_EQ(log, Cp1251("отвечает чужой сервер !!  ResultCode=200"));
  const std::vector<std::string> bodies = exchange_.Bodies();
  EXPECT_GE(bodies.size(), 3u);
  for (const std::string& body : bodies)
    EXPECT_EQ(body, message.text);
  EXPECT_EQ(Count(Event::kMark), 0u);
  EXPECT_EQ(sender.QueueLength(), 1u);
  // The server did answer, so it is not set aside.
  EXPECT_EQ(sender.NotAnsweringCount(), 0u);
}

TEST_F(MessageSenderTest, UndecodableAnswerKeepsTheMessage) {
  struct Case {
    const char* what;
    std::string answer;
    std::string message;
  };
  // A case table with one entry, each case on a freshly created sender.
  const Case cases[] = {
      {"answer", WithCorruptStream(Announcement("opc.example")), RowMessage("a", 1).text},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    exchange_.AnswerFor("10.0.0.1", Accepted(c.answer));
    MessageSenderThread& sender = Start();
    // Queued with kind 3 and row 1's mark, the same kind the simulated server records for row
    // messages.
    sender.Enqueue({"10.0.0.1", 3, c.message, RowMessage("a", 1).mark});
    sender.StartSending();
    // Two logs mean the message was tried twice and still kept.
    ASSERT_TRUE(WaitFor([&] { return Logs().size() >= 2; }));
    for (const std::string& log : Logs())
      EXPECT_EQ(log, Cp1251("ошибка в блоке ProcessAnswer ProcessMarkZapBdAsSended "));
    EXPECT_EQ(Count(Event::kStarted) + Count(Event::kMark), 0u);
    EXPECT_EQ(sender.QueueLength(), 1u);
    EXPECT_EQ(sender.NotAnsweringCount(), 0u);
  }
}

// The acknowledgement marks the row the message carries from when it was built: the
// text that went out is not read again, so a text no decoder could take is marked all
// the same, with the row it was queued with.
TEST_F(MessageSenderTest, AcceptanceMarksTheRowTheMessageCarriesWithoutReadingItsText) {
  // An empty accepted body gives the sender nothing to process beyond the acceptance itself.
  exchange_.AnswerFor("10.0.0.1", Accepted(""));
  MessageSenderThread& sender = Start();
  OutgoingMessage message = RowMessage("10.0.0.1", 7);
  // The sent text is made undecodable; the mark still comes from the message's own row mark.
  message.text = WithCorruptStream(message.text);
  sender.Enqueue(message);
  sender.StartSending();
  ASSERT_TRUE(WaitFor([&] { return Count(Event::kMark) == 1; }));
  EXPECT_EQ(MarkedRows(), std::vector<int32_t>{7});
  EXPECT_EQ(Of(Event::kMark)[0].mark.class_code, 1);
  // The name comes from the record built for row 7 in RowMessage.
  EXPECT_EQ(Of(Event::kMark)[0].mark.name, "BIP 7");
  EXPECT_TRUE(Logs().empty());
  EXPECT_TRUE(WaitFor([&] { return sender.QueueLength() == 0; }));
}

// --- servers that do not answer -----------------------------------------------------------

TEST_F(MessageSenderTest, NoAnswerReportsTheServerAndItsSettingsAndSetsTheServerAside) {
  struct Case {
    const char* what;
    ServerConnection connection;
    ProxySettings proxy;
    const char* port_line;
    const char* proxy_line;
  };
  // Passwords show as *** when set and as nothing when empty; the proxy line lists address, port,
  // password mask and user only when the proxy is in use.
  const Case cases[] = {
      {"plain, no proxy", Connection(false, "U", "secret"),
       Proxy(false, "10.1.1.1", 3128, "squid", "pp"), "Port=80 , ssl=OFF , user= U , pw= ***",
       "proxy=OFF"},
      {"TLS through the proxy", Connection(true, "opc", "p"),
       Proxy(true, "10.1.1.1", 8080, "squid", "pp"), "Port=443 , ssl=ON , user= opc , pw= ***",
       "proxy=10.1.1.1,port=8080,pw=***,user=squid,"},
      {"own port, nothing set", Connection(true, "", "", true, 8443),
       Proxy(true, "proxy.lan", 3128, "", ""),
       "Port=8443 , ssl=ON , user=  , pw= ", "proxy=proxy.lan,port=3128,pw=,user=,"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    exchange_.AnswerFor("10.9.9.9", NoAnswer("x"));
    // The proxy is set before Resume, so the very first exchange carries it.
    MessageSenderThread& sender = Create(c.connection);
    sender.SetProxy(c.proxy);
    sender.Resume();
    sender.Enqueue(RowMessage("10.9.9.9", 1));
    sender.Enqueue(RowMessage("10.9.9.9", 2));
    sender.StartSending();
    // One server set aside and four lines logged: the error text, the server line, the port line
    // and the proxy line.
    ASSERT_TRUE(WaitFor([&] { return sender.NotAnsweringCount() == 1 && Logs().size() >= 4; }));
    const size_t reported_at = events_.size();
    // Three passes after the report without a new call show the server is not tried again.
    ASSERT_TRUE(WaitFor([&] { return Heartbeats(reported_at) >= 3; }));
    EXPECT_EQ(Logs(), (std::vector<std::string>{
                          "x", Cp1251("Сервер 10.9.9.9 не отвечает SSL ? , Port ?, IP ?"),
                          c.port_line, c.proxy_line}));
    // Set aside: neither message is tried again, and the server is listed once.
    ASSERT_EQ(exchange_.Calls().size(), 1u);
    EXPECT_EQ(sender.NotAnsweringCount(), 1u);
    EXPECT_EQ(sender.QueueLength(), 2u);
    const ScriptedExchange::Call call = exchange_.Calls()[0];
    // The exchange gets the real password even though the log masks it.
    EXPECT_EQ(call.connection.password, c.connection.password);
    EXPECT_EQ(call.proxy.use_proxy, c.proxy.use_proxy);
    EXPECT_EQ(call.proxy.address, c.proxy.address);
  }
}

TEST_F(MessageSenderTest, ServerSetAsideWaitsWhileTheOtherIsServedInOrderUntilForgotten) {
  exchange_.AnswerFor("down", NoAnswer("refused"));
  MessageSenderThread& sender = Start();
  // Messages for the two servers alternate in the queue.
  for (const auto& [server, row] :
       std::vector<std::pair<std::string, int32_t>>{{"down", 1}, {"up", 2}, {"down", 3}, {"up", 4}})
    sender.Enqueue(RowMessage(server, row));
  sender.StartSending();
  // Row 1's failure sets "down" aside, so row 3 is passed over without a call while rows 2 and 4
  // go to "up".
  ASSERT_TRUE(WaitFor([&] { return Count(Event::kMark) == 2; }));
  EXPECT_EQ(MarkedRows(), (std::vector<int32_t>{2, 4}));
  const size_t served_at = events_.size();
  ASSERT_TRUE(WaitFor([&] { return Heartbeats(served_at) >= 3; }));
  EXPECT_EQ(exchange_.Bodies(),
            (std::vector<std::string>{RowMessage("down", 1).text, RowMessage("up", 2).text,
                                      RowMessage("up", 4).text}));
  EXPECT_EQ(sender.QueueLength(), 2u);
  EXPECT_EQ(sender.NotAnsweringCount(), 1u);
  EXPECT_EQ(sender.NotAnsweringServers(), std::vector<std::string>{"down"});

  exchange_.AnswerFor("down", Accepted());
  // Forgetting lets "down" be tried again; its rows then go out in queue order after the ones
  // already sent, giving 2, 4, 1, 3.
  sender.RequestForget();
  ASSERT_TRUE(WaitFor([&] { return Count(Event::kMark) == 4; }));
  EXPECT_EQ(MarkedRows(), (std::vector<int32_t>{2, 4, 1, 3}));
  EXPECT_EQ(sender.NotAnsweringCount(), 0u);
  EXPECT_TRUE(sender.NotAnsweringServers().empty());
  EXPECT_EQ(sender.QueueLength(), 0u);
}

// --- purge and clearing -------------------------------------------------------------------

TEST_F(MessageSenderTest, PurgeDropsKeepAlivesAndMessagesOlderThanTheAgeLimit) {
  // The scaled age limit in the clock's units, so it can be added to the manual time.
  const auto age_limit =
      std::chrono::duration_cast<SenderClock::duration>(common::Scaled(tarnwick::kMaxMessageAge));
  MessageSenderThread& sender = Start();
  const SenderClock::time_point staged_at = clock_.Now();
  const OutgoingMessage older = RowMessage("10.0.0.1", 5);
  sender.Enqueue(KeepAlive("10.0.0.1"));
  sender.Enqueue(older);
  sender.Enqueue(KeepAlive("10.0.0.2"));
  sender.Enqueue(KeepAlive("10.0.0.1"));
  ASSERT_TRUE(WaitFor([&] { return sender.QueueLength() == 4; }));
  // Put straight into the send queue, it has no queuing time: the age purge takes it.
  sender.EnqueueDirect(RowMessage("10.0.0.1", 6));
  // Asserted without waiting: a direct message is counted at once, unlike a staged one.
  ASSERT_EQ(sender.QueueLength(), 5u);
  // Time moves to exactly the age limit after row 5 was queued; row 7 is queued at this later
  // time.
  clock_.Set(staged_at + age_limit);
  const OutgoingMessage newer = RowMessage("10.0.0.2", 7);
  sender.Enqueue(newer);
  ASSERT_TRUE(WaitFor([&] { return sender.QueueLength() == 6; }));

  // Exactly as old as the limit, the first row message stays.
  sender.RequestPurge();
  ASSERT_TRUE(WaitFor([&] { return sender.QueueLength() == 2; }));
  // A moment later it is too old; the one queued since is not.
  clock_.Set(staged_at + age_limit + 1ms);
  sender.RequestPurge();
  ASSERT_TRUE(WaitFor([&] { return sender.QueueLength() == 1; }));
  sender.StartSending();
  ASSERT_TRUE(WaitFor([&] { return Count(Event::kMark) == 1; }));
  EXPECT_EQ(exchange_.Bodies(), std::vector<std::string>{newer.text});
  EXPECT_EQ(MarkedRows(), std::vector<int32_t>{7});
}

TEST_F(MessageSenderTest, RequestedClearingEmptiesTheSendQueue) {
  MessageSenderThread& sender = Start();
  for (int32_t row = 1; row <= 3; ++row)
    sender.Enqueue(RowMessage("10.0.0.1", row));
  ASSERT_TRUE(WaitFor([&] { return sender.QueueLength() == 3; }));
  // Cleared before sending ever started, so none of rows 1 to 3 is sent.
  sender.RequestClearSendQueue();
  ASSERT_TRUE(WaitFor([&] { return sender.QueueLength() == 0; }));
  sender.StartSending();
  // The queue still works after clearing: row 4 goes out as the only call.
  sender.Enqueue(RowMessage("10.0.0.1", 4));
  ASSERT_TRUE(WaitFor([&] { return Count(Event::kMark) == 1; }));
  EXPECT_EQ(MarkedRows(), std::vector<int32_t>{4});
  EXPECT_EQ(exchange_.Calls().size(), 1u);
}

TEST_F(MessageSenderTest, ClearSendQueueWaitsForTheExchangeUnderWay) {
  MessageSenderThread& sender = Start();
  exchange_.Hold();
  sender.Enqueue(RowMessage("10.0.0.1", 1));
  sender.Enqueue(RowMessage("10.0.0.1", 2));
  sender.StartSending();
  ASSERT_TRUE(exchange_.WaitUntilHolding());
  EXPECT_EQ(sender.QueueLength(), 2u);

  std::atomic<bool> cleared = false;
  // Run on a thread of its own, since the clear waits while the exchange is held.
  std::thread main_thread([&] {
    sender.ClearSendQueue();
    cleared = true;
  });
  // After 200 ms the clear must still be waiting.
  std::this_thread::sleep_for(200ms);
  EXPECT_FALSE(cleared) << "the queue was cleared under a running exchange";
  // The pass after this exchange sends nothing, however late the waiting clear gets the
  // lock on a busy machine.
  sender.StopSending();
  exchange_.Release();
  main_thread.join();

  // The message under way was accepted and dropped; the other one was cleared.
  ASSERT_TRUE(WaitFor([&] { return Count(Event::kMark) == 1; }));
  EXPECT_EQ(MarkedRows(), std::vector<int32_t>{1});
  EXPECT_EQ(sender.QueueLength(), 0u);
  EXPECT_EQ(exchange_.Calls().size(), 1u);
}

// --- staging ------------------------------------------------------------------------------

TEST_F(MessageSenderTest, AfterStopStagingOnlyDirectMessagesGoOut) {
  MessageSenderThread& sender = Start();
  exchange_.Hold();
  sender.Enqueue(RowMessage("10.0.0.1", 1));
  sender.StartSending();
  ASSERT_TRUE(exchange_.WaitUntilHolding());
  sender.StopStaging();
  sender.Enqueue(RowMessage("10.0.0.1", 2));
  exchange_.Release();
  ASSERT_TRUE(WaitFor([&] { return Count(Event::kMark) == 1; }));

  // The direct path still works after staging stopped; the staged row 2 is not counted in
  // QueueLength.
  sender.EnqueueDirect(RowMessage("10.0.0.1", 3));
  ASSERT_TRUE(WaitFor([&] { return Count(Event::kMark) == 2; }));
  EXPECT_EQ(MarkedRows(), (std::vector<int32_t>{1, 3}));
  EXPECT_EQ(sender.QueueLength(), 0u);
  EXPECT_EQ(exchange_.Calls().size(), 2u);
}

TEST_F(MessageSenderTest, ClearStagingDropsWhatWasNotMovedOnYet) {
  MessageSenderThread& sender = Start();
  exchange_.Hold();
  sender.Enqueue(RowMessage("10.0.0.1", 1));
  sender.StartSending();
  ASSERT_TRUE(exchange_.WaitUntilHolding());
  // Row 2 is staged while row 1 is held, then dropped by ClearStaging before any pass moves it.
  sender.Enqueue(RowMessage("10.0.0.1", 2));
  sender.ClearStaging();
  exchange_.Release();
  ASSERT_TRUE(WaitFor([&] { return Count(Event::kMark) == 1; }));

  // Staging keeps working after a clear: row 3 goes through.
  sender.Enqueue(RowMessage("10.0.0.1", 3));
  ASSERT_TRUE(WaitFor([&] { return Count(Event::kMark) == 2; }));
  EXPECT_EQ(MarkedRows(), (std::vector<int32_t>{1, 3}));
  EXPECT_EQ(exchange_.Calls().size(), 2u);
}

// --- the end ------------------------------------------------------------------------------

TEST_F(MessageSenderTest, TerminatePostsEndedOnceAsTheLastThing) {
  MessageSenderThread& sender = Start();
  sender.Enqueue(RowMessage("10.0.0.1", 1));
  // Row 1 stays queued, since sending was never started.
  ASSERT_TRUE(WaitFor([&] { return Heartbeats() >= 2; }));
  sender.Terminate(Ended());
  ASSERT_TRUE(WaitFor([&] { return Count(Event::kEnded) == 1; }));
  // The sender's own wait for its thread, not the fixture's WaitFor.
  sender.WaitFor();
  sender_.reset();
  main_.Drain();
  EXPECT_EQ(Count(Event::kEnded), 1u);
  // After the thread is gone and the queue drained, nothing came after the ended notice.
  EXPECT_EQ(events_.back().type, Event::kEnded);
}

TEST_F(MessageSenderTest, TerminateLetsTheExchangeUnderWayFinishFirst) {
  MessageSenderThread& sender = Start();
  exchange_.Hold();
  sender.Enqueue(RowMessage("10.0.0.1", 1));
  sender.Enqueue(RowMessage("10.0.0.1", 2));
  sender.StartSending();
  ASSERT_TRUE(exchange_.WaitUntilHolding());
  sender.Terminate(Ended());
  // After 200 ms with the exchange still held, no ended notice may have arrived.
  std::this_thread::sleep_for(200ms);
  main_.Drain();
  EXPECT_EQ(Count(Event::kEnded), 0u) << "ended while an exchange was under way";

  exchange_.Release();
  ASSERT_TRUE(WaitFor([&] { return Count(Event::kEnded) == 1; }));
  // Row 1's exchange finishes and is marked; row 2 is never sent before the end.
  EXPECT_EQ(Sequence(), (std::vector<std::string>{"mark 1", "ended"}));
  EXPECT_EQ(exchange_.Calls().size(), 1u);
}

TEST_F(MessageSenderTest, DestructorWaitsForTheExchangeUnderWay) {
  MessageSenderThread& sender = Start();
  exchange_.Hold();
  sender.Enqueue(RowMessage("10.0.0.1", 1));
  sender.StartSending();
  ASSERT_TRUE(exchange_.WaitUntilHolding());

  std::atomic<bool> destroyed = false;
  // Destroyed on a thread of its own, since the destructor waits for the held exchange.
  std::thread main_thread([&] {
    sender_.reset();
    destroyed = true;
  });
  std::this_thread::sleep_for(200ms);
  EXPECT_FALSE(destroyed) << "destroyed under a running exchange";
  exchange_.Release();
  main_thread.join();
  main_.Drain();
  // The held exchange was completed and marked before the sender was gone.
  EXPECT_EQ(MarkedRows(), std::vector<int32_t>{1});
}

TEST_F(MessageSenderTest, TerminateWithoutAThreadStillPostsEnded) {
  // Created without Resume, so no thread runs; Terminate still posts the ended notice, and nothing
  // is sent.
  MessageSenderThread& sender = Create();
  sender.Enqueue(RowMessage("10.0.0.1", 1));
  sender.StartSending();
  sender.Terminate(Ended());
  ASSERT_TRUE(WaitFor([&] { return Count(Event::kEnded) == 1; }));
  sender_.reset();
  main_.Drain();
  EXPECT_EQ(Sequence(), std::vector<std::string>{"ended"});
  EXPECT_TRUE(exchange_.Calls().empty());
}

// --- real servers -------------------------------------------------------------------------

TEST(MessageSenderOpcSimTest, TwoServersGetTheirMessagesAndAcknowledgeThem) {
  using tarnwick::testing_support::OpcSim;
  // Two loopback addresses on one port: the port is a setting shared by all servers.
  OpcSim first({"--announce", "10.0.0.9"});
  ASSERT_TRUE(first.started()) << first.error_output();
  const std::string port = std::to_string(first.port());
  OpcSim second({"--bind", "127.0.0.2", "--port", port});
  ASSERT_TRUE(second.started()) << second.error_output();

  MainThreadQueue main;
  std::vector<Event> events;
  PostingWindow window(main, events);
  // No exchange or clock passed, so this sender makes real HTTP exchanges against the simulators.
  MessageSenderThread sender(Connection(false, "", "", true, first.port()), window,
                             [&main](std::function<void()> f) { main.Post(std::move(f)); });
  sender.Resume();
  const std::vector<OutgoingMessage> messages = {
      RowMessage("127.0.0.1", 11), RowMessage("127.0.0.2", 21), RowMessage("127.0.0.1", 12),
      RowMessage("127.0.0.2", 22)};
  for (const OutgoingMessage& message : messages)
    sender.Enqueue(message);
  sender.StartSending();

  // Filters the heartbeat "+" out of logs; marks are shown as their row ids.
  auto of = [&events](Event::Type type) {
    std::vector<std::string> found;
    for (const Event& e : events) {
      if (e.type == type && e.text != "+")
        found.push_back(type == Event::kMark ? std::to_string(e.mark.unique_id) : e.text);
    }
    return found;
  };
  // On a timeout the logs are printed, since they hold the sender's report of a server that did
  // not answer.
  ASSERT_TRUE(DrainUntil(main, [&] { return of(Event::kMark).size() == messages.size(); }))
      << ::testing::PrintToString(of(Event::kLog));
  EXPECT_EQ(of(Event::kMark), (std::vector<std::string>{"11", "21", "12", "22"}));
  // One start only, since only the first simulator announces.
  EXPECT_EQ(of(Event::kStarted), std::vector<std::string>{"10.0.0.9"});
  EXPECT_EQ(of(Event::kLog), std::vector<std::string>{});
  EXPECT_EQ(sender.QueueLength(), 0u);
  EXPECT_EQ(sender.NotAnsweringCount(), 0u);

  // Each simulator reports its events in the order it received them, so rows 11 and 12 go to the
  // first and 21 and 22 to the second.
  for (const auto& [sim, rows] : {std::pair{&first, std::vector<int32_t>{11, 12}},
                                  std::pair{&second, std::vector<int32_t>{21, 22}}}) {
    for (const int32_t row : rows) {
      const nlohmann::json event = sim->NextEvent();
      EXPECT_EQ(event["uniqueid"], row);
      EXPECT_EQ(event["kind"], 3);
      EXPECT_EQ(event["answer_code"], tarnwick::kAcceptanceCode);
      // Built with an empty server yet compared with what was sent, so the server address is not
      // part of the message text.
      EXPECT_EQ(event["text"], RowMessage("", row).text);
    }
  }
}

}  // namespace
