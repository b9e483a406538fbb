// The port thread's reading path: wait, take one character, trace it into a headless
// console, arm the next read, wait again. Two figures:
//
//  - throughput with modem-sim streaming a station's answer over RFC 2217 as fast as
//    loopback allows, as a multiple of the 115200 bit/s line rate (11520 bytes/s;
//    goal: at least 1000), next to a plain recv() loop over the same kind of stream as
//    the reference;
//  - CPU use while bytes arrive at the line rate, as a share of one core, next to a
//    plain recv() loop over the same paced stream; the figure is the port layer's cost
//    beyond that loop (goal: under 1%). The paced source runs in this process, so its
//    own thread's CPU time is left out of both; the rounds alternate and the medians
//    are taken, since the machine may be shared.
//
//   build/bench/port_reading [MEGABYTES]
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <pthread.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "dialvane/driver/memory_screen.h"
#include "dialvane/serial/modem_port.h"
#include "figure.h"
#include "support/child_process.h"
#include "working_port.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr double kLineRate = 11520.0;  // bytes/s at 115200 bit/s, 10 bits a byte

double ProcessCpuSeconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

// Consumes `count` characters the way the port thread does; false if they did not
// come within a minute.
bool ReadCharacters(dialvane::ModemPort& port, std::uint64_t count) {
  port.port_timer.Start(60000);
  for (std::uint64_t i = 0; i < count; ++i) {
    if (port.WaitFor(port.CharacterReady(), port.port_timer.Handle()) != port.CharacterReady()) {
      std::fprintf(stderr, "port_reading: %llu of %llu characters came\n",
                   static_cast<unsigned long long>(i), static_cast<unsigned long long>(count));
      return false;
    }
    port.ReadPort();
  }
  return true;
}

// Bytes/s of a plain recv() loop over a socket, for `count` bytes.
double RecvThroughput(int descriptor, std::uint64_t count) {
  std::vector<char> buffer(65536);
  std::uint64_t got = 0;
  const auto started = Clock::now();
  while (got < count) {
    const ssize_t n = recv(descriptor, buffer.data(), buffer.size(), 0);
    if (n <= 0) break;
    got += static_cast<std::uint64_t>(n);
  }
  return static_cast<double>(got) / std::chrono::duration<double>(Clock::now() - started).count();
}

// A TCP source on loopback that sends a repeating pattern, either as fast as it can
// or paced at the line rate, to the one client it accepts. It ignores what the
// client sends (the network serial negotiation included): a stream without the byte
// 0xFF is plain data to the client.
class ByteSource {
 public:
  explicit ByteSource(bool paced) : paced_(paced) {
    listener_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (bind(listener_, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
        listen(listener_, 1) != 0 ||
        getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
      std::perror("port_reading: source");
      std::exit(1);
    }
    port_ = ntohs(address.sin_port);
    thread_ = std::thread([this] { Serve(); });
  }
  ~ByteSource() {
    stop_ = true;
    thread_.join();
    close(listener_);
  }
  std::string Address() const { return "rfc2217://127.0.0.1:" + std::to_string(port_); }
  // CPU time of the source's own thread so far.
  double CpuSeconds() {
    clockid_t clock{};
    timespec used{};
    if (pthread_getcpuclockid(thread_.native_handle(), &clock) != 0 ||
        clock_gettime(clock, &used) != 0) {
      return 0;
    }
    return static_cast<double>(used.tv_sec) + static_cast<double>(used.tv_nsec) / 1e9;
  }
  int port() const { return port_; }

 private:
  void Serve() {
    const int client = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (client < 0) return;
    std::string pattern;
    for (int i = 0; i < 4096; ++i)
      pattern += static_cast<char>('A' + i % 26);
    const auto started = Clock::now();
    std::uint64_t sent = 0;
    while (!stop_) {
      char ignored[4096];
      while (recv(client, ignored, sizeof ignored, MSG_DONTWAIT) > 0) {
      }
      std::size_t chunk = pattern.size();
      if (paced_) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        const double due =
            kLineRate * std::chrono::duration<double>(Clock::now() - started).count();
        chunk = static_cast<std::size_t>(std::max(0.0, due - static_cast<double>(sent)));
        chunk = std::min(chunk, pattern.size());
      } else {
        pollfd entry{client, POLLOUT, 0};
        if (poll(&entry, 1, 100) <= 0) continue;
      }
      if (chunk == 0) continue;
      const ssize_t n = send(client, pattern.data(), chunk, MSG_NOSIGNAL | MSG_DONTWAIT);
      if (n < 0 && errno != EAGAIN) break;
      if (n > 0) sent += static_cast<std::uint64_t>(n);
    }
    close(client);
  }

