// What one send attempt of the agent's sender costs beyond its HTTP exchange. Both sides
// post real keep-alive messages to one opc-sim answering at once:
//   - the reference: a bare libcurl loop, a fresh easy handle per POST with the options
//     the agent uses (HTTP/1.0, a form body, the same headers); each POST timed alone;
//   - the sender: a MessageSenderThread in this process with its own exchange, started with
//     the messages queued; a message's time is the gap between two acknowledgements
//     (the mark-as-sent posts to the window). The pause the sender keeps before every
//     attempt is left out: the bench runs at a time scale that makes it nothing, and
//     without the kernel's timer slack, which would otherwise stretch even a wait that
//     has already expired by some 50 microseconds.
// The rounds interleave: each times both back to back, which goes first alternating.
// Prints the medians of both and the median of the rounds' ratios. Goal: the sender at
// most 1.1 times the bare loop.
//
//   build/bench/uplink_send_cost [MESSAGES] [ROUNDS]
#include <curl/curl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/prctl.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "common/clock.h"
#include "common/cp1251.h"
#include "figure.h"
#include "support/child_process.h"
#include "tarnwick/uplink/acceptance_code.h"
#include "tarnwick/uplink/message_codec.h"
#include "tarnwick/uplink/message_sender_thread.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using testing_support::ChildProcess;

// Small enough that the pause before each attempt is nothing.
constexpr const char* kTimeScale = "0.000000001";
// The sender may cost at most a tenth more than a bare libcurl loop.
constexpr double kGoal = 1.1;

double Median(std::vector<double> values) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

double Ms(Clock::duration d) {
  return std::chrono::duration<double, std::milli>(d).count();
}

// opc-sim, its output read (and dropped) on a thread of its own so that it never waits
// for a full pipe.
class OpcSim {
 public:
  OpcSim() : process_({std::string(DV_BIN_DIR) + "/opc-sim"}) {
    const std::optional<std::string> first = process_.ReadLine(10s);
    const std::string prefix = "listening on ";
    if (first && first->rfind(prefix, 0) == 0) address_ = first->substr(prefix.size());
    reader_ = std::thread([this] {
      while (!stop_)
        process_.ReadLine(100ms);
    });
  }
  ~OpcSim() {
    stop_ = true;
    reader_.join();
    process_.Signal(SIGTERM);
    process_.Finish(5s);
  }

  // "127.0.0.1:PORT", empty when it did not start.
  const std::string& address() const { return address_; }
  int port() const { return std::atoi(address_.substr(address_.rfind(':') + 1).c_str()); }

 private:
  ChildProcess process_;
  std::string address_;
  std::atomic<bool> stop_{false};
  std::thread reader_;
};

size_t Discard(char*, size_t size, size_t count, void*) {
  return size * count;
}

// One POST the way the agent's exchange makes it; the answer's result code, or 0.
long BarePost(const std::string& url, const std::string& body) {
  curl_slist* headers = nullptr;
  for (const char* header : {"Content-Type: application/x-www-form-urlencoded", "Expect:"})
    headers = curl_slist_append(headers, header);
  char error_buffer[CURL_ERROR_SIZE] = {};
  CURL* easy = curl_easy_init();
  curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, error_buffer);
  curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
  curl_easy_setopt(easy, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_0));
  curl_easy_setopt(easy, CURLOPT_POST, 1L);
  curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
  curl_easy_setopt(easy, CURLOPT_POSTFIELDS, body.data());
  curl_easy_setopt(easy, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(easy, CURLOPT_TIMEOUT_MS, 10000L);
  curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS, 10000L);
  curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, Discard);
  curl_easy_setopt(easy, CURLOPT_PROXY, "");
  curl_easy_setopt(easy, CURLOPT_NOPROXY, "");
  long code = 0;
  if (curl_easy_perform(easy) == CURLE_OK) curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &code);
  curl_easy_cleanup(easy);
  curl_slist_free_all(headers);
  return code;
}

// The per-message times of `count` bare POSTs; `refused` counts answers other than the
// acceptance code.
std::vector<double> BareRound(const std::string& url, const std::string& body, int count,
                              int& refused) {
  std::vector<double> times;
  for (int i = 0; i < count; ++i) {
    const Clock::time_point started = Clock::now();
    const long code = BarePost(url, body);
    times.push_back(Ms(Clock::now() - started));
    if (code != tarnwick::kAcceptanceCode) ++refused;
  }
  return times;
}

// The window as the sender sees it: the time of every acknowledgement, and any log line
// other than the heartbeat.
class AckRecorder : public tarnwick::SenderWindow {
 public:
  void PostSenderLog(std::string text) override {
    if (text == "+") return;
    std::lock_guard lock(mutex_);
    logs_.push_back(std::move(text));
  }
  void PostServerStarted(std::string) override {}
  void PostServerRequest(std::string) override {}
  void PostMarkSent(tarnwick::DeviceRowMark) override {
    const Clock::time_point now = Clock::now();
    bool enough;
    {
      std::lock_guard lock(mutex_);
      acks_.push_back(now);
      enough = acks_.size() >= awaited_;
    }
    // Only the last one wakes the waiting thread: waking it for every message would
    // take a core from opc-sim in the middle of the measurement.
    if (enough) changed_.notify_all();
  }
  void PostMarkHistSent(tarnwick::HistoryRowMark) override {}

