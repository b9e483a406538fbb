// Round trip of one block between two processes over the monitor link: connect, send
// the frame, run the handler, read the answer. Prints the median and the 90th
// percentile, and the same figures for a bare socket-pair ping-pong between the same
// two processes as the reference (what the connection per send costs on top).
//
//   build/bench/link_roundtrip [ROUND_TRIPS] [BLOCK_BYTES]

#include <signal.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "figure.h"
#include "monitorlink/frame.h"
#include "monitorlink/transport.h"

namespace {

using Clock = std::chrono::steady_clock;

struct Figures {
  double median_us;
  double p90_us;
};

Figures Summarise(std::vector<double> samples) {
  std::sort(samples.begin(), samples.end());
  return {samples[samples.size() / 2], samples[samples.size() * 9 / 10]};
}

Figures MeasureLink(int round_trips, size_t block_bytes) {
  int ready[2];
  if (pipe(ready) != 0) std::exit(1);
  pid_t child = fork();
  if (child == 0) {
    monitorlink::Endpoint window(
        [](const monitorlink::Message& m) { return static_cast<uint32_t>(m.data.size()); });
    const monitorlink::WindowHandle handle = window.handle();
    if (write(ready[1], &handle, sizeof handle) != sizeof handle) _exit(1);
    window.ServeUntilStopped();
    _exit(0);
  }
  monitorlink::WindowHandle handle = 0;
  if (read(ready[0], &handle, sizeof handle) != sizeof handle) std::exit(1);

  const std::vector<uint8_t> block(block_bytes, 0x5A);
  std::vector<double> samples;
  samples.reserve(round_trips);
  for (int i = 0; i < round_trips + round_trips / 10; ++i) {
    const auto start = Clock::now();
    const auto result = monitorlink::SendToWindow(handle, monitorlink::kWmCopyData, 0, 0xC001,
                                                  block, std::chrono::seconds(10));
    const auto end = Clock::now();
    if (!result.answered() || result.value != block_bytes) {
      std::fprintf(stderr, "round trip %d failed\n", i);
      std::exit(1);
    }
    if (i >= round_trips / 10) {  // the first tenth warms up
      samples.push_back(std::chrono::duration<double, std::micro>(end - start).count());
    }
  }
  kill(child, SIGKILL);
  waitpid(child, nullptr, 0);
  return Summarise(samples);
}

Figures MeasureSocketPair(int round_trips, size_t block_bytes) {
  int pair[2];
  if (socketpair(AF_UNIX, SOCK_SEQPACKET, 0, pair) != 0) std::exit(1);
  pid_t child = fork();
  if (child == 0) {
    close(pair[0]);
    std::vector<uint8_t> buffer(block_bytes + monitorlink::kFrameHeaderSize);
    for (;;) {
      if (recv(pair[1], buffer.data(), buffer.size(), 0) <= 0) _exit(0);
      const auto answer = monitorlink::EncodeAnswer(1);
      send(pair[1], answer.data(), answer.size(), 0);
    }
  }
  close(pair[1]);
  std::vector<uint8_t> frame(block_bytes + monitorlink::kFrameHeaderSize, 0x5A);
  std::vector<double> samples;
  for (int i = 0; i < round_trips + round_trips / 10; ++i) {
    const auto start = Clock::now();
    uint8_t answer[4];
    if (send(pair[0], frame.data(), frame.size(), 0) < 0 || recv(pair[0], answer, 4, 0) != 4) {
      std::exit(1);
    }
    const auto end = Clock::now();
    if (i >= round_trips / 10)
      samples.push_back(std::chrono::duration<double, std::micro>(end - start).count());
  }
  close(pair[0]);
  waitpid(child, nullptr, 0);
  return Summarise(samples);
}

}  // namespace

int main(int argc, char** argv) {
  const int round_trips = argc > 1 ? std::max(10, std::atoi(argv[1])) : 5000;
  const size_t block_bytes = argc > 2 ? static_cast<size_t>(std::atol(argv[2])) : 20;

  std::string pattern = (std::filesystem::temp_directory_path() / "link-bench-XXXXXX").string();
  const std::filesystem::path folder = mkdtemp(pattern.data());
  setenv("VELMORA_LINK_DIR", folder.c_str(), 1);

  const Figures link = MeasureLink(round_trips, block_bytes);
  const Figures pair = MeasureSocketPair(round_trips, block_bytes);
  std::filesystem::remove_all(folder);

  std::printf("link_roundtrip: %d round trips of a %zu-byte block between two processes\n",
              round_trips, block_bytes);
  std::printf("  monitor link      median %7.1f us   p90 %7.1f us   (goal: median under 100 us)\n",
              link.median_us, link.p90_us);
  std::printf("  socket pair ref.  median %7.1f us   p90 %7.1f us\n", pair.median_us, pair.p90_us);
  std::printf("  ratio link / reference (median): %.2f\n", link.median_us / pair.median_us);
  bench::Figure("monitor link round trip", bench::Text("%.1f us", link.median_us),
                bench::Text("%.1f us (socket pair)", pair.median_us),
                link.median_us / pair.median_us, "under 100 us", link.median_us < 100);
  return 0;
}