  const bool paced_;
  int listener_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

int ConnectTo(int port) {
  const int descriptor = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  if (connect(descriptor, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    std::perror("port_reading: connect");
    std::exit(1);
  }
  return descriptor;
}

}  // namespace

int main(int argc, char** argv) {
  const double megabytes = argc > 1 ? std::atof(argv[1]) : 1.0;
  const auto window = static_cast<std::uint64_t>(megabytes * 1024 * 1024);
  constexpr int kWindows = 5;

  // 1. Throughput with modem-sim streaming a station's answer.
  char folder[] = "/tmp/dv-bench-XXXXXX";
  if (mkdtemp(folder) == nullptr) return 1;
  const std::string scenario = std::string(folder) + "/scenario.json";
  std::ofstream(scenario) << R"({"numbers": {"+79990000001": {"result": "CONNECT 9600",
      "delay_ms": 0, "paced": false, "station": {"trigger": "connect", "answer_fill": 16000000, "then": "keep"}}}})";
  testing_support::ChildProcess modem(
      {std::string(DV_BIN_DIR) + "/modem-sim", "--port", "0", "--scenario", scenario});
  const auto listening = modem.ReadLine(std::chrono::seconds(20));
  if (!listening || !listening->starts_with("listening on ")) {
    std::fprintf(stderr, "port_reading: modem-sim did not start\n");
    return 1;
  }
  dialvane::MemoryScreen screen;
  auto port = bench::OpenWorkingPort(screen, "rfc2217://" + listening->substr(13), "port_reading");
  port->WritePort("ATD+79990000001\r");
  if (!ReadCharacters(*port, 4096)) return 1;  // the echo, CONNECT, the first bytes
  std::vector<double> rates;
  for (int i = 0; i < kWindows; ++i) {
    const auto started = Clock::now();
    if (!ReadCharacters(*port, window)) {
      std::fprintf(stderr, "port_reading: the stream stopped\n");
      return 1;
    }
    rates.push_back(static_cast<double>(window) /
                    std::chrono::duration<double>(Clock::now() - started).count());
  }
  port.reset();
  std::vector<double> reference_rates;
  {
    ByteSource source(/*paced=*/false);
    const int descriptor = ConnectTo(source.port());
    for (int i = 0; i < kWindows; ++i)
      reference_rates.push_back(RecvThroughput(descriptor, window));
    close(descriptor);
  }
  const double rate = Median(rates);
  const double reference = Median(reference_rates);
  std::printf(
      "port reading, full speed: median %.0f bytes/s = %.1f x the 115200 bit/s line "
      "(goal >= 1000 x); plain recv() reference %.0f bytes/s (%.4f of it)\n",
      rate, rate / kLineRate, reference, rate / reference);
  bench::Figure("port reading, full speed", bench::Text("%.0f bytes/s", rate),
                bench::Text("%.0f bytes/s (recv loop)", reference), rate / reference,
                "at least 1000 x the line", rate >= 1000 * kLineRate);

  // 2. CPU use at the line rate, of this process without the paced source's thread:
  //    the port layer's threads, and then a plain recv() loop over the same stream.
  constexpr double kSeconds = 3.0;
  constexpr int kRounds = 3;
  const auto line_rate_bytes = static_cast<std::uint64_t>(kLineRate * kSeconds);
  const auto share_of = [](ByteSource& source, const auto& read) {
    const double cpu_before = ProcessCpuSeconds() - source.CpuSeconds();
    const auto started = Clock::now();
    read();
    const double wall = std::chrono::duration<double>(Clock::now() - started).count();
    return (ProcessCpuSeconds() - source.CpuSeconds() - cpu_before) / wall;
  };
  std::vector<double> port_shares;
  std::vector<double> reference_shares;
  for (int round = 0; round < kRounds; ++round) {
    {
      ByteSource source(/*paced=*/true);
      dialvane::MemoryScreen paced_screen;
      auto paced_port = bench::OpenWorkingPort(paced_screen, source.Address(), "port_reading");
      ReadCharacters(*paced_port, 1000);  // settled
      port_shares.push_back(
          share_of(source, [&] { ReadCharacters(*paced_port, line_rate_bytes); }));
    }
    {
      ByteSource source(/*paced=*/true);
      const int descriptor = ConnectTo(source.port());
      RecvThroughput(descriptor, 1000);
      reference_shares.push_back(
          share_of(source, [&] { RecvThroughput(descriptor, line_rate_bytes); }));
      close(descriptor);
    }
  }
  const double port_share = Median(port_shares);
  const double reference_share = Median(reference_shares);
  const double beyond = std::max(0.0, port_share - reference_share);
  std::printf(
      "port reading at the line rate: %.2f%% of a core for the port layer beyond a plain "
      "recv() (median of %d rounds: port layer %.2f%%, plain recv() of the same paced "
      "stream %.2f%%, the source's own thread left out; goal < 1%%)\n",
      100.0 * beyond, kRounds, 100.0 * port_share, 100.0 * reference_share);
  bench::Figure("port layer CPU at the line rate", bench::Text("%.2f %%", 100.0 * beyond),
                bench::Text("%.2f %% (paced recv)", 100.0 * reference_share),
                port_share / std::max(reference_share, 1e-6), "under 1 %", beyond < 0.01);
  std::system((std::string("rm -rf ") + folder).c_str());
  return 0;
}
