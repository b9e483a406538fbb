// A complete "Call to" against modem-sim answering at once (dial result at once, the
// station's 100-byte answer 1 ms after the request, hang-up right after), at time
// scale 1. Prints the median wall time of the job next to what it must take: the
// fixed pauses it keeps (the hang-up before the call, the Escape pause, the hang-up
// after it) and the answer's line time at 9600 bit/s; and the CPU the driver used for
// it. Goals: at most that sum plus 5%, and under 50 ms of CPU per call.
//
//   build/bench/call_timing [CALLS]
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "dialvane/core/command_language.h"
#include "dialvane/driver/memory_screen.h"
#include "dialvane/modem/call_to.h"
#include "dialvane/modem/modem_state.h"
#include "dialvane/serial/modem_port.h"
#include "figure.h"
#include "support/modem_sim_process.h"
#include "working_port.h"

namespace {

using Clock = std::chrono::steady_clock;

// PrepareModem's hang-up (DTR down 100 ms, up 100 ms) and Escape pause (1000 ms), and
// the hang-up after the call (100 + 100 ms).
// The answer's 100 bytes at 960 bytes/s follow, as modem-sim carries them at the
// call's rate.
constexpr double kFixedPausesMs = 100 + 100 + 1000 + 100 + 100 + 100 / 960.0 * 1000;

double ProcessCpuMs() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return (static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1e3) +
         static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e3;
}

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  const int calls = argc > 1 ? std::max(1, std::atoi(argv[1])) : 7;
  const nlohmann::json scenario = {{"numbers",
                                    {{"+79001234567",
                                      {{"result", "CONNECT 9600"},
                                       {"delay_ms", 0},
                                       {"station",
                                        {{"answer_fill", 100},
                                         {"trigger", "data"},
                                         {"gap_ms", 1},
                                         {"then", "hang_up"},
                                         {"hang_up_delay_ms", 0}}}}}}}};
  dialvane::testing::ModemSimProcess modem(scenario);
  if (modem.address().empty()) {
    std::fprintf(stderr, "call_timing: modem-sim did not start\n");
    return 1;
  }

  dialvane::MemoryScreen screen;
  std::vector<std::size_t> sizes;
  const dialvane::MonitorReports reports(
      [&sizes](monitorlink::DriverName name, std::span<const std::uint8_t> data, std::uint32_t) {
        if (name == monitorlink::kCallResults) sizes.push_back(data.size());
      });
  const auto working = bench::OpenWorkingPort(screen, modem.address(), "call_timing");
  dialvane::ModemPort& port = *working;
  const dialvane::JobServices job_services{&port, [](std::string_view) {}, &reports};
  dialvane::ModemState state;
  const dialvane::Recognition recognition = dialvane::RecogniseCommand(
      "Call to +79001234567 , 5000 , #", dialvane::CommandSource::kMonitor);
  const auto* job = std::get_if<dialvane::CallToJob>(&recognition.job);
  if (job == nullptr) return 1;

  std::vector<double> wall, cpu;
  for (int i = 0; i < calls; ++i) {
    const double cpu_before = ProcessCpuMs();
    const auto started = Clock::now();
    dialvane::JobContext context(job_services, 0);
    dialvane::CallTo(context, state, *job);
    wall.push_back(std::chrono::duration<double, std::milli>(Clock::now() - started).count());
    cpu.push_back(ProcessCpuMs() - cpu_before);
  }
  // 20 bytes of header, "#" and its zero, 100 bytes, the final zero.
  const bool whole =
      std::all_of(sizes.begin(), sizes.end(), [](std::size_t s) { return s == 123; });

  const double median = Median(wall);
  std::printf("a complete Call to, modem-sim answering at once, 100-byte answer (%d calls):\n",
              calls);
  std::printf("  wall time:  median %7.1f ms; pauses and line time sum to %.0f ms: %.3f of them\n",
              median, kFixedPausesMs, median / kFixedPausesMs);
  std::printf("              (goal at most %.0f ms, the sum plus 5%%: %s)\n", kFixedPausesMs * 1.05,
              median <= kFixedPausesMs * 1.05 ? "met" : "NOT met");
  std::printf("  driver CPU: median %7.2f ms per call (goal under 50 ms)\n", Median(cpu));
  bench::Figure("Call to, wall time", bench::Text("%.0f ms", median),
                bench::Text("%.0f ms (pauses, line time)", kFixedPausesMs), median / kFixedPausesMs,
                "at most 1.05", median <= kFixedPausesMs * 1.05);
  std::printf("  every call ended with the whole answer in its record: %s\n",
              whole && static_cast<int>(sizes.size()) == calls ? "yes" : "NO");
  return 0;
}