  // Waits until `count` acknowledgements came, or `limit` passed; the times so far.
  std::vector<Clock::time_point> WaitFor(size_t count, Clock::duration limit) {
    std::unique_lock lock(mutex_);
    awaited_ = count;
    changed_.wait_for(lock, limit, [&] { return acks_.size() >= count; });
    return acks_;
  }
  std::vector<std::string> logs() const {
    std::lock_guard lock(mutex_);
    return logs_;
  }

 private:
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<Clock::time_point> acks_;
  size_t awaited_ = SIZE_MAX;
  std::vector<std::string> logs_;
};

struct SenderRound {
  std::vector<double> times;  // per message
  size_t acknowledged = 0;
  std::vector<std::string> logs;
};

SenderRound RunSender(int port, const std::string& body, int count) {
  AckRecorder window;
  SenderRound round;
  tarnwick::ServerConnection connection;
  connection.use_port = true;
  connection.port = port;
  {
    tarnwick::MessageSenderThread sender(connection, window, [](std::function<void()> f) { f(); });
    for (int i = 0; i < count; ++i)
      sender.Enqueue({"127.0.0.1", tarnwick::kKeepAliveKind, body, tarnwick::DeviceRowMark{}});
    sender.StartSending();
    sender.Resume();
    const std::vector<Clock::time_point> acks =
        window.WaitFor(static_cast<size_t>(count), std::chrono::seconds(30 + count / 10));
    round.acknowledged = acks.size();
    for (size_t i = 1; i < acks.size(); ++i)
      round.times.push_back(Ms(acks[i] - acks[i - 1]));
  }
  round.logs = window.logs();
  return round;
}

}  // namespace

int main(int argc, char** argv) {
  // Before anything reads the clock's scale, and before the sender's thread is made (it
  // inherits the slack).
  setenv("DIALVANE_TIME_SCALE", kTimeScale, 1);
  prctl(PR_SET_TIMERSLACK, 1UL);
  const int messages = argc > 1 ? std::max(2, std::atoi(argv[1])) : 300;
  const int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 5;

  OpcSim opc;
  if (opc.address().empty()) {
    std::fprintf(stderr, "uplink_send_cost: opc-sim did not start\n");
    return 1;
  }
  const std::string url = "http://" + opc.address() + "/";
  const std::string body = tarnwick::EncodeMessage(tarnwick::BuildMessage(99, "bench", {}));
  curl_global_init(CURL_GLOBAL_DEFAULT);
  int refused = 0;
  BareRound(url, body, 20, refused);  // warm-up: the first connections, the caches

  std::printf("one send attempt against opc-sim answering at once (%s), a %zu-byte keep-alive,\n",
              opc.address().c_str(), body.size());
  std::printf("%d messages a round, %d rounds; the pause before each attempt left out\n", messages,
              rounds);
  // Each round times the bare loop and the sender back to back, which goes first
  // alternating, so that a round's ratio sees one load on the machine.
  std::vector<double> bare_medians, sender_medians, ratios;
  size_t lost = 0;
  std::vector<std::string> logs;
  for (int r = 0; r < rounds; ++r) {
    double bare = 0;
    const auto bare_round = [&] { bare = Median(BareRound(url, body, messages, refused)); };
    SenderRound sender;
    const auto sender_round = [&] { sender = RunSender(opc.port(), body, messages); };
    if (r % 2 == 0) {
      bare_round();
      sender_round();
    } else {
      sender_round();
      bare_round();
    }
    const double sent = Median(sender.times);
    lost += static_cast<size_t>(messages) - sender.acknowledged;
    logs.insert(logs.end(), sender.logs.begin(), sender.logs.end());
    bare_medians.push_back(bare);
    sender_medians.push_back(sent);
    ratios.push_back(bare > 0 ? sent / bare : 0.0);
    std::printf("  round %d: bare libcurl %.3f ms, sender %.3f ms\n", r + 1, bare, sent);
  }
  const double bare = Median(bare_medians);
  const double sent = Median(sender_medians);
  const double ratio = Median(ratios);
  std::printf("  medians of the rounds, per message:\n");
  std::printf("    bare libcurl loop             %.3f ms\n", bare);
  std::printf("    the agent's sender            %.3f ms\n", sent);
  std::printf("  sender / bare: %.2f, the median of the rounds' ratios (goal at most %.1f: %s)\n",
              ratio, kGoal, ratio <= kGoal ? "met" : "NOT met");
  bench::Figure("sender attempt", bench::Text("%.3f ms", sent),
                bench::Text("%.3f ms (bare libcurl)", bare), ratio,
                bench::Text("ratio at most %.1f", kGoal), ratio <= kGoal);
  std::printf("  every message acknowledged: %s; answers other than %d to the bare loop: %d\n",
              lost == 0 ? "yes" : "NO", tarnwick::kAcceptanceCode, refused);
  for (size_t i = 0; i < logs.size() && i < 5; ++i)
    std::printf("  sender log: %s\n", common::Cp1251ToUtf8(logs[i]).c_str());
  curl_global_cleanup();
  return 0;
}
