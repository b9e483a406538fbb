// A whole 48-segment history download from modem-sim's history station at 9600 bit/s,
// at time scale 1: the job itself, on the driver's port layer over RFC 2217. Prints the
// wall time of the download against what the line and the job's fixed pauses allow:
// every byte the station sends (header, 1440 bytes and check byte per segment) and
// every request (5 bytes) at 960 bytes/s, plus the hang-up and Escape pause before the
// dial and the hang-up after the last segment. The station answers each request at
// once, so the per-segment turn-around beyond the line time is the driver's own. Also the median
// time of one segment (request to its check byte) against its line time. Goal: a ratio of at
// most 1.05.
//
//   build/bench/history_download [RUNS]
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "dialvane/core/command_language.h"
#include "dialvane/driver/memory_screen.h"
#include "dialvane/modem/get_history.h"
#include "dialvane/modem/modem_state.h"
#include "dialvane/serial/modem_port.h"
#include "figure.h"
#include "support/modem_sim_process.h"
#include "working_port.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kSegments = 48;
constexpr double kBytesPerSecond = 960;
// "SEGMENT12=00000", the 1440 bytes and the check byte; the request "#USMA".
constexpr double kReplyBytes = 15 + 1440 + 1;
constexpr double kRequestBytes = 5;
// PrepareModem's hang-up (DTR down 100 ms, up 100 ms) and Escape pause (1000 ms) before
// the dial, and the hang-up after the last segment (100 + 100 ms).
constexpr double kFixedPausesMs = 100 + 100 + 1000 + 100 + 100;
constexpr double kSegmentLineMs = (kReplyBytes + kRequestBytes) / kBytesPerSecond * 1e3;
constexpr double kReferenceMs = kFixedPausesMs + kSegments * kSegmentLineMs;

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 1;
  char folder[] = "/tmp/dv-history-bench-XXXXXX";
  if (mkdtemp(folder) == nullptr) return 1;
  const std::string file = std::string(folder) + "/history.bin";
  {
    std::ofstream out(file, std::ios::binary);
    for (int i = 0; i < kSegments * 1440; ++i)
      out.put(static_cast<char>(i * 7 + i / 1440));
  }
  const nlohmann::json scenario = {
      {"numbers",
       {{"+79001234567",
         {{"result", "CONNECT 9600"},
          {"delay_ms", 0},
          {"station", {{"history", {{"file", file}, {"segments", kSegments}}}}}}}}}};
  dialvane::testing::ModemSimProcess modem(scenario);
  if (modem.address().empty()) {
    std::fprintf(stderr, "history_download: modem-sim did not start\n");
    return 1;
  }

  dialvane::MemoryScreen screen;
  std::vector<std::size_t> sizes;
  const dialvane::MonitorReports reports(
      [&sizes](monitorlink::DriverName name, std::span<const std::uint8_t> data, std::uint32_t) {
        if (name == monitorlink::kCallResults) sizes.push_back(data.size());
      });
  const auto working = bench::OpenWorkingPort(screen, modem.address(), "history_download");
  dialvane::ModemPort& port = *working;
  // The time of each segment: from its "Receiving segment" line to its "< OK >".
  std::vector<double> segment_ms;
  Clock::time_point segment_start;
  const dialvane::JobServices job_services{
      &port,
      [&](std::string_view text) {
        if (text.starts_with("\n\nReceiving segment")) segment_start = Clock::now();
        if (text == "< OK >")
          segment_ms.push_back(
              std::chrono::duration<double, std::milli>(Clock::now() - segment_start).count());
      },
      &reports};
  dialvane::ModemState state;
  dialvane::HistoryBuffer history;
  const dialvane::Recognition recognition = dialvane::RecogniseCommand(
      "Get History from +79001234567", dialvane::CommandSource::kMonitor);
  const auto* job = std::get_if<dialvane::GetHistoryJob>(&recognition.job);
  if (job == nullptr) return 1;

  std::vector<double> wall;
  for (int i = 0; i < runs; ++i) {
    const auto started = Clock::now();
    dialvane::JobContext context(job_services, 0);
    dialvane::GetHistory(context, state, history, *job);
    wall.push_back(std::chrono::duration<double, std::milli>(Clock::now() - started).count());
  }
  std::system((std::string("rm -rf ") + folder).c_str());
  const bool whole = std::all_of(sizes.begin(), sizes.end(),
                                 [](std::size_t s) { return s == 21 + 4 * 720 * kSegments + 1; });

  const double median = Median(wall);
  std::printf("a 48-segment history download from modem-sim at 9600 bit/s (%d runs):\n", runs);
  std::printf("  wall time:   median %8.0f ms; line time and fixed pauses %.0f ms: %.3f of them\n",
              median, kReferenceMs, median / kReferenceMs);
  std::printf("               (goal at most 1.05: %s)\n",
              median / kReferenceMs <= 1.05 ? "met" : "NOT met");
  bench::Figure("history download, 48 segments", bench::Text("%.0f ms", median),
                bench::Text("%.0f ms (line time, pauses)", kReferenceMs), median / kReferenceMs,
                "at most 1.05", median / kReferenceMs <= 1.05);
  if (!segment_ms.empty()) {
    const double segment = Median(segment_ms);
    std::printf("  one segment: median %8.1f ms; its line time %.1f ms: %.3f of it\n", segment,
                kSegmentLineMs, segment / kSegmentLineMs);
  }
  std::printf("  every run ended with the whole history in its record: %s\n",
              whole && static_cast<int>(sizes.size()) == runs ? "yes" : "NO");
  return 0;
}
