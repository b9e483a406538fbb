// The idle driver: standalone and headless, its port open on modem-sim over RFC 2217 and
// the modem initialised, no traffic, the 10-second "Get messages" poll running. Prints its CPU use
// as a share of one core and its resident memory after a settling time, next to the same figures
// for modem-sim idling beside it as the reference. Goals: under 0.5% of a core, under
// 30 MB.
//
//   build/bench/driver_idle [SECONDS]
#include <fcntl.h>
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
using bench::Usage;

// Starts `args` in `directory` with standard input and output as given (-1: inherited).
pid_t SpawnIn(const std::vector<std::string>& args, const std::filesystem::path& directory,
              int stdin_fd, int stdout_fd) {
  std::vector<std::string> words = {"/usr/bin/env", "-C", directory.string()};
  words.insert(words.end(), args.begin(), args.end());
  return bench::Spawn(words, stdin_fd, stdout_fd);
}

}  // namespace

int main(int argc, char** argv) {
  const int seconds = argc > 1 ? std::atoi(argv[1]) : 30;
  const std::filesystem::path bin =
      std::filesystem::canonical("/proc/self/exe").parent_path().parent_path() / "bin";
  char pattern[] = "/tmp/driver-idle-XXXXXX";
  const std::filesystem::path folder = mkdtemp(pattern);
  setenv("VELMORA_LINK_DIR", (folder / "link").c_str(), 1);

  int modem_out[2];
  if (pipe2(modem_out, O_CLOEXEC) != 0) return 1;
  const pid_t modem =
      SpawnIn({(bin / "modem-sim").string(), "--port", "0"}, folder, -1, modem_out[1]);
  close(modem_out[1]);
  std::string first;
  char c;
  while (read(modem_out[0], &c, 1) == 1 && c != '\n')
    first += c;
  const std::string address = first.substr(first.rfind(' ') + 1);
  std::ofstream(folder / "dialvane.ini")
      << "[Port]\nNumber=1\n\n[PortMap]\nCOM1=rfc2217://" << address << "\n";

  // Standard input stays open and empty: the operator types nothing.
  int input[2];
  if (pipe2(input, O_CLOEXEC) != 0) return 1;
  const pid_t driver = SpawnIn(
      {(bin / "dialvane").string(), "--headless", "--config", (folder / "dialvane.ini").string()},
      folder, input[0], -1);
  close(input[0]);

  // Idle means after the start: the port opened and the modem initialised (its restart
  // alone takes 20 s), which the history file tells.
  const std::filesystem::path history = folder / "Dialvane History" / "000000.mdh";
  const auto start_limit = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  for (;;) {
    std::ifstream in(history);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (text.find("< OK >") != std::string::npos || text.find("< modem error") != std::string::npos)
      break;
    if (std::chrono::steady_clock::now() > start_limit) {
      std::fprintf(stderr, "driver_idle: the modem was not initialised within 120 s\n");
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
  std::this_thread::sleep_for(std::chrono::seconds(1));
  const Usage driver_before = Sample(driver);
  const Usage modem_before = Sample(modem);
  const auto start = std::chrono::steady_clock::now();
  std::this_thread::sleep_for(std::chrono::seconds(seconds));
  const double wall =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  const Usage driver_after = Sample(driver);
  const Usage modem_after = Sample(modem);

  const double driver_cpu = 100.0 * (driver_after.cpu_seconds - driver_before.cpu_seconds) / wall;
  const double modem_cpu = 100.0 * (modem_after.cpu_seconds - modem_before.cpu_seconds) / wall;
  std::printf(
      "idle driver over %.0f s (standalone, headless, port open on modem-sim, polls "
      "every 10 s):\n",
      wall);
  std::printf("  CPU:      %6.3f %% of a core   (goal under 0.5 %%; resolution %.3f %%)\n",
              driver_cpu, 100.0 / static_cast<double>(sysconf(_SC_CLK_TCK)) / wall);
  std::printf("  resident: %6.1f MB            (goal under 30 MB)\n", driver_after.rss_mb);
  std::printf("  reference, modem-sim idling beside it: %.3f %% of a core, %.1f MB\n", modem_cpu,
              modem_after.rss_mb);
  bench::Figure("idle driver: CPU", bench::Text("%.3f %%", driver_cpu),
                bench::Text("%.3f %% (modem-sim)", modem_cpu), driver_cpu / modem_cpu,
                "under 0.5 %", driver_cpu < 0.5);
  bench::Figure("idle driver: resident memory", bench::Text("%.1f MB", driver_after.rss_mb),
                bench::Text("%.1f MB (modem-sim)", modem_after.rss_mb),
                driver_after.rss_mb / modem_after.rss_mb, "under 30 MB", driver_after.rss_mb < 30);

  close(input[1]);  // the end of input ends the driver
  int status = 0;
  waitpid(driver, &status, 0);
  kill(modem, SIGTERM);
  waitpid(modem, nullptr, 0);
  std::filesystem::remove_all(folder);
  return 0;
}
