// The idle agent: headless, no servers, its timers running (keep-alive tick every
// second, the 100 ms history timer). Prints its CPU use as a share of one core and its
// resident memory after a settling time, next to the same figures for monitor-sim
// idling beside it as the reference. Goals: under 0.5% of a core, under 60 MB.
//
//   build/bench/agent_idle [SECONDS]
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "figure.h"
#include "process_usage.h"

namespace {

using bench::Sample;
using bench::Spawn;
using bench::Usage;

}  // namespace

// Samples both processes only after start-up, so the figures cover idle time alone. SECONDS
// defaults to 20, and a non-numeric argument gives 0 from atoi.
int main(int argc, char** argv) {
  const int seconds = argc > 1 ? std::atoi(argv[1]) : 20;
  // Finds the bin folder beside this program's own folder: /x/build/bench/agent_idle gives
  // /x/build/bin.
  const std::filesystem::path bin =
      std::filesystem::canonical("/proc/self/exe").parent_path().parent_path() / "bin";
  char pattern[] = "/tmp/agent-idle-XXXXXX";
  // mkdtemp fills in the XXXXXX of pattern in place. The variable is set before either child is
  // spawned, so both inherit the same link folder.
  const std::filesystem::path folder = mkdtemp(pattern);
  setenv("VELMORA_LINK_DIR", (folder / "link").c_str(), 1);

  int out[2];
  if (pipe(out) != 0) return 1;
  const pid_t monitor = Spawn({(bin / "monitor-sim").string()}, -1, out[1]);
  // Closes this process's copy of the write end, so the read below sees end of file if monitor-sim
  // exits before writing a newline.
  close(out[1]);
  std::string first;
  char c;
  while (read(out[0], &c, 1) == 1 && c != '\n')
    first += c;
  // Takes the text between the first ':' after "handle" and the first '}': for {"handle":7} that
  // is "7".
  const std::string handle =
      first.substr(first.find(':', first.find("handle")) + 1,
                   first.find('}') - first.find(':', first.find("handle")) - 1);
  const pid_t agent =
      Spawn({(bin / "tarnwick").string(), handle, "--headless", "--home", folder.string()}, -1, -1);

  // Three seconds are allowed for start-up and registration, so their cost stays out of the before
  // sample.
  std::this_thread::sleep_for(std::chrono::seconds(3));  // start-up and registration
  const Usage agent_before = Sample(agent);
  const Usage monitor_before = Sample(monitor);
  const auto start = std::chrono::steady_clock::now();
  std::this_thread::sleep_for(std::chrono::seconds(seconds));
  // Uses the measured wall time rather than SECONDS, because the sleep can overrun.
  const double wall =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  const Usage agent_after = Sample(agent);
  const Usage monitor_after = Sample(monitor);

  // Gives CPU seconds used per wall second as a percentage: 0.04 s over 20 s is 0.2 %.
  const double agent_cpu = 100.0 * (agent_after.cpu_seconds - agent_before.cpu_seconds) / wall;
  const double monitor_cpu =
      100.0 * (monitor_after.cpu_seconds - monitor_before.cpu_seconds) / wall;
  std::printf("idle agent over %.0f s (headless, no servers, timers running):\n", wall);
  std::printf("  CPU:      %6.3f %% of a core   (goal under 0.5 %%; resolution %.3f %%)\n",
              agent_cpu, 100.0 / static_cast<double>(sysconf(_SC_CLK_TCK)) / wall);
  std::printf("  resident: %6.1f MB            (goal under 60 MB)\n", agent_after.rss_mb);
  std::printf("  reference, monitor-sim idling beside it: %.3f %% of a core, %.1f MB\n",
              monitor_cpu, monitor_after.rss_mb);
  bench::Figure("idle agent: CPU", bench::Text("%.3f %%", agent_cpu),
                bench::Text("%.3f %% (monitor-sim)", monitor_cpu), agent_cpu / monitor_cpu,
                "under 0.5 %", agent_cpu < 0.5);
  bench::Figure("idle agent: resident memory", bench::Text("%.1f MB", agent_after.rss_mb),
                bench::Text("%.1f MB (monitor-sim)", monitor_after.rss_mb),
                agent_after.rss_mb / monitor_after.rss_mb, "under 60 MB", agent_after.rss_mb < 60);

  // Both processes are reaped before the folder they use is removed.
  kill(agent, SIGKILL);
  kill(monitor, SIGTERM);
  waitpid(agent, nullptr, 0);
  waitpid(monitor, nullptr, 0);
  std::filesystem::remove_all(folder);
  return 0;
}
