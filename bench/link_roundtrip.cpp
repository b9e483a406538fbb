// Round trip of one block between two processes over the monitor link: connect, send
// the frame, run the handler, read the answer. The reference is a bare socket-pair
// ping-pong of the same frame between two processes: what the link costs on top is the
// connection per message, the peer checks and the framing.
//
// All processes run on one core: between cores, the time a sleeping process takes to
// wake swings here between 3 and 60 microseconds with the cores' idle states, which
// drowns what the link itself costs. Both receivers run for the whole measurement,
// and the rounds interleave: each round
// runs a block of link round trips and a block of socket-pair round trips back to back
// (which goes first alternates), so that load on the machine hits both alike. Printed:
// the medians and 90th percentiles over all round trips, and the median of the
// rounds' ratios (goal: the link at most 3 times the socket pair).
//
//   build/bench/link_roundtrip [ROUND_TRIPS] [BLOCK_BYTES]

#include <sched.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "figure.h"
#include "monitorlink/frame.h"
#include "monitorlink/transport.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kRounds = 20;
constexpr double kGoalRatio = 3.0;

struct Figures {
  double median_us;
  double p90_us;
};

Figures Summarise(std::vector<double> samples) {
  std::sort(samples.begin(), samples.end());
  return {samples[samples.size() / 2], samples[samples.size() * 9 / 10]};
}

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

// A receiving window in a child process that answers every block with its size.
class LinkPeer {
 public:
  LinkPeer() {
    int ready[2];
    if (pipe(ready) != 0) std::exit(1);
    child_ = fork();
    if (child_ == 0) {
      monitorlink::Endpoint window(
          [](const monitorlink::Message& m) { return static_cast<uint32_t>(m.data.size()); });
      const monitorlink::WindowHandle handle = window.handle();
      if (write(ready[1], &handle, sizeof handle) != sizeof handle) _exit(1);
      window.ServeUntilStopped();
      _exit(0);
    }
    if (read(ready[0], &handle_, sizeof handle_) != sizeof handle_) std::exit(1);
    close(ready[0]);
    close(ready[1]);
  }
  ~LinkPeer() {
    kill(child_, SIGKILL);
    waitpid(child_, nullptr, 0);
  }

  void RoundTrip(const std::vector<uint8_t>& block) {
    const auto result = monitorlink::SendToWindow(handle_, monitorlink::kWmCopyData, 0, 0xC001,
                                                  block, std::chrono::seconds(10));
    if (!result.answered() || result.value != block.size()) {
      std::fprintf(stderr, "a link round trip failed\n");
      std::exit(1);
    }
  }

 private:
  pid_t child_ = -1;
  monitorlink::WindowHandle handle_ = 0;
};

// The other end of a socket pair in a child process that answers every datagram.
class SocketPairPeer {
 public:
  explicit SocketPairPeer(size_t block_bytes)
      : frame_(block_bytes + monitorlink::kFrameHeaderSize, 0x5A) {
    int pair[2];
    if (socketpair(AF_UNIX, SOCK_SEQPACKET, 0, pair) != 0) std::exit(1);
    child_ = fork();
    if (child_ == 0) {
      close(pair[0]);
      std::vector<uint8_t> buffer(frame_.size());
      for (;;) {
        if (recv(pair[1], buffer.data(), buffer.size(), 0) <= 0) _exit(0);
        const auto answer = monitorlink::EncodeAnswer(1);
        send(pair[1], answer.data(), answer.size(), 0);
      }
    }
    close(pair[1]);
    socket_ = pair[0];
  }
  ~SocketPairPeer() {
    close(socket_);
    waitpid(child_, nullptr, 0);
  }

  void RoundTrip() {
    uint8_t answer[monitorlink::kAnswerSize];
    if (send(socket_, frame_.data(), frame_.size(), 0) < 0 ||
        recv(socket_, answer, sizeof answer, 0) != sizeof answer) {
      std::fprintf(stderr, "a socket-pair round trip failed\n");
      std::exit(1);
    }
  }

 private:
  pid_t child_ = -1;
  int socket_ = -1;
  std::vector<uint8_t> frame_;
};

// Runs `count` round trips and appends each one's time to `all`; returns the block's
// median.
double TimeBlock(int count, const std::function<void()>& round_trip, std::vector<double>& all) {
  std::vector<double> samples;
  samples.reserve(count);
  for (int i = 0; i < count; ++i) {
    const auto start = Clock::now();
    round_trip();
    samples.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
  }
  all.insert(all.end(), samples.begin(), samples.end());
  return Median(samples);
}

}  // namespace

int main(int argc, char** argv) {
  const int round_trips = argc > 1 ? std::max(kRounds * 5, std::atoi(argv[1])) : 5000;
  const size_t block_bytes = argc > 2 ? static_cast<size_t>(std::atol(argv[2])) : 20;
  const int per_block = round_trips / kRounds;

  // The children inherit the core.
  cpu_set_t one_core;
  CPU_ZERO(&one_core);
  CPU_SET(sched_getcpu(), &one_core);
  if (sched_setaffinity(0, sizeof one_core, &one_core) != 0) std::perror("sched_setaffinity");

  std::string pattern = (std::filesystem::temp_directory_path() / "link-bench-XXXXXX").string();
  const std::filesystem::path folder = mkdtemp(pattern.data());
  setenv("VELMORA_LINK_DIR", folder.c_str(), 1);

  std::vector<double> link_all, pair_all, ratios;
  {
    const std::vector<uint8_t> block(block_bytes, 0x5A);
    LinkPeer link;
    SocketPairPeer pair(block_bytes);
    const auto link_trip = [&] { link.RoundTrip(block); };
    const auto pair_trip = [&] { pair.RoundTrip(); };
    std::vector<double> ignored;
    TimeBlock(per_block, link_trip, ignored);  // warm-up
    TimeBlock(per_block, pair_trip, ignored);
    for (int r = 0; r < kRounds; ++r) {
      double link_median, pair_median;
      if (r % 2 == 0) {
        link_median = TimeBlock(per_block, link_trip, link_all);
        pair_median = TimeBlock(per_block, pair_trip, pair_all);
      } else {
        pair_median = TimeBlock(per_block, pair_trip, pair_all);
        link_median = TimeBlock(per_block, link_trip, link_all);
      }
      ratios.push_back(link_median / pair_median);
    }
  }
  std::filesystem::remove_all(folder);

  const Figures link = Summarise(link_all);
  const Figures pair = Summarise(pair_all);
  const double ratio = Median(ratios);
  std::printf("link_roundtrip: %d round trips of a %zu-byte block between two processes,\n",
              per_block * kRounds, block_bytes);
  std::printf("  on one core, in %d interleaved rounds against a socket-pair ping-pong\n", kRounds);
  std::printf("  monitor link      median %7.1f us   p90 %7.1f us\n", link.median_us, link.p90_us);
  std::printf("  socket pair ref.  median %7.1f us   p90 %7.1f us\n", pair.median_us, pair.p90_us);
  std::printf("  ratio link / reference: %.2f  (median of the rounds' ratios; goal at most %.0f)\n",
              ratio, kGoalRatio);
  bench::Figure("monitor link round trip", bench::Text("%.1f us", link.median_us),
                bench::Text("%.1f us (socket pair)", pair.median_us), ratio,
                bench::Text("ratio at most %.0f", kGoalRatio), ratio <= kGoalRatio);
  return 0;
}
